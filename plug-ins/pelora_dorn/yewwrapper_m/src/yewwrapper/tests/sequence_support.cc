/*
 * Drives a single layer through its whole life without a network and supplies repeatable inputs
 * and a tolerance check for its results. Pointers from tensor go into run, which wires them to the
 * parameter and layer, sizes the tops, executes, and leaves results that values copies out.
 * Tensors, model, context and workspace all belong to the HandLayerRun, so it must outlive every
 * use of those pointers and of the layer.
 */
#include "sequence_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "log.h"
#include "x86_arm/cpumemory.h"

namespace yewwrapper_test {

// The same seed repeats the same values within one build, but the distribution's output differs
// between standard libraries, so compare against computed references, not stored numbers.
std::vector<float> seededValues(size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float &x : v) x = dist(gen);
  return v;
}

std::vector<double> widen(const std::vector<float> &v) { return {v.begin(), v.end()}; }

HandLayerRun::HandLayerRun() { yew_x86_context_create(&context_, 1); }

HandLayerRun::~HandLayerRun() {
  // Members are destroyed after this body, so the tensors are released by hand while the context
  // still exists.
  tensors_.clear();
  if (context_) yew_x86_context_destroy(context_);
}

Tensor *HandLayerRun::tensor(const std::vector<int64_t> &dims, const std::vector<float> &values) {
  tensors_.push_back(std::make_unique<Tensor>());
  Tensor *t = tensors_.back().get();
  int64_t d[6] = {1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < dims.size() && i < 6; ++i) d[i] = dims[i];
  switch (dims.size()) {
    case 1: t->setShape1d(ELEM_FLOAT32, d[0]); break;
    case 2: t->setShape2d(ELEM_FLOAT32, d[0], d[1]); break;
    case 3: t->setShape3d(ELEM_FLOAT32, d[0], d[1], d[2]); break;
    default: t->setShape4d(ELEM_FLOAT32, d[0], d[1], d[2], d[3]); break;
  }
  t->setMemory(new CPUMemory(), MT_Owned);
  t->allocate();
  if (!values.empty()) {
    EXPECT_EQ(values.size(), static_cast<size_t>(t->getCount()));
    // The setter gets only a pointer, so a short vector would be read past its end; the EXPECT
    // above does not stop that.
    if (values.size() == static_cast<size_t>(t->getCount())) t->setFloatMemoryData(values.data());
  } else {
    t->zeroMemory();
  }
  return t;
}

std::vector<float> HandLayerRun::values(Tensor *t) {
  std::vector<float> out(static_cast<size_t>(t->getCount()));
  t->getFloatMemoryData(out.data());
  return out;
}

bool HandLayerRun::run(LayerParameter &param, Layer &layer, const std::vector<Tensor *> &bottoms,
                       const std::vector<Tensor *> &tops, const std::vector<float> &weights,
                       int32_t *status) {
  param.context = context_;
  param.model = &model_;
  param.bottoms = bottoms;
  param.tops = tops;
  layer.bottoms = bottoms;
  layer.tops = tops;
  layer.parameter = &param;
  try {
    param.initWeights();
    param.inferShape();
    EXPECT_EQ(param.weightSize(), weights.size());
    if (!weights.empty()) param.setWeights(weights.data());
    for (Tensor *t : tops) {
      // A top from tensor() keeps its memory; allocation waits for inferShape because that settles
      // the size.
      if (!t->getMemory()) t->setMemory(new CPUMemory(), MT_Owned);
      t->allocate();
    }
    layer.reshape();
    layer.prepare();
    // Sized only after reshape and prepare, and zeroed again for each run.
    workspace_.assign(static_cast<size_t>(layer.workspaceSize), 0);
    layer.workspace = workspace_.empty() ? nullptr : workspace_.data();
    std::unique_ptr<Executor> e(layer.createExecutor(nullptr));
    e->execute();
  } catch (const check_error &e) {
    if (status) *status = e.status;
    return false;
  }
  if (status) *status = 0;
  return true;
}

std::string shape(const std::string &name, int64_t n, int64_t c, int64_t h, int64_t w) {
  return "input: \"" + name + "\" input_shape { dim: " + std::to_string(n) + " dim: " +
         std::to_string(c) + " dim: " + std::to_string(h) + " dim: " + std::to_string(w) + " } ";
}

void expectNear(const std::vector<float> &got, const std::vector<double> &want, const char *what,
                double tolerance) {
  // ASSERT leaves only this helper; the calling test continues.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i])))
        << what << " at " << i;
}

}  // namespace yewwrapper_test
