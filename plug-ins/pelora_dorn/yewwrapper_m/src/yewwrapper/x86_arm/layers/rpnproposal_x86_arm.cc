/*
 * Turns per-anchor scores and box deltas into a short list of proposal boxes. propose does the
 * work for both variants: it filters by score, decodes and clips, keeps the best candidates in a
 * heap and suppresses overlaps, leaving the result in an Outcome. The executors first work out
 * with rowsHeld how many rows the output memory can take, then call propose, and finally shrink
 * the tops to the number found and write them. They hold only the layer pointer, so tensors and
 * settings are read at each run.
 */
#include "x86_arm/layers/rpnproposal_x86_arm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <queue>
#include <utility>
#include <vector>

#include "layers/detection_common.h"
#include "log.h"
#include "memory.h"
#include "parameters/rpnproposal_base_param.h"
#include "x86_arm/parameters/rpnproposal_clamped_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/rpnproposal_x86_arm";

const RpnProposalParameterBase &settings(const Layer &layer) {
  return *static_cast<const RpnProposalParameterBase *>(layer.getParameter());
}

struct Box {
  float x1, y1, x2, y2;
};

// Corners are inclusive, so 0 to 9 spans 10 pixels; an inverted box has area 0.
float area(const Box &b) {
  if (b.x1 > b.x2 || b.y1 > b.y2) return 0;
  return (b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1);
}

// Boxes (0, 0, 9, 9) and (5, 0, 14, 9) overlap in 5 * 10 = 50 pixels and cover 100 + 100 - 50 =
// 150, giving 1/3. The check on total avoids a division by zero.
float iou(const Box &a, const Box &b) {
  const float l = std::max(a.x1, b.x1), t = std::max(a.y1, b.y1);
  const float r = std::min(a.x2, b.x2), d = std::min(a.y2, b.y2);
  const float overlap = (l > r || t > d) ? 0.0f : (r - l + 1) * (d - t + 1);
  const float total = area(a) + area(b) - overlap;
  return total <= 0 ? 0.0f : overlap / total;
}

