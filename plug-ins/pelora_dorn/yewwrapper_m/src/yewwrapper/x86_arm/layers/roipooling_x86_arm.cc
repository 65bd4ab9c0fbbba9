/*
 * Hands region pooling to the operator library and supplies the buffers it works in. prepare asks
 * for both sizes, publishes the scratch size in workspaceSize and allocates the index buffer
 * itself; createExecutor then copies descriptors and pointers, and execute makes the call. prepare
 * must therefore run before createExecutor, and the executor must not outlive the layer, whose
 * destructor deletes indexMemory.
 */
#include "x86_arm/layers/roipooling_x86_arm.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "memory.h"
#include "parameters/roipooling_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/roipooling_x86_arm";

const ROIPoolingParameterBase &settings(const Layer &layer) {
  return *static_cast<const ROIPoolingParameterBase *>(layer.getParameter());
}
}  // namespace

ROIPoolingX86_ARM::~ROIPoolingX86_ARM() { delete indexMemory; }

// Creates the memory object without giving it a size; prepare keeps this object and creates one
// only if there is none.
void ROIPoolingX86_ARM::shareMemory() {
  if (!indexMemory && parameter) indexMemory = parameter->createMemory(0);
}

void ROIPoolingX86_ARM::prepare() {
  constexpr int kRoiPoolingWorkspaceSizeLine = 30;
  const ROIPoolingParameterBase &p = settings(*this);
  int64_t scratch = 0, index = 0;
  checkStatus(yew_x86_roi_pooling_workspace_size(p.context, p.record, bottom(0), &rois, top(0),
                                                 &scratch, &index),
              kSource, kRoiPoolingWorkspaceSizeLine);
  workspaceSize = uint64_t(scratch);
  if (!indexMemory) indexMemory = parameter->createMemory(0);
  if (!indexMemory) throw insufficient_memory{uint64_t(index)};
  if (index > 0) indexMemory->allocate(uint64_t(index));
}

Executor *ROIPoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ROIPoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ROIPoolingExecutorX86_ARM();
  if (!e || !wired(*this, 2, 1)) return e;
  const ROIPoolingParameterBase &p = settings(*this);
  e->context = p.context;
  e->record = p.record;
  e->feature = *bottom(0);
  e->featureData = bottom(0)->getData();
  // The descriptor is the layer's own rois member, the same one the size query in prepare used,
  // while the data comes from bottom(1).
  e->rois = rois;
  e->roiData = bottom(1)->getData();
  e->top = *top(0);
  e->topData = top(0)->getData();
  e->workspace = workspace;
  e->index = indexMemory ? static_cast<int32_t *>(indexMemory->getData()) : nullptr;
  return e;
}

void ROIPoolingExecutorX86_ARM::execute() {
  constexpr int kRoiPoolingForwardLine = 60;
  if (top.count == 0) return;  // no regions
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_roi_pooling_forward(context, record, &alpha, &feature, featureData, &rois,
                                          roiData, &beta, &top, topData, workspace, index),
              kSource, kRoiPoolingForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
