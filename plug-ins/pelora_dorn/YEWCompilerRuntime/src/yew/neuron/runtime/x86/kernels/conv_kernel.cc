// What the convolution classes share: the parameter block, the output shape and its reshape,
// taking and packing the filter, the fusion records, and the checks that keep every family
// inside the tensors it is handed (the families themselves validate nothing).
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/common/aligned_memory.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/generated/unary.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

namespace {

void *dataOf(TensorImp *tensor) {
  Buffer *buffer = tensor ? static_cast<Buffer *>(tensor->buffer) : nullptr;
  return buffer ? buffer->data : nullptr;
}

// Floats a tensor can hold: its shape's padded count, cut to its buffer's size once planned
// (at reshape the buffers still have the previous plan's sizes).
int64_t floatCapacity(TensorImp *tensor, bool planned) {
  int64_t count = paddedElementCount(tensor->shape);
  const BufferImp *buffer = static_cast<const BufferImp *>(tensor->buffer);
  if (planned && buffer && buffer->size != 0 && static_cast<uint64_t>(count) > buffer->size / 4)
    count = static_cast<int64_t>(buffer->size / 4);
  return count;
}

// n x (padded channels) x h x w of a 4-d shape whose extents fit 32 bits; -1 otherwise.
int64_t fourDimCount(const TensorShape &s) {
  if (s.dimCount != 4) return -1;
  const int64_t c = s.dims[1] + s.padBegin[1] + s.padEnd[1];
  int64_t count = 1;
  for (int64_t v : {s.dims[0], c, s.dims[2], s.dims[3]}) {
    if (v < 0 || v > INT32_MAX) return -1;
    if (__builtin_mul_overflow(count, v, &count)) return -1;
  }
  return count;
}

bool validExtent(int64_t v) { return v >= 0 && v <= INT32_MAX; }

}  // namespace

int32_t readConvParam(ConvParam *p, const uint8_t *data, uint32_t size) {
  if (size < kConvParamBytes) return -4;
  PrivateDataReader r(data, size);
  int32_t aux = 0;
  // The size was checked: every field is there.
  r.readAll(&p->kernel_h, &p->kernel_w, &p->stride_h, &p->stride_w, &p->pad_h, &p->pad_w,
            &p->dilation_h, &p->dilation_w, &p->group, &p->num_output, &aux, &p->filter_index,
            &p->bias_index, &p->fuse_data_index, &p->fuse_flags, &p->fuse_word, &p->output_offset,
            &p->output_image_stride, &p->use_original_filter);
  p->aux_flag = aux != 0;
  r.readArray(p->post_ops, sizeof(p->post_ops));
  return static_cast<int32_t>(kConvParamBytes);
}

bool convBlockValid(const ConvParam &p) {
  return p.kernel_h >= 1 && p.kernel_w >= 1 && p.stride_h >= 1 && p.stride_w >= 1 &&
         p.dilation_h >= 1 && p.dilation_w >= 1 && p.pad_h >= 0 && p.pad_w >= 0 &&
         p.group >= 1 && p.num_output >= 1 && p.num_output % p.group == 0;
}

int32_t ConvParam::inferOutputShape(Kernel *kernel) const {
  if (kernel->inputs.count() == 0 || kernel->outputs.count() == 0) return -11;
  if (stride_h <= 0 || stride_w <= 0) return -11;
  const TensorShape &in = kernel->inputs[0]->shape;
  // In 64 bits, truncating toward zero as the 32-bit form does, so no field can overflow.
  const int64_t oh = (2 * int64_t{pad_h} - (int64_t{dilation_h} - 1) * (kernel_h - 1) +
                      in.dims[2] - kernel_h) / stride_h + 1;
  const int64_t ow = (2 * int64_t{pad_w} - (int64_t{dilation_w} - 1) * (kernel_w - 1) +
                      in.dims[3] - kernel_w) / stride_w + 1;
  if (!validExtent(oh) || !validExtent(ow)) return -11;
  setShape4d(kernel->outputs[0]->shape, in.dims[0], num_output, oh, ow);
  return 0;
}

