// The runtime interface and the schedulers over small graphs built in place on an x86 runtime:
// the shared and the separate memory plans with their exact offsets, the offset allocator,
// partial runs, preparation (failed reshapes, tensor caps, a kept block), name lookups, options
// and the list getters; and over random graphs, that no kernel's operands share bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime_test_support.h"
#include "yew/neuron/runtime/scheduler.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"
#include "testing/sanitizers.h"

// Requests of impossible sizes must come back null under the address sanitizer too.
PELORA_TEST_ALLOCATIONS_MAY_FAIL()

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using yew_runtime_test::Logs;
using yew_runtime_test::Record;

std::vector<std::string> g_ran;  // kernel names in execute order

class TestKernel : public x86::Kernel {
 public:
  int32_t reshape() override {
    if (grow) setTensorShape4d(getOutput(0), 1, 1 << 16, 1 << 16, 1);
    return reshapeCode;
  }
  int32_t execute() override {
    g_ran.push_back(name ? name : "");
    return executeCode;
  }
  uint64_t getWorkspaceSize() override { return workspace; }

  uint64_t workspace = 0;
  int32_t reshapeCode = 0, executeCode = 0;
  bool grow = false;  // reshape makes an output past what kernels take
};

// A graph built on an x86 runtime: tensors of given byte sizes (float32 (1, n, 1, 1), or n bytes
// of an 8-bit type when n is not a multiple of 4), kernels with edges from producers to
// consumers, and the compact scheduler.
class Graph {
 public:
  Graph() { r.scheduler = r.createScheduler(); }

  rt::TensorImp *tensor(const char *name, uint64_t bytes = 1000) {
    rt::TensorImp *t = r.createTensor(0);
    t->name = name;
    rt::TensorShape &s = t->shape;
    s.dimCount = 4;
    s.dims[0] = s.dims[2] = s.dims[3] = 1;
    s.dims[1] = static_cast<int64_t>(bytes % 4 ? bytes : bytes / 4);
    s.dataType = bytes % 4 ? 0x408 : rt::kDataTypeFloat32;
    s.dataFormat = rt::kFormatNchw;
    r.tensors.pushBack(t);
    return t;
  }

  TestKernel *kernel(const char *name, std::vector<rt::TensorImp *> in,
                     std::vector<rt::TensorImp *> out, uint64_t workspace = 0) {
    void *memory = nullptr;
    r.allocator.allocAligned(sizeof(TestKernel), 8, &memory);
    auto *k = new (memory) TestKernel();
    k->owner = &r;
    k->name = name;
    k->workspace = workspace;
    for (rt::TensorImp *t : in) {
      k->addInput(t);
      ++t->consumerCount;
      for (uint64_t i = 0; i < r.kernels.count(); ++i)
        for (uint64_t j = 0; j < r.kernels[i]->outputs.count(); ++j)
          if (r.kernels[i]->outputs[j] == t) {
            r.kernels[i]->addSuccessor(k);
            k->addPredecessor(r.kernels[i]);
          }
    }
    for (rt::TensorImp *t : out) {
      k->addOutput(t);
      ++t->producerCount;
    }
    r.kernels.pushBack(k);
    return k;
  }

  uint64_t offset(const rt::TensorImp *t) const {
    return static_cast<const rt::BufferImp *>(t->buffer)->offset;
  }
  uint64_t blockSize() { return static_cast<rt::CompactMemScheduler *>(r.scheduler)->blockSize; }

  x86::Runtime r;
};

// X -> K1 -> T1 -> K2 -> T2 -> K3 -> T3 -> K4 -> Y, every tensor 1000 bytes.
struct Chain : Graph {
  Chain() {
    x = tensor("X");
    t1 = tensor("T1");
    t2 = tensor("T2");
    t3 = tensor("T3");
    y = tensor("Y");
    r.inputs.pushBack(x);
    r.outputs.pushBack(y);
    k[0] = kernel("K1", {x}, {t1});
    k[1] = kernel("K2", {t1}, {t2});
    k[2] = kernel("K3", {t2}, {t3});
    k[3] = kernel("K4", {t3}, {y});
  }
  std::vector<uint64_t> offsets() { return {offset(x), offset(t1), offset(t2), offset(t3), offset(y)}; }
  rt::TensorImp *x, *t1, *t2, *t3, *y;
  TestKernel *k[4];
};

