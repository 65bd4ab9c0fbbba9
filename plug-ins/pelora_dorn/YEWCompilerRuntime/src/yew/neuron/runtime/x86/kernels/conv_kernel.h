// The convolution kernel classes: the 204-byte parameter block they share, their fusion records,
// the family table that carries each class to its generated family, and one base
// whose loading, reshape and execute the classes parameterise by a description of their own.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_CONV_KERNEL_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_CONV_KERNEL_H

#include <stdint.h>

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

constexpr uint32_t kConvParamBytes = 204;
constexpr uint32_t kFuseRelu = 1;
constexpr uint32_t kFuseAdd = 2;
constexpr uint32_t kFuseSlice = 0x20;

// The block in kernel order: the boolean first and the image stride before the offset.
struct ConvParam {
  bool aux_flag;
  int32_t kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h, dilation_w;
  int32_t group, num_output, filter_index, bias_index, fuse_data_index;
  uint32_t fuse_flags;
  int32_t fuse_word;
  int32_t output_image_stride;
  int32_t output_offset;
  int32_t use_original_filter;
  uint8_t post_ops[128];

  // Output 0 = (n, num_output, out_h, out_w) from input 0; 0, or -11 for a negative extent.
  int32_t inferOutputShape(Kernel *kernel) const;
};

// -4 below 204 bytes; else fills param and returns 204.
int32_t readConvParam(ConvParam *param, const uint8_t *data, uint32_t size);
// Whether the sizes the output shape divides by and the families step by are in range: every
// extent, stride, dilation and group at least 1, pads at least 0, num_output whole groups.
bool convBlockValid(const ConvParam &param);
// The output shape, then with bit 5 the channel fields rescaled by the new plane: 0, -1 for a
// field that is not a multiple of the old plane (nothing changed), -11 for an old plane of 0
// or a negative extent.
int32_t reshapeConv(ConvParam &param, Kernel *kernel);

// The fusion records the blocked families read field by field (no gaps).
#pragma pack(push, 4)
struct FusionArgs {
  int32_t flags;
  int32_t postOp;
  int32_t addendCount;
  const float **addends;
  int32_t fuseWord;
  const float *fuseData;
  int32_t outputImageStride;
};
struct FusionArgsShort {
  int32_t flags;
  int32_t addendCount;
  const float **addends;
  int32_t fuseWord;
  const float *fuseData;
  int32_t outputImageStride;
};
struct DilationFusionArgs {
  int32_t flags;
  const float *addend;
  int64_t outputImageStride;
};
struct DirectFusionArgs {
  int32_t flags;
  int32_t reserved;
  int32_t storeMode;
  const float *addend;
  int64_t outputImageStride;
};
#pragma pack(pop)

// What a family row receives: the data, the shapes (cin and cout per group) and the block.
struct ConvCall {
  const float *input;
  float *output;
  const float *filter;
  const float *bias;
  float *workspace;
  int32_t n, c, h, w, outH, outW, cin, cout;
  const ConvParam *param;
  void *record;  // the class's fusion record, or null
};

// One row of the family table (conv_families.cc): a family at one level. A null execute is a family not built.
struct ConvFamilyRow {
  const char *family;
  uint64_t level;
  void (*execute)(const ConvCall &call);
  int64_t (*workspaceBytes)(const ConvCall &call);  // negative: no valid size
  void (*pack)(const ConvCall &call, const float *source, float *destination);
  int64_t (*packedBytes)(const ConvCall &call);  // negative: no valid size
};

// The first count of the convolution by GEMM (per group: K = cin x kh x kw, M = outH x outW)
// whose product leaves int32, or null when the GEMM and im2col can index them all.
const char *convGemmCountPastInt32(int64_t cin, int64_t cout, int64_t kh, int64_t kw,
                                   int64_t outH, int64_t outW);

