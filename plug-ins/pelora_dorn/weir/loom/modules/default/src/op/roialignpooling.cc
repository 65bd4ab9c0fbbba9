// roialignpooling (0x112): bilinear samples inside fractional bins; the ROI's right and bottom
// edges are inclusive, so its width is (x2 + 1) s - x1 s, with (x2 + 1) s formed in double
// precision. Several counting samples give their mean.
#include "roi_pooling.h"

DEFAULT_ROI_ALIGN_OP(roialignpooling, true)
