// psroipooling (0x111): position-sensitive average pooling. Bin (ph, pw) of output channel o
// averages input channel (o G + ph) G + pw over its window; the ROI's corners are rounded before
// they are scaled.
#include "roi_pooling.h"

DEFAULT_PSROI_PLAIN_OP(psroipooling)
