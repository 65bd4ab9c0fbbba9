// The convolution operator: record, shape queries, per-algorithm applicability and sizes,
// packing and the forward dispatch onto the kernels of conv/.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "conv/depthwise/dw_kernels.h"
#include "conv/direct/direct_table.h"
#include "conv/winograd/winograd_table.h"
#include "isa_dispatch.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::activeLevel;
using yew_x86::Level;

constexpr int kOk = 0, kNotApplicable = 1, kBadType = 2, kBadArgument = 7;
constexpr int kF32 = 101;

// One convolution read from its descriptors and record; every extent fits an int.
struct Shape {
  int N, G, Cg, H, W, Mg, kh, kw, Ho, Wo, ph, pw, sh, sw, dh, dw;
  bool depthwise() const { return Cg == 1 && Mg == 1; }
  bool dilated() const { return dh != 1 || dw != 1; }
};

bool fitsInt(int64_t v) { return v >= 0 && v <= INT_MAX; }

int64_t roundUp64(int64_t b) { return (b + 63) / 64 * 64; }

// Output extent, or -1 when the dilated filter does not fit the padded input.
int64_t outExtent(int64_t in, int64_t pad, int64_t dil, int64_t k, int64_t stride, int64_t step) {
  const int64_t span = in + 2 * pad - (dil - 1) * (k - 1) - k;
  if (span < 0 || stride <= 0) return -1;
  return span / stride * step + 1;
}

// The shape of a convolution whose descriptors are 4-D; false when an extent does not fit the
// kernels' int arguments or the group does not divide the channels.
bool readShape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *in,
               const yew_x86_tensor_desc_t *wt, const yew_x86_tensor_desc_t *out, Shape *s) {
  if (in->ndims != 4 || wt->ndims != 4 || (out && out->ndims != 4)) return false;
  const int64_t vals[] = {in->dims[0], in->dims[1], in->dims[2], in->dims[3], wt->dims[0],
                          wt->dims[1], wt->dims[2], wt->dims[3], p->pad[0], p->pad[1],
                          p->stride[0], p->stride[1], p->dilation[0], p->dilation[1],
                          p->group};
  for (int64_t v : vals)
    if (!fitsInt(v)) return false;
  if (p->group < 1 || p->stride[0] < 1 || p->stride[1] < 1 || p->dilation[0] < 1 ||
      p->dilation[1] < 1 || wt->dims[3] % p->group != 0)
    return false;
  s->W = int(in->dims[0]);
  s->H = int(in->dims[1]);
  s->N = int(in->dims[3]);
  s->kw = int(wt->dims[0]);
  s->kh = int(wt->dims[1]);
  s->Cg = int(wt->dims[2]);
  s->G = int(p->group);
  s->Mg = int(wt->dims[3] / p->group);
  s->pw = int(p->pad[0]);
  s->ph = int(p->pad[1]);
  s->sw = int(p->stride[0]);
  s->sh = int(p->stride[1]);
  s->dw = int(p->dilation[0]);
  s->dh = int(p->dilation[1]);
  if (out) {
    if (!fitsInt(out->dims[0]) || !fitsInt(out->dims[1])) return false;
    s->Wo = int(out->dims[0]);
    s->Ho = int(out->dims[1]);
  } else {
    s->Wo = s->Ho = 0;
  }
  return true;
}

// The Winograd variant of algorithm 6, 7 or 8 for a square kernel at exactly this level, or
// nullptr (the table's rows are the ones the size queries, packing and forward share).
const yew_x86::winograd::Variant *winogradAt(int algorithm, int kh, int kw, Level level) {
  if (kh != kw) return nullptr;
  const yew_x86::winograd::Variant *v = yew_x86::winograd::variantFor(algorithm, kh, level);
  return v && v->level == level ? v : nullptr;
}

bool weightShape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *wt, int *Cg, int *Mg,
                 int *G, int *kh, int *kw) {
  if (wt->ndims != 4 || p->group < 1 || !fitsInt(p->group) || !fitsInt(wt->dims[0]) ||
      !fitsInt(wt->dims[1]) || !fitsInt(wt->dims[2]) || !fitsInt(wt->dims[3]) ||
      wt->dims[3] % p->group != 0)
    return false;
  *kw = int(wt->dims[0]);
  *kh = int(wt->dims[1]);
  *Cg = int(wt->dims[2]);
  *G = int(p->group);
  *Mg = int(wt->dims[3] / p->group);
  return true;
}

bool isTyped(int t) { return t == 11 || t == 51 || t == 91 || t == 101 || t == 111; }

