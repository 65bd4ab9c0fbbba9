// The locally connected filter's FMA entry: local_conv_avx.cc with the fused multiply-add.
#define YNCR_LOCAL_CONV_FMA 1
#include "local_conv_avx.cc"
