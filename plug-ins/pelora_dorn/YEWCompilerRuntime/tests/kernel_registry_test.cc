// The kernel registry and the x86 kernel base: every name creates its class (aliases through
// one function), near-miss names create nothing, the ISA mask against the processor's levels,
// the default reshape and the shape setters, and the kernels' list operations.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "runtime_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/kernels/kernel_registry.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;

using CpuFlags = yew_runtime_test::CpuFlags;

// Names the class an object really has, not the declared type of the reference, because typeid on
// a polymorphic object looks up its dynamic type. That is what lets a kernel held through a base
// pointer be compared with a derived class's name.
std::string className(const rt::Kernel &k) {
  int status = 0;
  char *name = abi::__cxa_demangle(typeid(k).name(), nullptr, nullptr, &status);
  // If demangling fails the raw typeid name is returned, so a comparison fails with a readable
  // message instead of reading a null pointer.
  std::string result = status == 0 ? name : typeid(k).name();
  // __cxa_demangle allocates its result with malloc, so it must be released with free, not delete.
  // On failure the pointer is null and free does nothing. The text has already been copied into
  // result by now.
  free(name);
  return result;
}

// The registry's rows as models name them: type name (after "YEW3.x86.fp32.") and class.
const char *const kRows[][2] = {
    {"abs", "abs_kernel"},
    {"add", "add_kernel"},
    {"alignment_to_roi", "alignment_to_roi_kernel"},
    {"argmax", "argmax_kernel"},
    {"argmin", "argmin_kernel"},
    {"backward_warp", "backward_warp_kernel"},
    {"backward_warpmig", "backward_warpmig_kernel"},
    {"batch_norm.n16chw", "batch_norm_nchw16_kernel"},
    {"batch_norm.nchw", "batch_norm_nchw_kernel"},
    {"bilinear_sample", "bilinear_sample_kernel"},
    {"bn.n16chw", "bn_n16chw_kernel"},
    {"bn.nchw", "bn_nchw_kernel"},
    {"chain_crf", "chain_crf_kernel"},
    {"channel_shuffle.nchw", "channel_shuffle_kernel"},
    {"channel_shuffle.n16chw", "channel_shuffle_nchw16_kernel"},
    {"concat", "concat_kernel"},
    {"concat.n16chw", "concat_n16chw_kernel"},
    {"convolution.direct", "conv_direct_kernel"},
    {"convolution.direct.f1sn", "conv_direct_f1sn_kernel"},
    {"convolution.ds", "conv_ds_kernel"},
    {"convolution.direct.f1s1.blk1x6.n16chw", "conv_n16chw_direct_f1s1_blk1x6_kernel"},
    {"convolution.direct.f1s1.blk1x9.n16chw", "conv_n16chw_direct_f1s1_blk1x9_kernel"},
    {"convolution.fc.n16chw", "conv_n16chw_fc_kernel"},
    {"convolution.fused_distributed_winograd.blk4x4_f3x3.n16chw", "conv_nchw16_fused_distributed_winograd_blk4x4_f3x3_kernel"},
    {"convolution.fused_winograd.blk2x2_f3x3.n16chw", "conv_nchw16_fused_winograd_blk2x2_f3x3_kernel"},
    {"convolution.fused_winograd.blk4x4_f3x3.n16chw", "conv_nchw16_fused_winograd_blk4x4_f3x3_kernel"},
    {"convolution.fused_winograd.blk6x6_f3x3.n16chw", "conv_nchw16_fused_winograd_blk6x6_f3x3_kernel"},
    {"convolution.gemm", "conv_gemm_kernel"},
    {"convolution.general_direct", "conv_general_direct_kernel"},
    {"convolution.general_direct.blk1x14.n16chw", "conv_nchw16_general_direct_blk1x14_kernel"},
    {"convolution.general_direct.blk1x6.n16chw", "conv_n16chw_general_direct_blk1x6_kernel"},
    {"convolution.general_direct.blk1x6.nchw_in.n16chw", "conv_n16chw_general_direct_blk1x6_nchw_in_kernel"},
    {"convolution.general_direct.blk1x7.n16chw", "conv_n16chw_general_direct_blk1x7_kernel"},
    {"convolution.general_direct.blk2x3.dilation.n16chw", "conv_n16chw_general_direct_blk2x3_dilation_kernel"},
    {"convolution.general_direct.blk2x3.n16chw", "conv_n16chw_general_direct_blk2x3_kernel"},
    {"convolution.general_direct.blk2x3.nchw_in.n16chw", "conv_n16chw_general_direct_blk2x3_nchw_in_kernel"},
    {"convolution.general_ds.blk1x7.n16chw", "conv_n16chw_general_ds_blk1x7_kernel"},
    {"convolution.general_ds.blk2x3.dilation.n16chw", "conv_n16chw_general_ds_blk2x3_dilation_kernel"},
    {"convolution.general_ds.blk2x3.n16chw", "conv_n16chw_general_ds_blk2x3_kernel"},
    {"convolution.general_ds.blk2x7.n16chw", "conv_n16chw_general_ds_blk2x7_kernel"},
    {"convolution.general_ds.blk4x5.n16chw", "conv_n16chw_general_ds_blk4x5_kernel"},
    {"convolution.implict_gemm", "conv_implict_gemm_kernel"},
    {"convolution.winograd.2x3", "conv_winograd_2x3_kernel"},
    {"convolution.winograd.6x3", "conv_winograd_6x3_kernel"},
    {"correlation2d", "correlation2d_kernel"},
    {"crop.center", "crop_center_kernel"},
    {"ctc", "ctc_kernel"},
    {"deconvolution.gemm", "deconv_gemm_kernel"},
    {"detection_output", "detection_output_kernel"},
    {"div", "div_kernel"},
    {"dropout", "dropout_kernel"},
    {"eltwise.add", "eltwise_add_kernel"},
    {"eltwise.max", "eltwise_max_kernel"},
    {"eltwise.prod", "eltwise_prod_kernel"},
    {"exchange", "exchange_kernel"},
    {"exp", "exp_kernel"},
    {"fc", "fc_kernel"},
    {"fc.n16chw", "fc_n16chw_kernel"},
    {"fc.original_filter", "fc_original_filter_kernel"},
    {"fc.n16chw.original_filter", "fc_n16chw_original_filter_kernel"},
    {"flatten.nchw", "flatten_nchw_kernel"},
    {"forward_warp", "forward_warp_kernel"},
    {"forward_warpmig", "forward_warpmig_kernel"},
    {"get_sum", "get_sum_kernel"},
    {"group_norm.nchw", "group_norm_nchw_kernel"},
    {"gru", "gru_kernel"},
    {"gelu", "gelu_kernel"},
    {"hsigmoid", "hsigmoid_kernel"},
    {"hswish", "hswish_kernel"},
    {"instance_norm", "instance_norm_kernel"},
    {"interp", "interp_kernel"},
    {"layernorm.nchw", "layernorm_nchw_kernel"},
    {"local_convolution", "local_conv_kernel"},
    {"log", "log_kernel"},
    {"lrn", "lrn_kernel"},
    {"maintransform.n16chw", "maintransform_n16chw_kernel"},
    {"maintransform.nchw", "maintransform_nchw_kernel"},
    {"matmul", "matmul_kernel"},
    {"mirror.nchw", "mirror_nchw_kernel"},
    {"mul", "mul_kernel"},
    {"nnupsample.nchw", "nnupsample_nchw_kernel"},
    {"pooling.max.blk3x4.n16chw", "pooling_n16chw_max_blk3x4_kernel"},
    {"pooling.max.blk2x4.n16chw", "pooling_n16chw_max_blk2x4_kernel"},
    {"pooling.max.ds", "pooling_max_ds_kernel"},
    {"pooling.max.normal", "pooling_max_normal_kernel"},
    {"pooling.max.normal.n16chw", "pooling_n16chw_max_normal_kernel"},
    {"pooling.max.slide_window", "pooling_max_slide_window_kernel"},
    {"pooling.mean.exclude.normal", "pooling_mean_exclude_normal_kernel"},
    {"pooling.mean.exclude.normal.n16chw", "pooling_n16chw_mean_exclude_normal_kernel"},
    {"pooling.mean.include.normal", "pooling_mean_include_normal_kernel"},
    {"pooling.mean.include.normal.n16chw", "pooling_n16chw_mean_include_normal_kernel"},
    {"power", "power_kernel"},
    {"prelu.channel_shared", "prelu_channel_shared_kernel"},
    {"prelu.per_channel.nchw", "prelu_nchw_per_channel_kernel"},
    {"prelu.per_channel.n16chw", "prelu_nchw16_per_channel_kernel"},
    {"psroipooling.nchw", "psroipooling_nchw_kernel"},
    {"reflection_pad.nchw", "reflection_pad_nchw_kernel"},
    {"relu", "relu_kernel"},
    {"relu6", "relu6_kernel"},
    {"reorder.n16chw.nchw", "reorder_n16chw_nchw_kernel"},
    {"reorder.nchw.n16chw", "reorder_nchw_n16chw_kernel"},
    {"reshape.nchw", "reshape_nchw_kernel"},
    {"roialign.nchw", "roialign_nchw_kernel"},
    {"roialignpooling.n16chw", "roialignpooling_n16chw_kernel"},
    {"roialignpooling.nchw", "roialignpooling_nchw_kernel"},
    {"roialignpoolingpod.n16chw", "roialignpoolingpod_n16chw_kernel"},
    {"roialignpoolingpod.nchw", "roialignpoolingpod_nchw_kernel"},
    {"roitransform.n16chw", "roitransform_n16chw_kernel"},
    {"roitransform.nchw", "roitransform_nchw_kernel"},
    {"roipooling.nchw", "roipooling_nchw_kernel"},
    {"scale.n16chw", "scale_nchw16_kernel"},
    {"scale.nchw", "scale_nchw_kernel"},
    {"scales", "scales_kernel"},
    {"sigmoid", "sigmoid_kernel"},
    {"slice.nchw", "slice_nchw_kernel"},
    {"slice.n16chw", "slice_nchw16_kernel"},
    {"softmax", "softmax_kernel"},
    {"sub", "sub_kernel"},
    {"subpixeldown.nchw", "subpixeldown_nchw_kernel"},
    {"subpixelup.nchw", "subpixelup_nchw_kernel"},
    {"tanh", "tanh_kernel"},
    {"transpose.nchw", "transpose_kernel"},
    {"sqrt", "sqrt_kernel"},
    {"variance", "variance_kernel"},
    {"mean", "mean_kernel"},
    {"parameter", "parameter_kernel"},
    {"channel_shuffle.nchw16", "channel_shuffle_nchw16_kernel"},
    {"prelu.per_channel.nchw16", "prelu_nchw16_per_channel_kernel"},
    {"slice.nchw16", "slice_nchw16_kernel"},
};

