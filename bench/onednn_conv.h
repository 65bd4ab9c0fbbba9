// One-thread convolution yardstick for the convolution benchmarks: a dnnl::convolution_forward
// over plain NCHW float tensors, weights reordered to the primitive's own layout beforehand so
// that only the execute is timed. Run the benchmark with ONEDNN_MAX_CPU_ISA=AVX2 set for the
// command so that the yardstick uses the same vector width as our kernels, and with one thread
// (OMP_NUM_THREADS=1; the primitive runs on the caller's stream).
#ifndef PELORA_BENCH_ONEDNN_CONV_H
#define PELORA_BENCH_ONEDNN_CONV_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace onednn_bench {

struct ConvShape {
  int64_t N, C, H, W;   // input
  int64_t K;            // output channels (all groups)
  int64_t kernel;       // square filter edge (the height when kernelW is set)
  int64_t stride, pad;  // both directions (the vertical pad when padW is set)
  int64_t groups = 1;
  int64_t dilation = 1;  // 1 = none
  // dnnl::algorithm::convolution_direct, _winograd or _auto.
  dnnl::algorithm algorithm = dnnl::algorithm::convolution_direct;
  // Data in the primitive's own layout (format_tag::any) instead of nchw: src() and dst() are
  // then in that layout. Blocked families compare with this, nchw ones with nchw.
  bool anyData = false;
  // With anyData: the source in nchw all the same (a first layer's plain input).
  bool nchwSrc = false;
  // Post-ops fused into the primitive: a sum into dst (its contents the addend), then a ReLU.
  bool sum = false, relu = false;
  // A filter width and horizontal pad of their own (0 and -1: the square kernel and pad).
  int64_t kernelW = 0, padW = -1;

  int64_t kw() const { return kernelW > 0 ? kernelW : kernel; }
  int64_t pw() const { return padW >= 0 ? padW : pad; }
  int64_t outH() const { return (H + 2 * pad - dilation * (kernel - 1) - 1) / stride + 1; }
  int64_t outW() const { return (W + 2 * pw() - dilation * (kw() - 1) - 1) / stride + 1; }
  // Multiply-adds counted twice, the usual convolution flop count.
  double flops() const {
    return 2.0 * N * K * outH() * outW() * (C / groups) * kernel * kw();
  }
};

// The primitive with its memories; src, weights (caller layout) and bias are filled by the
// caller through the pointers, then prepare() reorders the weights once.
class Conv {
 public:
  explicit Conv(const ConvShape &s)
      : shape_(s), engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const dnnl::memory::dims src_d = {s.N, s.C, s.H, s.W};
    const dnnl::memory::dims dst_d = {s.N, s.K, s.outH(), s.outW()};
    const dnnl::memory::dims bias_d = {s.K};
    const dnnl::memory::dims strides = {s.stride, s.stride};
    const dnnl::memory::dims pads = {s.pad, s.pw()};
    const dnnl::memory::dims dil = {s.dilation - 1, s.dilation - 1};
    dnnl::memory::dims w_d;
    tag w_tag;
    if (s.groups > 1) {
      w_d = {s.groups, s.K / s.groups, s.C / s.groups, s.kernel, s.kw()};
      w_tag = tag::goihw;
    } else {
      w_d = {s.K, s.C, s.kernel, s.kw()};
      w_tag = tag::oihw;
    }
    const tag data_tag = s.anyData ? tag::any : tag::nchw;
    const dnnl::memory::desc src_md(src_d, dt::f32, s.nchwSrc ? tag::nchw : data_tag);
    const dnnl::memory::desc dst_md(dst_d, dt::f32, data_tag);
    const dnnl::memory::desc bias_md(bias_d, dt::f32, tag::x);
    const dnnl::memory::desc w_user_md(w_d, dt::f32, w_tag);
    const dnnl::memory::desc w_any_md(w_d, dt::f32, tag::any);
    const dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference, s.algorithm,
                                               src_md, w_any_md, bias_md, dst_md, strides, dil,
                                               pads, pads);
    dnnl::post_ops ops;
    if (s.sum) ops.append_sum(1.0f);
    if (s.relu) ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
    dnnl::primitive_attr attr;
    attr.set_post_ops(ops);
    pd_ = dnnl::convolution_forward::primitive_desc(desc, attr, engine_);
    src_ = dnnl::memory(pd_.src_desc(), engine_);
    dst_ = dnnl::memory(pd_.dst_desc(), engine_);
    bias_ = dnnl::memory(bias_md, engine_);
    w_user_ = dnnl::memory(w_user_md, engine_);
    w_ = dnnl::memory(pd_.weights_desc(), engine_);
    prim_ = dnnl::convolution_forward(pd_);
  }

  float *src() { return static_cast<float *>(src_.get_data_handle()); }
  float *weights() { return static_cast<float *>(w_user_.get_data_handle()); }
  float *bias() { return static_cast<float *>(bias_.get_data_handle()); }
  const float *dst() { return static_cast<const float *>(dst_.get_data_handle()); }

  // Copies the data in (src and weights of the shape's sizes, in nchw and oihw or goihw order)
  // and reorders the weights. With anyData the values land in the primitive's layout as they are.
  void load(const float *x, const float *w, const float *b) {
    const ConvShape &s = shape_;
    std::copy(x, x + s.N * s.C * s.H * s.W, src());
    std::copy(w, w + s.K * (s.C / s.groups) * s.kernel * s.kw(), weights());
    std::copy(b, b + s.K, bias());
    prepare();
  }

  // Reorders the caller-layout weights into the primitive's layout (outside the timed loop).
  void prepare() {
    dnnl::reorder(w_user_, w_).execute(stream_, w_user_, w_);
    stream_.wait();
  }

  // Copies the caller's nchw input, oihw weights and bias in, then prepare().
  void load(const std::vector<float> &src, const std::vector<float> &weights,
            const std::vector<float> &bias) {
    std::copy(src.begin(), src.end(), this->src());
    std::copy(weights.begin(), weights.end(), this->weights());
    std::copy(bias.begin(), bias.end(), this->bias());
    prepare();
  }

  void execute() {
    prim_.execute(stream_, {{DNNL_ARG_SRC, src_},
                            {DNNL_ARG_WEIGHTS, w_},
                            {DNNL_ARG_BIAS, bias_},
                            {DNNL_ARG_DST, dst_}});
    stream_.wait();
  }

  // The implementation oneDNN picked (for the benchmark's label). Its sum adds dst's old value
  // in place, where the kit's add reads a second input of its own: one memory stream less.
  std::string implementation() const {
    return std::string(pd_.impl_info_str()) +
           (shape_.sum ? " (sum in place: reads no addend)" : "");
  }

 private:
  ConvShape shape_;
  dnnl::engine engine_;
  dnnl::stream stream_;
  dnnl::convolution_forward::primitive_desc pd_;
  dnnl::memory src_, dst_, bias_, w_user_, w_;
  dnnl::convolution_forward prim_;
};

}  // namespace onednn_bench

#endif
