// reducesum (see reduce.h): the sum over the listed axes.
#include "reduce.h"

DEFAULT_REDUCE_OP(reducesum, REDUCE_SUM)
