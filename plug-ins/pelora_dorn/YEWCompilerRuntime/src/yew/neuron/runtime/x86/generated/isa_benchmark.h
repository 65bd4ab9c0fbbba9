// Timings of one reference run at the FMA level and at the level above it, which the builder
// divides to score graphs of that level. Both are the constant 0.1 here, so the ratio is 1.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_ISA_BENCHMARK_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_ISA_BENCHMARK_H

extern "C" {
float isa_benchmark_time_fma();
float isa_benchmark_time_isa4096();
}

#endif