int64_t planeOffset(int64_t images, int64_t channels, int64_t H, int64_t W) {
  return images * channels * H * W;
}

// The algorithm codes, as models store them.
enum class Algorithm : int32_t {
  kGeneric = 2,      // over a column matrix and the GEMM
  kDirect = 3,       // blocked direct; the depthwise kernels when a group is one channel
  kNeverApplies = 4,
  kWinograd2x2 = 6,  // F(2x2, 3x3)
  kWinograd4x4 = 7,  // F(4x4, 3x3) and F(4x4, 5x5)
  kWinograd6x6 = 8,  // F(6x6, 3x3)
  kRowScatter = 9,   // 16-channel blocks with FMA, 4 below
  kFmaOnly = 10,     // never applies; its forward computes nothing
};

// Which layers a row serves: any, or by whether every group is one input and one output channel.
enum class Form { kAny, kDense, kDepthwise };

// A pack of the weights: every group's, or (depthwise) all channels at once.
struct PackJob {
  int Cg, Mg, G, kh, kw, sh, sw;
  Level level;
  const float *weights;
  float *packed;
  int64_t all;  // packed bytes of all groups
};

// A forward run.
struct Job {
  const Shape &s;
  Level level;
  const float *in, *weights, *bias;
  void *workspace;
  const float *packed;
  int64_t packedAll;
  float *out;
};

// One algorithm at one level (kNone: at every level, even none), as the five walks read it.
struct ConvRow {
  Algorithm algorithm;
  Form form;
  Level level;
  // Applicability and workspace bytes (not rounded); nullptr: never applies.
  bool (*workspace)(const yew_x86_context *ctx, const Shape &s, Level level, int64_t *bytes);
  // Packed bytes of one group (of all channels when `whole`); nullptr: packs nothing.
  int64_t (*packedGroup)(int Cg, int Mg, int G, int kh, int kw, Level level);
  // Packs every group; false when it cannot.
  bool (*pack)(const PackJob &job);
  void (*forward)(const Job &job);
  bool dilated;  // serves dilated filters
  bool whole;    // one pack and workspace of all channels: sizes not per group, nor rounded
  bool packs;    // its forward reads packed weights (and the record of the pack)
  bool reads;    // its forward reads the weights as given
};

// Calls f(in, out, bias, packed, group) for every image and group.
template <class F>
void eachGroup(const Job &j, F f) {
  const Shape &s = j.s;
  const int64_t packedStep = j.packedAll / 4 / s.G;
  const int64_t inStep = planeOffset(1, s.Cg, s.H, s.W);
  const int64_t outStep = planeOffset(1, s.Mg, s.Ho, s.Wo);
  for (int n = 0; n < s.N; ++n)
    for (int g = 0; g < s.G; ++g) {
      const int64_t ng = int64_t{n} * s.G + g;
      const float *b = j.bias ? j.bias + int64_t{g} * s.Mg : nullptr;
      const float *pk = j.packed ? j.packed + g * packedStep : nullptr;
      f(j.in + ng * inStep, j.out + ng * outStep, b, pk, g);
    }
}

// Calls f(source, destination) for every group's weights.
template <class F>
void eachPackedGroup(const PackJob &j, F f) {
  const int64_t srcStep = int64_t{j.Mg} * j.Cg * j.kh * j.kw, dstStep = j.all / 4 / j.G;
  for (int g = 0; g < j.G; ++g) f(j.weights + g * srcStep, j.packed + g * dstStep);
}

// Algorithm 2.
bool genericWorkspace(const yew_x86_context *ctx, const Shape &s, Level, int64_t *bytes) {
  const int threads = ctx && ctx->threads > 0 && ctx->threads <= INT_MAX ? int(ctx->threads) : 1;
  *bytes = yew_x86_conv_gemm_workspace_size(threads, s.H, s.W, s.Cg, s.Ho, s.Wo, s.kh, s.kw, s.sh,
                                            s.sw, s.ph, s.pw, s.dh, s.dw, s.Mg);
  return *bytes >= 0;
}
void genericForward(const Job &j) {
  const Shape &s = j.s;
  yew_x86_conv_gemm_forward(s.N, s.G, j.in, s.H, s.W, s.Cg, s.kh, s.kw, j.weights, s.ph, s.pw,
                            s.sh, s.sw, s.dh, s.dw, s.Ho, s.Wo, s.Mg, j.bias,
                            static_cast<float *>(j.workspace), j.out);
}

