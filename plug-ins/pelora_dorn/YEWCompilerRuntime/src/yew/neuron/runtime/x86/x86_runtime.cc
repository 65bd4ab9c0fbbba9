/*
 * Backs a graph with memory: one allocator supplies the buffers, tensors, kernels and scheduler,
 * then one block for the constant buffers and another for the activation buffers. Constant offsets
 * are worked out here, while activation offsets come from the compact scheduler's plan, so that
 * scheduler must be in place before allocActivationBlock. Buffers only point into the blocks, and
 * a data pointer is good only until its block is freed or replaced. Tensor import and export move
 * host data through those pointers.
 */
#include "yew/neuron/runtime/x86/x86_runtime.h"

#include <string.h>

#include <new>

#include "yew/common/logger.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/kernels/kernel_registry.h"

namespace yew::neuron::runtime::x86 {

CreationControl creationControl;

namespace {

constexpr uint64_t kBlockAlignment = 64;
constexpr uint32_t kObjectAlignment = 8;

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64 and 65 gives 128. Close to UINT64_MAX the
// addition wraps and the result falls below v, which allocConstantBlock tests for.
uint64_t roundUp64(uint64_t v) { return (v + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment; }

template <class T, class Base>
int32_t constructIn(void *memory, uint64_t room, Base **out) {
  if (!memory || room < sizeof(T)) return -1;
  *out = new (memory) T();
  return 0;
}

// n x c x h x w x 4 of dims[0..3] (paddings not counted), in checked arithmetic.
bool nchwByteCount(const TensorShape &s, uint64_t *bytes) {
  uint64_t product = 4;
  for (int i = 0; i < 4; ++i) {
    if (s.dims[i] < 0) return false;
    const uint64_t d = static_cast<uint64_t>(s.dims[i]);
    // The division detects overflow before the multiplication can wrap; a zero extent skips it and
    // makes the product 0.
    if (d != 0 && product > UINT64_MAX / d) return false;
    product *= d;
  }
  *bytes = product;
  return true;
}

// The reorder's 32-bit n, c and h x w of dims[0..3], when they fit and the blocked form of them
// fits the buffer.
bool reorderExtents(const TensorShape &s, uint64_t bufferSize, int32_t *n, int32_t *c,
                    int32_t *hw) {
  for (int i = 0; i < 4; ++i)
    if (s.dims[i] < 0 || s.dims[i] > INT32_MAX) return false;
  // Both factors are at most INT32_MAX here, so the 64-bit product cannot overflow.
  const int64_t spatial = s.dims[2] * s.dims[3];
  if (spatial > INT32_MAX) return false;
  *n = static_cast<int32_t>(s.dims[0]);
  *c = static_cast<int32_t>(s.dims[1]);
  *hw = static_cast<int32_t>(spatial);
  const int32_t one = 1;
  return n16chw_tensor_bytes(n, &one, c, hw) <= bufferSize;
}

}  // namespace

uint64_t bufferObjectSize() { return sizeof(Buffer); }
uint64_t tensorObjectSize() { return sizeof(Tensor); }
uint32_t objectAlignment() { return kObjectAlignment; }
int32_t constructBuffer(void *memory, uint64_t room, BufferImp **out) {
  return constructIn<Buffer>(memory, room, out);
}
int32_t constructTensor(void *memory, uint64_t room, TensorImp **out) {
  return constructIn<Tensor>(memory, room, out);
}

Runtime::~Runtime() {
  // The lists are cleared and the scheduler set to null so that the base destructor, which runs
  // afterwards, finds no pointers to destroyed objects.
  for (auto *list : {&constantBuffers, &activationBuffers}) {
    for (uint64_t i = 0; i < list->count(); ++i) destroyObject((*list)[i]);
    list->clear();
  }
  for (uint64_t i = 0; i < tensors.count(); ++i) destroyObject(tensors[i]);
  tensors.clear();
  for (uint64_t i = 0; i < kernels.count(); ++i) destroyObject(kernels[i]);
  kernels.clear();
  destroyObject(scheduler);
  scheduler = nullptr;
  freeConstantBlock();
  freeActivationBlock();
}

bool Runtime::isSupportedDevice(uint16_t major, uint16_t) { return major == 2; }

BufferImp *Runtime::createBuffer() {
  void *memory = nullptr;
  allocator.allocAligned(sizeof(Buffer), kObjectAlignment, &memory);
  return memory ? new (memory) Buffer() : nullptr;
}

TensorImp *Runtime::createTensor(uint32_t) {
  void *memory = nullptr;
  allocator.allocAligned(sizeof(Tensor), kObjectAlignment, &memory);
  return memory ? new (memory) Tensor() : nullptr;
}

KernelImp *Runtime::createKernel(const char *typeName) {
  const KernelRegistryEntry *row = x86::findKernel(typeName);
  if (!row) return nullptr;
  void *memory = nullptr;
  // The registry row gives the size and alignment, since the concrete class is known only to its
  // create function.
  allocator.allocAligned(row->objectSize, row->alignment, &memory);
  if (!memory) return nullptr;
  return static_cast<KernelImp *>(row->create(memory, row->objectSize));
}

uint32_t Runtime::getAlignment() { return kBlockAlignment; }

int32_t Runtime::allocConstantBlock() {
  freeConstantBlock();
  uint64_t total = 0;
  for (uint64_t i = 0; i < constantBuffers.count(); ++i) {
    const uint64_t size = constantBuffers[i]->size;
    // The first comparison catches a wrapped rounding, the second a sum past 64 bits; either way
    // nothing has been allocated yet.
    if (roundUp64(total) < total || roundUp64(total) > UINT64_MAX - size) return -1;
    total = roundUp64(total) + size;
  }
  void *block = nullptr;
  allocator.allocAligned(total, kBlockAlignment, &block);
  if (!block) return -1;
  constantBlock = static_cast<uint8_t *>(block);
  constantBlockSize = total;
  if (total) memset(block, 0, total);
  // The second pass must round exactly as the first did. Sizes 100, 0 and 20 give a total of 148:
  // the first buffer starts at 0, the empty one gets null, and the last starts at 128.
  uint64_t used = 0;
  for (uint64_t i = 0; i < constantBuffers.count(); ++i) {
    Buffer *buffer = static_cast<Buffer *>(constantBuffers[i]);
    const uint64_t start = roundUp64(used);
    if (buffer->size == 0 || start > total || buffer->size > total - start) {
      buffer->data = nullptr;
      continue;
    }
    buffer->data = constantBlock + start;
    used = start + buffer->size;
  }
  return 0;
}

void Runtime::freeConstantBlock() {
  if (constantBlock) allocator.free(constantBlock);
  constantBlock = nullptr;
  constantBlockSize = 0;
}

int32_t Runtime::allocActivationBlock() {
  // Only the compact plan gives buffers offsets inside one block.
  auto *plan = dynamic_cast<CompactMemScheduler *>(scheduler);
  if (!plan) return -10;
  const uint64_t need = plan->blockSize;
  // A block is kept while the need lies between half its size and its full size. With 1000 bytes
  // held, needs of 500 to 1000 reuse it, while 499 or 1001 replace it. A reused block is not
  // zeroed again.
  if (need > activationBlockSize || need < activationBlockSize / 2) {
    // The old block goes first, so the two never exist together; if the new one is refused, the
    // size stays 0.
    freeActivationBlock();
    void *block = nullptr;
    allocator.allocAligned(need, kBlockAlignment, &block);
    if (!block) return -1;
    if (need) memset(block, 0, need);
    activationBlock = static_cast<uint8_t *>(block);
    activationBlockSize = need;
  }
  // The pointers are set again even when the block is kept, because a new plan can change the
  // offsets.
  for (uint64_t i = 0; i < activationBuffers.count(); ++i) {
    Buffer *buffer = static_cast<Buffer *>(activationBuffers[i]);
    buffer->data = activationBlock + buffer->offset;
  }
  return 0;
}

void Runtime::freeActivationBlock() {
  if (activationBlock) allocator.free(activationBlock);
  activationBlock = nullptr;
  activationBlockSize = 0;
}

Scheduler *Runtime::createScheduler() {
  void *memory = nullptr;
  allocator.allocAligned(sizeof(CompactMemScheduler), kBlockAlignment, &memory);
  if (!memory) return nullptr;
  auto *plan = new (memory) CompactMemScheduler();
  // A plan that fails to initialise is destroyed here, so the caller gets either a ready scheduler
  // or null.
  if (plan->init(this) != 0) {
    destroyObject(plan);
    return nullptr;
  }
  return plan;
}

int32_t Runtime::configureDevice(int32_t option, va_list) {
  // Both accepted options return 0 without changing any state; other options give -10.
  if (option == 5000000) return 0;
  if (option == 5000001) {
    YEW_LOG(3, nullptr) << "Unable to set num_threads without openmp.";
    return 0;
  }
  return -10;
}

namespace {

// Plain float32 host data into the tensor's buffer (toTensor) or out of it.
void transferNchw(Tensor &tensor, float *host, bool toTensor) {
  const TensorShape &s = tensor.shape;
  auto *buffer = static_cast<Buffer *>(tensor.buffer);
  // A failed check is not reported to the caller: the destination is simply left as it was.
  if (s.dataType != kDataTypeFloat32 || !buffer || !buffer->data) return;
  float *data = static_cast<float *>(buffer->data);
  if (s.dataFormat == kFormatNchw) {
    uint64_t bytes;
    // The copy never runs past the tensor's buffer, whatever the dims say.
    if (!nchwByteCount(s, &bytes) || bytes > buffer->size) return;
    memcpy(toTensor ? data : host, toTensor ? host : data, bytes);
  } else if (s.dataFormat == kFormatN16chw) {
    int32_t n, c, hw;
    if (!reorderExtents(s, buffer->size, &n, &c, &hw)) return;
    // The spatial extents go to the reorder as the single product h x w, with 1 filling the extra
    // extent.
    const int32_t one = 1;
    if (toTensor)
      reorder_nchw_to_n16chw_fp32(host, data, &n, &one, &c, &hw);
    else
      reorder_n16chw_to_nchw_fp32(data, host, &n, &one, &c, &hw);
  }
}

}  // namespace

void Tensor::importNchw(const void *source) {
  // Only read: the shared helper takes one pointer type for both directions.
  transferNchw(*this, static_cast<float *>(const_cast<void *>(source)), true);
}

void Tensor::exportNchw(void *destination) {
  transferNchw(*this, static_cast<float *>(destination), false);
}

uint64_t Tensor::getByteSize() {
  uint64_t bytes;
  paddedByteSize(shape, &bytes);
  return bytes;
}

}  // namespace yew::neuron::runtime::x86
