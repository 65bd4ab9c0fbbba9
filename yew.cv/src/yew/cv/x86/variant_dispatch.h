// The one variant choice of every image-kernel family. A family lists its instruction-set
// variants once, in an X-macro table `<family>_variants.inc` of rows (name, flag) that the
// dispatch, the build and the tests all read; each variant record begins with `name` and `flag`.
#ifndef YEW_CV_X86_VARIANT_DISPATCH_H
#define YEW_CV_X86_VARIANT_DISPATCH_H

#include <stdint.h>

#include "simd/best_row.h"
#include "yew_common/cpu_info.h"
// YEW_CV_AT_FLAG, for the family templates the build compiles once per row (yew.cv/).
#include "yew_cv_levels.h"

namespace yew::cv::x86 {

// A table row as a variant's own source sees it: its name and flag, taken from the table so
// that neither is written twice (a row with no definition, or a definition with no row, fails
// the build).
struct VariantRow {
  const char *name;
  uint32_t flag;
};

// The flag word the entries choose by, read on every call (never cached: tests force it).
inline uint32_t cpuFlags() { return yew::common::getCpuInfo()->flags; }

// A row runs when the flag word holds all of its bits (0: always). The levels' bits grow with
// their width (portable 0, AVX 0x40, 256-bit FMA 0x100), so the widest row is the largest flag.
template <class Row>
inline bool admits(uint32_t flags, const Row &r) {
  return (flags & r.flag) == r.flag;
}

// The widest row (any order) that the flag word admits and for which has(row) holds, or
// nullptr: the shared best-member loop with the image kernels' admission and rank. A family
// with a portable row (flag 0) whose members are all present always finds one.
template <class Row, unsigned N, class Has>
const Row *bestFor(const Row *const (&rows)[N], uint32_t flags, Has has) {
  return yew::simd::bestRow(
      rows, [flags](const Row &r) { return admits(flags, r); },
      [](const Row &r) { return r.flag; }, has);
}

template <class Row, unsigned N>
const Row *bestFor(const Row *const (&rows)[N], uint32_t flags) {
  return bestFor(rows, flags, [](const Row &) { return true; });
}

}  // namespace yew::cv::x86

#endif