TEST(MemoryPlan, FourKernelChainSharedAndSeparate) {
  Chain shared;
  ASSERT_EQ(0, shared.r.prepare());
  EXPECT_EQ((std::vector<uint64_t>{0, 2048, 3072, 2048, 1024}), shared.offsets());
  EXPECT_EQ(4096u, shared.blockSize());
  EXPECT_EQ(4096u, shared.r.activationBlockSize);
  EXPECT_EQ(5u, shared.r.activationBuffers.count());  // no workspace
  for (const rt::TensorImp *t : {shared.x, shared.t1, shared.t2, shared.t3, shared.y}) {
    auto *b = static_cast<const x86::Buffer *>(t->buffer);
    EXPECT_EQ(1024u, b->size);
    EXPECT_EQ(shared.r.activationBlock + b->offset, b->data);
  }

  Chain separate;
  ASSERT_EQ(0, separate.r.configure(0, 0));
  EXPECT_EQ(0, separate.r.planMode);
  ASSERT_EQ(0, separate.r.prepare());
  EXPECT_EQ((std::vector<uint64_t>{0, 1024, 2048, 3072, 4096}), separate.offsets());
  EXPECT_EQ(5120u, separate.blockSize());
  // Switching back takes effect at the next prepare.
  ASSERT_EQ(0, separate.r.configure(0, 1));
  ASSERT_EQ(0, separate.r.prepare());
  EXPECT_EQ(4096u, separate.blockSize());
  EXPECT_EQ(5120u, separate.r.activationBlockSize);  // within twice the need: kept
}

TEST(MemoryPlan, WorkspacesShareOneRangeAtTheStart) {
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    Graph g;
    rt::TensorImp *x = g.tensor("x"), *y = g.tensor("y"), *z = g.tensor("z"),
                  *empty = g.tensor("empty", 0);
    g.r.inputs.pushBack(x);
    g.r.outputs.pushBack(z);
    TestKernel *a = g.kernel("a", {x}, {y}, 100);
    TestKernel *b = g.kernel("b", {y}, {z}, 3000);
    TestKernel *c = g.kernel("c", {z}, {empty});
    g.r.configure(0, mode);
    ASSERT_EQ(0, g.r.prepare());
    EXPECT_EQ(nullptr, c->workspaceBuffer);
    auto *wa = static_cast<rt::BufferImp *>(a->workspaceBuffer);
    auto *wb = static_cast<rt::BufferImp *>(b->workspaceBuffer);
    if (mode == 1) {
      EXPECT_EQ(wa, wb);
      EXPECT_EQ(3008u, wb->size);
      EXPECT_EQ(0u, wb->offset);
      EXPECT_EQ(3008u, g.offset(x));  // the first tensor placed
      EXPECT_NE(nullptr, empty->buffer);  // every tensor has a buffer object, 0 bytes too
    } else {
      // Every tensor of non-zero size, then every workspace, bytes of its own in list order.
      EXPECT_EQ(nullptr, empty->buffer);
      EXPECT_EQ(3072u, wa->offset);
      EXPECT_EQ(128u, wa->size);
      EXPECT_EQ(3200u, wb->offset);
      EXPECT_EQ(6208u, g.blockSize());
    }
  }
}

TEST(MemoryPlan, ATensorReadTwiceDiesAtItsSecondReadAndNoOutputLandsOnAnInput) {
  // X -> K1 -> T; K2 reads T twice -> U; K3: U -> W; K4: W -> Y.
  Graph g;
  rt::TensorImp *x = g.tensor("X"), *t = g.tensor("T"), *u = g.tensor("U"), *w = g.tensor("W"),
                *y = g.tensor("Y");
  g.r.inputs.pushBack(x);
  g.r.outputs.pushBack(y);
  g.kernel("K1", {x}, {t});
  g.kernel("K2", {t, t}, {u});
  g.kernel("K3", {u}, {w});
  g.kernel("K4", {w}, {y});
  ASSERT_EQ(0, g.r.prepare());
  EXPECT_EQ(2048u, g.offset(t));
  EXPECT_EQ(3072u, g.offset(u));  // T dies at K2, but U is placed before T is released
  EXPECT_EQ(2048u, g.offset(w));  // T's bytes once both reads are done
  EXPECT_EQ(4096u, g.blockSize());
}

