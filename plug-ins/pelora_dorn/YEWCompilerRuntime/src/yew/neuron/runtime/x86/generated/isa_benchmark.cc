#include "yew/neuron/runtime/x86/generated/isa_benchmark.h"

extern "C" {
float isa_benchmark_time_fma() { return 0.1f; }
float isa_benchmark_time_isa4096() { return 0.1f; }
}