// Walks kRows and takes each type name through lookup, creation, the state of a fresh kernel and
// the size query. The stub list is built from the same include the stub classes are listed in, so
// a class that leaves that list is no longer expected to fail in execute.
TEST(KernelRegistry, EveryNameCreatesItsClass) {
  const std::set<std::string> stubs = {
#define YEW_STUB_KERNEL(cls) #cls,
#include "yew/neuron/runtime/x86/kernels/stub_kernels.inc"
#undef YEW_STUB_KERNEL
  };
  // Second names count as rows of their own here. Without this equality a registry row missing
  // from kRows would go unnoticed, since the loop below only visits names that kRows lists.
  ASSERT_EQ(rt::x86::kKernelRegistrySize, sizeof kRows / sizeof *kRows);
  rt::x86::Runtime runtime;
  for (const auto &row : kRows) {
    const std::string type = std::string("YEW3.x86.fp32.") + row[0];
    SCOPED_TRACE(type);
    const rt::KernelRegistryEntry *entry = rt::x86::findKernel(type.c_str());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(8u, entry->alignment);
    rt::KernelImp *k = runtime.createKernel(type.c_str());
    ASSERT_NE(nullptr, k);
    runtime.kernels.pushBack(k);  // destroyed with the runtime
    // Compares the full qualified name, so a row wired to a sibling class fails even when both
    // classes share a base and behave alike in the checks below.
    EXPECT_EQ(std::string("yew::neuron::runtime::x86::") + row[1], className(*k));
    auto *x86 = static_cast<rt::x86::Kernel *>(k);
    // A fresh kernel starts with only bit 1 in its mask. Higher levels come in through
    // loadPrivateData, which the mask test further down exercises.
    EXPECT_EQ(1u, x86->isaMask);
    EXPECT_EQ(nullptr, k->owner);
    EXPECT_EQ(nullptr, k->name);
    EXPECT_EQ(0, k->getOutputCount());
    // A class not built yet reports its generated code missing.
    if (stubs.count(row[1])) {
      // Only stub classes are executed. The kernels here have no tensors attached, so running an
      // implemented class would test nothing useful about the registry.
      EXPECT_EQ(-10, k->execute());
    }
    // Interpolation asks 64 bytes below the fourth level, whatever its tensors.
    EXPECT_EQ(std::string(row[1]) == "interp_kernel" ? 64u : 0u, k->getWorkspaceSize());
    // The size passed is sufficient, so the null result can only come from the null memory: create
    // must refuse it rather than construct there.
    EXPECT_EQ(nullptr, entry->create(nullptr, entry->objectSize));
    uint64_t size = 0;
    uint32_t alignment = 0;
    // The size query has to agree with the entry that findKernel returned, because a caller sizes
    // its own buffer from this answer before building the kernel into it.
    EXPECT_EQ(0, rt::x86::kernelObjectSize(type.c_str(), &size, &alignment));
    EXPECT_EQ(entry->objectSize, size);
  }
}