// Saturates, because casting a double outside the int32 range is undefined behaviour in C++.
int32_t toInt(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;  // NaN too
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The three vectors grow together, so an index means the same box in each.
struct Outcome {
  std::vector<Box> boxes;       // the output boxes, best first
  std::vector<float> scores;
  std::vector<int32_t> anchor;  // anchor index of each output box
};

// Both variants: clamped selects the limited decoding of the clamped type.
bool propose(const Layer &layer, bool clamped, int64_t capacity, Outcome &out) {
  constexpr int kRefusedLine = 80;
  const RpnProposalParameterBase &p = settings(layer);
  const Tensor &sT = *layer.bottom(0), &dT = *layer.bottom(1), &iT = *layer.bottom(2);
  // The data is read through float pointers below, so other element types are refused first.
  if (sT.data_type != ELEM_FLOAT32 || dT.data_type != ELEM_FLOAT32 ||
      iT.data_type != ELEM_FLOAT32)
    checkStatus(1, kSource, kRefusedLine);
  const float *scores = static_cast<const float *>(sT.getData());
  const float *deltas = static_cast<const float *>(dT.getData());
  const float *info = static_cast<const float *>(iT.getData());
  const int64_t plane = iT.dims[0] * iT.dims[1];
  // The small addition keeps truncation from losing a pixel: 599.99994 becomes 600 instead of 599.
  const int32_t imH = toInt(double(info[0]) + 0.0001);
  const int32_t imW = toInt(double(info[plane]) + 0.0001);
  const float minBox = float(p.rpn_min_size) * info[2 * plane];

  float threshold = p.score;
  // Without softmax the score limit is turned into a limit on the difference of the two raw
  // scores: 0.5 becomes 0 and 0.9 becomes about 2.2. Limits of 0 and 1 would map to infinities, so
  // they end the run with false and the tops stay untouched.
  if (p.withOutSoftmax) {
    if (p.score == 0.0f || p.score == 1.0f) {
      fputs("RPN without softmax NOT SUPPORTED score equal 0 or 1.\n", stderr);
      return false;
    }
    threshold = -logf(1.0f / p.score - 1.0f);
  }

  const int64_t H = sT.dims[1], W = sT.dims[0], A = int64_t(p.anchors.size());
  const int64_t HW = H * W;
  const float stride = float(p.feat_stride);
  const float xyLimit = p.bbox_reg_xy_limit, invTemp = 1.0f / p.bbox_reg_hw_temp;
  const float hi = p.bbox_reg_hw_ratio_thresh_hi, lo = p.bbox_reg_hw_ratio_thresh_lo;
  // Parallel arrays: entry i of each belongs to the same box, and the second member of
  // candidates[i] is i itself. All three must be pushed together, since the heap and the
  // suppression look boxes up by this index.
  std::vector<Box> boxes;
  std::vector<std::pair<float, int32_t>> candidates;
  std::vector<int32_t> anchorOf;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int64_t k = 0; k < A; ++k) {
        const int64_t at = y * W + x;
        // The first A score planes hold the background and the next A the foreground. A NaN score
        // fails either comparison, so none reaches the heap.
        const float fg = scores[(A + k) * HW + at];
        const bool pass =
            p.withOutSoftmax ? fg - scores[k * HW + at] >= threshold : fg > threshold;
        if (!pass) continue;
        const RpnAnchor &a = p.anchors[size_t(k)];
        const Box shifted{a.x1 + stride * x, a.y1 + stride * y, a.x2 + stride * x,
                          a.y2 + stride * y};
        float dx = deltas[(4 * k) * HW + at], dy = deltas[(4 * k + 1) * HW + at];
        const float dw = deltas[(4 * k + 2) * HW + at], dh = deltas[(4 * k + 3) * HW + at];
        const float w = shifted.x2 - shifted.x1 + 1, h = shifted.y2 - shifted.y1 + 1;
        float fw, fh;
        // Clamping bounds the centre shift to a multiple of the anchor size and the size ratio to
        // lo..hi, so extreme deltas cannot throw a box far away or blow it up.
        if (clamped) {
          dx = std::max(-xyLimit, std::min(dx, xyLimit));
          dy = std::max(-xyLimit, std::min(dy, xyLimit));
          fw = std::max(std::min(expf(dw * invTemp), hi), lo);
          fh = std::max(std::min(expf(dh * invTemp), hi), lo);
        } else {
          fw = expf(dw);
          fh = expf(dh);
        }
        // An anchor from 0 to 15 with stride 16 at x = 2 covers 32 to 47, so w = 16 and the centre
        // is 40. dx = 0.25 moves it to 44, and dw = 0 keeps the width, giving edges 36 and 52
        // before clipping.
        const float cx = float(double(shifted.x1) + 0.5 * double(w)) + dx * w;
        const float cy = float(double(shifted.y1) + 0.5 * double(h)) + dy * h;
        const float pw = fw * w, ph = fh * h;
        Box b{float(double(cx) - 0.5 * double(pw)), float(double(cy) - 0.5 * double(ph)),
              float(double(cx) + 0.5 * double(pw)), float(double(cy) + 0.5 * double(ph))};
        const float maxX = float(imW - 1), maxY = float(imH - 1);
        b.x1 = std::max(std::min(b.x1, maxX), 0.0f);
        b.x2 = std::max(std::min(b.x2, maxX), 0.0f);
        b.y1 = std::max(std::min(b.y1, maxY), 0.0f);
        b.y2 = std::max(std::min(b.y2, maxY), 0.0f);
        const float bw = b.x2 - b.x1 + 1, bh = b.y2 - b.y1 + 1;
        // Measured after clipping, so a box mostly outside the image may fail here. NaN survives
        // the clipping above, and the negated test rejects it.
        if (!(double(bw) >= double(minBox) - 0.0001 && double(bh) >= double(minBox) - 0.0001))
          continue;
        candidates.push_back({fg, int32_t(boxes.size())});
        boxes.push_back(b);
        anchorOf.push_back(int32_t(k));
      }

  // Bounded min-heap on (score, index): equal scores keep the later candidate.
  const size_t n1 = p.rpn_pre_nms_top_n < 1 ? candidates.size() : size_t(p.rpn_pre_nms_top_n);
  // The top is the weakest entry, so popping it when the heap exceeds n1 leaves the n1 best. With
  // n1 = 2 and scores 0.5, 0.9 and 0.7, the third push evicts 0.5; draining gives 0.7, 0.9, which
  // the reverse turns into best first.
  std::priority_queue<std::pair<float, int32_t>, std::vector<std::pair<float, int32_t>>,
                      std::greater<std::pair<float, int32_t>>>
      heap;
  for (const auto &c : candidates) {
    heap.push(c);
    if (heap.size() > n1) heap.pop();
  }
  std::vector<int32_t> order;
  order.reserve(heap.size());
  for (; !heap.empty(); heap.pop()) order.push_back(heap.top().second);
  std::reverse(order.begin(), order.end());

  const size_t n2 = std::min<size_t>(size_t(p.rpn_post_nms_top_n), size_t(capacity));
  // One bit per entry of order, so position 37 is bit 5 of word 1. Spare bits in the last word are
  // set too but are not read, as i and j stay below order.size().
  std::vector<uint32_t> alive((order.size() + 31) / 32, ~uint32_t{0});
  for (size_t i = 0; i < order.size() && out.boxes.size() < n2; ++i) {
    if (!(alive[i / 32] >> (i % 32) & 1)) continue;
    const Box &bi = boxes[size_t(order[i])];
    out.boxes.push_back(bi);
    out.scores.push_back(candidates[size_t(order[i])].first);
    out.anchor.push_back(anchorOf[size_t(order[i])]);
    // Only later, weaker boxes can be removed by bi. Boxes already suppressed are skipped and
    // suppress nothing themselves.
    for (size_t j = i + 1; j < order.size(); ++j)
      if ((alive[j / 32] >> (j % 32) & 1) && iou(bi, boxes[size_t(order[j])]) > p.rpn_nms_thresh)
        alive[j / 32] &= ~(uint32_t{1} << (j % 32));
  }
  return true;
}