int32_t reshapeConv(ConvParam &p, Kernel *kernel) {
  const bool slice = (p.fuse_flags & kFuseSlice) != 0;
  int64_t oldPlane = 1;
  if (slice && kernel->outputs.count() > 0) {
    const TensorShape &out = kernel->outputs[0]->shape;
    if (__builtin_mul_overflow(out.dims[2], out.dims[3], &oldPlane)) return -11;
  }
  const int32_t code = p.inferOutputShape(kernel);
  if (code != 0 || !slice) return code;
  // An earlier reshape to an empty output leaves no plane to scale by.
  if (oldPlane <= 0) return -11;
  const TensorShape &out = kernel->outputs[0]->shape;
  const int64_t newPlane = out.dims[2] * out.dims[3];
  if (p.output_offset % oldPlane != 0) return -1;
  if (p.output_image_stride % oldPlane != 0) return -1;
  const int64_t offset = p.output_offset / oldPlane * newPlane;
  const int64_t stride = p.output_image_stride / oldPlane * newPlane;
  if (offset < INT32_MIN || offset > INT32_MAX || stride < INT32_MIN || stride > INT32_MAX)
    return -11;
  p.output_offset = static_cast<int32_t>(offset);
  p.output_image_stride = static_cast<int32_t>(stride);
  return 0;
}

ConvKernel::~ConvKernel() {
  yew::common::alignedFree(packedFilter);
  yew::common::alignedFree(zeroBias);
  yew::common::alignedFree(addendData);
}

uint64_t ConvKernel::chosenLevel() const {
  const ConvClassInfo &ci = info();
  if (ci.untested) return ci.untested;
  for (uint64_t level : ci.levels)
    if (level && checkIsa(level)) return level;
  return 0;
}

const ConvFamilyRow *ConvKernel::row() const {
  const uint64_t level = chosenLevel();
  const ConvFamilyRow *r = level ? findConvFamily(info().family, level) : nullptr;
  return r && r->execute ? r : nullptr;
}

// Whether the class packs at this level, and the floats its stored filter must hold: exactly
// the unpacked filter's when it packs, else at least what the family reads. -4 for a count
// past 64 bits, or a size the family refuses (there only once requested).
int32_t ConvKernel::filterNeed(const ConvFamilyRow *r, uint64_t level, bool *packs,
                               uint64_t *original, uint64_t *need) {
  const ConvClassInfo &ci = info();
  const ConvPack policy = level == isa::avx_fma || ci.untested ? ci.packFma : ci.packOther;
  *packs = policy == ConvPack::always ||
           (policy == ConvPack::ifOriginal && param.use_original_filter != 0);
  // The unpacked filter: num_output x (c / group) x kernel_h x kernel_w values.
  *original = 1;
  for (int32_t v : {param.num_output, loadedC / param.group, param.kernel_h, param.kernel_w})
    if (__builtin_mul_overflow(*original, static_cast<uint64_t>(v), original)) return -4;
  *need = *original;
  if (*packs || !r || !r->packedBytes) return 0;
  ConvCall call{};
  fillCall(call);
  const int64_t bytes = r->packedBytes(call);
  if (bytes < 0) return -4;
  *need = static_cast<uint64_t>(bytes) / 4;
  return 0;
}