// A second name is a separate registry row, so the entries differ while their create pointers are
// equal. Comparing the pointers is stricter than comparing class names: two functions that build
// the same class would pass the name check but fail here.
TEST(KernelRegistry, SecondNamesShareTheirClassAndFunction) {
  const char *const pairs[][2] = {
      {"slice.nchw16", "slice.n16chw"},
      {"channel_shuffle.nchw16", "channel_shuffle.n16chw"},
      {"prelu.per_channel.nchw16", "prelu.per_channel.n16chw"},
  };
  for (const auto &p : pairs) {
    const auto *a = rt::x86::findKernel((std::string("YEW3.x86.fp32.") + p[0]).c_str());
    const auto *b = rt::x86::findKernel((std::string("YEW3.x86.fp32.") + p[1]).c_str());
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->create, b->create) << p[0];
  }
}

// Lookup must match the whole name, with case and blanks significant. The four ways in
// (findKernel, createKernel, createKernelIn and kernelObjectSize) are tried with the same names so
// that they cannot disagree about what exists.
TEST(KernelRegistry, NearMissNamesCreateNothing) {
  rt::x86::Runtime runtime;
  // Aligned to 8 because that is the alignment the registry entries report. The buffer is reused
  // below to build a real kernel in place.
  alignas(8) unsigned char room[4096];
  const char *const names[] = {
      "YEW3.x86.fp32.pooling.max",   // a prefix of several rows
      "YEW3.x86.fp32.pooling.max.",  // and with its dot
      "yew3.x86.fp32.abs",           // wrong case
      "YEW3.x86.fp32.Abs",
      "YEW3.x86.fp32.abs ",  // trailing blank
      "YEW3.x86.fp32.abss",  // longer
      "abs",
      "",
  };
  for (const char *name : names) {
    SCOPED_TRACE(std::string("\"") + name + "\"");
    EXPECT_EQ(nullptr, rt::x86::findKernel(name));
    EXPECT_EQ(nullptr, runtime.createKernel(name));
    EXPECT_EQ(nullptr, rt::x86::createKernelIn(name, room, sizeof room));
    // Preset to a value that is neither zero nor a likely object size, so the check after the call
    // can tell that a failed query left the caller's variable alone.
    uint64_t size = 7;
    uint32_t alignment = 7;
    EXPECT_EQ(-2, rt::x86::kernelObjectSize(name, &size, &alignment));
    EXPECT_EQ(7u, size);
  }
  EXPECT_EQ(nullptr, rt::x86::findKernel(nullptr));
  // Building into the caller's memory: exact fit and one byte short.
  const auto *abs = rt::x86::findKernel("YEW3.x86.fp32.abs");
  ASSERT_NE(nullptr, abs);
  // Has to stop the test before the in-place construction: the calls below pass objectSize as the
  // room available, which would be untrue if the object were larger than the buffer.
  ASSERT_LE(abs->objectSize, sizeof room);
  EXPECT_EQ(nullptr, rt::x86::createKernelIn("YEW3.x86.fp32.abs", room, abs->objectSize - 1));
  rt::Kernel *k = rt::x86::createKernelIn("YEW3.x86.fp32.abs", room, abs->objectSize);
  ASSERT_NE(nullptr, k);
  // The object lives in room, so only its destructor is run. Using delete would hand stack memory
  // to the allocator.
  k->~Kernel();
}

