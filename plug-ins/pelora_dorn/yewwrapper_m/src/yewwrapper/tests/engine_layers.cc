/*
 * Supplies small layers, executors and memory with observable behaviour for exercising the network
 * engine. A layer's createExecutor calls fill, which in the copying and adding layers captures raw
 * data pointers and sizes; the executor's execute later calls run, which works from those captured
 * values. They must therefore be refilled whenever a tensor's memory or shape changes, or run
 * would use stale addresses. Calls are counted in one process-wide log that the layers also read
 * their proposal counts from.
 */
#include "engine_layers.h"

#include <algorithm>
#include <cstring>

#include "log.h"
#include "model_support.h"
#include "parameters/layer_param.h"
#include "x86_arm/cpumemory.h"

namespace yewwrapper_test {

EngineLog &engineLog() {
  static EngineLog log;
  return log;
}

namespace {

float *floats(Tensor *t) { return static_cast<float *>(t->getData()); }

class TestExecutor : public Executor {
 public:
  explicit TestExecutor(TestLayer *layer) : layer(layer) {}
  void execute() override {
    // Logged before the body runs, so a layer that throws still appears in the list.
    if (engineLog().recordRuns) engineLog().runs.push_back(layer->name());
    layer->run();
  }
  TestLayer *layer;
};

class CopyLayer : public TestLayer {
 public:
  void fill() override {
    src = bottoms[0]->getData();
    dst = tops[0]->getData();
    bytes = tops[0]->getStorageSize();
  }
  void run() override {
    // The size comes from the top, so the bottom must hold at least as many bytes; an empty top
    // may have null pointers, which memcpy must not receive.
    if (bytes) memcpy(dst, src, bytes);
  }
  const void *src = nullptr;
  void *dst = nullptr;
  uint64_t bytes = 0;
};

class AddLayer : public TestLayer {
 public:
  void fill() override {
    a = floats(bottoms[0]);
    b = floats(bottoms[1]);
    out = floats(tops[0]);
    count = tops[0]->getCount();
  }
  void run() override {
    for (int64_t i = 0; i < count; ++i) out[i] = a[i] + b[i];
  }
  const float *a = nullptr, *b = nullptr;
  float *out = nullptr;
  int64_t count = 0;
};

class ViewLayer : public TestLayer {
 public:
  void shareMemory() override {
    // Passes on the bottom's flags except MT_Owned, since the memory object is shared rather than
    // the view's own.
    tops[0]->setMemory(bottoms[0]->memory, bottoms[0]->flags & ~static_cast<uint32_t>(MT_Owned));
  }
};

class ProposalLayer : public TestLayer {
 public:
  void reshape() override { tops[0]->setShape4d(ELEM_FLOAT32, 4, 1, 1, engineLog().proposalReshapeCount); }
  void run() override {
    Memory *m = tops[0]->getMemory();
    // One row is four floats, 16 bytes. Capacity is that of the block, not the current shape: with
    // 64 bytes and a run count of 5, n is 4 and the values are 100 to 115.
    const int64_t room = static_cast<int64_t>(m->getSize() / 16);
    const int64_t n = std::min(engineLog().proposalRunCount, room);
    tops[0]->reshape4d(4, 1, 1, n);
    float *out = floats(tops[0]);
    for (int64_t i = 0; i < 4 * n; ++i) out[i] = 100.0f + static_cast<float>(i);
  }
};

class ScratchLayer : public CopyLayer {
 public:
  void prepare() override {
    CopyLayer::prepare();
    workspaceSize = 2 * bottoms[0]->getStorageSize();
  }
  void fill() override {
    CopyLayer::fill();
    scratch = workspace;
    scratchBytes = workspaceSize;
  }
  void run() override {
    // Scribbling before the copy makes a workspace that overlaps the source show up as wrong
    // output.
    memset(scratch, 0x5a, scratchBytes);
    CopyLayer::run();
  }
  void *scratch = nullptr;
  uint64_t scratchBytes = 0;
};

class IdleLayer : public TestLayer {
 public:
  bool computesNothing() const override { return true; }
};

class NoExecLayer : public TestLayer {
 public:
  Executor *createExecutor(Executor *) override { return nullptr; }
};

class ThrowLayer : public TestLayer {
 public:
  void run() override { throw check_error{12}; }
};

class BadShapeLayer : public TestLayer {
 public:
  void reshape() override {
    logLine(stderr, "test", 1, "yew check failed, 7\n");
    throw check_error{7};
  }
};

// Host memory with a ceiling.
class LimitedMemory : public CPUMemory {
 public:
  explicit LimitedMemory(uint64_t limit) : limit(limit) {}
  void allocate(uint64_t bytes) override {
    // Checked before the base call; a request equal to the limit passes, so with limit 16, 16
    // bytes succeed and 20 throw.
    if (bytes > limit) throw insufficient_memory{bytes};
    CPUMemory::allocate(bytes);
  }
  uint64_t limit;
};

}  // namespace

void TestLayer::prepare() { ++engineLog().prepares[name()]; }

// A reused executor is returned unchanged because it reaches the refreshed values through its
// layer pointer.
Executor *TestLayer::createExecutor(Executor *reuse) {
  if (reuse)
    ++engineLog().refills[name()];
  else
    ++engineLog().executorsMade;
  fill();
  return reuse ? reuse : new TestExecutor(this);
}

const std::string &TestLayer::name() const { return parameter->name; }

Layer *createTestLayer(const std::string &type) {
  if (type == "TestCopy") return new CopyLayer();
  if (type == "TestAdd") return new AddLayer();
  if (type == "TestView") return new ViewLayer();
  if (type == "RpnProposal" || type == "RpnProposal_Clamped") return new ProposalLayer();
  if (type == "TestScratch") return new ScratchLayer();
  if (type == "TestIdle") return new IdleLayer();
  if (type == "TestNoExec") return new NoExecLayer();
  if (type == "TestThrow") return new ThrowLayer();
  if (type == "TestBadShape") return new BadShapeLayer();
  return nullptr;
}

EngineModel::EngineModel() : NetModelImpl(NetModelOptions{}) {}

// The limit is copied here, so changing memoryLimit later does not affect existing objects.
Memory *EngineModel::createMemory(int) { return new LimitedMemory(memoryLimit); }

Layer *EngineModel::createLayer(const std::string &type, int64_t) { return createTestLayer(type); }

LayerParameter *EngineModel::createLayerParameter(const std::string &, int64_t) {
  return new LayerParameter();
}

bool EngineModel::loadText(const std::string &text) {
  const caffe::NetParameter net = parseNet(text);
  return load(net, net);
}

}  // namespace yewwrapper_test
