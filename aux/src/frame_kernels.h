// The image kernels behind the colour, resize, filter and intensity frame operations, named in
// one place: the operations call them by these names, and their tests hold each operation to the
// kernel it must run without reaching into the kernel library themselves.
#ifndef AUX_FRAME_KERNELS_H
#define AUX_FRAME_KERNELS_H

#include <stdint.h>

#include "yew/cv/x86/colour.h"
#include "yew/cv/x86/filter.h"
#include "yew/cv/x86/intensity.h"
#include "yew/cv/x86/meanstddev.h"
#include "yew/cv/x86/resize.h"

namespace pelora::aux::kernels {

// pelora_frame_cvt_color
using yew::cv::x86::bgrToGrayU8;
using yew::cv::x86::bgrToNv12U8;
using yew::cv::x86::bgrToNv21U8;
using yew::cv::x86::bgrToYu12U8;
using yew::cv::x86::grayToBgrU8;
using yew::cv::x86::grayToRgbU8;
using yew::cv::x86::nv12ToBgrU8;
using yew::cv::x86::nv12ToRgbU8;
using yew::cv::x86::nv12ToYu12U8;
using yew::cv::x86::nv21ToBgrU8;
using yew::cv::x86::nv21ToRgbU8;
using yew::cv::x86::nv21ToYu12U8;
using yew::cv::x86::rgbToBgrU8;
using yew::cv::x86::rgbToGrayU8;
using yew::cv::x86::rgbToNv12U8;
using yew::cv::x86::rgbToNv21U8;
using yew::cv::x86::rgbToYu12U8;
using yew::cv::x86::yu12ToBgrU8;
using yew::cv::x86::yu12ToNv12U8;
using yew::cv::x86::yu12ToNv21U8;
using yew::cv::x86::yu12ToRgbU8;

// pelora_frame_resize
using yew::cv::x86::resizeLinearNV12;
using yew::cv::x86::resizeLinearNV21;
using yew::cv::x86::resizeLinearU8C1;
using yew::cv::x86::resizeLinearU8C3;
using yew::cv::x86::resizeLinearYU12;

// pelora_frame_pad, pelora_frame_box_filter, pelora_frame_adaptive_threshold
using yew::cv::x86::adaptiveThreshold;
using yew::cv::x86::boxFilterU8C1;
using yew::cv::x86::boxFilterU8C3;
using yew::cv::x86::boxFilterU8C4;
using yew::cv::x86::kBorderConstant;
using yew::cv::x86::kBorderReflect;
using yew::cv::x86::kBorderReflect101;
using yew::cv::x86::kBorderReplicate;
using yew::cv::x86::padU8C1;
using yew::cv::x86::padU8C3;
using yew::cv::x86::padU8C4;

// The adjustments, pelora_frame_add_weighted and pelora_frame_mean_stddev
using yew::cv::x86::addWeightedU8C1;
using yew::cv::x86::addWeightedU8C3;
using yew::cv::x86::addWeightedU8C4;
using yew::cv::x86::adjustBrightnessU8C3;
using yew::cv::x86::adjustContrastU8C3;
using yew::cv::x86::adjustGammaU8C1;
using yew::cv::x86::adjustGammaU8C3;
using yew::cv::x86::adjustGammaU8C4;
using yew::cv::x86::adjustHueU8C3;
using yew::cv::x86::adjustSaturationU8C3;
using yew::cv::x86::meanStdDevU8C1;
using yew::cv::x86::meanStdDevU8C3;
using yew::cv::x86::meanStdDevU8C4;

// Tests only: the kernels' scratch allocation after the next `after` ones fails (negative: none
// fail), which is how the operations' -4 path is reached.
inline void fail_scratch_after_for_testing(int32_t after) {
  yew::cv::x86::setScratchFailureForTesting(after);
}

}  // namespace pelora::aux::kernels

#endif
