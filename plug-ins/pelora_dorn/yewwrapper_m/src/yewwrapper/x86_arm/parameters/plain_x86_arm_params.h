// The x86 parameter classes that add nothing to their base: the base's settings and shapes, and
// a preparation with nothing to do.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_PLAIN_X86_ARM_PARAMS_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_PLAIN_X86_ARM_PARAMS_H

#include "parameters/alignmenttoroi_base_param.h"
#include "parameters/argmax_base_param.h"
#include "parameters/batchnorm_base_param.h"
#include "parameters/bgemm_base_param.h"
#include "parameters/bilateralsliceapply_base_param.h"
#include "parameters/bilinearsample_base_param.h"
#include "parameters/btcostvolume_base_param.h"
#include "parameters/channelshuffle_base_param.h"
#include "parameters/clip_base_param.h"
#include "parameters/concat_base_param.h"
#include "parameters/correlation1d_base_param.h"
#include "parameters/correlation2d_base_param.h"
#include "parameters/correlation_base_param.h"
#include "parameters/crop_base_param.h"
#include "parameters/ctc_base_param.h"
#include "parameters/detectionoutput_base_param.h"
#include "parameters/dropout_param.h"
#include "parameters/eltwise_base_param.h"
#include "parameters/exchange_base_param.h"
#include "parameters/exp_base_param.h"
#include "parameters/flatten_base_param.h"
#include "parameters/getsum_base_param.h"
#include "parameters/gridsample3d_base_param.h"
#include "parameters/gru_base_param.h"
#include "parameters/heatmap2coord_base_param.h"
#include "parameters/hswish_param.h"
#include "parameters/instancenorm_base_param.h"
#include "parameters/interp_base_param.h"
#include "parameters/localconvolution_base_param.h"
#include "parameters/log_base_param.h"
#include "parameters/lrn_base_param.h"
#include "parameters/maintransform_base_param.h"
#include "parameters/mat_mul_param.h"
#include "parameters/mean_base_param.h"
#include "parameters/mirror_param.h"
#include "parameters/movingavg_base_param.h"
#include "parameters/nnupsample_base_param.h"
#include "parameters/normalize_base_param.h"
#include "parameters/parameter_base_param.h"
#include "parameters/permute_base_param.h"
#include "parameters/pixelshuffle_base_param.h"
#include "parameters/pooling_base_param.h"
#include "parameters/poolingspecific_base_param.h"
#include "parameters/power_base_param.h"
#include "parameters/prelu_base_param.h"
#include "parameters/priorbox_base_param.h"
#include "parameters/psroialignpooling_base_param.h"
#include "parameters/psroipooling_base_param.h"
#include "parameters/reduce_base_param.h"
#include "parameters/reflectionpad_base_param.h"
#include "parameters/reshape_base_param.h"
#include "parameters/reverse_base_param.h"
#include "parameters/roialign_base_param.h"
#include "parameters/roialignpooling_base_param.h"
#include "parameters/roialignpoolingpod_base_param.h"
#include "parameters/roimaskpooling_base_param.h"
#include "parameters/roipooling_base_param.h"
#include "parameters/roitransform_base_param.h"
#include "parameters/rpnproposal_base_param.h"
#include "parameters/scale_base_param.h"
#include "parameters/scales_base_param.h"
#include "parameters/sigmoid_param.h"
#include "parameters/slgrnn_base_param.h"
#include "parameters/slice_base_param.h"
#include "parameters/sllstm_base_param.h"
#include "parameters/softmax_base_param.h"
#include "parameters/split_base_param.h"
#include "parameters/sqrt_param.h"
#include "parameters/subpixeldown_base_param.h"
#include "parameters/subpixelup_base_param.h"
#include "parameters/tanh_param.h"
#include "parameters/tile_base_param.h"
#include "parameters/transpose_base_param.h"
#include "parameters/unpooling_base_param.h"
#include "parameters/variance_base_param.h"
#include "parameters/zxybn_base_param.h"