// Random graphs: within each kernel, the operands, the graph's inputs and outputs and the
// workspace never share a byte, and everything lies inside the block.
TEST(MemoryPlan, RandomGraphsKeepEveryKernelsOperandsApart) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Graph g;
    std::vector<rt::TensorImp *> made;
    static const char *kNames[] = {"t"};
    const int inputs = 1 + rng() % 3;
    for (int i = 0; i < inputs; ++i) {
      made.push_back(g.tensor(kNames[0], 4 * (1 + rng() % 600)));
      g.r.inputs.pushBack(made.back());
    }
    const int kernels = 1 + rng() % 12;
    for (int k = 0; k < kernels; ++k) {
      std::vector<rt::TensorImp *> in;
      const int reads = 1 + rng() % 3;
      for (int i = 0; i < reads; ++i) in.push_back(made[rng() % made.size()]);
      std::vector<rt::TensorImp *> out;
      const int writes = 1 + rng() % 2;
      for (int i = 0; i < writes; ++i) out.push_back(g.tensor(kNames[0], 4 * (rng() % 800)));
      g.kernel("k", in, out, rng() % 3 ? 0 : rng() % 5000);
      made.insert(made.end(), out.begin(), out.end());
    }
    g.r.outputs.pushBack(made.back());
    if (rng() % 2) g.r.markedOutputs.pushBack(made[made.size() / 2]);
    ASSERT_EQ(0, g.r.prepare());
    auto range = [&](const rt::Buffer *b) {
      auto *p = static_cast<const rt::BufferImp *>(b);
      return std::make_pair(p->offset, p->offset + p->size);
    };
    for (uint64_t k = 0; k < g.r.kernels.count(); ++k) {
      rt::KernelImp *kernel = g.r.kernels[k];
      std::vector<const rt::Buffer *> live;
      for (auto *list : {&kernel->inputs, &kernel->outputs, &g.r.inputs, &g.r.outputs,
                         &g.r.markedOutputs})
        for (uint64_t i = 0; i < list->count(); ++i) live.push_back((*list)[i]->buffer);
      if (kernel->workspaceBuffer) live.push_back(kernel->workspaceBuffer);
      for (size_t i = 0; i < live.size(); ++i) {
        const auto a = range(live[i]);
        ASSERT_LE(a.second, g.blockSize());
        for (size_t j = i + 1; j < live.size(); ++j) {
          const auto b = range(live[j]);
          if (live[i] == live[j] || a.first == a.second || b.first == b.second) continue;
          ASSERT_TRUE(a.second <= b.first || b.second <= a.first)
              << "kernel " << k << ": [" << a.first << ", " << a.second << ") and [" << b.first
              << ", " << b.second << ")";
        }
      }
    }
  }
}

