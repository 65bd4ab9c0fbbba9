// An OpenCV view of a host frame's first plane (its bytes as they stand, no channel reordering),
// for the tests that hand frames to OpenCV as an oracle. The view lives as long as the frame.
#ifndef AUX_TESTS_FRAME_MAT_H
#define AUX_TESTS_FRAME_MAT_H

#include <opencv2/core.hpp>

#include "aux_test_support.h"

namespace pelora::testing {

inline cv::Mat mat_of(const pelora_frame_t *f) {
  return cv::Mat(f->height, f->width, CV_8UC(pelora_frame_pixel_size(f->pixfmt)), f->plane[0],
                 static_cast<size_t>(f->stride[0]));
}

}  // namespace pelora::testing

#endif
