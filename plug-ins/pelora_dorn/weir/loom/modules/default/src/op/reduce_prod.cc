// reduceprod (see reduce.h): the product over the listed axes.
#include "reduce.h"

DEFAULT_REDUCE_OP(reduceprod, REDUCE_PROD)