// Algorithm 3 on one-channel groups, one row per level of the depthwise table.
template <void (*Size)(int, int, int, int, int, int, int, int, int, int32_t *, int64_t *)>
bool depthwiseWorkspace(const yew_x86_context *, const Shape &s, Level, int64_t *bytes) {
  int32_t flag = 0;
  int64_t b = 0;
  Size(s.H, s.W, s.kh, s.kw, s.sh, s.sw, s.ph, s.pw, s.G, &flag, &b);
  if (!flag || b < 0) return false;
  *bytes = b;
  return true;
}
template <int64_t (*Size)(int, int, int)>
int64_t depthwisePacked(int, int, int G, int kh, int kw, Level) {
  return Size(kh, kw, G);
}
template <void (*Pack)(const float *, int, int, int, float *)>
bool depthwisePack(const PackJob &j) {
  Pack(j.weights, j.kh, j.kw, j.G, j.packed);
  return true;
}
void depthwiseForward(const Job &j) {
  const Shape &s = j.s;
  for (int n = 0; n < s.N; ++n)
    yew_x86::conv::dwRun(j.level, s.kh, s.sh, j.in + planeOffset(n, s.G, s.H, s.W), s.H, s.W,
                         s.ph, s.pw, j.packed, j.bias, s.G, static_cast<float *>(j.workspace),
                         j.out + planeOffset(n, s.G, s.Ho, s.Wo));
}

// Algorithm 3 on other groups, one row per level of the direct front.
template <int (*Supported)(int, int, int, int, int, int, int, int, int),
          int64_t (*Size)(int, int, int, int, int, int, int, int, int, int)>
bool directWorkspace(const yew_x86_context *, const Shape &s, Level, int64_t *bytes) {
  if (!Supported(s.H, s.W, s.Cg, s.kh, s.kw, s.sh, s.sw, s.ph, s.pw)) return false;
  *bytes = Size(s.H, s.W, s.Cg, s.sh, s.sw, s.ph, s.pw, s.kh, s.kw, s.Mg);
  return *bytes >= 0;
}
template <int64_t (*Size)(int, int, int, int)>
int64_t groupPacked(int Cg, int Mg, int, int kh, int kw, Level) {
  return Size(Cg, Mg, kh, kw);
}
template <void (*Pack)(const float *, int, int, int, int, int, int, float *)>
bool groupPack(const PackJob &j) {
  eachPackedGroup(j, [&](const float *src, float *dst) {
    Pack(src, j.Mg, j.Cg, j.kh, j.kw, j.sh, j.sw, dst);
  });
  return true;
}
template <void (*Forward)(const float *, int, int, int, int, int, int, int, const float *,
                          const float *, int, int, int, float *, float *, const float *)>
void directForward(const Job &j) {
  const Shape &s = j.s;
  const int64_t weightStep = int64_t{s.Mg} * s.Cg * s.kh * s.kw;
  eachGroup(j, [&](const float *i, float *o, const float *b, const float *pk, int g) {
    Forward(i, s.H, s.W, s.Cg, s.sh, s.sw, s.ph, s.pw, j.weights + g * weightStep, pk, s.kh,
            s.kw, s.Mg, static_cast<float *>(j.workspace), o, b);
  });
}

// Algorithms 6, 7 and 8: the variant of the Winograd table at exactly the level.
bool winogradWorkspace(Algorithm a, const Shape &s, Level level, int64_t *bytes) {
  const yew_x86::winograd::Variant *v = winogradAt(int(a), s.kh, s.kw, level);
  if (!v || !v->check(s.H, s.W, s.Cg, s.kh, s.kw, s.sh, s.sw, s.ph, s.pw, s.Mg)) return false;
  *bytes = v->workspace_size(s.H, s.W, s.Cg, s.ph, s.pw, s.Mg);
  return *bytes >= 0;
}
template <Algorithm A>
bool winogradWorkspace(const yew_x86_context *, const Shape &s, Level level, int64_t *bytes) {
  return winogradWorkspace(A, s, level, bytes);
}
template <Algorithm A>
int64_t winogradPacked(int Cg, int Mg, int, int kh, int kw, Level level) {
  const yew_x86::winograd::Variant *v = winogradAt(int(A), kh, kw, level);
  return v ? v->packed_size(Cg, Mg) : 0;
}
template <Algorithm A>
bool winogradPack(const PackJob &j) {
  // The Winograd packers' scratch: at most 104 floats.
  float local[128];
  const yew_x86::winograd::Variant *v = winogradAt(int(A), j.kh, j.kw, j.level);
  if (v && v->pack_scratch_floats > int(sizeof local / sizeof local[0])) return false;
  if (v)
    eachPackedGroup(j, [&](const float *src, float *dst) {
      v->pack_filter(src, j.Cg, j.Mg, local, dst);
    });
  return true;
}
template <Algorithm A>
void winogradForward(const Job &j) {
  const Shape &s = j.s;
  const yew_x86::winograd::Variant *v = winogradAt(int(A), s.kh, s.kw, j.level);
  if (v)
    eachGroup(j, [&](const float *i, float *o, const float *b, const float *pk, int) {
      v->forward(i, s.H, s.W, s.Cg, s.ph, s.pw, pk, s.Mg, b, j.workspace, o);
    });
}

