// The packing and size entries that the n16chw general direct families with 1x6, 1x7 and 2x3
// tiles and the nchw-input families declare alike (integers by address, byte counts 64-bit),
// and the name macros of their tables. Each family's table header names the entries it has with
// these macros; its own comments there say what differs.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_BLOCKED_ENTRIES_H
#define YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_BLOCKED_ENTRIES_H

#include <stdint.h>

// A member's name as a string, and a name pasted from parts that are macros themselves.
#define YNCR_STR_(x) #x
#define YNCR_STR(x) YNCR_STR_(x)
#define YNCR_PASTE_(a, b) a##b
#define YNCR_PASTE(a, b) YNCR_PASTE_(a, b)

// Declares prefix_pack_filter, prefix_packed_filter_bytes (ic before oc),
// prefix_packed_filter_group_bytes, prefix_ic_block, prefix_oc_block,
// prefix_input_panel_bytes and prefix_workspace_bytes.
#define YNCR_N16CHW_BLOCKED_ENTRIES(prefix)                                                    \
  void prefix##_pack_filter(const float *weights, const int32_t *group, const int32_t *oc,     \
                            const int32_t *ic, const int32_t *kh, const int32_t *kw,           \
                            float *packed);                                                    \
  int64_t prefix##_packed_filter_bytes(const int32_t *group, const int32_t *ic,                \
                                       const int32_t *oc, const int32_t *kh,                   \
                                       const int32_t *kw);                                     \
  int64_t prefix##_packed_filter_group_bytes(const int32_t *ic, const int32_t *oc,             \
                                             const int32_t *kh, const int32_t *kw);            \
  int64_t prefix##_ic_block(const int32_t *ic, const int32_t *kh, const int32_t *kw);          \
  int64_t prefix##_oc_block(const int32_t *oc, const int32_t *ic, const int32_t *kh,           \
                            const int32_t *kw);                                                \
  int64_t prefix##_input_panel_bytes(const int32_t *ic, const int32_t *kh, const int32_t *kw,  \
                                     const int32_t *ih, const int32_t *iw, const int32_t *sh,  \
                                     const int32_t *sw, const int32_t *ph, const int32_t *pw); \
  int64_t prefix##_workspace_bytes(const int32_t *group, const int32_t *oc, const int32_t *ic, \
                                   const int32_t *kh, const int32_t *kw, const int32_t *ih,    \
                                   const int32_t *iw, const int32_t *sh, const int32_t *sw,    \
                                   const int32_t *ph, const int32_t *pw);

// Declares the lane-block entries prefix_pack_filter<suffix> (no group: one group),
// prefix_packed_filter_bytes<suffix> and prefix_workspace_bytes<suffix>: the level-0x1000
// entries of the families above (suffix _isa4096) and the nchw-input families' own (no suffix).
#define YNCR_N16CHW_LANE_ENTRIES(prefix, suffix)                                               \
  void prefix##_pack_filter##suffix(const float *weights, const int32_t *oc, const int32_t *ic, \
                                    const int32_t *kh, const int32_t *kw, float *packed);      \
  int64_t prefix##_packed_filter_bytes##suffix(const int32_t *oc, const int32_t *ic,           \
                                               const int32_t *kh, const int32_t *kw);          \
  int64_t prefix##_workspace_bytes##suffix(                                                    \
      const int32_t *N, const int32_t *group, const int32_t *kh, const int32_t *kw,            \
      const int32_t *sh, const int32_t *sw, const int32_t *ph, const int32_t *pw,              \
      const int32_t *H, const int32_t *W, const int32_t *oc, const int32_t *ic);

// Declares the level-0x1000 entries: the lane-block ones above, prefix_ic_block_isa4096,
// prefix_cache_share_isa4096 (from the output height and width) and prefix_supported_isa4096.
#define YNCR_N16CHW_BLOCKED_ENTRIES_ISA4096(prefix)                                            \
  YNCR_N16CHW_LANE_ENTRIES(prefix, _isa4096)                                                   \
  int64_t prefix##_ic_block_isa4096(const int32_t *kh, const int32_t *kw, const int32_t *sh,   \
                                    const int32_t *sw, const int32_t *ph, const int32_t *pw,   \
                                    const int32_t *H, const int32_t *W, const int32_t *oc,     \
                                    const int32_t *ic);                                        \
  float prefix##_cache_share_isa4096(const int32_t *Ho, const int32_t *Wo, const int32_t *ic); \
  bool prefix##_supported_isa4096();

#endif