// The row of family at level, null without one. Mutable so that tests can install a family.
ConvFamilyRow *findConvFamily(const char *family, uint64_t level);

enum class ConvPack : uint8_t { never, ifOriginal, always };
enum class ConvRecord : uint8_t { none, longForm, longPostOp, shortForm, dilation, direct };

class ConvKernel;

// How one class follows the shared skeleton.
struct ConvClassInfo {
  const char *className;
  const char *family;
  uint64_t levels[3];  // tried in order (0 ends) when untested is 0
  uint64_t untested;   // the one level called without a test, or 0
  ConvPack packFma;    // packing at avx_fma (and for untested classes)
  ConvPack packOther;  // at the other levels
  bool baseFirst;
  bool blocked;        // honours bits 1 and 5
  bool reluPass;       // ReLU over output 0 after the entry
  bool nchwIn;         // nchw input, n16chw destination
  bool sharedFilter;   // the filter through getConstantData32Shared
  bool depthwise;      // input c, group and num_output all equal
  bool undilated;      // the family computes without dilation
  bool refuseOriginal; // use_original_filter is an error
  bool levelAtLoad;    // no admitted level fails the load, not only execute
  ConvRecord record;
  int64_t workspaceExtra;
  // The class's own refusals at load and at reshape (0 to go on), or null.
  int32_t (*check)(const ConvKernel &kernel) = nullptr;
  // The class's own refusal of one run, with the call and its record filled (0 to go on), or null.
  int32_t (*checkRun)(const ConvKernel &kernel, const ConvCall &call) = nullptr;
};

class ConvKernel : public Kernel {
 public:
  ~ConvKernel() override;
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  virtual const ConvClassInfo &info() const = 0;

  ConvParam param;
  const float *filterData;
  uint64_t filterCount;      // floats of the stored filter entry
  const float *biasData;
  float *packedFilter;
  float *zeroBias;           // num_output zeros when the model has no bias
  const float **addendData;  // input count - 1 addresses, with bit 1
  const float *fuseData;
  int32_t loadedC;           // input 0's channels at load, which packing used
  union {
    FusionArgs longArgs;
    FusionArgsShort shortArgs;
    DilationFusionArgs dilationArgs;
    DirectFusionArgs directArgs;
  };

 protected:
  // The level execute calls: untested, else the first of levels the mask admits; 0 for none.
  uint64_t chosenLevel() const;
  const ConvFamilyRow *row() const;
  int32_t filterNeed(const ConvFamilyRow *row, uint64_t level, bool *packs, uint64_t *original,
                     uint64_t *need);
  int32_t takeConstants();
  int32_t takeZeroBias();
  int32_t packFilter(const ConvFamilyRow *row, uint64_t level);
  int32_t prepareFusion();
  int32_t checkBlockedFormats() const;
  // -11 unless every tensor holds what the family reaches; planned: by the buffers' sizes too.
  int32_t checkShapes(bool planned);
  void fillCall(ConvCall &call);
};

#define YEW_CONV_FAMILY(name, cls, ...)                                   \
  class cls : public ConvKernel {                                         \
   public:                                                                 \
    YEW_KERNEL_CREATE(cls)                                                 \
    const ConvClassInfo &info() const override;                            \
  };
#include "runtime/conv_families.inc"
#undef YEW_CONV_FAMILY

// A class's description, in its source: the ConvClassInfo fields after className, which is the
// class's own name.
#define YEW_CONV_INFO(cls, ...)                             \
  const ConvClassInfo &cls::info() const {                  \
    static const ConvClassInfo kInfo = {#cls, __VA_ARGS__}; \
    return kInfo;                                           \
  }

// Short names for the description tables.
constexpr ConvPack kNever = ConvPack::never, kIfOriginal = ConvPack::ifOriginal,
                   kAlways = ConvPack::always;
constexpr ConvRecord kNoRecord = ConvRecord::none;

}  // namespace yew::neuron::runtime::x86

#endif
