// Bilinear and nearest-neighbour resize of interleaved uint8 and float images and of the 4:2:0
// planar layouts, with the two-pass machinery (weight tables, horizontal pass into row buffers,
// vertical blend) that the bilinear resize runs on. Kernels check nothing: sides are at least 1,
// strides cover a row, source and destination do not overlap. A failed scratch allocation
// leaves the destination unwritten.
#ifndef YEW_CV_X86_RESIZE_H
#define YEW_CV_X86_RESIZE_H

#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

#define RESIZE_TYPE(name, T, CN)                                                              \
  void resizeLinear##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,       \
                          int32_t dw, int32_t ds, T *dst);                                    \
  void resizeNearest##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,      \
                           int32_t dw, int32_t ds, T *dst);
#include "resize_types.inc"
#undef RESIZE_TYPE

// Planar entries: luma at full size, chroma at the halved sizes (NV12/NV21 chroma as pairs).
void resizeLinearYU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t sus,
                      const uint8_t *su, int32_t svs, const uint8_t *sv, int32_t dh, int32_t dw,
                      int32_t dys, uint8_t *dy, int32_t dus, uint8_t *du, int32_t dvs,
                      uint8_t *dv);
void resizeNearestYU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t sus,
                       const uint8_t *su, int32_t svs, const uint8_t *sv, int32_t dh, int32_t dw,
                       int32_t dys, uint8_t *dy, int32_t dus, uint8_t *du, int32_t dvs,
                       uint8_t *dv);
#define RESIZE_NV(name)                                                                        \
  void name(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,               \
            const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dcs,  \
            uint8_t *dc);
RESIZE_NV(resizeLinearNV12)
RESIZE_NV(resizeLinearNV21)
RESIZE_NV(resizeNearestNV12)
RESIZE_NV(resizeNearestNV21)
#undef RESIZE_NV

// ---- Two-pass machinery ----

// Weight tables of one call; all counts in elements (W = destination width x channels). X
// weights are pairs (left, right tap) per element, Y weights pairs (upper, lower row) per row;
// int16 with 11 fractional bits for uint8, float for float.
template <typename W>
struct ResizeTables {
  int32_t *xofs;  // W source element indices of the left taps
  int32_t *yofs;  // destination height upper source rows, not clamped
  W *alpha;       // 2 W
  W *beta;        // 2 x destination height
};
using ResizeTablesU8 = ResizeTables<int16_t>;
using ResizeTablesF32 = ResizeTables<float>;

// Bytes of the table block for a destination of dw x dh pixels of cn channels.
int64_t resizeTableBytes(int32_t dw, int32_t dh, int32_t cn);
// Points the tables into a block of resizeTableBytes bytes (16-byte aligned).
template <typename W>
ResizeTables<W> carveResizeTables(void *block, int32_t dw, int32_t dh, int32_t cn);

// Fill the bilinear tables; return xmax (the first destination column whose right tap would
// leave the source row).
int32_t buildLinearTablesU8(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                            const ResizeTablesU8 &t);
int32_t buildLinearTablesF32(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                             const ResizeTablesF32 &t);

void resizeTwoPassU8(int32_t sh, int32_t sw, int32_t ss, const uint8_t *src, int32_t dh,
                     int32_t dw, int32_t ds, uint8_t *dst, int32_t cn, const ResizeTablesU8 &t,
                     int32_t xmax);
void resizeTwoPassF32(int32_t sh, int32_t sw, int32_t ss, const float *src, int32_t dh,
                      int32_t dw, int32_t ds, float *dst, int32_t cn, const ResizeTablesF32 &t,
                      int32_t xmax);

// One source row into a row buffer of n elements; elements from xmax on take the left tap.
void resizeHorizontalPassU8(const uint8_t *src, int32_t *buf, int32_t n, int32_t cn,
                            const int32_t *xofs, const int16_t *alpha, int32_t xmax);
void resizeHorizontalPassF32(const float *src, float *buf, int32_t n, int32_t cn,
                             const int32_t *xofs, const float *alpha, int32_t xmax);

// Vertical blend of two row buffers into n destination elements with the weights (b0, b1).
void blendRowsVerticalU8(const int32_t *const rows[2], uint8_t *dst, const int16_t beta[2],
                         int32_t n);
// Its SSE2 part: returns how many leading elements it blended (the scalar formula does the
// rest).
int32_t blendRowsVerticalU8Sse(const int32_t *const rows[2], uint8_t *dst, const int16_t beta[2],
                               int32_t n);
