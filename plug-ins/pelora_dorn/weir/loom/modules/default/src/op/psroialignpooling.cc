// psroialignpooling (0x120): the same position-sensitive average as psroipooling, under its own
// typecode (graphs name either).
#include "roi_pooling.h"

DEFAULT_PSROI_PLAIN_OP(psroialignpooling)