// Algorithm 9: no workspace.
bool noWorkspace(const yew_x86_context *, const Shape &, Level, int64_t *bytes) {
  *bytes = 0;
  return true;
}
template <void (*Forward)(const float *, int, int, int, int, int, int, int, int, int,
                          const void *, const float *, int, int, int, float *, const float *)>
void rowScatterForward(const Job &j) {
  const Shape &s = j.s;
  eachGroup(j, [&](const float *i, float *o, const float *b, const float *pk, int) {
    Forward(i, s.H, s.W, s.Ho, s.Wo, s.Cg, s.sh, s.sw, s.ph, s.pw, nullptr, pk, s.kh, s.kw, s.Mg,
            o, b);
  });
}

// Algorithm 10.
bool fmaOnlyWorkspace(const yew_x86_context *, const Shape &s, Level, int64_t *bytes) {
  if (!yew_x86_conv_algo10_supported(s.H, s.W, s.Cg, s.kh)) return false;
  *bytes = 0;
  return true;
}
bool fmaOnlyPack(const PackJob &j) {
  eachPackedGroup(j, [&](const float *src, float *dst) {
    yew_x86_conv_algo10_pack_fma(src, j.Mg, j.Cg, j.kh, j.kw, dst);
  });
  return true;
}
void fmaOnlyForward(const Job &j) {
  eachGroup(j, [&](const float *i, float *, const float *, const float *, int) {
    yew_x86_conv_algo10_forward_fma(i, 1, j.s.Cg);
  });
}

