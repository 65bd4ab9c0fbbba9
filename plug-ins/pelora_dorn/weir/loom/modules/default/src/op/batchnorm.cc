// batchnorm (0x11f): batch normalisation without scale and bias, given statistics (3 inputs:
// x, mean, variance) or the batch's own population statistics (1 input).
#include "pool_norm.h"

DEFAULT_BATCH_NORM_OP(batchnorm, 3, false)
