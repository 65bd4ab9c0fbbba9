// bn (0x105): batch normalisation with scale and bias, given statistics (5 inputs: x, scale,
// bias, mean, variance) or the batch's own population statistics (3 inputs).
#include "pool_norm.h"

DEFAULT_BATCH_NORM_OP(bn, 5, true)
