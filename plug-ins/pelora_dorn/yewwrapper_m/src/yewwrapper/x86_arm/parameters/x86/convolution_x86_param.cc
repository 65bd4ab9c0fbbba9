#include "x86_arm/parameters/x86/convolution_x86_param.h"

#include <cstring>

#include "log.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/parameters/x86/convolution_x86_param";

const int32_t kCandidates[] = {2, 3, 4, 6, 7, 8, 9, 10};      // timed and smallest-size policies
const int32_t kFixedOrder[] = {4, 3, 6, 7, 8, 2, 9, 10};      // every other policy
constexpr int32_t kGeneric = 2;  // runs from the original weights
constexpr int32_t kDirect = 3;   // reads them beside the packed ones

// Output pixels per side of a Winograd algorithm's tile (0: the algorithm has no tiles).
int64_t tileOf(int32_t algo) { return algo == 6 ? 2 : algo == 7 ? 4 : algo == 8 ? 6 : 0; }

// Whether an algorithm's tiles cover more than twice the output, so that most of what it
// computes is thrown away: no policy picks it (F(6x6) on a 7 x 7 output computes 144 pixels
// for 49 and runs at a quarter of F(2x2)'s speed there). A preset algorithm stays the
// caller's.
bool wastesTiles(int32_t algo, const Tensor &out) {
  const int64_t m = tileOf(algo), w = out.dims[0], h = out.dims[1];
  if (m == 0 || w < 1 || h < 1) return false;
  return (w + m - 1) / m * m * ((h + m - 1) / m * m) > 2 * w * h;
}

ConvolutionClock gClock = nullptr;

double now() { return gClock ? gClock() : yew_x86_time_seconds(); }

struct Block {
  void *data = nullptr;
  ~Block() { uniX86Free(data); }
  bool allocate(uint64_t bytes) { return uniX86Malloc(&data, static_cast<size_t>(bytes)); }
};

}  // namespace

void setConvolutionClock(ConvolutionClock clock) { gClock = clock; }

ConvolutionParameterX86::~ConvolutionParameterX86() { uniX86Free(packedWeights); }

void ConvolutionParameterX86::inferShape() {
  constexpr int kReshape1dLine = 24;
  // The settings are checked by the base before any tensor takes them.
  if (numOutput >= 1) {
    checkStatus(bias.reshape1d(numOutput), kSource, kReshape1dLine);
    bias.allocate();
  }
  ConvolutionParameterBase::inferShape();
}

bool ConvolutionParameterX86::workspaceOf(const Tensor &in, const Tensor &out, int32_t algo,
                                          int64_t *bytes) {
  *bytes = 0;
  return yew_x86_conv_workspace_size(context, &in, &weight, &out, record, algo, bytes) == 0;
}

int64_t ConvolutionParameterX86::packedWeightSize() {
  if (bottoms.empty() || tops.empty() || !bottoms[0] || !tops[0]) return 0;
  int64_t ws = 0, packed = 0;
  if (!workspaceOf(*bottoms[0], *tops[0], algorithm, &ws)) return 0;
  if (yew_x86_conv_packed_size(context, record, &weight, algorithm, &packed) != 0) return 0;
  return packed;
}

void ConvolutionParameterX86::prepare() {
  if (bottoms.empty() || tops.empty() || !bottoms[0] || !tops[0]) return;
  choose(*bottoms[0], *tops[0]);
}

bool ConvolutionParameterX86::choose(const Tensor &in, const Tensor &out) {
  if (released_) return false;
  int64_t ws = 0;
  if (algorithm == -1 || !workspaceOf(in, out, algorithm, &ws)) {
    if (algorithmPolicy == 2 || algorithmPolicy == 4) {
      algorithm = timed(in, out, algorithmPolicy == 4);
    } else if (algorithmPolicy == 8) {
      algorithm = smallest(in, out);
    } else {
      for (int32_t a : kFixedOrder) {
        if (!wastesTiles(a, out) && workspaceOf(in, out, a, &ws)) {
          algorithm = a;
          break;
        }
      }
    }
    if (!workspaceOf(in, out, algorithm, &ws)) return true;  // nothing applies: nothing packed
  }
  pack(ws);
  return true;
}

