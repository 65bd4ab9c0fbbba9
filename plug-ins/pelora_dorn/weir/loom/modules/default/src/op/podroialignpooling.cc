// podroialignpooling (0x124): roialignpooling over a ROI whose width is x2 s - x1 s, one scaled
// pixel less than roialignpooling's.
#include "roi_pooling.h"

DEFAULT_ROI_ALIGN_OP(podroialignpooling, false)
