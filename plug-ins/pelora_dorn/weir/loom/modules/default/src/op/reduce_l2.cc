// reducel2 (see reduce.h): the L2-norm over the listed axes.
#include "reduce.h"

DEFAULT_REDUCE_OP(reducel2, REDUCE_L2)
