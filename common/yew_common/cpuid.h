// The processor identification's former path, kept while the compiled-graph runtime still
// includes it by that name.
#include "simd/cpuid.h"