int32_t ConvKernel::takeConstants() {
  const ConvClassInfo &ci = info();
  const ConvParam &p = param;
  RuntimeImp *runtime = owner;
  if (!runtime) return -4;
  // The level the filter's size depends on, as execute will choose it (the family's size
  // function is asked again, and refusals reported, when the filter is packed or checked).
  const uint64_t level = chosenLevel();
  bool packs;
  uint64_t original, need;
  if (filterNeed(level ? row() : nullptr, level, &packs, &original, &need) != 0) need = original;
  // Sizes first: nothing is decoded or allocated for a filter or bias of another size.
  const auto index = static_cast<uint32_t>(p.filter_index);
  const ConstantData filter =
      ci.sharedFilter ? runtime->getConstantData32Shared(index, p.use_original_filter != 0, need)
                      : runtime->getConstantData32(index, need);
  if (!filter.data) return -4;
  filterData = static_cast<const float *>(filter.data);
  filterCount = filter.count;
  if (p.bias_index < 0) return 0;  // zeros, once the filter has been found to fit
  const uint64_t outputs = static_cast<uint64_t>(p.num_output);
  const ConstantData bias = runtime->getConstantData32(static_cast<uint32_t>(p.bias_index), outputs);
  if (!bias.data || bias.count < outputs) return -4;
  biasData = static_cast<const float *>(bias.data);
  return 0;
}

// No bias in the model: every family reads one, so it reads num_output zeros. Made only once
// the stored filter was found to be what the family reads, so that a bare num_output in a
// model whose filter does not fit costs no memory; a kernel without a level gets none.
int32_t ConvKernel::takeZeroBias() {
  if (param.bias_index >= 0) return 0;
  const uint64_t outputs = static_cast<uint64_t>(param.num_output);
  zeroBias = static_cast<float *>(yew::common::alignedAlloc(outputs * 4, 64));
  if (!zeroBias) return -1;
  memset(zeroBias, 0, outputs * 4);
  biasData = zeroBias;
  return 0;
}

int32_t ConvKernel::packFilter(const ConvFamilyRow *r, uint64_t level) {
  const ConvClassInfo &ci = info();
  bool packs;
  uint64_t original, need;
  const int32_t sized = filterNeed(r, level, &packs, &original, &need);
  auto holds = [&](uint64_t wanted, const char *what) {
    YEW_LOG(4, owner ? owner->sink : nullptr) << ci.className << ": the stored filter holds "
                                              << filterCount << " values, " << wanted << what;
    return -4;
  };
  if (sized != 0 && (packs || !r || !r->packedBytes)) return sized;
  // An unpacked filter taken in place lives only while the graph loads: it must be packed.
  if (packs && (!r || !r->pack || !r->packedBytes)) return -10;
  if (!packs) {
    if (sized != 0) return -4;
    return filterCount >= need ? 0 : holds(need, " needed");
  }
  // Packing reads exactly the unpacked filter's values.
  if (filterCount != original) return holds(original, " expected");
  ConvCall call{};
  fillCall(call);
  const int64_t bytes = r->packedBytes(call);
  if (bytes < 0) {
    YEW_LOG(4, owner ? owner->sink : nullptr)
        << ci.className << ": the generated family " << ci.family
        << " does not take this filter, stride or size";
    return -4;
  }
  packedFilter = static_cast<float *>(
      yew::common::alignedAlloc(static_cast<uint64_t>(bytes ? bytes : 64), 64));
  if (!packedFilter) return -1;
  r->pack(call, filterData, packedFilter);
  filterData = packedFilter;
  return 0;
}

int32_t ConvKernel::prepareFusion() {
  const ConvClassInfo &ci = info();
  if (ci.record == ConvRecord::longPostOp) memcpy(&longArgs.postOp, param.post_ops, 4);
  if (!ci.blocked || !(param.fuse_flags & kFuseAdd) || ci.record == ConvRecord::none) return 0;
  // The families read input 1 as an addend of the output's shape.
  if (inputs.count() < 2) return -4;
  const TensorShape &a = inputs[1]->shape, &o = outputs[0]->shape;
  for (int i = 0; i < 4; ++i)
    if (a.dims[i] != o.dims[i]) return -4;
  if (a.dimCount != o.dimCount) return -4;
  const uint64_t count = inputs.count() - 1;
  addendData = static_cast<const float **>(yew::common::alignedAlloc(count * sizeof(float *), 64));
  if (!addendData) return -1;
  memset(addendData, 0, count * sizeof(float *));
  // Only the weighted sums read it: one coefficient per addend.
  fuseData = static_cast<const float *>(
      owner->getConstantData32(static_cast<uint32_t>(param.fuse_data_index), count).data);
  auto fill = [&](auto &args) {
    args.addendCount = static_cast<int32_t>(count);
    args.addends = addendData;
    args.fuseWord = param.fuse_word;
    args.fuseData = fuseData;
  };
  if (ci.record == ConvRecord::longForm || ci.record == ConvRecord::longPostOp)
    fill(longArgs);
  else if (ci.record == ConvRecord::shortForm ||
           (ci.record == ConvRecord::dilation && chosenLevel() == isa::isa4096))
    fill(shortArgs);
  return 0;
}

