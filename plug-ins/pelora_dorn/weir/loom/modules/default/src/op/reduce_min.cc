// reducemin (see reduce.h): the minimum over the listed axes.
#include "reduce.h"

DEFAULT_REDUCE_OP(reducemin, REDUCE_MIN)
