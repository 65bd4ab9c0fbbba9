// Small layer types for the engine tests: a copy, an add, a proposal stand-in whose output count
// changes while the network runs, an aliasing view, and layers that misbehave on purpose. A test
// model creates them by type name over host memory.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_ENGINE_LAYERS_H
#define PELORA_DORN_YEWWRAPPER_TESTS_ENGINE_LAYERS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layers/layer.h"
#include "netmodelimpl.h"

namespace yewwrapper_test {

using namespace hpc::yewwrapper;

// What the test layers did, reset by each test.
struct EngineLog {
  int executorsMade = 0;
  std::map<std::string, int> refills;   // layer name: refills of an existing executor
  std::map<std::string, int> prepares;  // layer name: prepare calls
  bool recordRuns = false;              // off where a test counts allocations
  std::vector<std::string> runs;        // layer names in execution order
  int64_t proposalReshapeCount = 1;     // the count the proposal's shape inference reports
  int64_t proposalRunCount = 1;         // the count it produces when it runs
};
EngineLog &engineLog();

// Records executor creation and refills, and runs a body.
class TestLayer : public Layer {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
  const std::string &name() const;
  // Called when the executor is made or refilled and when it runs.
  virtual void fill() {}
  virtual void run() {}
};

// "TestCopy": top 0 = bottom 0, bytes captured when the executor is filled.
// "TestAdd": top 0 = bottom 0 + bottom 1 (floats).
// "TestView": top 0 shares bottom 0's memory; runs nothing.
// "RpnProposal", "RpnProposal_Clamped": top 0 is W 4, H 1, C 1 and N the log's reshape count at
// shape inference; when run, N becomes the run count (as far as its memory holds) and element i
// holds 100 + i.
// "TestScratch": a copy whose workspace is twice its bottom's bytes and is written whole.
// "TestIdle": computes nothing. "TestNoExec": makes no executor. "TestThrow": throws
// check_error 12 when run. "TestBadShape": throws check_error 7 from shape inference.
Layer *createTestLayer(const std::string &type);

// A host float model whose layers are the test layers and whose parameters are plain. Memory
// objects refuse blocks above memoryLimit bytes with insufficient_memory.
class EngineModel : public NetModelImpl {
 public:
  EngineModel();
  Memory *createMemory(int purpose) override;
  Layer *createLayer(const std::string &type, int64_t key) override;
  LayerParameter *createLayerParameter(const std::string &type, int64_t key) override;
  // Loads a caffe text description (no weights).
  bool loadText(const std::string &text);

  uint64_t memoryLimit = UINT64_MAX;
};

}  // namespace yewwrapper_test

#endif