// A class whose entry is called without a level test.
class UntestedFmaKernel : public rt::x86::Kernel {
 public:
  // Only the level of the untested entry is set; isaMask keeps the base constructor's value, which
  // the last check of the next test relies on.
  UntestedFmaKernel() { untestedEntryLevel = 0x100; }
};

// loadPrivateData reads a mask from the first 8 bytes and keeps the bits the processor also has.
// For example 0x1141 on a processor with 0x141 leaves 0x141, and 0x100 on one with 0x41 leaves 0,
// still with return code 0.
TEST(X86Kernel, TheIsaMaskKeepsOnlyLevelsTheProcessorHas) {
  struct Row {
    const char *what;
    uint32_t cpu;
    std::vector<uint8_t> data;
    int32_t code;
    uint64_t mask;  // after the call
  };
  // Lays v out in n bytes, lowest byte first: bytes(0x1141, 8) is 41 11 followed by six zeros. The
  // i < 8 bound matters for the 12-byte row, because shifting a 64-bit value by 64 or more is
  // undefined; the bytes past the eighth stay zero.
  auto bytes = [](uint64_t v, size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n && i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  const std::vector<Row> rows = {
      {"8 bytes, exact fit", 0x141, bytes(0x100, 8), 0, 0x100},
      {"7 bytes", 0x141, bytes(0x100, 7), -4, 1},
      {"bytes after the mask are ignored", 0x141, bytes(0x41, 12), 0, 0x41},
      {"FMA on a processor without it", 0x41, bytes(0x100, 8), 0, 0},
      {"the level above FMA is never kept", 0x141, bytes(0x1141, 8), 0, 0x141},
      {"nothing on a processor without levels", 0, bytes(0x1141, 8), 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    CpuFlags cpu(row.cpu);
    rt::x86::Kernel k;
    EXPECT_EQ(row.code, k.loadPrivateData(row.data.data(), static_cast<uint32_t>(row.data.size())));
    // In the 7-byte row the mask must still be the constructor's 1, so a short buffer is rejected
    // before anything is stored.
    EXPECT_EQ(row.mask, k.isaMask);
  }
  CpuFlags cpu(0x141);
  rt::x86::Kernel k;
  // The constructor's mask admits the 128-bit level only.
  EXPECT_TRUE(k.checkIsa(1));
  // The processor has this level, yet the answer is no, because checkIsa goes by the kernel's mask
  // and that mask has not been loaded yet.
  EXPECT_FALSE(k.checkIsa(0x100));
  const std::vector<uint8_t> fma = bytes(0x100, 8);
  ASSERT_EQ(0, k.loadPrivateData(fma.data(), 8));
  EXPECT_TRUE(k.checkIsa(0x100));
  // Loading replaces the mask instead of adding to it: after 0x100 is loaded, the bit 1 the
  // constructor set is gone.
  EXPECT_FALSE(k.checkIsa(1));
  EXPECT_FALSE(k.checkIsa(0x1000));
  // An untested FMA entry: refused where the processor lacks FMA, whatever the mask says.
  UntestedFmaKernel untested;
  EXPECT_EQ(0, untested.loadPrivateData(fma.data(), 8));
  // Takes effect while the earlier 0x141 setting is still in scope, so the kernel below sees a
  // processor with 0x41 only.
  CpuFlags avxOnly(0x41);
  UntestedFmaKernel refused;
  // An ordinary kernel given the same bytes on the same processor returns 0 with an empty mask, as
  // the table above shows. One with an untested entry has no later check to fall back on, so the
  // load itself must fail, and it leaves the mask as it was.
  EXPECT_EQ(-10, refused.loadPrivateData(fma.data(), 8));
  EXPECT_EQ(1u, refused.isaMask);
}

// The vector owns the tensor and the caller gets a plain pointer. That pointer stays valid as the
// vector grows, since only the unique_ptrs move. The tests declare keep before their kernels, so
// the tensors outlive the kernels that refer to them.
rt::x86::Tensor *tensor(std::vector<std::unique_ptr<rt::x86::Tensor>> &keep) {
  keep.push_back(std::make_unique<rt::x86::Tensor>());
  return keep.back().get();
}

// The default reshape copies four dims of the input to both outputs and recomputes the channel
// padding from each output's own format. With 3 channels, format 4 pads to 16 and gives 13, format
// 6 pads to 32 and gives 29, while format 5 leaves the old value 9 in place.
TEST(X86Kernel, DefaultReshapeGivesEveryOutputInputZerosFourDims) {
  struct Row {
    uint32_t format;
    int16_t padBefore, padAfter;
  };
  const Row rows[] = {{4, 2, 13}, {1, 2, 0}, {5, 9, 9}, {2, 9, 1}, {6, 0, 29}, {7, 4, 1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.format);
    std::vector<std::unique_ptr<rt::x86::Tensor>> keep;
    rt::x86::Tensor *in = tensor(keep), *out = tensor(keep), *out2 = tensor(keep);
    in->shape.dimCount = 5;  // only dims[0..3] are taken
    const int64_t d[] = {1, 3, 224, 224, 6};
    for (int i = 0; i < 5; ++i) in->shape.dims[i] = d[i];
    for (rt::x86::Tensor *o : {out, out2}) {
      o->shape.dataFormat = row.format;
      o->shape.dataType = 0x210;
      // These presets fall into two groups. padEnd[1] and dimCount hold values reshape is expected
      // to replace (format 5 excepted for the padding); dataType, padEnd[2], padBegin[1] and
      // dims[4] hold values it must leave untouched.
      o->shape.padEnd[1] = row.padBefore;
      o->shape.padEnd[2] = 5;
      o->shape.padBegin[1] = 3;
      o->shape.dims[4] = 77;
      o->shape.dimCount = 6;
    }
    rt::x86::Kernel k;
    ASSERT_EQ(0, k.addInput(in));
    ASSERT_EQ(0, k.addOutput(out));
    ASSERT_EQ(0, k.addOutput(out2));
    EXPECT_EQ(0, k.reshape());
    for (rt::x86::Tensor *o : {out, out2}) {
      EXPECT_EQ(4, o->shape.dimCount);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], o->shape.dims[i]);
      EXPECT_EQ(row.padAfter, o->shape.padEnd[1]);
      EXPECT_EQ(5, o->shape.padEnd[2]);
      EXPECT_EQ(3, o->shape.padBegin[1]);
      EXPECT_EQ(77, o->shape.dims[4]);
      EXPECT_EQ(0x210u, o->shape.dataType);
    }
  }
  // Without inputs nothing changes.
  std::vector<std::unique_ptr<rt::x86::Tensor>> keep;
  rt::x86::Tensor *out = tensor(keep);
  out->shape.dims[0] = 9;
  rt::x86::Kernel k;
  ASSERT_EQ(0, k.addOutput(out));
  // Having no input is not an error: the call returns 0, and the output keeps both its preset dim
  // and its dimCount of 0.
  EXPECT_EQ(0, k.reshape());
  EXPECT_EQ(9, out->shape.dims[0]);
  EXPECT_EQ(0, out->shape.dimCount);
}