#define YEW_CONV_DIRECT_ROW(lv)                                                                \
  {Algorithm::kDirect,                                                                         \
   Form::kDense,                                                                               \
   yew_x86::levelNamed(#lv),                                                                   \
   directWorkspace<yew_x86_conv_direct_supported_##lv, yew_x86_conv_direct_workspace_size_##lv>, \
   groupPacked<yew_x86_conv_direct_packed_size_##lv>,                                          \
   groupPack<yew_x86_conv_direct_pack_##lv>,                                                   \
   directForward<yew_x86_conv_direct_forward_##lv>,                                            \
   false, false, true, true},
#define YEW_CONV_WINOGRAD_ROW(A)                                                              \
  {A,    Form::kAny,          Level::kNone,       winogradWorkspace<A>, winogradPacked<A>,   \
   winogradPack<A>, winogradForward<A>, false, false, true, false},

const ConvRow kRows[] = {
    {Algorithm::kGeneric, Form::kAny, Level::kNone, genericWorkspace, nullptr, nullptr,
     genericForward, true, false, false, true},
#define YEW_DW_LEVEL(level, lanes)                                                         \
  {Algorithm::kDirect,                                                                     \
   Form::kDepthwise,                                                                       \
   yew_x86::levelNamed(#level),                                                            \
   depthwiseWorkspace<yew_x86_conv_depthwise_workspace_size_##level>,                      \
   depthwisePacked<yew_x86_conv_depthwise_packed_size_##level>,                            \
   depthwisePack<yew_x86_conv_depthwise_pack_filter_##level>,                              \
   depthwiseForward,                                                                       \
   false, true, true, true},
#define YEW_DW_TILE(...)
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
#define YEW_DIRECT_LEVEL(name, level) YEW_CONV_DIRECT_ROW(name)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
    // The SSE front never applies, but sizes (and so records) the packing it would use.
    YEW_CONV_DIRECT_ROW(sse)
    {Algorithm::kNeverApplies, Form::kAny, Level::kNone, nullptr, nullptr, nullptr, nullptr,
     false, false, true, false},
    YEW_CONV_WINOGRAD_ROW(Algorithm::kWinograd2x2)
    YEW_CONV_WINOGRAD_ROW(Algorithm::kWinograd4x4)
    YEW_CONV_WINOGRAD_ROW(Algorithm::kWinograd6x6)
    {Algorithm::kRowScatter, Form::kAny, Level::kNone, noWorkspace,
     groupPacked<yew_x86_conv_rowscatter_packed_size>, groupPack<yew_x86_conv_rowscatter_pack>,
     rowScatterForward<yew_x86_conv_rowscatter_forward>, false, false, true, false},
    {Algorithm::kRowScatter, Form::kAny, Level::kFma, noWorkspace,
     groupPacked<yew_x86_conv_rowscatter_packed_size_fma>,
     groupPack<yew_x86_conv_rowscatter_pack_fma>,
     rowScatterForward<yew_x86_conv_rowscatter_forward_fma>, false, false, true, false},
    {Algorithm::kFmaOnly, Form::kAny, Level::kFma, fmaOnlyWorkspace,
     groupPacked<yew_x86_conv_algo10_packed_size>, fmaOnlyPack, fmaOnlyForward, false, false,
     true, false},
};
#undef YEW_CONV_WINOGRAD_ROW
#undef YEW_CONV_DIRECT_ROW

Form formOf(int Cg, int Mg) { return Cg == 1 && Mg == 1 ? Form::kDepthwise : Form::kDense; }

// Whether any row has the code (an algorithm the operator knows, at some level).
bool known(int32_t algorithm) {
  for (const ConvRow &r : kRows)
    if (int32_t(r.algorithm) == algorithm) return true;
  return false;
}

// The row of the code for layers of this form at the best level `level` admits, or nullptr.
const ConvRow *rowFor(int32_t algorithm, Form form, Level level) {
  return yew_x86::bestFor(kRows, level, [&](const ConvRow &r) {
    return int32_t(r.algorithm) == algorithm && (r.form == Form::kAny || r.form == form);
  });
}

// Applicability and workspace bytes of one algorithm at one level (not rounded); false when
// the algorithm does not apply.
bool workspaceFor(const yew_x86_context *ctx, const Shape &s, const ConvRow *row, Level level,
                  int64_t *bytes) {
  if (!row || !row->workspace || (s.dilated() && !row->dilated)) return false;
  int64_t b = -1;
  if (!row->workspace(ctx, s, level, &b) || b < 0) return false;
  *bytes = b;
  return true;
}

// Packed bytes of one group (of all channels in the depthwise case), 0 when the algorithm's
// kernel or level does not fit; -1 for an algorithm the operator does not know.
int64_t packedGroupBytes(int Cg, int Mg, int G, int kh, int kw, int32_t algorithm, Level level) {
  if (!known(algorithm)) return -1;
  const ConvRow *row = rowFor(algorithm, formOf(Cg, Mg), level);
  const int64_t b = row && row->packedGroup ? row->packedGroup(Cg, Mg, G, kh, kw, level) : 0;
  return b < 0 ? 0 : b;
}

// Packed bytes of all groups in 64 bits; -1 for an unknown algorithm or a size that overflows.
int64_t packedBytes(int Cg, int Mg, int G, int kh, int kw, int32_t algorithm, Level level) {
  const int64_t one = packedGroupBytes(Cg, Mg, G, kh, kw, algorithm, level);
  const ConvRow *row = rowFor(algorithm, formOf(Cg, Mg), level);
  if (one <= 0 || (row && row->whole)) return one;
  int64_t all = 0;
  if (__builtin_mul_overflow(one, int64_t{G}, &all)) return -1;
  return all;
}

// Whether the record's kind lets an algorithm pack these weights, at whatever level: the
// generic path packs nothing and the depthwise kernels pack any kind.
bool packable(const yew_x86_conv_param *p, int32_t algorithm, Form form) {
  for (const ConvRow &r : kRows)
    if (int32_t(r.algorithm) == algorithm && (r.form == Form::kAny || r.form == form) &&
        (!r.packs || r.whole))
      return true;
  return p->kind == 1;
}

// C = G x Cg, without overflowing on a record's arbitrary group.
bool channelsMatch(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                   const yew_x86_tensor_desc_t *weight) {
  int64_t channels = 0;
  return !__builtin_mul_overflow(p->group, weight->dims[2], &channels) &&
         channels == input->dims[2];
}

// The output shape: C = M, or with grouped C = group x M and no test of the input channels.
int outputShape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                const yew_x86_tensor_desc_t *weight, bool grouped, int64_t *ndims,
                int64_t *dims) {
  if (!p || !input || !weight) return kBadArgument;
  if (input->ndims != weight->ndims || input->ndims != p->spatial_dims + 2 || input->ndims != 4)
    return kBadArgument;
  int64_t C = weight->dims[3];
  if (grouped) {
    if (__builtin_mul_overflow(p->group, weight->dims[3], &C)) return kBadArgument;
  } else if (!channelsMatch(p, input, weight)) {
    return kBadArgument;
  }
  const int64_t W = outExtent(input->dims[0], p->pad[0], p->dilation[0], weight->dims[0],
                              p->stride[0], p->output_step[0]);
  const int64_t H = outExtent(input->dims[1], p->pad[1], p->dilation[1], weight->dims[1],
                              p->stride[1], p->output_step[1]);
  // A dilated filter wider than the padded input has no output.
  if (W < 1 || H < 1 || W > INT_MAX || H > INT_MAX) return kBadArgument;
  if (ndims) *ndims = 4;
  if (dims) {
    dims[0] = W;
    dims[1] = H;
    dims[2] = C;
    dims[3] = input->dims[3];
  }
  return kOk;
}

}  // namespace