int32_t ConvKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const ConvClassInfo &ci = info();
  int32_t code = readConvParam(&param, data, size);
  if (code < 0) return code;
  const uint8_t *rest = data + kConvParamBytes;
  const uint32_t restSize = size - kConvParamBytes;
  untestedEntryLevel = ci.untested;
  auto notBuilt = [&] {
    YEW_LOG(4, owner ? owner->sink : nullptr)
        << ci.className << ": the generated family " << ci.family << " is not built";
    return -10;
  };
  // A family that only packs would leave the output stale: name it before the level test,
  // which no processor passes at isa4096 (a use_original_filter refusal speaks first).
  if (ci.untested && !(ci.refuseOriginal && param.use_original_filter != 0)) {
    const ConvFamilyRow *fixed = findConvFamily(ci.family, ci.untested);
    if (!fixed || !fixed->execute) return notBuilt();
  }
  if (ci.baseFirst && (code = Kernel::loadPrivateData(rest, restSize)) != 0) return code;
  const ConvParam &p = param;
  if (ci.check && (code = ci.check(*this)) != 0) return code;
  if (!convBlockValid(p)) return -4;
  if (inputs.count() == 0 || outputs.count() == 0) return -4;
  const int64_t c = inputs[0]->shape.dims[1];
  if (c < 1 || c > INT32_MAX || c % p.group != 0) return -4;
  loadedC = static_cast<int32_t>(c);
  if (ci.depthwise && (loadedC != p.group || p.num_output != p.group)) return -4;
  if (ci.refuseOriginal && p.use_original_filter != 0) {
    YEW_LOG(4, owner ? owner->sink : nullptr)
        << "use_original_filter is not supported by " << ci.className;
    return -1;
  }
  // The filter's size depends on the level the mask gives: read it now (its result counts
  // where the class's loader reports it, after the constants).
  const int32_t base = ci.baseFirst ? 0 : Kernel::loadPrivateData(rest, restSize);
  if ((code = takeConstants()) != 0) return code;
  if (base != 0) return base;
  const uint64_t level = chosenLevel();
  if (level == 0) return ci.levelAtLoad ? -10 : 0;
  const ConvFamilyRow *r = row();
  if (!r) return notBuilt();
  if ((code = packFilter(r, level)) != 0 || (code = takeZeroBias()) != 0) return code;
  return prepareFusion();
}

// The blocked families step over whole blocks of 16 channels in every tensor they read or
// write but the plain input of the nchw_in classes (whose execute tests it): a plain tensor there
// is reached far past its end. Refused, naming the tensor.
int32_t ConvKernel::checkBlockedFormats() const {
  const ConvClassInfo &ci = info();
  if (!ci.blocked) return 0;
  const bool slice = (param.fuse_flags & kFuseSlice) != 0;
  const bool add = (param.fuse_flags & kFuseAdd) && ci.record != ConvRecord::none;
  auto refuse = [this, &ci](const TensorImp *t, const char *role) {
    YEW_LOG(4, owner ? owner->sink : nullptr)
        << ci.className << ": " << role << " tensor " << (t->name ? t->name : "nil")
        << " has data format " << t->shape.dataFormat << ", not the n16chw blocks ("
        << kFormatN16chw << ") the family steps over";
    return -11;
  };
  if (!ci.nchwIn && inputs.count() > 0 && inputs[0]->shape.dataFormat != kFormatN16chw)
    return refuse(inputs[0], "input");
  const uint64_t d = slice ? 1 : 0;
  if (outputs.count() > d && outputs[d]->shape.dataFormat != kFormatN16chw)
    return refuse(outputs[d], "output");
  if (add)
    for (uint64_t i = 1; i < inputs.count(); ++i)
      if (inputs[i]->shape.dataFormat != kFormatN16chw) return refuse(inputs[i], "added");
  return 0;
}

