// The one best-member loop of the kernel families of both libraries: among a table's rows that
// a family may run, the one of highest rank. Each library states only what admits a row and
// what ranks it (the operator library: levels at or below the active one, by level; the image
// kernels: rows whose CPU flag bits the flag word holds, by width).
#ifndef PELORA_COMMON_SIMD_BEST_ROW_H
#define PELORA_COMMON_SIMD_BEST_ROW_H

namespace yew::simd {

// The admitted row (admits(row) and fits(row)) of highest rank(row), any order, the first of
// equal ranks; nullptr when none is admitted.
template <class Row, unsigned N, class Admits, class Rank, class Fits>
const Row *bestRow(const Row (&rows)[N], Admits admits, Rank rank, Fits fits) {
  const Row *best = nullptr;
  for (const Row &r : rows)
    if (admits(r) && (!best || rank(r) > rank(*best)) && fits(r)) best = &r;
  return best;
}

// The same over a table of rows held by address.
template <class Row, unsigned N, class Admits, class Rank, class Fits>
const Row *bestRow(const Row *const (&rows)[N], Admits admits, Rank rank, Fits fits) {
  const Row *best = nullptr;
  for (const Row *r : rows)
    if (admits(*r) && (!best || rank(*r) > rank(*best)) && fits(*r)) best = r;
  return best;
}

}  // namespace yew::simd

#endif
