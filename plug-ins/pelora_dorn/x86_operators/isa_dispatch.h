// The one instruction-set choice every kernel family of the library makes.
#ifndef PELORA_DORN_X86_OPERATORS_ISA_DISPATCH_H
#define PELORA_DORN_X86_OPERATORS_ISA_DISPATCH_H

namespace yew_x86 {

// Ordered: a family may run any body whose level is at or below the active one.
enum class Level { kNone = 0, kScalar = 1, kSse = 2, kAvx = 3, kFma = 4 };

// The level the CPU record admits, read on every call: FMA when 0x100 is set and the processor
// has AVX2 (the FMA bodies are compiled with it), else AVX when 0x40 or 0x100 is set, else SSE
// when 0x1 is set, else none.
Level activeLevel();

// Processor facts read once by cpuid (not from the record, which may be forced).
bool cpuHasAvx2();
bool cpuHasF16c();

const char *levelName(Level level);

// The best member of a family table (rows with a `level` field, any order) that the level
// admits, or nullptr. A family with a scalar row always finds one when `level` is not kNone;
// families whose Parts compute nothing without a flag leave the scalar row out.
template <class Row, unsigned N>
const Row *bestFor(const Row (&rows)[N], Level level) {
  const Row *best = nullptr;
  for (const Row &r : rows)
    if (r.level <= level && (!best || r.level > best->level)) best = &r;
  return best;
}

}  // namespace yew_x86

#endif
