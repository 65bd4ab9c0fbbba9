// reducemax (see reduce.h): the maximum over the listed axes.
#include "reduce.h"

DEFAULT_REDUCE_OP(reducemax, REDUCE_MAX)