TEST(MemoryPlan, PlansPastSixtyFourBitsFailWithMinusOne) {
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  struct Row {
    const char *what;
    int32_t mode;
    uint64_t workspaceA, workspaceB;
    bool hugeTensor;
    uint64_t planned;  // the block the plan asks for; 0: the plan itself fails
  } rows[] = {
      {"a workspace that passes 64 bits when rounded", 1, UINT64_MAX - 10, 0, false, 0},
      // Three tensors of 1024 bytes, then the two workspaces, each its own range.
      {"separate workspaces ending 64 bytes short of 2^64: exact fit", 0, kHalf,
       kHalf - 3072 - 64, false, UINT64_MAX - 63},
      {"separate workspaces ending at 2^64: one past", 0, kHalf, kHalf - 3072, false, 0},
      {"a tensor no kernel reads whose bytes pass 64 bits", 1, 0, 0, true, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Graph g;
    rt::TensorImp *x = g.tensor("x"), *y = g.tensor("y"), *z = g.tensor("z");
    g.r.inputs.pushBack(x);
    g.kernel("a", {x}, {y}, row.workspaceA);
    g.kernel("b", {y}, {z}, row.workspaceB);
    if (row.hugeTensor) {
      rt::TensorImp *h = g.tensor("h");
      h->shape.dims[1] = h->shape.dims[2] = int64_t{1} << 40;
    }
    g.r.configure(0, row.mode);
    // An exact fit plans, but no block that large can be had.
    EXPECT_EQ(-1, g.r.prepare());
    EXPECT_EQ(row.planned, g.blockSize());
    EXPECT_EQ(nullptr, g.r.activationBlock);
    EXPECT_EQ(-11, g.r.run());
  }
}

TEST(OffsetAllocator, ReleasesMergeAndRequestsFitBestFromTheLowEnd) {
  rt::OffsetAllocator a;
  uint64_t o[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.allocate(64, &o[i]));
  EXPECT_EQ(0u, o[0]);
  EXPECT_EQ(64u, o[1]);
  EXPECT_EQ(128u, o[2]);
  ASSERT_TRUE(a.release(0, 64));
  ASSERT_TRUE(a.release(128, 64));
  ASSERT_TRUE(a.release(64, 64));
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 192}}), a.freeRanges());
  uint64_t got;
  ASSERT_TRUE(a.allocate(128, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{128, 64}}), a.freeRanges());
  EXPECT_EQ(192u, a.extent());
  // Larger than every free range: at the end, though the free range there ends at the extent.
  ASSERT_TRUE(a.allocate(128, &got));
  EXPECT_EQ(192u, got);
  EXPECT_EQ(320u, a.extent());
  // Best fit: the smallest class that holds the request, the lowest offset in it.
  rt::OffsetAllocator b;
  uint64_t at[6];
  const uint64_t sizes[] = {256, 64, 128, 64, 128, 64};
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(b.allocate(sizes[i], &at[i]));
  ASSERT_TRUE(b.release(at[0], 256));  // (0, 256)
  ASSERT_TRUE(b.release(at[4], 128));  // (512, 128)
  ASSERT_TRUE(b.release(at[2], 128));  // (320, 128)
  ASSERT_TRUE(b.allocate(100, &got));
  EXPECT_EQ(320u, got);
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 256}, {420, 28}, {512, 128}}), b.freeRanges());
  // Zero bytes take the offset a request would get and change nothing, also on release: an
  // empty range filed at an offset would shadow the range that lands there next.
  rt::OffsetAllocator z;
  ASSERT_TRUE(z.allocate(64, &at[0]));
  ASSERT_TRUE(z.allocate(64, &at[1]));
  ASSERT_TRUE(z.release(0, 64));
  ASSERT_TRUE(z.allocate(0, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 64}}), z.freeRanges());
  ASSERT_TRUE(z.allocate(64, &at[2]));
  EXPECT_EQ(0u, at[2]);
  ASSERT_TRUE(z.release(0, 0));
  ASSERT_TRUE(z.release(0, 64));
  ASSERT_TRUE(z.release(64, 64));
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 128}}), z.freeRanges());
  ASSERT_TRUE(z.allocate(128, &got));
  EXPECT_EQ(0u, got);
  EXPECT_TRUE(z.freeRanges().empty());
  ASSERT_TRUE(z.allocate(0, &got));
  EXPECT_EQ(128u, got);
  EXPECT_EQ(128u, z.extent());
  // The exact fit at the top of 64 bits, and one past it.
  rt::OffsetAllocator c;
  ASSERT_TRUE(c.allocate(UINT64_MAX - 64, &got));
  ASSERT_TRUE(c.allocate(64, &got));
  EXPECT_EQ(UINT64_MAX - 64, got);
  EXPECT_FALSE(c.allocate(1, &got));
}

TEST(SerialPlan, TensorsShareBufferObjectsAndOffsetsStayZero) {
  Chain g;
  rt::SerialScheduler serial;
  serial.init(&g.r);
  ASSERT_EQ(0, serial.planMemory(g.r.activationBuffers));
  EXPECT_EQ(4u, g.r.activationBuffers.count());  // X, Y, T1 (then T3), T2
  EXPECT_EQ(g.t1->buffer, g.t3->buffer);
  EXPECT_NE(g.t1->buffer, g.t2->buffer);
  EXPECT_NE(g.x->buffer, g.y->buffer);
  for (uint64_t i = 0; i < g.r.activationBuffers.count(); ++i) {
    EXPECT_EQ(0u, g.r.activationBuffers[i]->offset);
    EXPECT_EQ(1024u, g.r.activationBuffers[i]->size);
  }
  // A freed buffer smaller than the need grows to it.
  Graph h;
  rt::TensorImp *x = h.tensor("x"), *a = h.tensor("a", 64), *b = h.tensor("b", 64),
                *c = h.tensor("c", 4000), *y = h.tensor("y");
  h.r.inputs.pushBack(x);
  h.r.outputs.pushBack(y);
  h.kernel("k1", {x}, {a});
  h.kernel("k2", {a}, {b});
  h.kernel("k3", {b}, {c}, 100);
  h.kernel("k4", {c}, {y}, 3000);
  rt::SerialScheduler s;
  s.init(&h.r);
  ASSERT_EQ(0, s.planMemory(h.r.activationBuffers));
  EXPECT_EQ(a->buffer, c->buffer);
  EXPECT_EQ(4032u, static_cast<rt::BufferImp *>(c->buffer)->size);
  EXPECT_EQ(h.r.kernels[2]->workspaceBuffer, h.r.kernels[3]->workspaceBuffer);
  EXPECT_EQ(3008u, static_cast<rt::BufferImp *>(h.r.kernels[3]->workspaceBuffer)->size);
  EXPECT_EQ(nullptr, h.r.kernels[0]->workspaceBuffer);
}

