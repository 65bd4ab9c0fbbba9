// One-thread layout reorder yardstick: a dnnl::reorder between plain nchw and the 16-channel
// blocked nChw16c layout (channels padded to 16, the padding zeroed by the primitive) of float
// tensors, primitive made beforehand so that only the execute is timed. The caller caps oneDNN
// at AVX2 (dnnl::set_max_cpu_isa) and runs it on one thread.
#ifndef PELORA_BENCH_ONEDNN_REORDER_H
#define PELORA_BENCH_ONEDNN_REORDER_H

#include <oneapi/dnnl/dnnl.hpp>

#include <cstdint>

namespace onednn_bench {

class Reorder {
 public:
  // toBlocked: nchw -> nChw16c, else the way back. src and dst stay the caller's.
  Reorder(int64_t n, int64_t c, int64_t h, int64_t w, bool toBlocked, float *src, float *dst)
      : engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
    using tag = dnnl::memory::format_tag;
    const dnnl::memory::dims d = {n, c, h, w};
    const dnnl::memory::desc plain(d, dnnl::memory::data_type::f32, tag::nchw);
    const dnnl::memory::desc blocked(d, dnnl::memory::data_type::f32, tag::nChw16c);
    src_ = dnnl::memory(toBlocked ? plain : blocked, engine_, src);
    dst_ = dnnl::memory(toBlocked ? blocked : plain, engine_, dst);
    reorder_ = dnnl::reorder(src_, dst_);
  }

  void run() {
    reorder_.execute(stream_, src_, dst_);
    stream_.wait();
  }

 private:
  dnnl::engine engine_;
  dnnl::stream stream_;
  dnnl::memory src_, dst_;
  dnnl::reorder reorder_;
};

}  // namespace onednn_bench

#endif
