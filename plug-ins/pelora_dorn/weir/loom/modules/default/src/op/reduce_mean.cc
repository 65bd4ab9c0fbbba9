// reducemean (see reduce.h): the mean over the listed axes.
#include "reduce.h"

DEFAULT_REDUCE_OP(reducemean, REDUCE_MEAN)
