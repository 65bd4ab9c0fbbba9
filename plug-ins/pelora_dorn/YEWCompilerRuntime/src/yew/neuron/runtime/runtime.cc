// The runtime interface over a loaded graph: preparation (reshape, memory plan, activation
// block), runs through the scheduler, the tensor lists, name lookups and options.
#include <string.h>

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/scheduler.h"

namespace yew::neuron::runtime {

namespace {

const char *orNil(const char *text) { return text ? text : "nil"; }

// With three entries, 0 to 2 reach the list; -1 and 3 give null. The sign test comes first so that
// the cast to unsigned only sees values it keeps.
Tensor *at(yew::core::Array<TensorImp *> &list, int32_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= list.count()) return nullptr;
  return list[static_cast<uint64_t>(index)];
}

// A null on either side is no match, so looking up a null name does not find an unnamed kernel or
// tensor.
bool sameName(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

}  // namespace

// The flag drops first, so a failure at any later step leaves run and runPartial answering -11
// until another prepare succeeds.
int32_t RuntimeImp::prepare() {
  prepared = false;
  for (uint64_t i = 0; i < kernels.count(); ++i) {
    KernelImp *kernel = kernels[i];
    int32_t code = kernel->reshape();
    // The kernels take 32-bit extents and counts, whatever shapes the caller or a reshape made.
    if (code == 0) {
      // Checked after this kernel's reshape and before the next one runs, so the first shape past
      // the limits stops the loop.
      for (auto *list : {&kernel->inputs, &kernel->outputs})
        for (uint64_t j = 0; j < list->count(); ++j)
          if (!withinKernelLimits((*list)[j]->shape)) code = -11;
    }
    if (code != 0) {
      YEW_LOG(2, nullptr) << orNil(kernel->name);
      return code;
    }
  }
  // Nothing may keep pointing at the buffers of the previous plan.
  for (uint64_t i = 0; i < tensors.count(); ++i) tensors[i]->buffer = nullptr;
  for (uint64_t i = 0; i < kernels.count(); ++i) kernels[i]->workspaceBuffer = nullptr;
  // The buffers go only after the tensors and kernels have let go of them, and the list is emptied
  // so that the new plan does not start with destroyed entries.
  for (uint64_t i = 0; i < activationBuffers.count(); ++i) destroyObject(activationBuffers[i]);
  activationBuffers.clear();
  if (!scheduler) return -12;
  int32_t code = scheduler->planMemory(activationBuffers);
  if (code == 0) code = allocActivationBlock();
  // Reached from a failed plan as well as a failed allocation; both give back the block and leave
  // prepared false.
  if (code != 0) {
    freeActivationBlock();
    return code;
  }
  prepared = true;
  return 0;
}

int32_t RuntimeImp::runPartial(Kernel *const *begin, int32_t beginCount, Kernel *const *end,
                               int32_t endCount) {
  if (!prepared || !scheduler) return -11;
  return scheduler->runPartial(begin, beginCount, end, endCount);
}

int32_t RuntimeImp::run() {
  if (!prepared || !scheduler) return -11;
  return scheduler->run();
}

uint32_t RuntimeImp::getInputCount() { return static_cast<uint32_t>(inputs.count()); }
Tensor *RuntimeImp::getInput(int32_t index) { return at(inputs, index); }
uint32_t RuntimeImp::getOutputCount() { return static_cast<uint32_t>(outputs.count()); }
Tensor *RuntimeImp::getOutput(int32_t index) { return at(outputs, index); }
uint32_t RuntimeImp::getMarkedOutputCount() { return static_cast<uint32_t>(markedOutputs.count()); }
Tensor *RuntimeImp::getMarkedOutput(int32_t index) { return at(markedOutputs, index); }

// The code starts at -10, which is what a negative option returns. Option 0 leaves prepared as it
// is, so runs go on with the present plan.
int32_t RuntimeImp::configure(int32_t option, ...) {
  va_list args;
  va_start(args, option);
  int32_t code = -10;
  if (option >= 1) {
    code = configureDevice(option, args);
  } else if (option == 0) {
    planMode = va_arg(args, int32_t);
    code = 0;
  }
  va_end(args);
  return code;
}

Kernel *RuntimeImp::findKernel(const char *name) {
  for (uint64_t i = 0; i < kernels.count(); ++i)
    if (sameName(kernels[i]->name, name)) return kernels[i];
  return nullptr;
}

Tensor *RuntimeImp::findTensor(const char *name) {
  // The test comes before the decrement, so with three tensors the body sees 2, 1 and 0, and an
  // empty list is never indexed.
  for (uint64_t i = tensors.count(); i-- > 0;)
    if (sameName(tensors[i]->name, name)) return tensors[i];
  return nullptr;
}

void *RuntimeImp::reservedQuery() { return nullptr; }

}  // namespace yew::neuron::runtime
