// One-thread element-wise yardstick: a dnnl::eltwise_forward of one algorithm (with its alpha and
// beta) over a float tensor, or a chain of them for operations oneDNN has no one algorithm for
// (the first from src to dst, the others in place on dst: one pass each, since this oneDNN
// runs eltwise post-ops only in its reference code), primitives made beforehand so that only
// the execute is timed. The caller caps oneDNN at AVX2
// (dnnl::set_max_cpu_isa) and runs it on one thread. src and dst stay the caller's; they may be
// one array.
#ifndef PELORA_BENCH_ONEDNN_ELTWISE_H
#define PELORA_BENCH_ONEDNN_ELTWISE_H

#include <oneapi/dnnl/dnnl.hpp>

#include <cstdint>
#include <vector>

namespace onednn_bench {

struct EltwiseStep {
  dnnl::algorithm algorithm;
  float alpha = 0.0f, beta = 0.0f;
};

class Eltwise {
 public:
  // A flat array of count floats.
  Eltwise(const std::vector<EltwiseStep> &steps, int64_t count, float *src, float *dst)
      : Eltwise(steps, {count}, dnnl::memory::format_tag::a, src, dst) {}

  // A tensor of dims in a layout of oneDNN's (nchw, nChw16c, ...).
  Eltwise(const std::vector<EltwiseStep> &steps, const dnnl::memory::dims &dims,
          dnnl::memory::format_tag layout, float *src, float *dst)
      : engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
    const dnnl::memory::desc md(dims, dnnl::memory::data_type::f32, layout);
    src_ = dnnl::memory(md, engine_, src);
    dst_ = dnnl::memory(md, engine_, dst);
    for (const EltwiseStep &s : steps) {
      const dnnl::eltwise_forward::desc d(dnnl::prop_kind::forward_inference, s.algorithm, md,
                                          s.alpha, s.beta);
      steps_.emplace_back(dnnl::eltwise_forward::primitive_desc(d, engine_));
    }
  }

  void run() {
    for (size_t i = 0; i < steps_.size(); ++i)
      steps_[i].execute(stream_, {{DNNL_ARG_SRC, i == 0 ? src_ : dst_}, {DNNL_ARG_DST, dst_}});
    stream_.wait();
  }

 private:
  dnnl::engine engine_;
  dnnl::stream stream_;
  dnnl::memory src_, dst_;
  std::vector<dnnl::eltwise_forward> steps_;
};

}  // namespace onednn_bench

#endif
