// The network engine over the small test layers: the partition at the proposal layer, the graph
// build, the memory plan, reshape and forward with the re-preparation of the second part.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine_layers.h"
#include "log.h"
#include "model_support.h"
#include "netimpl.h"
#include "parameters/layer_param.h"
#include "subnet.h"

// Counts heap allocations while a test asks for it.
namespace {
std::atomic<bool> countNew{false};
std::atomic<long> newCount{0};
}  // namespace

void *operator new(size_t n) {
  if (countNew) ++newCount;
  void *p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// The replacement pair is malloc and free by design; gcc, inlining these into the standard
// allocator, takes the free for one of memory from the standard operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

constexpr char kNetImpl[] = "yewwrapper_m/src/yewwrapper/netimpl";
constexpr char kSubNet[] = "yewwrapper_m/src/yewwrapper/subnet";

// A network: a loaded test model and an engine over it.
struct Fixture {
  explicit Fixture(const std::string &text, std::vector<std::string> marked = {},
                   bool reuse = true, uint64_t memoryLimit = UINT64_MAX) {
    engineLog() = EngineLog();
    model.memoryLimit = memoryLimit;
    loaded = model.loadText(text);
    for (const auto &m : marked) net.markOutput(m);
    net.setMemoryReuse(reuse);
    built = loaded && net.init(&model);
    if (built) net.planMemory();
  }
  NetTensor *t(const char *name) { return net.getTensor(name); }
  float *f(const char *name) { return static_cast<float *>(t(name)->getData()); }
  int memoryIndex(const char *name) {
    NetTensor *tensor = t(name);
    for (size_t i = 0; i < net.activationMemories.size(); ++i)
      if (net.activationMemories[i] == tensor->memory) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> layerNames(size_t part) {
    std::vector<std::string> names;
    for (Layer *l : net.subNets[part]->layers) names.push_back(l->parameter->name);
    return names;
  }

  EngineModel model;
  NetImpl net;
  bool loaded = false;
  bool built = false;
};

std::string layer(const std::string &name, const std::string &type,
                  std::vector<std::string> bottoms, std::vector<std::string> tops) {
  std::string s = "layer { name: '" + name + "' type: '" + type + "'";
  for (const auto &b : bottoms) s += " bottom: '" + b + "'";
  for (const auto &t : tops) s += " top: '" + t + "'";
  return s + " } ";
}

const std::string kInput = "input: 'x' input_dim: [1, 1, 1, 4] ";

// ---------------------------------------------------------------------------------------------
// Partition.

struct PartitionCase {
  const char *label;
  std::vector<std::string> types;                   // one per layer L0, L1, ...
  std::vector<std::vector<int>> reads;              // blob indices each layer reads
  std::vector<std::vector<std::string>> expected;   // layer names per part
};

TEST(Partition, SplitsAtTheFirstProposalByDependency) {
  // Layer i writes blob i + 1; blob 0 is the input.
  const std::vector<PartitionCase> cases = {
      {"no proposal", {"a", "a", "a"}, {{0}, {1}, {2}}, {{"L0", "L1", "L2"}}},
      {"proposal last", {"a", "a", "RpnProposal"}, {{0}, {1}, {2}}, {{"L0", "L1", "L2"}}},
      {"worked example",
       {"a", "a", "RpnProposal", "a", "a", "a"},
       {{0}, {1}, {2}, {3}, {2}, {4}},
       {{"L0", "L1", "L2", "L4"}, {"L3", "L5"}}},
      {"clamped splits too",
       {"a", "RpnProposal_Clamped", "a"},
       {{0}, {1}, {2}},
       {{"L0", "L1"}, {"L2"}}},
      {"near names do not split",
       {"RpnProposalX", "rpnproposal", "a"},
       {{0}, {1}, {2}},
       {{"L0", "L1", "L2"}}},
      {"transitive, second proposal ordinary",
       {"RpnProposal", "a", "RpnProposal", "a", "a"},
       {{0}, {1}, {2}, {0}, {}},
       {{"L0", "L3", "L4"}, {"L1", "L2"}}},
      {"nothing depends: empty second part",
       {"RpnProposal", "a"},
       {{0}, {0}},
       {{"L0", "L1"}, {}}},
  };
  for (const auto &c : cases) {
    std::deque<BlobDesc> blobs(c.types.size() + 1);
    std::vector<std::unique_ptr<LayerParameter>> owned;
    std::vector<LayerParameter *> params;
    for (size_t i = 0; i < c.types.size(); ++i) {
      owned.emplace_back(new LayerParameter());
      LayerParameter *p = owned.back().get();
      p->name = "L" + std::to_string(i);
      p->type = c.types[i];
      for (int b : c.reads[i]) p->bottoms.push_back(&blobs[b]);
      p->tops.push_back(&blobs[i + 1]);
      params.push_back(p);
    }
    const auto parts = NetImpl::partitionLayers(params);
    std::vector<std::vector<std::string>> names;
    for (const auto &part : parts) {
      names.emplace_back();
      for (LayerParameter *p : part) names.back().push_back(p->name);
    }
    EXPECT_EQ(names, c.expected) << c.label;
  }
}

// ---------------------------------------------------------------------------------------------
// Build.

TEST(Build, TensorsConsumersInputsAndWatch) {
  Fixture fx("input: 'x' input_dim: [1, 1, 1, 4] input: 'unused' input_dim: [1, 1, 1, 4] " +
             layer("w", "TestCopy", {"x"}, {"s"}) + layer("r1", "TestCopy", {"s"}, {"a"}) +
             layer("r2", "TestAdd", {"s", "a"}, {"b"}) + layer("p", "RpnProposal", {"b"}, {"q"}) +
             layer("r3", "TestAdd", {"s", "q"}, {"c"}));
  ASSERT_TRUE(fx.built);
  ASSERT_EQ(fx.net.subNets.size(), 2u);
  EXPECT_EQ(fx.layerNames(0), (std::vector<std::string>{"w", "r1", "r2", "p"}));
  EXPECT_EQ(fx.layerNames(1), (std::vector<std::string>{"r3"}));
  // One tensor for a blob read by three layers and written by one, all four its consumers.
  EXPECT_EQ(fx.t("s")->consumers.size(), 4u);
  EXPECT_EQ(fx.t("s")->owner, &fx.net);
  ASSERT_EQ(fx.net.getInputs().size(), 1u);
  EXPECT_EQ(fx.net.getInputs()[0], fx.t("x"));
  EXPECT_EQ(fx.net.getTensor("unused"), nullptr);
  ASSERT_EQ(fx.net.getOutputs().size(), 1u);
  EXPECT_EQ(fx.net.getOutputs()[0], fx.t("c"));
  EXPECT_EQ(fx.net.subNets[0]->watchedTensor, fx.t("q"));
  EXPECT_EQ(fx.net.subNets[0]->watchedLayerIndex, 3);
  EXPECT_EQ(fx.net.subNets[1]->watchedTensor, nullptr);
  EXPECT_EQ(fx.net.getLayer("r3"), fx.net.subNets[1]->layers[0]);
  EXPECT_EQ(fx.net.getLayer("nope"), nullptr);
  EXPECT_EQ(fx.net.getDeviceType(), 1);
}

TEST(Build, ClampedProposalSetsNoWatch) {
  Fixture fx(kInput + layer("p", "RpnProposal_Clamped", {"x"}, {"q"}) +
             layer("c", "TestCopy", {"q"}, {"y"}));
  ASSERT_TRUE(fx.built);
  ASSERT_EQ(fx.net.subNets.size(), 2u);
  EXPECT_EQ(fx.net.subNets[0]->watchedTensor, nullptr);
  EXPECT_FALSE(fx.net.subNets[0]->watchedShapeChanged());
}

TEST(Build, UncreatableLayerLeavesTheEngineEmpty) {
  EngineModel model;
  ASSERT_TRUE(model.loadText(kInput + layer("a", "TestCopy", {"x"}, {"a"}) +
                             layer("b", "Unknown", {"a"}, {"b"})));
  NetImpl net;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(net.init(&model));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            logText(kSubNet, 188, "Cannot create layer. layer type: Unknown\n"));
  EXPECT_TRUE(net.getInputs().empty());
  EXPECT_TRUE(net.subNets.empty());
  for (const char *name : {"x", "a", "b"}) EXPECT_EQ(net.getTensor(name), nullptr) << name;
  EXPECT_TRUE(net.workspaceMemory);
}

// ---------------------------------------------------------------------------------------------
// Memory planning, observed through the tensors' memory objects.

struct PlanCase {
  const char *label;
  std::vector<std::string> marked;
  bool reuse;
  std::vector<int> memories;  // index in activationMemories of x, a, b, y
  size_t count;
};

TEST(Plan, ChainReuseOffAndMarked) {
  const std::string chain = kInput + layer("L1", "TestCopy", {"x"}, {"a"}) +
                            layer("L2", "TestCopy", {"a"}, {"b"}) +
                            layer("L3", "TestCopy", {"b"}, {"y"});
  const std::vector<PlanCase> cases = {
      {"reuse on", {}, true, {0, 1, 0, 1}, 2},
      {"reuse off", {}, false, {0, 1, 2, 3}, 4},
      {"x marked", {"x"}, true, {0, 1, 2, 1}, 3},
  };
  for (const auto &c : cases) {
    Fixture fx(chain, c.marked, c.reuse);
    ASSERT_TRUE(fx.built) << c.label;
    std::vector<int> got;
    for (const char *n : {"x", "a", "b", "y"}) got.push_back(fx.memoryIndex(n));
    EXPECT_EQ(got, c.memories) << c.label;
    EXPECT_EQ(fx.net.activationMemories.size(), c.count) << c.label;
    EXPECT_EQ(fx.t("a")->flags, 0x201u) << c.label;
  }
}

TEST(Plan, ReadersInPlaceAndAliasGroups) {
  // a is read by L2 and L4; i works in place; v aliases b and is read after b's last reader.
  Fixture fx(kInput + layer("L1", "TestCopy", {"x"}, {"a"}) +
             layer("L2", "TestCopy", {"a"}, {"b"}) + layer("L3", "TestView", {"b"}, {"v"}) +
             layer("L3b", "TestCopy", {"b"}, {"c"}) + layer("L4", "TestAdd", {"a", "c"}, {"d"}) +
             layer("L5", "TestCopy", {"d"}, {"d"}) + layer("L6", "TestAdd", {"d", "v"}, {"e"}) +
             layer("L7", "TestCopy", {"e"}, {"y"}));
  ASSERT_TRUE(fx.built);
  Memory *a = fx.t("a")->memory;
  Memory *b = fx.t("b")->memory;
  EXPECT_EQ(fx.t("v")->memory, b);
  // x's object went back after L1 and b took it; nothing took a's before L4 or b's before L6.
  EXPECT_EQ(b, fx.t("x")->memory);
  for (const char *n : {"c", "d"}) {
    EXPECT_NE(fx.t(n)->memory, a) << n;
    EXPECT_NE(fx.t(n)->memory, b) << n;
  }
  EXPECT_EQ(fx.t("e")->memory, a);  // released after L4, first in the queue
  EXPECT_EQ(fx.t("y")->memory, fx.t("c")->memory);
}

TEST(Plan, SecondPartReusesAndKeepsCrossBoundaryAliases) {
  // a and its view v are both read in the second part, a before v: the shared object must not go
  // back to the queue at a's last reader.
  Fixture fx(kInput + layer("L0", "TestCopy", {"x"}, {"a"}) + layer("L1", "TestView", {"a"}, {"v"}) +
             layer("L2", "RpnProposal", {"x"}, {"p"}) + layer("L3", "TestAdd", {"p", "a"}, {"q"}) +
             layer("L4", "TestCopy", {"p"}, {"s"}) + layer("L5", "TestAdd", {"s", "v"}, {"r"}) +
             layer("L6", "TestAdd", {"r", "q"}, {"y"}));
  ASSERT_TRUE(fx.built);
  ASSERT_EQ(fx.net.subNets.size(), 2u);
  Memory *shared = fx.t("a")->memory;
  EXPECT_EQ(fx.t("v")->memory, shared);
  for (const char *n : {"p", "q", "s", "r"}) EXPECT_NE(fx.t(n)->memory, shared) << n;
  // x went back after L2 and the second part took it.
  EXPECT_EQ(fx.t("q")->memory, fx.t("x")->memory);
  // And the values come out right.
  engineLog().proposalReshapeCount = engineLog().proposalRunCount = 1;
  ASSERT_TRUE(fx.net.reshape());
  for (int i = 0; i < 4; ++i) fx.f("x")[i] = static_cast<float>(i + 1);
  fx.net.forward();
  for (int i = 0; i < 4; ++i) {
    const float p = 100.0f + i, a = i + 1.0f;
    EXPECT_EQ(fx.f("y")[i], (p + a) + (p + a)) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Reshape and forward.

const std::string kChain = kInput + layer("L1", "TestCopy", {"x"}, {"a"}) +
                           layer("L2", "TestCopy", {"a"}, {"b"}) +
                           layer("L3", "TestAdd", {"a", "b"}, {"y"});

TEST(Run, LifeCycleExecutorsAndMemorySizes) {
  Fixture fx(kChain);
  ASSERT_TRUE(fx.built);
  ASSERT_TRUE(fx.net.reshape());
  EXPECT_EQ(engineLog().executorsMade, 3);
  EXPECT_EQ(fx.net.workspaceMemory->getData(), nullptr);
  for (Layer *l : fx.net.subNets[0]->layers) EXPECT_EQ(l->workspace, nullptr);
  const std::vector<Executor *> first = fx.net.subNets[0]->executors;

  // Larger input, then smaller: objects keep the largest size, executors their identity.
  ASSERT_EQ(fx.t("x")->reshape4d(8, 1, 1, 1), 0);
  ASSERT_TRUE(fx.net.reshape());
  ASSERT_EQ(fx.t("x")->reshape4d(2, 1, 1, 1), 0);
  ASSERT_TRUE(fx.net.reshape());
  EXPECT_EQ(fx.net.subNets[0]->executors, first);
  EXPECT_EQ(engineLog().executorsMade, 3);
  for (Memory *m : fx.net.activationMemories) EXPECT_EQ(m->getSize(), 32u);
  fx.f("x")[0] = 3;
  fx.f("x")[1] = 4;
  fx.net.forward();
  EXPECT_EQ(fx.f("y")[0], 6);
  EXPECT_EQ(fx.f("y")[1], 8);

  // Steady shape: forward allocates nothing.
  newCount = 0;
  countNew = true;
  for (int i = 0; i < 3; ++i) fx.net.forward();
  countNew = false;
  EXPECT_EQ(newCount.load(), 0);
}

TEST(Run, RawDataRefreshesExactlyTheConsumers) {
  Fixture fx(kChain);
  ASSERT_TRUE(fx.built);
  ASSERT_TRUE(fx.net.reshape());
  engineLog().refills.clear();
  float out[4] = {};
  fx.t("y")->setRawData(out);
  EXPECT_EQ(engineLog().refills, (std::map<std::string, int>{{"L3", 1}}));
  engineLog().refills.clear();
  float mid[4] = {};
  fx.t("b")->setRawData(mid);
  EXPECT_EQ(engineLog().refills, (std::map<std::string, int>{{"L2", 1}, {"L3", 1}}));
  for (int i = 0; i < 4; ++i) fx.f("x")[i] = static_cast<float>(i);
  fx.net.forward();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mid[i], i);
    EXPECT_EQ(out[i], 2 * i);
  }
  // Reserving skips caller memory, and a reshape keeps pointing at it.
  ASSERT_TRUE(fx.net.reshape());
  EXPECT_EQ(fx.t("y")->getData(), out);
}

TEST(Run, SecondPartFollowsTheProposalCount) {
  // x is W 4 x N 4 and the proposal's output takes x's block, so it has room for four rows while
  // its shape inference reports one: the second part outgrows what reshape gave it.
  const std::string text = "input: 'x' input_dim: [4, 1, 1, 4] " +
                           layer("L0", "TestCopy", {"x"}, {"a"}) +
                           layer("L1", "RpnProposal", {"a"}, {"p"}) +
                           layer("L2", "TestCopy", {"p"}, {"q"}) +
                           layer("L3", "TestScratch", {"q"}, {"r"});
  Fixture fx(text, {"a"});
  ASSERT_TRUE(fx.built);
  ASSERT_EQ(fx.net.subNets.size(), 2u);
  EXPECT_EQ(fx.t("p")->memory, fx.t("x")->memory);
  engineLog().proposalReshapeCount = 1;
  engineLog().proposalRunCount = 1;
  ASSERT_TRUE(fx.net.reshape());
  const uint64_t qSize = fx.t("q")->memory->getSize();
  EXPECT_EQ(qSize, 16u);
  const std::vector<Executor *> partB = fx.net.subNets[1]->executors;

  struct Step {
    int64_t count;
    bool reprepared;
  };
  // Same count: no re-preparation; growing past reshape-time sizes moves q's block and the
  // workspace; shrinking and growing back within them.
  const std::vector<Step> steps = {{1, false}, {4, true}, {4, false}, {2, true}, {3, true}};
  for (const auto &s : steps) {
    engineLog().proposalRunCount = s.count;
    engineLog().prepares.clear();
    fx.net.forward();
    EXPECT_EQ(engineLog().prepares.count("L2"), s.reprepared ? 1u : 0u) << s.count;
    EXPECT_EQ(fx.t("r")->dims[3], s.count);
    for (int64_t i = 0; i < 4 * s.count; ++i)
      ASSERT_EQ(fx.f("r")[i], 100.0f + static_cast<float>(i)) << s.count << " " << i;
  }
  EXPECT_GE(fx.t("q")->memory->getSize(), 64u);
  EXPECT_GE(fx.net.workspaceMemory->getSize(), 128u);
  EXPECT_EQ(fx.net.subNets[1]->executors, partB);
}

TEST(Run, ForwardRange) {
  Fixture fx(kInput + layer("L0", "TestCopy", {"x"}, {"a"}) +
             layer("L1", "RpnProposal", {"a"}, {"p"}) + layer("L2", "TestCopy", {"a"}, {"b"}) +
             layer("L3", "TestCopy", {"p"}, {"q"}) + layer("L4", "TestCopy", {"q"}, {"r"}));
  ASSERT_TRUE(fx.built);
  ASSERT_TRUE(fx.net.reshape());
  engineLog().recordRuns = true;
  struct Case {
    const char *from, *to;
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"L1", "L1", {"L1"}},
      {"L0", "nope", {"L0", "L1", "L2"}},  // through the end of the first part only
      {"nope", "L4", {}},
      {"L2", "L0", {}},
      {"L3", "L4", {"L3", "L4"}},
      {"L3", "nope", {"L3", "L4"}},
  };
  for (const auto &c : cases) {
    engineLog().runs.clear();
    fx.net.forwardRange(c.from, c.to);
    EXPECT_EQ(engineLog().runs, c.runs) << c.from << ".." << c.to;
  }
}