void blendRowsVerticalF32(const float *const rows[2], float *dst, const float beta[2], int32_t n);
// The 256-bit part of the float blend: with the AVX flag and n >= 8 it blends the first
// 8 x floor(n / 8) elements and returns that count, otherwise it writes nothing and returns 0.
int32_t blendRowsVerticalF32Avx(const float *const rows[2], float *dst, const float beta[2],
                                int32_t n);

// Drivers: tables, two passes, tables freed.
void resizeLinearGenericU8(uint8_t *dst, int32_t dw, int32_t dh, int32_t ds, const uint8_t *src,
                           int32_t sw, int32_t sh, int32_t ss, int32_t cn);
void resizeLinearGenericF32(float *dst, int32_t dw, int32_t dh, int32_t ds, const float *src,
                            int32_t sw, int32_t sh, int32_t ss, int32_t cn);

// ---- Area averaging ----
// Each destination pixel is the average of the source area it covers. When the destination is
// not larger in either dimension the decimation runs (whole factors on their own path);
// otherwise the area rule gives the two-pass resize its weights. uint8 results are truncated.

#define RESIZE_TYPE(name, T, CN)                                                              \
  void resizeArea##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,         \
                        int32_t dw, int32_t ds, T *dst);                                      \
  void resizeAreaDown##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,     \
                            int32_t dw, int32_t ds, T *dst);                                  \
  void resizeAreaInteger##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,  \
                               int32_t dw, int32_t ds, T *dst);
#include "resize_types.inc"
#undef RESIZE_TYPE

void resizeAreaYU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t sus,
                    const uint8_t *su, int32_t svs, const uint8_t *sv, int32_t dh, int32_t dw,
                    int32_t dys, uint8_t *dy, int32_t dus, uint8_t *du, int32_t dvs, uint8_t *dv);
void resizeAreaNV12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,
                    const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy,
                    int32_t dcs, uint8_t *dc);
void resizeAreaNV21(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,
                    const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy,
                    int32_t dcs, uint8_t *dc);

// One entry of an area decimation list: destination index (column x channels, or row), source
// index (likewise) and the fraction of the destination cell that source pixel covers.
struct AreaTableEntry {
  int32_t di;
  int32_t si;
  float alpha;
};

// Fills the list for a source length n, destination length m, channel multiplier k and scale
// n / m; returns the number of entries (at most n + 3m).
int32_t buildAreaDecimationTable(int32_t n, int32_t m, int32_t k, double scale,
                                 AreaTableEntry *list);

// The tables of the two-pass resize by the area rule; return xmax as the bilinear builders do.
int32_t buildAreaUpTablesU8(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                            const ResizeTablesU8 &t);
int32_t buildAreaUpTablesF32(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                             const ResizeTablesF32 &t);
void resizeAreaUpGenericU8(uint8_t *dst, int32_t dw, int32_t dh, int32_t ds, const uint8_t *src,
                           int32_t sw, int32_t sh, int32_t ss, int32_t cn);
void resizeAreaUpGenericF32(float *dst, int32_t dw, int32_t dh, int32_t ds, const float *src,
                            int32_t sw, int32_t sh, int32_t ss, int32_t cn);

// The float vertical blend's wide part per instruction-set variant: blends the first elements
// and returns how many (a multiple of 8; 0 for n < 8). The 8-bit horizontal pass's wide part,
// by channels - 1: the first elements of a row below `limit` and how many (whole steps of
// whole pixels); the caller's limit keeps every such element's bytes x .. x + 3 (three or four
// channels: x .. x + 7, x its left tap) inside the row and below the first element that takes
// its left tap alone. With one or two channels, `windows` (or NULL) holds 16 shuffle bytes per
// 4 elements that pick their taps, as 16-bit pairs, from the 16 bytes at the first one's left
// tap; the limit then keeps those 16 bytes inside the row.
struct ResizeVariant {
  const char *name;
  uint32_t flag;  // CPU flag bits the variant needs; 0 for none
  int32_t (*blend_rows_f32)(const float *const rows[2], float *dst, const float beta[2],
                            int32_t n);
  int32_t (*horizontal_u8[4])(const uint8_t *src, int32_t *buf, const int32_t *xofs,
                              const int16_t *alpha, int32_t limit, const int8_t *windows);
  // The 8-bit vertical blend's wide part: the first elements and how many (a multiple of 32).
  int32_t (*blend_rows_u8)(const int32_t *const rows[2], uint8_t *dst, const int16_t beta[2],
                           int32_t n);
};
#define RESIZE_VARIANT(name, flag)             \
  extern const ResizeVariant kResize_##name; \
  inline constexpr VariantRow kResizeRow_##name{#name, flag};
#include "resize_variants.inc"
#undef RESIZE_VARIANT
// The widest variant the flag word admits.
const ResizeVariant &resizeVariant();

}  // namespace yew::cv::x86

#endif
