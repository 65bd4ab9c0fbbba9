// What the shape and data-movement layers share: shaping tops from operator dims, the bottom
// and top counts a description must give and executor reuse.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SHAPE_COMMON_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SHAPE_COMMON_H

#include <cstdint>
#include <new>
#include <vector>

#include "layers/layer.h"
#include "log.h"
#include "tensor.h"

namespace hpc {
namespace yewwrapper {

using TensorList = std::vector<Tensor *>;

// The forwards' scale factors: a plain copy.
extern const float kCopyAlpha;
extern const float kCopyBeta;

// Fails like an operator check (status 7) unless there are at least the given numbers of
// bottoms and tops, none of them null: descriptions come from outside.
void requireTensors(const TensorList &bottoms, size_t minBottoms, const TensorList &tops,
                    size_t minTops, const char *source, int line);

// Gives the top four W-first dims and the element type of the bottom whose elements it holds; a
// shape the tensor refuses (a dim below 1, a size past 64 bits) fails the same way, so no
// executor ever sees a top smaller than its rule says.
void shapeTop(Tensor *top, const Tensor &from, const int64_t *dims, const char *source, int line);

// The rule of the types whose operator shapes the top: dims from shapeOf(&ndims, dims) (preset
// to 1), top 0 takes them, then check() on the shaped top. One bottom and one top that is not it.
template <class ShapeOf, class Check>
void shapeByOperator(const TensorList &bottoms, const TensorList &tops, const char *source,
                     ShapeOf shapeOf, Check check) {
  constexpr int kTensorsLine = 40;
  constexpr int kRefusedLine = 42;
  constexpr int kShapeOfLine = 45;
  constexpr int kShapeTopLine = 46;
  constexpr int kCheckLine = 47;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  // The operator forwards read the bottom while they write the top.
  if (tops[0] == bottoms[0]) checkStatus(7, source, kRefusedLine);
  int64_t ndims = 4;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(shapeOf(&ndims, dims), source, kShapeOfLine);
  shapeTop(tops[0], *bottoms[0], dims, source, kShapeTopLine);
  checkStatus(check(), source, kCheckLine);
}

// The layer's parameter object as its own class; a layer given another class fails its reshape.
template <class P>
P &parameterOf(const Layer &layer, const char *source, int line) {
  P *p = dynamic_cast<P *>(layer.parameter);
  if (!p) checkStatus(7, source, line);
  return *p;
}

// The top that shares the bottom's memory object: it reads what the bottom holds and never
// deletes it.
void shareBottomMemory(const Tensor &bottom, Tensor &top);

// Copies min(bytes of both) from the bottom to the top when they are not one block: a view whose
// top was given memory of its own still sees the bottom's values.
class ViewCopyExecutor : public Executor {
 public:
  void fill(const Tensor &bottom, const Tensor &top);
  void execute() override;

  const void *src = nullptr;
  void *dst = nullptr;
  uint64_t bytes = 0;
};

// Flatten and Reshape: the top is a view of the bottom, shaped by the parameter's rule.
template <class P>
class ViewLayer : public Layer {
 public:
  explicit ViewLayer(const char *source) : source_(source) {}
  void shareMemory() override {
    if (!bottoms.empty() && !tops.empty() && bottoms[0] && tops[0])
      shareBottomMemory(*bottoms[0], *tops[0]);
  }
  void reshape() override { parameterOf<P>(*this, source_, 20).shape(bottoms, tops, source_); }

 protected:
  template <class E>
  Executor *viewExecutor(Executor *reuse) {
    auto *e = executorFor<E>(reuse);
    if (e && !bottoms.empty() && !tops.empty()) e->fill(*bottoms[0], *tops[0]);
    return e;
  }

 private:
  const char *source_;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