// Every extent the family is handed fits 32 bits, and every tensor holds what it reaches.
int32_t ConvKernel::checkShapes(bool planned) {
  const ConvClassInfo &ci = info();
  const ConvParam &p = param;
  if (loadedC == 0 || inputs.count() == 0 || outputs.count() == 0) return -11;
  if (checkBlockedFormats() != 0) return -11;
  const TensorShape &in = inputs[0]->shape, &out = outputs[0]->shape;
  const int64_t inCount = fourDimCount(in), outCount = fourDimCount(out);
  if (inCount < 0 || outCount < 0) return -11;
  // Packing used the stored channels.
  if (in.dims[1] != loadedC) return -11;
  if (ci.undilated && ((p.dilation_h != 1 && p.kernel_h != 1) ||
                       (p.dilation_w != 1 && p.kernel_w != 1)))
    return -11;
  if (out.dims[1] != p.num_output || floatCapacity(inputs[0], planned) < inCount) return -11;
  const bool slice = ci.blocked && (p.fuse_flags & kFuseSlice);
  if (slice) {
    if (outputs.count() < 2 || p.output_offset < 0 || p.output_image_stride < 0) return -11;
    const int64_t perImage = outCount / (out.dims[0] ? out.dims[0] : 1);
    const int64_t reach = p.output_offset + (out.dims[0] - 1) * int64_t{p.output_image_stride} +
                          perImage;
    if (out.dims[0] > 0 && floatCapacity(outputs[1], planned) < reach) return -11;
  } else if (floatCapacity(outputs[0], planned) < outCount) {
    return -11;
  }
  if (ci.blocked && (p.fuse_flags & kFuseAdd) && ci.record != ConvRecord::none) {
    if (inputs.count() < 2 || floatCapacity(inputs[1], planned) < outCount) return -11;
  }
  if (ci.check && ci.check(*this) != 0) return -11;
  const ConvFamilyRow *r = row();
  if (r && r->workspaceBytes) {
    ConvCall call{};
    fillCall(call);
    if (r->workspaceBytes(call) < 0) return -11;
  }
  return 0;
}

int32_t ConvKernel::reshape() {
  const int32_t code = reshapeConv(param, this);
  return code != 0 ? code : checkShapes(false);
}

uint64_t ConvKernel::getWorkspaceSize() {
  if (loadedC == 0) return 0;  // not loaded
  const ConvFamilyRow *r = row();
  // Without an admitted level the classes that add to their family's size still ask for it.
  if (!r || !r->workspaceBytes) return static_cast<uint64_t>(info().workspaceExtra);
  ConvCall call{};
  fillCall(call);
  const int64_t bytes = r->workspaceBytes(call);
  return bytes < 0 ? 0 : static_cast<uint64_t>(bytes + info().workspaceExtra);
}

void ConvKernel::fillCall(ConvCall &call) {
  const ConvParam &p = param;
  call.param = &param;
  call.filter = filterData;
  call.bias = biasData;
  if (inputs.count() > 0) {
    const TensorShape &in = inputs[0]->shape;
    call.input = static_cast<const float *>(dataOf(inputs[0]));
    call.n = static_cast<int32_t>(in.dims[0]);
    call.c = static_cast<int32_t>(in.dims[1]);
    call.h = static_cast<int32_t>(in.dims[2]);
    call.w = static_cast<int32_t>(in.dims[3]);
  } else {
    call.c = loadedC;
  }
  if (outputs.count() > 0) {
    const TensorShape &out = outputs[0]->shape;
    call.outH = static_cast<int32_t>(out.dims[2]);
    call.outW = static_cast<int32_t>(out.dims[3]);
  }
  if (p.group > 0) {
    call.cin = call.c / p.group;
    call.cout = p.num_output / p.group;
  }
  call.workspace = static_cast<float *>(workspaceBuffer ? static_cast<Buffer *>(workspaceBuffer)->data
                                                        : nullptr);
}