extern "C" {

int yew_x86_conv_param_create(yew_x86_conv_param **out) {
  if (!out) return kBadArgument;
  auto *p = static_cast<yew_x86_conv_param *>(calloc(1, sizeof(yew_x86_conv_param)));
  if (!p) return 11;
  p->dilation[0] = p->dilation[1] = 1;
  p->group = 1;
  *out = p;
  return kOk;
}

int yew_x86_conv_param_destroy(yew_x86_conv_param *p) {
  if (!p) return kBadArgument;
  free(p);
  return kOk;
}

int yew_x86_conv_param_set_fused(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w,
                                 int64_t stride_h, int64_t stride_w, int64_t group, int32_t kind,
                                 uint8_t fused) {
  if (!p) return kBadArgument;
  p->spatial_dims = 2;
  p->pad[0] = pad_w;
  p->pad[1] = pad_h;
  p->stride[0] = stride_w;
  p->stride[1] = stride_h;
  p->output_step[0] = p->output_step[1] = 1;
  p->group = group;
  p->kind = kind;
  p->fused = fused;
  return kOk;
}

int yew_x86_conv_param_set(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w, int64_t stride_h,
                           int64_t stride_w, int64_t group, int32_t kind) {
  return yew_x86_conv_param_set_fused(p, pad_h, pad_w, stride_h, stride_w, group, kind, 0);
}

int yew_x86_conv_param_set_dilated(yew_x86_conv_param *p, int64_t pad_h, int64_t pad_w,
                                   int64_t stride_h, int64_t stride_w, int64_t dil_h,
                                   int64_t dil_w, int64_t group, int32_t kind) {
  if (!p) return kBadArgument;
  yew_x86_conv_param_set(p, pad_h, pad_w, stride_h, stride_w, group, kind);
  p->dilation[0] = dil_w;
  p->dilation[1] = dil_h;
  return kOk;
}

int yew_x86_conv_param_get_dilated(const yew_x86_conv_param *p, int64_t *pad_h, int64_t *pad_w,
                                   int64_t *stride_h, int64_t *stride_w, int64_t *dil_h,
                                   int64_t *dil_w, int64_t *group, int32_t *kind) {
  if (!p || p->spatial_dims != 2) return kBadArgument;
  if (pad_h) *pad_h = p->pad[1];
  if (pad_w) *pad_w = p->pad[0];
  if (stride_h) *stride_h = p->stride[1];
  if (stride_w) *stride_w = p->stride[0];
  if (dil_h) *dil_h = p->dilation[1];
  if (dil_w) *dil_w = p->dilation[0];
  if (group) *group = p->group;
  if (kind) *kind = p->kind;
  return kOk;
}

int yew_x86_conv_param_get(const yew_x86_conv_param *p, int64_t *pad_h, int64_t *pad_w,
                           int64_t *stride_h, int64_t *stride_w, int64_t *group, int32_t *kind) {
  return yew_x86_conv_param_get_dilated(p, pad_h, pad_w, stride_h, stride_w, nullptr, nullptr,
                                        group, kind);
}

int yew_x86_conv_param_get_fused(const yew_x86_conv_param *p, int64_t *pad_h, int64_t *pad_w,
                                 int64_t *stride_h, int64_t *stride_w, uint8_t *fused,
                                 int64_t *group, int32_t *kind) {
  const int st = yew_x86_conv_param_get(p, pad_h, pad_w, stride_h, stride_w, group, kind);
  if (st == kOk && fused) *fused = p->fused;
  return st;
}

int yew_x86_conv_param_set_nd(yew_x86_conv_param *p, int64_t n, const int64_t *pads,
                              const int64_t *strides, const int64_t *output_steps,
                              const int64_t *dilations, int64_t group, int32_t kind,
                              uint8_t fused) {
  // The record holds two entries per array; a larger n would write past them.
  if (!p || !pads || !strides || !output_steps || n < 0 || n > 2) return kBadArgument;
  p->spatial_dims = n;
  for (int64_t i = 0; i < n; ++i) {
    p->pad[i] = pads[i];
    p->stride[i] = strides[i];
    p->output_step[i] = output_steps[i];
    if (dilations) p->dilation[i] = dilations[i];
  }
  p->group = group;
  p->kind = kind;
  p->fused = fused;
  return kOk;
}

int yew_x86_conv_param_get_nd(const yew_x86_conv_param *p, int64_t *n, int64_t *pads,
                              int64_t *strides, int64_t *output_steps, int64_t *dilations,
                              int64_t *group, uint8_t *fused, int32_t *kind) {
  if (!p) return kBadArgument;
  const int64_t count = p->spatial_dims < 0 ? 0 : p->spatial_dims > 2 ? 2 : p->spatial_dims;
  if (n) *n = p->spatial_dims;
  for (int64_t i = 0; i < count; ++i) {
    if (pads) pads[i] = p->pad[i];
    if (strides) strides[i] = p->stride[i];
    if (output_steps) output_steps[i] = p->output_step[i];
    if (dilations) dilations[i] = p->dilation[i];
  }
  if (group) *group = p->group;
  if (fused) *fused = p->fused;
  if (kind) *kind = p->kind;
  return kOk;
}

int yew_x86_conv_param_copy(const yew_x86_conv_param *src, yew_x86_conv_param *dst) {
  if (!src || src->spatial_dims != 2) return kBadArgument;
  return yew_x86_conv_param_set_dilated(dst, src->pad[1], src->pad[0], src->stride[1],
                                        src->stride[0], src->dilation[1], src->dilation[0],
                                        src->group, src->kind);
}

int yew_x86_conv_output_shape(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                              const yew_x86_tensor_desc_t *weight, int64_t *ndims,
                              int64_t *dims) {
  return outputShape(p, input, weight, false, ndims, dims);
}

int yew_x86_conv_output_shape_grouped(const yew_x86_conv_param *p,
                                      const yew_x86_tensor_desc_t *input,
                                      const yew_x86_tensor_desc_t *weight, int64_t *ndims,
                                      int64_t *dims) {
  return outputShape(p, input, weight, true, ndims, dims);
}

int yew_x86_conv_check(const yew_x86_conv_param *p, const yew_x86_tensor_desc_t *input,
                       const yew_x86_tensor_desc_t *weight, const yew_x86_tensor_desc_t *output) {
  if (!p || !input || !weight || !output) return kBadArgument;
  if (p->kind > 2 || (p->kind == 1 && p->dilation[0] * p->dilation[1] != 1)) return kBadArgument;
  if (!isTyped(input->data_type)) return kBadArgument;
  if (weight->data_type != input->data_type || output->data_type != input->data_type)
    return kBadArgument;
  if (input->ndims != 4 || weight->ndims != 4 || output->ndims != 4) return kBadArgument;
  if (input->dims[0] + 2 * p->pad[0] < weight->dims[0] ||
      input->dims[1] + 2 * p->pad[1] < weight->dims[1])
    return kBadArgument;
  if (!channelsMatch(p, input, weight)) return kBadArgument;
  if (output->dims[3] != input->dims[3] || output->dims[2] != weight->dims[3]) return kBadArgument;
  if (p->stride[0] == 0 || p->stride[1] == 0 || p->dilation[0] == 0 || p->dilation[1] == 0 ||
      p->group == 0)
    return kBadArgument;
  if (input->dims[2] % p->group != 0 || weight->dims[3] % p->group != 0) return kBadArgument;
  return kOk;
}

int yew_x86_conv_workspace_size(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                                const yew_x86_tensor_desc_t *weight,
                                const yew_x86_tensor_desc_t *output, const yew_x86_conv_param *p,
                                int32_t algorithm, int64_t *bytes) {
  if (!ctx || !input || !weight || !output || !p || !bytes) return kBadArgument;
  Shape s;
  if (input->data_type != kF32 || !readShape(p, input, weight, output, &s)) return kNotApplicable;
  const Level level = activeLevel();
  const ConvRow *row = rowFor(algorithm, formOf(s.Cg, s.Mg), level);
  int64_t b = 0;
  if (!workspaceFor(ctx, s, row, level, &b)) return kNotApplicable;
  *bytes = row->whole ? b : roundUp64(b);
  return kOk;
}

int yew_x86_conv_packed_size(const yew_x86_context *ctx, const yew_x86_conv_param *p,
                             const yew_x86_tensor_desc_t *weight, int32_t algorithm,
                             int64_t *bytes) {
  (void)ctx;
  if (!p || !weight || !bytes) return kBadArgument;
  *bytes = 0;
  int Cg, Mg, G, kh, kw;
  if (!weightShape(p, weight, &Cg, &Mg, &G, &kh, &kw)) return kBadArgument;
  const Level level = activeLevel();
  if (!packable(p, algorithm, formOf(Cg, Mg))) return kBadArgument;
  const int64_t b = packedBytes(Cg, Mg, G, kh, kw, algorithm, level);
  if (b < 0) return kBadArgument;
  *bytes = b;
  return kOk;
}

int yew_x86_conv_pack(const yew_x86_context *ctx, yew_x86_conv_param *p,
                      const yew_x86_tensor_desc_t *weight, int32_t algorithm,
                      const float *weights, void *scratch, float *packed) {
  (void)ctx;
  (void)scratch;
  if (!p || !weight) return kBadArgument;
  int Cg, Mg, G, kh, kw;
  if (!weightShape(p, weight, &Cg, &Mg, &G, &kh, &kw)) return kBadArgument;
  const Level level = activeLevel();
  const int64_t all = packedBytes(Cg, Mg, G, kh, kw, algorithm, level);
  if (all < 0) return kBadArgument;
  const Form form = formOf(Cg, Mg);
  if (!packable(p, algorithm, form)) return kBadArgument;
  if (all > 0 && (!weights || !packed)) return kBadArgument;
  p->packed_level = int32_t(level);
  p->packed_algorithm = algorithm;
  p->packed_bytes = all;
  if (all == 0) return kOk;
  const ConvRow *row = rowFor(algorithm, form, level);
  if (!row || !row->pack) return kOk;
  const PackJob job{Cg,    Mg,      G,      kh,  kw, int(p->stride[1]), int(p->stride[0]),
                    level, weights, packed, all};
  return row->pack(job) ? kOk : kBadArgument;
}

int yew_x86_conv_forward(const yew_x86_context *ctx, const yew_x86_tensor_desc_t *input,
                         const float *input_data, const yew_x86_tensor_desc_t *weight,
                         const float *weights, const yew_x86_tensor_desc_t *bias_desc,
                         const float *bias, const yew_x86_conv_param *p, int32_t algorithm,
                         void *workspace, const float *packed,
                         const yew_x86_tensor_desc_t *output, float *output_data) {
  (void)bias_desc;
  if (!input || !weight || !output || !p) return kBadArgument;
  if (input->data_type != kF32) return kBadType;
  if (!input_data || !output_data) return kBadArgument;
  Shape s;
  if (!readShape(p, input, weight, output, &s)) return kNotApplicable;
  // The output extents must be the ones these descriptors give, or every plane step is off.
  int64_t nd = 0, dims[4] = {0, 0, 0, 0};
  if (yew_x86_conv_output_shape(p, input, weight, &nd, dims) != kOk || dims[0] != s.Wo ||
      dims[1] != s.Ho || dims[2] != output->dims[2] || dims[3] != output->dims[3])
    return kNotApplicable;
  const Level level = activeLevel();
  const ConvRow *row = rowFor(algorithm, formOf(s.Cg, s.Mg), level);
  int64_t ws = 0;
  if (!workspaceFor(ctx, s, row, level, &ws)) return kNotApplicable;
  if (ws > 0 && !workspace) return kBadArgument;
  int64_t all = 0;
  if (row->packs) {
    // Packed weights made at another level, for another algorithm or for other weights would
    // be read with the wrong layout or length.
    all = packedBytes(s.Cg, s.Mg, s.G, s.kh, s.kw, algorithm, level);
    if (all < 0 || p->packed_algorithm != algorithm || p->packed_level != int32_t(level) ||
        p->packed_bytes != all)
      return kNotApplicable;
    if (all > 0 && !packed) return kBadArgument;
  }
  if (row->reads && !weights) return kBadArgument;
  if (row->forward)
    row->forward(Job{s, level, input_data, weights, bias, workspace, row->packs ? packed : nullptr,
                     all, output_data});
  return kOk;
}

}  // extern "C"
