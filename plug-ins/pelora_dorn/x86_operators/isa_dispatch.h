// The one instruction-set choice every kernel family of the library makes.
#ifndef PELORA_DORN_X86_OPERATORS_ISA_DISPATCH_H
#define PELORA_DORN_X86_OPERATORS_ISA_DISPATCH_H

#include "simd/best_row.h"
#include "simd/isa_levels.h"

namespace yew_x86 {

// Ordered as the level list (simd/isa_levels.inc): a family may run any body whose level is at
// or below the active one. kNone runs nothing.
enum class Level {
  kNone = 0,
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) Enum,
#define PELORA_ISA_SET(name, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
};

// The best level of the list that the CPU record admits (its `admitted` column), read on every
// call: FMA when 0x100 is set and the processor has AVX2 (the FMA bodies are compiled with it),
// else AVX when 0x40 or 0x100 is set, else SSE when 0x1 is set, else none.
Level activeLevel();

// The processor's facts, read once by cpuid.
const yew::simd::CpuFacts &cpuFacts();

// Whether this processor runs code compiled for the set of the list named `set` (its `runs`
// column): for families of sets outside the Level order, which choose by the processor alone.
bool setRuns(const char *set);

// The best row (rows with a `set` field naming a set of the list, lowest first) whose set
// runs(set) holds for (by default: this processor runs it), or nullptr.
template <class Row, unsigned N, class Runs>
const Row *bestRunning(const Row (&rows)[N], Runs runs) {
  return yew::simd::bestRow(
      rows, [&runs](const Row &r) { return runs(r.set); },
      [&rows](const Row &r) { return &r - rows; }, [](const Row &) { return true; });
}
template <class Row, unsigned N>
const Row *bestRunning(const Row (&rows)[N]) {
  return bestRunning(rows, setRuns);
}

// Processor facts read once by cpuid (not from the record, which may be forced).
bool cpuHasAvx2();
bool cpuHasF16c();

const char *levelName(Level level);

// The level of the list named `name` ("fma": kFma), kNone for any other name: for tables whose
// rows name their level as the build does.
constexpr bool sameLevelName(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr Level levelNamed(const char *name) {
#define PELORA_ISA_LEVEL(n, flags, lanes, madd, Enum, force, admitted, runs) \
  if (sameLevelName(name, #n)) return Level::Enum;
#define PELORA_ISA_SET(n, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
  return Level::kNone;
}

// The best member of a family table (rows, or their addresses, with a `level` field, any order)
// that the level admits among the rows `fits` accepts (all by default), or nullptr: the rule of
// every family, over the one best-row loop of both kernel libraries. A family with a scalar row
// always finds one when `level` is not kNone; families that compute nothing without a
// flag leave the scalar row out.
template <class Table, class Fits>
auto bestFor(const Table &rows, Level level, Fits fits) {
  return yew::simd::bestRow(
      rows, [level](const auto &r) { return r.level <= level; },
      [](const auto &r) { return r.level; }, fits);
}

template <class Table>
auto bestFor(const Table &rows, Level level) {
  return bestFor(rows, level, [](const auto &) { return true; });
}

}  // namespace yew_x86

#endif