// How many rows of `channels` floats the tensor's memory really holds.
int64_t rowsHeld(const Tensor &t, int64_t channels, int64_t planned) {
  Memory *m = t.getMemory();
  if (!m) return planned;
  // With 6 channels a row takes 24 bytes, so 2400 bytes hold 100 rows even if 300 were planned.
  // The plan is passed in because writeRows shrinks the top's shape on each run.
  return std::min<int64_t>(planned, int64_t(m->getSize() / (sizeof(float) * channels)));
}

void writeRows(Tensor &top, const Outcome &o, bool withScore) {
  constexpr int kShapeLine = 150;
  const int64_t C = withScore ? 6 : 5;
  const int64_t n = int64_t(o.boxes.size());
  // The shape is set even for zero boxes, so that a later reader sees no stale rows.
  reshapeOrThrow(top, 1, 1, C, n, kSource, kShapeLine);
  if (!n) return;
  float *rows = static_cast<float *>(top.getData());
  for (int64_t r = 0; r < n; ++r) {
    const Box &b = o.boxes[size_t(r)];
    float *row = rows + r * C;
    row[0] = 0;
    row[1] = b.x1;
    row[2] = b.y1;
    row[3] = b.x2;
    row[4] = b.y2;
    if (withScore) row[5] = o.scores[size_t(r)];
  }
}
}  // namespace

// The clamped execute shrinks these tops to the boxes it found, so their planned size has to be
// restored here.
void RpnProposalClampedX86_ARM::reshape() {
  constexpr int kShapeLine = 40;
  RpnProposalBase::reshape();
  if (tops.size() == 3)
    for (size_t i = 1; i < 3; ++i)
      reshapeOrThrow(*top(i), 1, 1, 1, settings(*this).rpn_post_nms_top_n,
                     RpnProposalBase::kBaseSource, kShapeLine);
}

// A reused executor must already be of type E, as the cast does not check it. The layer is
// borrowed and must outlive the executor.
template <class E>
Executor *makeExecutor(Layer *layer, Executor *reuse) {
  E *e = reuse ? static_cast<E *>(reuse) : new (std::nothrow) E();
  if (e) e->layer = layer;
  return e;
}

Executor *RpnProposalX86_ARM::createExecutor(Executor *reuse) {
  return makeExecutor<RpnProposalExecutorX86_ARM>(this, reuse);
}

Executor *RpnProposalClampedX86_ARM::createExecutor(Executor *reuse) {
  return makeExecutor<RpnProposalClampedExecutorX86_ARM>(this, reuse);
}

void RpnProposalExecutorX86_ARM::execute() {
  constexpr int kRefusedLine = 160;
  if (!layer || !wired(*layer, 3, 1)) checkStatus(7, kSource, kRefusedLine);
  const RpnProposalParameterBase &p = settings(*layer);
  Tensor &top = *layer->top(0);
  Outcome o;
  if (!propose(*layer, false, rowsHeld(top, 6, p.rpn_post_nms_top_n), o)) return;
  writeRows(top, o, true);
}

void RpnProposalClampedExecutorX86_ARM::execute() {
  constexpr int kRefusedLine = 168;
  constexpr int kShapeLine = 175;
  if (!layer || !wired(*layer, 3, 1)) checkStatus(7, kSource, kRefusedLine);
  const RpnProposalParameterBase &p = settings(*layer);
  Tensor &top = *layer->top(0);
  const bool three = layer->tops.size() == 3;
  // Boxes, scores and anchor ids share one row count, so the smallest of the tops sets the limit
  // for all of them.
  int64_t capacity = rowsHeld(top, 5, p.rpn_post_nms_top_n);
  if (three)
    for (size_t i = 1; i < 3; ++i)
      capacity = std::min(capacity, rowsHeld(*layer->top(i), 1, p.rpn_post_nms_top_n));
  Outcome o;
  if (!propose(*layer, true, capacity, o)) return;
  writeRows(top, o, false);
  if (!three) return;
  const int64_t n = int64_t(o.boxes.size());
  for (size_t i = 1; i < 3; ++i) reshapeOrThrow(*layer->top(i), 1, 1, 1, n, kSource, kShapeLine);
  if (!n) return;
  float *scores = static_cast<float *>(layer->top(1)->getData());
  float *ids = static_cast<float *>(layer->top(2)->getData());
  for (int64_t r = 0; r < n; ++r) {
    scores[r] = o.scores[size_t(r)];
    ids[r] = float(o.anchor[size_t(r)]);
  }
}

}  // namespace yewwrapper
}  // namespace hpc