// A diamond: K1 -> (K2, K3) -> K4 -> K5.
struct Diamond : Graph {
  Diamond() {
    rt::TensorImp *x = tensor("x"), *a = tensor("a"), *b = tensor("b"), *c = tensor("c"),
                  *d = tensor("d"), *y = tensor("y");
    r.inputs.pushBack(x);
    r.outputs.pushBack(y);
    k[0] = kernel("K1", {x}, {a});
    k[1] = kernel("K2", {a}, {b});
    k[2] = kernel("K3", {a}, {c});
    k[3] = kernel("K4", {b, c}, {d});
    k[4] = kernel("K5", {d}, {y});
  }
  TestKernel *k[5];
};

TEST(PartialRun, RunsTheKernelsTheBeginKernelsReachUpToTheEnd) {
  Diamond g;
  TestKernel stranger;
  rt::Kernel *s = &stranger;
  auto K = [&](int i) -> rt::Kernel * { return g.k[i]; };
  EXPECT_EQ(-11, g.r.runPartial(&s, 1, &s, 1));  // before prepare
  ASSERT_EQ(0, g.r.prepare());
  struct Row {
    const char *what;
    std::vector<rt::Kernel *> begin, end;
    int32_t code;
    std::vector<std::string> ran;
  } rows[] = {
      {"a begin kernel not in the graph", {s}, {K(4)}, -11, {}},
      {"no begin kernel", {}, {K(4)}, -11, {}},
      {"an end kernel before the first begin kernel", {K(2)}, {K(0)}, -11, {}},
      {"begin equals end", {K(1)}, {K(1)}, 0, {"K2"}},
      {"one branch", {K(1)}, {K(3)}, 0, {"K2", "K4"}},
      {"both branches from the top", {K(0)}, {K(4)}, 0, {"K1", "K2", "K3", "K4", "K5"}},
      {"the walk stops at an end kernel's predecessor", {K(0)}, {K(1)}, 0, {"K1", "K2"}},
      {"a stranger among the begin kernels is ignored", {s, K(2)}, {K(4)}, 0, {"K3", "K4", "K5"}},
      {"end kernels after the last run are ignored", {K(3)}, {K(4), K(0)}, 0, {"K4", "K5"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    g_ran.clear();
    EXPECT_EQ(row.code, g.r.runPartial(row.begin.data(), static_cast<int32_t>(row.begin.size()),
                                       row.end.data(), static_cast<int32_t>(row.end.size())));
    EXPECT_EQ(row.ran, g_ran);
  }
  // A failing kernel ends the range with its code.
  g.k[1]->executeCode = -10;
  g_ran.clear();
  rt::Kernel *begin = g.k[0], *end = g.k[4];
  EXPECT_EQ(-10, g.r.runPartial(&begin, 1, &end, 1));
  EXPECT_EQ((std::vector<std::string>{"K1", "K2"}), g_ran);
}

TEST(Prepare, FailedReshapesAndCapsPlanNothingAndRunsWaitForAGoodPrepare) {
  Chain g;
  g_ran.clear();
  EXPECT_EQ(-11, g.r.run());  // before any prepare
  EXPECT_TRUE(g_ran.empty());
  ASSERT_EQ(0, g.r.prepare());
  ASSERT_EQ(0, g.r.run());
  EXPECT_EQ((std::vector<std::string>{"K1", "K2", "K3", "K4"}), g_ran);
  // Two prepares with the same shapes: the same plan in the same block, not cleared.
  uint8_t *block = g.r.activationBlock;
  const std::vector<uint64_t> offsets = g.offsets();
  memset(block, 0x5A, g.r.activationBlockSize);
  ASSERT_EQ(0, g.r.prepare());
  EXPECT_EQ(block, g.r.activationBlock);
  EXPECT_EQ(offsets, g.offsets());
  EXPECT_EQ(0x5A, block[4095]);

  struct Row {
    const char *what;
    int32_t reshapeCode;
    bool grow;
    int32_t code;
  } rows[] = {{"a failed reshape", -4, false, -4}, {"an output past the caps", 0, true, -11}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    g.k[2]->reshapeCode = row.reshapeCode;
    g.k[2]->grow = row.grow;
    const uint64_t buffers = g.r.activationBuffers.count();
    Logs logs;
    EXPECT_EQ(row.code, g.r.prepare());
    EXPECT_EQ((std::vector<Record>{{'d', 2, "K3"}}), logs.records);
    EXPECT_EQ(buffers, g.r.activationBuffers.count());  // the old plan is left alone
    g_ran.clear();
    EXPECT_EQ(-11, g.r.run());
    EXPECT_TRUE(g_ran.empty());
    g.k[2]->reshapeCode = 0;
    g.k[2]->grow = false;
    g.t3->shape = g.t2->shape;
    ASSERT_EQ(0, g.r.prepare());
  }
  // A failed execute stops the run with its code.
  g.k[1]->executeCode = -10;
  g_ran.clear();
  EXPECT_EQ(-10, g.r.run());
  EXPECT_EQ((std::vector<std::string>{"K1", "K2"}), g_ran);
}

TEST(RuntimeInterface, NameLookupsListsOptions) {
  Graph g;
  rt::TensorImp *a = g.tensor("a"), *b1 = g.tensor("b"), *b2 = g.tensor("b"),
                *unnamed = g.tensor(nullptr);
  g.r.inputs.pushBack(a);
  g.r.outputs.pushBack(b2);
  g.r.markedOutputs.pushBack(b1);
  g.r.markedOutputs.pushBack(unnamed);
  TestKernel *k1 = g.kernel("k", {a}, {b1});
  g.kernel("k", {b1}, {b2});
  g.kernel(nullptr, {b2}, {unnamed});
  rt::Runtime &r = g.r;
  EXPECT_EQ(b2, r.findTensor("b"));  // the last of two
  EXPECT_EQ(k1, r.findKernel("k"));  // the first of two
  EXPECT_EQ(a, r.findTensor("a"));
  for (const char *name : {"nothing", "", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(nullptr, r.findTensor(name));
    EXPECT_EQ(nullptr, r.findKernel(name));
  }
  EXPECT_EQ(1u, r.getInputCount());
  EXPECT_EQ(1u, r.getOutputCount());
  EXPECT_EQ(2u, r.getMarkedOutputCount());
  EXPECT_EQ(a, r.getInput(0));
  EXPECT_EQ(b2, r.getOutput(0));
  EXPECT_EQ(unnamed, r.getMarkedOutput(1));
  // Exact end and one past, and negative indices.
  for (int32_t i : {1, -1, INT32_MIN}) {
    EXPECT_EQ(nullptr, r.getInput(i));
    EXPECT_EQ(nullptr, r.getOutput(i));
  }
  EXPECT_EQ(nullptr, r.getMarkedOutput(2));
  EXPECT_EQ(nullptr, r.reservedQuery());

  struct Row {
    int32_t option, argument, code;
    std::vector<Record> logged;
  } rows[] = {
      {5000000, 0, 0, {}},
      {5000001, 4, 0, {{'d', 3, "Unable to set num_threads without openmp."}}},
      {7, 0, -10, {}},
      {-1, 0, -10, {}},
      {INT32_MIN, 0, -10, {}},
      {0, 0, 0, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.option);
    Logs logs;
    EXPECT_EQ(row.code, r.configure(row.option, row.argument));
    EXPECT_EQ(row.logged, logs.records);
    EXPECT_EQ(row.option == 0 ? 0 : 1, g.r.planMode);
  }
}

}  // namespace