void ConvolutionParameterX86::pack(int64_t workspaceBytes) {
  constexpr int kMessageLine = 130;
  constexpr int kMessageLine2 = 137;
  uniX86Free(packedWeights);
  packedWeights = nullptr;
  int64_t packedBytes = 0;
  if (yew_x86_conv_packed_size(context, record, &weight, algorithm, &packedBytes) != 0) return;
  if (packedBytes == 0) {
    // Nothing to pack (the generic algorithm, or a level whose kernel reads the original
    // weights), but the record must still name the algorithm its packed state is for: the
    // forward refuses any other.
    yew_x86_conv_pack(context, record, &weight, algorithm,
                      static_cast<const float *>(weight.getData()), nullptr, nullptr);
    return;
  }
  Block scratch;
  void *packed = nullptr;
  if ((workspaceBytes > 0 && !scratch.allocate(static_cast<uint64_t>(workspaceBytes))) ||
      !uniX86Malloc(&packed, static_cast<size_t>(packedBytes))) {
    // Without packed weights the generic algorithm still runs, from the weights kept.
    logLine(stderr, kSource, kMessageLine, "uniX86Malloc failed. %zu\n",
            static_cast<size_t>(packedBytes));
    algorithm = kGeneric;
    return;
  }
  const int status = yew_x86_conv_pack(context, record, &weight, algorithm,
                                       static_cast<const float *>(weight.getData()), scratch.data,
                                       static_cast<float *>(packed));
  if (status != 0) {
    uniX86Free(packed);
    logLine(stderr, kSource, kMessageLine2, "yew check failed, %d\n", status);
    algorithm = kGeneric;
    return;
  }
  packedWeights = static_cast<float *>(packed);
  // The blocked direct kernels read the original weights beside the packed ones: releasing them
  // would leave that algorithm nothing to run on.
  if (freeOriginalWeights && algorithm != kDirect && weight.getMemory()) {
    weight.getMemory()->release();
    released_ = true;
  }
}

int32_t ConvolutionParameterX86::smallest(const Tensor &in, const Tensor &out) {
  int32_t best = -1;
  int64_t bestBytes = 0;
  for (int32_t a : kCandidates) {
    int64_t ws = 0, packed = 0;
    if (wastesTiles(a, out) || !workspaceOf(in, out, a, &ws)) continue;
    if (yew_x86_conv_packed_size(context, record, &weight, a, &packed) != 0) continue;
    if (best == -1 || ws + packed < bestBytes) {
      best = a;
      bestBytes = ws + packed;
    }
  }
  return best;
}

int32_t ConvolutionParameterX86::timed(const Tensor &in, const Tensor &out, bool warmUp) {
  constexpr int kMessageLine = 160;
  const uint64_t ioBytes =
      static_cast<uint64_t>(in.getByteSize()) + static_cast<uint64_t>(out.getByteSize());
  Block io;
  if (!io.allocate(ioBytes)) {
    logLine(stderr, kSource, kMessageLine, "uniX86Malloc failed. %zu\n",
            static_cast<size_t>(ioBytes));
    return -1;
  }
  if (in.getByteSize() > 0) memset(io.data, 0, static_cast<size_t>(in.getByteSize()));
  const float *input = static_cast<const float *>(io.data);
  float *output = reinterpret_cast<float *>(static_cast<char *>(io.data) + in.getByteSize());
  const float *weights = static_cast<const float *>(weight.getData());
  const float *biasData = static_cast<const float *>(bias.getData());
  int32_t best = -1;
  double bestTime = 0;
  for (int32_t a : kCandidates) {
    int64_t ws = 0, packedBytes = 0;
    if (wastesTiles(a, out) || !workspaceOf(in, out, a, &ws)) continue;
    if (yew_x86_conv_packed_size(context, record, &weight, a, &packedBytes) != 0) continue;
    Block block;
    if (!block.allocate(static_cast<uint64_t>(ws + packedBytes))) continue;
    float *packed = reinterpret_cast<float *>(static_cast<char *>(block.data) + ws);
    if (packedBytes > 0) memset(packed, 0, static_cast<size_t>(packedBytes));
    // The forward refuses packed weights that pack did not make, so each candidate is packed
    // into its own block (or told it has none): otherwise it would time a refused call.
    if (yew_x86_conv_pack(context, record, &weight, a, weights, block.data,
                          packedBytes > 0 ? packed : nullptr) != 0)
      continue;
    const auto run = [&] {
      yew_x86_conv_forward(context, &in, input, &weight, weights, &bias, biasData, record, a,
                           block.data, packed, &out, output);
    };
    if (warmUp) run();
    const double start = now();
    run();
    const double elapsed = now() - start;
    // Equal times keep list order: only a strictly faster candidate takes the lead.
    if (best == -1 || elapsed < bestTime) {
      best = a;
      bestTime = elapsed;
    }
  }
  return best;
}

}  // namespace yewwrapper
}  // namespace hpc