TEST(X86Kernel, SetShape4dPadsTheChannelsOfItsFormat) {
  struct Row {
    uint32_t format;
    int64_t c;
    int16_t pad;
  };
  // The padding brings the channel count up to the next multiple of the format's block. For format
  // 4 that is 16, so 17 needs 15 and 16 needs none; zero channels also need none, not a full
  // block. The last row has 65553 channels, one past a multiple of 16, and again gives 15.
  const Row rows[] = {{4, 16, 0},  {4, 17, 15}, {4, 1, 15},  {4, 0, 0},  {1, 17, 0},
                      {2, 5, 3},   {3, 8, 0},   {3, 9, 7},   {6, 33, 31}, {7, 3, 1},
                      {7, 4, 0},   {4, 65536 + 17, 15}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.format) + " c " + std::to_string(row.c));
    rt::TensorShape s{};
    s.dataFormat = row.format;
    s.dims[4] = 5;
    // A negative preset shows that a padding of 0 is really written, not merely left over from the
    // zeroed shape.
    s.padEnd[1] = -7;
    s.padBegin[0] = 2;
    rt::setShape4d(s, 2, row.c, 3, 4);
    EXPECT_EQ(4, s.dimCount);
    EXPECT_EQ(row.c, s.dims[1]);
    EXPECT_EQ(row.pad, s.padEnd[1]);
    EXPECT_EQ(5, s.dims[4]);
    EXPECT_EQ(2, s.padBegin[0]);
  }
  rt::TensorShape other{};
  other.dataFormat = 5;
  other.padEnd[1] = -7;
  rt::setShape4d(other, 1, 17, 1, 1);
  // Format 5 is the exception: setShape4d does not write the channel padding at all, so the preset
  // survives, just as in the default reshape.
  EXPECT_EQ(-7, other.padEnd[1]);
}

