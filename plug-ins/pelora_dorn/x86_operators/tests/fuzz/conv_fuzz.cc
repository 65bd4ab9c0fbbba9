// Random convolutions (shapes, records, algorithm codes, instruction-set levels) through the
// convolution operator's shape queries and checks and, when the size queries accept, through
// pack and forward into blocks of exactly the queried sizes (rounded to 64 bytes as the layer
// allocates them). The result must match the generic path within the rounding of the sums.
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "isa_dispatch.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  // Past the end of the input each read gives 0, so a short input still decodes to a complete
  // case.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Both ends are included: small(1, 3) on byte 5 gives 1 + 5 % 3 = 3.
  int small(int lo, int hi) { return lo + int(byte()) % (hi - lo + 1); }

 private:
  const uint8_t *data_;
  size_t size_, at_ = 0;
};

// A 64-byte aligned block of the bytes asked for, rounded up to 64 (as uniX86Malloc does).
struct Block {
  void *p = nullptr;
  // A negative size is taken as 0, since converting it to size_t would ask for a huge block.
  explicit Block(int64_t bytes) { uniX86Malloc(&p, size_t(bytes > 0 ? bytes : 0)); }
  ~Block() { uniX86Free(p); }
  float *f() { return static_cast<float *>(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  static const unsigned kFlags[] = {0x141, 0x41, 0x1};
  const int levelPick = in.byte() % 3;
  // The first two flag sets are used only where the processor has AVX2; the third runs anywhere.
  if (levelPick < 2 && !yew_x86::cpuHasAvx2()) return 0;
  yew_x86_set_isa_flags(kFlags[levelPick]);

  // The order of reads from here on defines what a stored input means, so a read added in the
  // middle changes the case each saved input decodes to.
  const int G = in.small(1, 3), Cg = in.small(1, 5), Mg = in.small(1, 6);
  const int H = in.small(1, 12), W = in.small(1, 12), N = in.small(1, 2);
  const bool square = in.byte() % 4 != 0;
  const int kh = in.small(1, 7), kw = square ? kh : in.small(1, 7);
  // The second byte is read only when the first is a multiple of 4, so the width usually follows
  // the height and later reads shift by one otherwise.
  const int sh = in.small(1, 3), sw = in.byte() % 4 ? sh : in.small(1, 3);
  const int ph = in.small(0, 3), pw = in.byte() % 4 ? ph : in.small(0, 3);
  const int dil = in.byte() % 5 == 0 ? 2 : 1;
  // Code 3 is listed twice, which doubles its share of the draws.
  static const int kCodes[] = {2, 3, 3, 4, 6, 7, 8, 9, 10, 11};
  const int code = kCodes[in.byte() % 10];
  const bool withBias = in.byte() % 2;

  yew_x86_conv_param *p = nullptr;
  if (yew_x86_conv_param_create(&p) != 0) return 0;
  if (dil == 1)
    yew_x86_conv_param_set(p, ph, pw, sh, sw, G, 1);
  else
    yew_x86_conv_param_set_dilated(p, ph, pw, sh, sw, dil, dil, G, 2);
  yew_x86_tensor_desc_t id{}, wd{}, od{};
  // The channel count is built as G * Cg, so it always divides by the groups, while the weights
  // hold Cg channels per filter.
  yew_x86_tensor_desc_set_4d(101, W, H, int64_t{G} * Cg, N, &id);
  yew_x86_tensor_desc_set_4d(101, kw, kh, Cg, int64_t{G} * Mg, &wd);
  int64_t nd = 0, dims[4] = {};
  yew_x86_context ctx{1};
  // A refused shape is a normal outcome and ends the run quietly. Only after the size queries
  // accept does a failure trap.
  if (yew_x86_conv_output_shape(p, &id, &wd, &nd, dims) != 0) {
    yew_x86_conv_param_destroy(p);
    return 0;
  }
  yew_x86_tensor_desc_set_4d(101, dims[0], dims[1], dims[2], dims[3], &od);
  int64_t ws = 0, packedBytes = 0, genericWs = 0;
  if (yew_x86_conv_check(p, &id, &wd, &od) != 0 ||
      yew_x86_conv_workspace_size(&ctx, &id, &wd, &od, p, code, &ws) != 0 ||
      yew_x86_conv_packed_size(&ctx, p, &wd, code, &packedBytes) != 0 ||
      yew_x86_conv_workspace_size(&ctx, &id, &wd, &od, p, 2, &genericWs) != 0) {
    yew_x86_conv_param_destroy(p);
    return 0;
  }
  const size_t inCount = size_t(id.count), wCount = size_t(wd.count), outCount = size_t(od.count);
  Block input(int64_t(inCount) * 4), weights(int64_t(wCount) * 4), bias(int64_t{G} * Mg * 4);
  Block packed(packedBytes), work(ws), generic(genericWs);
  Block out(int64_t(outCount) * 4), want(int64_t(outCount) * 4);
  // Bytes map to -2 up to 127/64 in exact steps: 0 gives -2 and 192 gives 1. An exhausted input
  // therefore fills with -2, not zero.
  for (size_t i = 0; i < inCount; ++i) input.f()[i] = float(int(in.byte()) - 128) / 64.0f;
  for (size_t i = 0; i < wCount; ++i) weights.f()[i] = float(int(in.byte()) - 128) / 64.0f;
  for (int i = 0; i < G * Mg; ++i) bias.f()[i] = float(int(in.byte()) - 128) / 16.0f;
  const float *b = withBias ? bias.f() : nullptr;
  // Packing comes before forward and uses the same code, because forward receives the packed block
  // and the same work block.
  if (yew_x86_conv_pack(&ctx, p, &wd, code, weights.f(), work.p, packed.f()) != 0) __builtin_trap();
  if (yew_x86_conv_forward(&ctx, &id, input.f(), &wd, weights.f(), nullptr, b, p, code, work.p,
                           packed.f(), &od, out.f()) != 0)
    __builtin_trap();
  // Code 2 gives the expected result and gets no packed block, neither here nor in its forward
  // call.
  yew_x86_conv_pack(&ctx, p, &wd, 2, weights.f(), generic.p, nullptr);
  if (yew_x86_conv_forward(&ctx, &id, input.f(), &wd, weights.f(), nullptr, b, p, 2, generic.p,
                           nullptr, &od, want.f()) != 0)
    __builtin_trap();
  // Inputs and weights are multiples of 1/64 below 2; Winograd transforms round.
  const double terms = double(Cg) * kh * kw;
  // The factor 4 is the largest product, 2 * 2. For Cg = 5 and a 7 by 7 kernel, terms is 245, so
  // the limit is about 0.0098, or 0.98 for codes 6 to 8.
  const double tol = (code >= 6 && code <= 8 ? 1e-3 : 1e-5) * 4.0 * terms + 1e-5;
  // The comparison is negated so that a NaN, for which <= is false, traps too.
  for (size_t i = 0; i < outCount; ++i)
    if (!(std::fabs(double(out.f()[i]) - double(want.f()[i])) <= tol)) __builtin_trap();
  yew_x86_conv_param_destroy(p);
  return 0;
}
