/*
 * Samples a float volume at normalised grid points with plain host loops, without a library call.
 * reshape() copies the settings out of the parameter, prepare() checks the element types, and
 * createExecutor() passes settings and pointers on. execute() calls sample() once per grid point
 * and item, then repeats the resulting plane for the other output channels.
 */
#include "x86_arm/layers/gridsample3d_x86_arm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/gridsample3d_x86_arm";

// A normalised coordinate in voxel units along an axis of n voxels.
double unnormalise(double v, int64_t n, bool alignCorners) {
  // With n = 5, aligned corners map -1 and 1 to 0 and 4, the centres of the end voxels; otherwise
  // they map to -0.5 and 4.5, the outer edges.
  return alignCorners ? (v + 1) / 2 * static_cast<double>(n - 1)
                      : ((v + 1) * static_cast<double>(n) - 1) / 2;
}

struct Volume {
  const float *data;
  int64_t w, h, d;
  float at(int64_t x, int64_t y, int64_t z) const {
    // Corners outside the volume count as 0, so without border padding a point near the edge fades
    // towards 0.
    if (x < 0 || x >= w || y < 0 || y >= h || z < 0 || z >= d) return 0.0f;
    return data[x + w * (y + h * z)];
  }
};

float sample(const Volume &v, double x, double y, double z, bool alignCorners, bool border) {
  double c[3] = {unnormalise(x, v.w, alignCorners), unnormalise(y, v.h, alignCorners),
                 unnormalise(z, v.d, alignCorners)};
  const int64_t size[3] = {v.w, v.h, v.d};
  int64_t lo[3];
  for (int a = 0; a < 3; ++a) {
    // The argument order matters: a not-a-number passes through both calls unchanged and is caught
    // by the test below.
    if (border) c[a] = std::min(std::max(c[a], 0.0), static_cast<double>(size[a] - 1));
    // Not-a-number and far-away points sample nothing (and never reach the integer cast).
    const double f = std::floor(c[a]);
    // A floor of -1 is still accepted because the upper corner is voxel 0: at -0.25 that voxel
    // gets weight 0.75.
    if (!(f >= -1.0 && f < static_cast<double>(size[a]))) return 0.0f;
    lo[a] = static_cast<int64_t>(f);
  }
  double sum = 0.0;
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose the lower or upper corner on each axis: k = 5 takes x + 1, y and z + 1.
    const int64_t p[3] = {lo[0] + (k & 1), lo[1] + ((k >> 1) & 1), lo[2] + ((k >> 2) & 1)};
    double weight = 1.0;
    // The nearer corner weighs more: at 2.25, voxel 2 gets 0.75 and voxel 3 gets 0.25. The eight
    // products add up to 1.
    for (int a = 0; a < 3; ++a)
      weight *= p[a] == lo[a] ? static_cast<double>(lo[a] + 1) - c[a]
                              : c[a] - static_cast<double>(lo[a]);
    sum += weight * v.at(p[0], p[1], p[2]);
  }
  return static_cast<float>(sum);
}
}  // namespace

void GridSample3DBase::reshape() {
  GridSample3DParameterBase *p = paramOf<GridSample3DParameterBase>(*this);
  padding_mode = p->padding_mode;
  align_corners = p->align_corners ? 1 : 0;
  output_channel = p->output_channel;
  p->shapeTops(bottoms, tops);
}

void GridSample3DX86_ARM::prepare() {
  constexpr int kRefusedLine = 40;
  // The executor reads and writes the data as float, so any other element type is reported here as
  // status 7.
  if (bottom(0)->data_type != ELEM_FLOAT32 || bottom(1)->data_type != ELEM_FLOAT32 ||
      top(0)->data_type != ELEM_FLOAT32)
    checkStatus(7, kSource, kRefusedLine);
}

Executor *GridSample3DX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<GridSample3DExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  e->context = parameter->context;
  e->padding_mode = padding_mode;
  e->align_corners = static_cast<uint8_t>(align_corners);
  e->output_channel = output_channel;
  e->volume = bottom(0);
  e->volumeData = static_cast<const float *>(dataOf(bottom(0)));
  e->grid = bottom(1);
  e->gridData = static_cast<const float *>(dataOf(bottom(1)));
  e->top = top(0);
  e->topData = static_cast<float *>(dataOf(top(0)));
  return e;
}

// Every channel plane of an item holds the same sampled values.
void GridSample3DExecutorX86_ARM::execute() {
  const int64_t W = volume->dims[0], H = volume->dims[1], D = volume->dims[2],
                N = volume->dims[3];
  const int64_t cols = grid->dims[1], rows = grid->dims[2];
  const int64_t plane = cols * rows, planes = output_channel;
  // Mode 1 clamps points to the border; every other value pads with zeros.
  const bool alignCorners = align_corners != 0, border = padding_mode == 1;
  for (int64_t m = 0; m < N; ++m) {
    const Volume v{volumeData + m * W * H * D, W, H, D};
    // The three coordinates of a point lie side by side, so one item's grid takes 3 x plane
    // floats.
    const float *g = gridData + m * 3 * plane;
    float *out = topData + m * planes * plane;
    for (int64_t i = 0; i < plane; ++i)
      out[i] = sample(v, g[3 * i], g[3 * i + 1], g[3 * i + 2], alignCorners, border);
    for (int64_t c = 1; c < planes; ++c)
      memcpy(out + c * plane, out, static_cast<size_t>(plane) * sizeof(float));
  }
}

}  // namespace yewwrapper
}  // namespace hpc
