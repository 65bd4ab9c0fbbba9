// One-thread pooling yardstick: dnnl::pooling_forward (inference) on float tensors in plain nchw
// or channel-blocked nChw8c / nChw16c, square window and stride, the right and bottom pad chosen so
// the output has the extents asked for; the primitive is made beforehand so that only the
// execute is timed. The caller caps oneDNN at AVX2 and runs it on one thread.
#ifndef PELORA_BENCH_ONEDNN_POOLING_H
#define PELORA_BENCH_ONEDNN_POOLING_H

#include <oneapi/dnnl/dnnl.hpp>

#include <cstdint>

namespace onednn_bench {

class Pooling {
 public:
  // max: pooling_max, else pooling_avg_exclude_padding; block 1, 8 or 16. src and dst stay the
  // caller's.
  Pooling(int64_t n, int64_t c, int64_t h, int64_t w, int64_t k, int64_t s, int64_t pad,
          int64_t oh, int64_t ow, bool max, int block, float *src, float *dst)
      : engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
    using tag_t = dnnl::memory::format_tag;
    const tag_t tag = block == 16 ? tag_t::nChw16c : block == 8 ? tag_t::nChw8c : tag_t::nchw;
    const dnnl::memory::desc in({n, c, h, w}, dnnl::memory::data_type::f32, tag);
    const dnnl::memory::desc out({n, c, oh, ow}, dnnl::memory::data_type::f32, tag);
    const dnnl::memory::dims padR = {(oh - 1) * s + k - h - pad, (ow - 1) * s + k - w - pad};
    const dnnl::pooling_forward::desc d(
        dnnl::prop_kind::forward_inference,
        max ? dnnl::algorithm::pooling_max : dnnl::algorithm::pooling_avg_exclude_padding, in, out,
        {s, s}, {k, k}, {pad, pad}, padR);
    const dnnl::pooling_forward::primitive_desc pd(d, engine_);
    implementation_ = pd.impl_info_str();
    pooling_ = dnnl::pooling_forward(pd);
    src_ = dnnl::memory(in, engine_, src);
    dst_ = dnnl::memory(out, engine_, dst);
  }

  // The implementation oneDNN chose (ref: its plain C++ loops).
  const char *implementation() const { return implementation_; }

  void run() {
    pooling_.execute(stream_, {{DNNL_ARG_SRC, src_}, {DNNL_ARG_DST, dst_}});
    stream_.wait();
  }

 private:
  dnnl::engine engine_;
  dnnl::stream stream_;
  dnnl::memory src_, dst_;
  dnnl::pooling_forward pooling_;
  const char *implementation_ = "";
};

}  // namespace onednn_bench

#endif
