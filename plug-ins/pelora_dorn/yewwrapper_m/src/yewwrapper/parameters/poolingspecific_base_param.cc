/*
 * Sets up pooling to a requested output size, where the window cannot be known until the bottom's
 * dims are. The parsers store the mode and the wanted width and height, and refuse sizes that are
 * not positive. Later, shapeTops fills the operator record from those settings and the bottom's
 * dims, asks for the output shape, reshapes the top and runs the check, in that order because the
 * later calls read the record.
 */
#include "parameters/poolingspecific_base_param.h"

#include <string>

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kPoolingSpecificSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/poolingspecific_base_param";
constexpr char kUnsupported[] = "Pool mode IS NOT SUPPORTED. mode: %d\n\n";
}  // namespace

PoolingSpecificParameterBase::PoolingSpecificParameterBase() {
  constexpr int kPoolingSpecificParamCreateLine = 12;
  checkStatus(yew_x86_pooling_specific_param_create(&record), kPoolingSpecificSource,
              kPoolingSpecificParamCreateLine);
}

PoolingSpecificParameterBase::~PoolingSpecificParameterBase() {
  if (record) yew_x86_pooling_specific_param_destroy(record);
}

// The kernel is the input size divided by the requested one: a requested size of 0 (or a
// negative one) has no pooling and fails the load.
void PoolingSpecificParameterBase::requireSizes(int line) const {
  if (spe_w <= 0 || spe_h <= 0) {
    logLine(stderr, kPoolingSpecificSource, line,
            "PoolingSpecific: spe_w and spe_h must be positive, but are %d and %d.\n", spe_w,
            spe_h);
    checkStatus(7, kPoolingSpecificSource, line);
  }
}

void PoolingSpecificParameterBase::parseParamMap(const ParamMap &map) {
  constexpr int kMessageLine = 55;
  ParamMap m;
  map.getMap("poolingspecific_param", m);
  std::string pool = "MAX";
  m.getString("pool", pool);
  // Here average is mode 1 and max is mode 0, unlike the plain pooling settings, where 1 and 2 are
  // both averages.
  if (pool == "AVE") {
    mode = 1;
  } else if (pool == "MAX") {
    mode = 0;
  } else {
    logLine(stderr, kPoolingSpecificSource, kMessageLine, kUnsupported, 0);
    mode = 0;
  }
  // Both sizes start at 0, so on a fresh object a size that is not read here is refused by
  // requireSizes.
  m.getInt("spe_w", spe_w);
  m.getInt("spe_h", spe_h);
  constexpr int kSizesLine = 60;
  requireSizes(kSizesLine);
}

void PoolingSpecificParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMessageLine = 37;
  const caffe::PoolingSpecificParameter &p = layer.pooling_specific_param();
  const int pool = int(p.pool());
  // The enum number is stored directly as the mode, so its 0 and 1 must agree with the MAX and AVE
  // values that parseParamMap assigns.
  if (pool == 0 || pool == 1) {
    mode = pool;
  } else {
    logLine(stderr, kPoolingSpecificSource, kMessageLine, kUnsupported, 0);
    mode = 0;
  }
  // The clamp keeps large unsigned values from turning negative in the cast: 3000000000 becomes
  // 2147483647 and passes requireSizes, while 0 stays 0 and is refused.
  spe_w = int32_t(std::min<uint32_t>(p.spe_w(), INT32_MAX));
  spe_h = int32_t(std::min<uint32_t>(p.spe_h(), INT32_MAX));
  constexpr int kSizesLine = 42;
  requireSizes(kSizesLine);
}

// The method is const yet rewrites the record, because const covers the pointer and not what it
// points to. Each call leaves the record set for the bottom it was given. The source and line
// arguments let a caller have failures reported under its own location.
void PoolingSpecificParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                             const std::vector<Tensor *> &tops,
                                             const char *source, int setLine, int shapeLine,
                                             int checkLine) const {
  requireWiring(bottoms, tops, 1, 1, source, setLine);
  checkStatus(yew_x86_pooling_specific_param_set(record, bottoms[0]->dims, mode, uint64_t(spe_w),
                                                 uint64_t(spe_h)),
              source, setLine);
  int64_t ndims = 4;
  int64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_pooling_specific_output_shape(record, bottoms[0], &ndims, dims), source,
              shapeLine);
  // The top gets its new dims before the check, which takes it as an argument.
  checkStatus(tops[0]->reshapeDims({dims[0], dims[1], dims[2], dims[3]}), source, shapeLine);
  checkStatus(yew_x86_pooling_specific_check(record, bottoms[0], tops[0]), source, checkLine);
}

void PoolingSpecificParameterBase::inferShape() {
  constexpr int kSetLine = 22;
  constexpr int kShapeLine = 23;
  constexpr int kCheckLine = 24;
  shapeTops(bottoms, tops, kPoolingSpecificSource, kSetLine, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
