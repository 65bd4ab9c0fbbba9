/*
 * Keeps an operator record for the lifetime of the parameter object and shapes the top through it.
 * The constructor creates the record with factor 1, a derived parser replaces the factor through
 * setFactor, and shape reads it, so parsing has to come before shape inference.
 */
#include "parameters/shape_common.h"

namespace hpc {
namespace yewwrapper {

SubpixelParameter::SubpixelParameter(int method, const char *source, int createLine,
                                     int destroyLine)
    : method_(method), source_(source), destroyLine_(destroyLine) {
  checkStatus(yew_x86_subpixel_param_create(&record), source_, createLine);
  checkStatus(yew_x86_subpixel_param_set(record, method_, 1), source_, createLine);
}

SubpixelParameter::~SubpixelParameter() {
  const int status = yew_x86_subpixel_param_destroy(record);
  // A failed destroy is logged and the destructor carries on.
  if (status) logLine(stderr, source_, destroyLine_, "yew check failed, %d\n", status);
}

void SubpixelParameter::setFactor(uint64_t factor, int line) {
  checkStatus(yew_x86_subpixel_param_set(record, method_, factor), source_, line);
}

// The first tensors are read inside the lambdas, so not before shapeByOperator calls them.
void SubpixelParameter::shape(const TensorList &bottoms, const TensorList &tops,
                              const char *source) const {
  shapeByOperator(
      bottoms, tops, source,
      [&](int64_t *ndims, int64_t *dims) {
        return yew_x86_subpixel_output_shape(record, bottoms[0], ndims, dims);
      },
      [&] { return yew_x86_subpixel_check(record, bottoms[0], tops[0]); });
}

void SubpixelParameter::inferShape() { shape(bottoms, tops, source_); }

}  // namespace yewwrapper
}  // namespace hpc