// ---------------------------------------------------------------------------------------------
// Failures.

struct RefusalCase {
  const char *type;
  std::string log;
};

TEST(Fail, ReshapeRefusesLayersThatCannotRun) {
  const std::vector<RefusalCase> cases = {
      {"TestIdle",
       logText(kNetImpl, 452, "Layer mid of type TestIdle cannot run on this backend.\n")},
      {"TestNoExec", logText(kNetImpl, 486, "Cannot create executor. layer: mid, type: TestNoExec\n")},
      {"TestBadShape", logText("test", 1, "yew check failed, 7\n") +
                           logText(kNetImpl, 494, "Invalid arguments\n")},
  };
  for (const auto &c : cases) {
    Fixture fx(kInput + layer("a", "TestCopy", {"x"}, {"a"}) + layer("mid", c.type, {"a"}, {"b"}));
    ASSERT_TRUE(fx.built) << c.type;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fx.net.reshape()) << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.type;
    // Not ready: forward refuses rather than running an empty or stale executor.
    testing::internal::CaptureStderr();
    EXPECT_THROW(fx.net.forward(), check_error) << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              logText(kNetImpl, 718, "Exception caught!!!\n"));
  }
}

TEST(Fail, AllocationFailureReleasesEverything) {
  Fixture fx(kChain, {}, true, 16);
  ASSERT_TRUE(fx.built);
  ASSERT_TRUE(fx.net.reshape());
  ASSERT_EQ(fx.t("x")->reshape4d(5, 1, 1, 1), 0);  // 20 bytes: one past the limit
  EXPECT_FALSE(fx.net.reshape());
  for (Memory *m : fx.net.activationMemories) EXPECT_EQ(m->getData(), nullptr);
  ASSERT_EQ(fx.t("x")->reshape4d(4, 1, 1, 1), 0);  // fitted at first, but sizes only grow
  EXPECT_FALSE(fx.net.reshape());
}

TEST(Fail, ForwardLogsOnceAndRethrows) {
  Fixture fx(kInput + layer("a", "TestCopy", {"x"}, {"a"}) + layer("t", "TestThrow", {"a"}, {"b"}) +
             layer("c", "TestCopy", {"b"}, {"y"}));
  ASSERT_TRUE(fx.built);
  ASSERT_TRUE(fx.net.reshape());
  engineLog().recordRuns = true;
  testing::internal::CaptureStderr();
  try {
    fx.net.forward();
    ADD_FAILURE() << "no exception";
  } catch (const check_error &e) {
    EXPECT_EQ(e.status, 12);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            logText(kNetImpl, 718, "Exception caught!!!\n"));
  EXPECT_EQ(engineLog().runs, (std::vector<std::string>{"a", "t"}));
  // Still ready.
  engineLog().runs.clear();
  EXPECT_NO_THROW(fx.net.forwardRange("a", "a"));
  EXPECT_EQ(engineLog().runs, (std::vector<std::string>{"a"}));
}

}  // namespace