int32_t ConvKernel::execute() {
  const ConvClassInfo &ci = info();
  const ConvFamilyRow *r = loadedC ? row() : nullptr;
  if (!r) return -10;
  const uint64_t level = chosenLevel();
  if (ci.nchwIn) {
    const uint64_t d = (param.fuse_flags & kFuseSlice) ? 1 : 0;
    if (inputs.count() == 0 || outputs.count() <= d ||
        inputs[0]->shape.dataFormat != kFormatNchw ||
        outputs[d]->shape.dataFormat != kFormatN16chw)
      return -10;
  }
  const bool add = ci.blocked && (param.fuse_flags & kFuseAdd);
  if (add && ci.record == ConvRecord::dilation && level == isa::avx_fma && inputs.count() != 2)
    return -10;
  int32_t code = checkShapes(true);
  if (code != 0) return code;
  ConvCall call{};
  fillCall(call);
  const uint64_t workspace = getWorkspaceSize();
  const BufferImp *planned = static_cast<const BufferImp *>(workspaceBuffer);
  if (workspace > 0 && (!planned || planned->size < workspace || !call.workspace))
    return -11;
  const bool slice = ci.blocked && (param.fuse_flags & kFuseSlice);
  TensorImp *dst = outputs[slice ? 1 : 0];
  float *out = static_cast<float *>(dataOf(dst));
  const int64_t outCount = fourDimCount(outputs[0]->shape);
  if (outCount == 0 || fourDimCount(inputs[0]->shape) == 0) return 0;
  if (!out || !call.input) return -11;
  if (slice) out += param.output_offset;
  call.output = out;
  // The records: addresses looked up at every run, the stride after the latest reshape.
  const int32_t stride = slice ? param.output_image_stride : 0;
  const float *addend = add && inputs.count() > 1 ? static_cast<const float *>(dataOf(inputs[1]))
                                                  : nullptr;
  if (addendData)
    for (uint64_t i = 1; i < inputs.count(); ++i)
      addendData[i - 1] = static_cast<const float *>(dataOf(inputs[i]));
  switch (ci.record) {
    case ConvRecord::none:
      break;
    case ConvRecord::longForm:
    case ConvRecord::longPostOp:
      longArgs.flags = static_cast<int32_t>(param.fuse_flags);
      longArgs.outputImageStride = stride;
      call.record = &longArgs;
      break;
    case ConvRecord::dilation:
      if (level == isa::avx_fma) {
        dilationArgs.flags = static_cast<int32_t>(param.fuse_flags);
        dilationArgs.addend = addend;
        dilationArgs.outputImageStride = stride;
        call.record = &dilationArgs;
        break;
      }
      [[fallthrough]];  // the other levels read the short record
    case ConvRecord::shortForm:
      shortArgs.flags = static_cast<int32_t>(param.fuse_flags);
      shortArgs.outputImageStride = stride;
      call.record = &shortArgs;
      break;
    case ConvRecord::direct:
      directArgs.flags = static_cast<int32_t>(param.fuse_flags);
      directArgs.reserved = -1;
      directArgs.storeMode = -1;
      directArgs.addend = addend;
      directArgs.outputImageStride = stride;
      call.record = &directArgs;
      break;
  }
  if (ci.checkRun && (code = ci.checkRun(*this, call)) != 0) return code;
  r->execute(call);
  if (ci.reluPass && (param.fuse_flags & kFuseRelu)) {
    const int64_t count = outCount;
    relu_fp32_avx(out, &count, out);
  }
  return 0;
}

}  // namespace yew::neuron::runtime::x86