namespace hpc {
namespace yewwrapper {

// Derives from whichever base it is given, so one definition serves every alias below:
// ClipParameterX86_ARM is PlainParameterX86_ARM<ClipParameterBase>. Each base yields a separate
// type, but a change to this template reaches all of them; a layer that needs its own behaviour
// should get its own class in place of its alias. No base constructors are brought in, so Base
// must be default constructible for an object to be made. The names are aliases and cannot be
// forward declared as classes. Some, such as LRNParameterX86_ARM, are also classes in single-layer
// headers, so a translation unit takes such a name from one header or the other.
template <class Base>
class PlainParameterX86_ARM : public Base {
 public:
  // Replaces the base's prepare() without calling it. Because of override, a Base with no matching
  // virtual prepare() fails to compile once its alias is instantiated, instead of silently gaining
  // an unrelated method.
  void prepare() override {}
};

using AlignmentToRoiParameterX86_ARM = PlainParameterX86_ARM<AlignmentToRoiParameterBase>;
using ArgMaxParameterX86_ARM = PlainParameterX86_ARM<ArgMaxParameterBase>;
using BGemmParameterX86_ARM = PlainParameterX86_ARM<BGemmParameterBase>;
using BTCostVolumeParameterX86_ARM = PlainParameterX86_ARM<BTCostVolumeParameterBase>;
using BatchNormParameterX86_ARM = PlainParameterX86_ARM<BatchNormParameterBase>;
using BilateralSliceApplyParameterX86_ARM = PlainParameterX86_ARM<BilateralSliceApplyParameterBase>;
using BilinearSampleParameterX86_ARM = PlainParameterX86_ARM<BilinearSampleParameterBase>;
using CTCParameterX86_ARM = PlainParameterX86_ARM<CTCParameterBase>;
using ChannelShuffleParameterX86_ARM = PlainParameterX86_ARM<ChannelShuffleParameterBase>;
using ClipParameterX86_ARM = PlainParameterX86_ARM<ClipParameterBase>;
using ConcatParameterX86_ARM = PlainParameterX86_ARM<ConcatParameterBase>;
using Correlation1DParameterX86_ARM = PlainParameterX86_ARM<Correlation1DParameterBase>;
using Correlation2dParameterX86_ARM = PlainParameterX86_ARM<Correlation2dParameterBase>;
using CorrelationParameterX86_ARM = PlainParameterX86_ARM<CorrelationParameterBase>;
using CropParameterX86_ARM = PlainParameterX86_ARM<CropParameterBase>;
using DetectionOutputParameterX86_ARM = PlainParameterX86_ARM<DetectionOutputParameterBase>;
using DropoutParameterX86_ARM = PlainParameterX86_ARM<DropoutParameterBase>;
using EXPParameterX86_ARM = PlainParameterX86_ARM<EXPParameterBase>;
using EltwiseParameterX86_ARM = PlainParameterX86_ARM<EltwiseParameterBase>;
using ExchangeParameterX86_ARM = PlainParameterX86_ARM<ExchangeParameterBase>;
using FlattenParameterX86_ARM = PlainParameterX86_ARM<FlattenParameterBase>;
using GRUParameterX86_ARM = PlainParameterX86_ARM<GRUParameterBase>;
using GetSumParameterX86_ARM = PlainParameterX86_ARM<GetSumParameterBase>;
using GridSample3DParameterX86_ARM = PlainParameterX86_ARM<GridSample3DParameterBase>;
using HSwishParameterX86_ARM = PlainParameterX86_ARM<HSwishParameterBase>;
using HeatMap2CoordParameterX86_ARM = PlainParameterX86_ARM<HeatMap2CoordParameterBase>;
using InstanceNormParameterX86_ARM = PlainParameterX86_ARM<InstanceNormParameterBase>;
using InterpParameterX86_ARM = PlainParameterX86_ARM<InterpParameterBase>;
using LRNParameterX86_ARM = PlainParameterX86_ARM<LRNParameterBase>;
using LocalConvolutionParameterX86_ARM = PlainParameterX86_ARM<LocalConvolutionParameterBase>;
using LogParameterX86_ARM = PlainParameterX86_ARM<LogParameterBase>;
using MainTransformParameterX86_ARM = PlainParameterX86_ARM<MainTransformParameterBase>;
using MatMulParameterX86_ARM = PlainParameterX86_ARM<MatMulParameterBase>;
using MeanParameterX86_ARM = PlainParameterX86_ARM<MeanParameterBase>;
using MirrorParameterX86_ARM = PlainParameterX86_ARM<MirrorParameterBase>;
using MovingAvgParameterX86_ARM = PlainParameterX86_ARM<MovingAvgParameterBase>;
using NNUpsampleParameterX86_ARM = PlainParameterX86_ARM<NNUpsampleParameterBase>;
using NormalizeParameterX86_ARM = PlainParameterX86_ARM<NormalizeParameterBase>;
using PReLUParameterX86_ARM = PlainParameterX86_ARM<PReLUParameterBase>;
using PSROIAlignPoolingParameterX86_ARM = PlainParameterX86_ARM<PSROIAlignPoolingParameterBase>;
using PSROIPoolingParameterX86_ARM = PlainParameterX86_ARM<PSROIPoolingParameterBase>;
using ParameterParameterX86_ARM = PlainParameterX86_ARM<ParameterParameterBase>;
using PermuteParameterX86_ARM = PlainParameterX86_ARM<PermuteParameterBase>;
using PixelShuffleParameterX86_ARM = PlainParameterX86_ARM<PixelShuffleParameterBase>;
using PoolingParameterX86_ARM = PlainParameterX86_ARM<PoolingParameterBase>;
using PoolingSpecificParameterX86_ARM = PlainParameterX86_ARM<PoolingSpecificParameterBase>;
using PowerParameterX86_ARM = PlainParameterX86_ARM<PowerParameterBase>;
using PriorBoxParameterX86_ARM = PlainParameterX86_ARM<PriorBoxParameterBase>;
using ROIAlignParameterX86_ARM = PlainParameterX86_ARM<ROIAlignParameterBase>;
using ROIAlignPoolingParameterX86_ARM = PlainParameterX86_ARM<ROIAlignPoolingParameterBase>;
using ROIAlignPoolingPodParameterX86_ARM = PlainParameterX86_ARM<ROIAlignPoolingPodParameterBase>;
using ROIMaskPoolingParameterX86_ARM = PlainParameterX86_ARM<ROIMaskPoolingParameterBase>;
using ROIPoolingParameterX86_ARM = PlainParameterX86_ARM<ROIPoolingParameterBase>;
using ROITransformParameterX86_ARM = PlainParameterX86_ARM<ROITransformParameterBase>;
using ReduceParameterX86_ARM = PlainParameterX86_ARM<ReduceParameterBase>;
using ReflectionPadParameterX86_ARM = PlainParameterX86_ARM<ReflectionPadParameterBase>;
using ReshapeParameterX86_ARM = PlainParameterX86_ARM<ReshapeParameterBase>;
using ReverseParameterX86_ARM = PlainParameterX86_ARM<ReverseParameterBase>;
using RpnProposalParameterX86_ARM = PlainParameterX86_ARM<RpnProposalParameterBase>;
using ScaleParameterX86_ARM = PlainParameterX86_ARM<ScaleParameterBase>;
using ScalesParameterX86_ARM = PlainParameterX86_ARM<ScalesParameterBase>;
using SigmoidParameterX86_ARM = PlainParameterX86_ARM<SigmoidParameterBase>;
using SlgrnnParameterX86_ARM = PlainParameterX86_ARM<SlgrnnParameterBase>;
using SliceParameterX86_ARM = PlainParameterX86_ARM<SliceParameterBase>;
using SllstmParameterX86_ARM = PlainParameterX86_ARM<SllstmParameterBase>;
using SoftmaxParameterX86_ARM = PlainParameterX86_ARM<SoftmaxParameterBase>;
using SplitParameterX86_ARM = PlainParameterX86_ARM<SplitParameterBase>;
using SqrtParameterX86_ARM = PlainParameterX86_ARM<SqrtParameterBase>;
using SubpixelDownParameterX86_ARM = PlainParameterX86_ARM<SubpixelDownParameterBase>;
using SubpixelUpParameterX86_ARM = PlainParameterX86_ARM<SubpixelUpParameterBase>;
using TanHParameterX86_ARM = PlainParameterX86_ARM<TanHParameterBase>;
using TileParameterX86_ARM = PlainParameterX86_ARM<TileParameterBase>;
using TransposeParameterX86_ARM = PlainParameterX86_ARM<TransposeParameterBase>;
using UnpoolingParameterX86_ARM = PlainParameterX86_ARM<UnpoolingParameterBase>;
using VarianceParameterX86_ARM = PlainParameterX86_ARM<VarianceParameterBase>;
using ZXYBNParameterX86_ARM = PlainParameterX86_ARM<ZXYBNParameterBase>;

}  // namespace yewwrapper
}  // namespace hpc

#endif