// Adding a repeat returns 0 in the four lists alike; what differs is whether it is stored. Inputs
// a, a, b stay three entries, while outputs shrink to a, b, and the kernels p, p, q, p shrink to
// p, q.
TEST(X86Kernel, ListsKeepInputRepeatsAndSkipOtherRepeats) {
  std::vector<std::unique_ptr<rt::x86::Tensor>> keep;
  rt::x86::Tensor *a = tensor(keep), *b = tensor(keep);
  rt::x86::Kernel k, p, q;
  for (rt::TensorImp *t : {a, a, b}) {
    EXPECT_EQ(0, k.addInput(t));
    EXPECT_EQ(0, k.addOutput(t));
  }
  for (rt::KernelImp *e : {&p, &p, &q, &p}) {
    EXPECT_EQ(0, k.addPredecessor(e));
    EXPECT_EQ(0, k.addSuccessor(e));
  }
  EXPECT_EQ(3u, k.inputs.count());
  EXPECT_EQ(2u, k.outputs.count());
  EXPECT_EQ(2, k.getOutputCount());
  // Index 1 is b only because the second a was skipped; the remaining entries keep the order in
  // which they were first added.
  EXPECT_EQ(b, k.getOutput(1));
  EXPECT_EQ(2u, k.predecessors.count());
  EXPECT_EQ(&q, k.successors[1]);
}

}  // namespace
