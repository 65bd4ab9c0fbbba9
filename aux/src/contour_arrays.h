// The contour finder's lists as the caller-owned arrays of pelora_frame_find_contours.
#ifndef AUX_CONTOUR_ARRAYS_H
#define AUX_CONTOUR_ARRAYS_H

#include <vector>

#include "aux_internal.h"
#include "pelora/pelora_objects.h"
#include "yew/cv/x86/contours.h"

namespace pelora::aux {

using ArrayAlloc = pelora_array_t *(*)(int32_t elem_type, uint64_t elem_size, uint64_t count);

// An array (type 64) of point arrays (type 8, {x = column, y = row}) and one of int32 arrays
// (type 67); NULL for no lists. 0, or -4 when alloc fails: both outputs are then NULL and
// nothing made is left behind.
int contours_to_arrays(const std::vector<std::vector<yew::cv::Point>> &contours,
                       const std::vector<std::vector<int32_t>> &hierarchy,
                       pelora_array_t **contour_out, pelora_array_t **hierarchy_out,
                       ArrayAlloc alloc);

}  // namespace pelora::aux

#endif
