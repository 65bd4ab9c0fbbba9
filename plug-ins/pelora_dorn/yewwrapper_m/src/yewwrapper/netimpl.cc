/*
 * Builds a network from a model, plans which tensors share memory blocks, and runs it. init
 * creates the parts and planMemory assigns blocks that are still empty; reshape then sizes and
 * allocates them and creates the executors, and only its success lets the forwards run. Layers
 * that depend on a proposal's first top form a second part, which is shaped again between the
 * parts when that result changes shape. Blocks and the workspace belong to the engine, while
 * tensors and layers merely point at them.
 */
#include "netimpl.h"

#include <algorithm>
#include <cstdio>

#include "layers/layer.h"
#include "log.h"
#include "memory.h"
#include "netmodel.h"
#include "netmodelimpl.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

namespace {

constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/netimpl";

bool isProposal(const std::string &type) {
  return type == "RpnProposal" || type == "RpnProposal_Clamped";
}

bool contains(const std::vector<NetTensor *> &list, const Tensor *t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

const std::vector<NetTensor *> *groupOf(const NetImpl::AliasGroups &groups, const Tensor *t) {
  for (const auto &g : groups)
    if (contains(g, t)) return &g;
  return nullptr;
}

const char *layerName(const Layer *layer) {
  return layer->parameter ? layer->parameter->name.c_str() : "";
}

const char *layerType(const Layer *layer) {
  return layer->parameter ? layer->parameter->type.c_str() : "";
}

}  // namespace

// Each code is a separate bit, which lets the planner combine the device type with MT_Planned in
// one flags word. A combination such as 3 has no name here.
const char *getDeviceName(int32_t code) {
  switch (code) {
    case 1: return "X86_ARM";
    case 2: return "OpenCL";
    case 4: return "CUDA";
    case 8: return "DSP";
    case 16: return "QUAN-SIMULATOR";
    default: return "unknown-DEVICE";
  }
}

const char *getElemTypeName(int32_t code) {
  switch (code) {
    case 51: return "UINT8";
    case 91: return "FLOAT16";
    case 101: return "FLOAT32";
    default: return "invalid-ElemType";
  }
}

// Planned tensors hold their blocks without MT_Owned, and a block shared by several tensors is
// listed once in activationMemories, so each is deleted once.
NetImpl::~NetImpl() {
  for (SubNet *s : subNets) delete s;
  for (auto &entry : tensors) delete entry.second;
  for (Memory *m : activationMemories) delete m;
  delete workspaceMemory;
}

bool NetImpl::init(NetModelImpl *m) {
  // One build per engine: a second one would leave the first one's tensors planned twice.
  if (model || !m) return false;
  // Set before anything can fail, so an engine whose build failed refuses another init too.
  model = m;
  workspaceMemory = model->createMemory(0);
  if (!workspaceMemory) return false;
  return build(model->layerParams);
}

// Splits at the first proposal layer. For conv, proposal, pool (reads the proposal's top 0) and
// side (reads conv), the parts are {conv, proposal, side} and {pool}. Both keep the original
// relative order.
std::vector<std::vector<LayerParameter *>> NetImpl::partitionLayers(
    const std::vector<LayerParameter *> &params) {
  size_t cut = params.size();
  for (size_t i = 0; i < params.size(); ++i)
    if (isProposal(params[i]->type)) {
      cut = i;
      break;
    }
  // Without a proposal, or with nothing after it, one part is enough.
  if (cut + 1 >= params.size()) return {params};
  std::vector<LayerParameter *> a(params.begin(), params.begin() + cut + 1), b;
  std::set<const Tensor *> reached;
  if (!params[cut]->tops.empty()) reached.insert(params[cut]->tops[0]);
  for (size_t i = cut + 1; i < params.size(); ++i) {
    LayerParameter *p = params[i];
    bool depends = false;
    for (Tensor *bottom : p->bottoms) depends = depends || reached.count(bottom);
    if (!depends) {
      a.push_back(p);
      continue;
    }
    // Adding these tops makes the dependence carry on to later readers, which relies on params
    // listing producers before consumers.
    for (Tensor *top : p->tops) reached.insert(top);
    b.push_back(p);
  }
  return {a, b};
}

// Parts are built into local lists that reach the members only once all have succeeded. A failure
// deletes what was made, including the part that failed, and leaves the members empty.
bool NetImpl::build(const std::vector<LayerParameter *> &params) {
  std::vector<SubNet *> built;
  TensorMap collected;
  for (const auto &part : partitionLayers(params)) {
    SubNet *s = model->createSubNet();
    if (s) built.push_back(s);
    if (!s || !s->build(*model, part, collected)) {
      for (SubNet *b : built) delete b;
      for (auto &entry : collected) delete entry.second;
      return false;
    }
  }
  for (auto &entry : collected) entry.second->owner = this;
  subNets = std::move(built);
  tensors = std::move(collected);
  for (BlobDesc *d : model->inputs)
    if (NetTensor *t = getTensor(d->name)) inputs.push_back(t);
  for (BlobDesc *d : model->outputs)
    if (NetTensor *t = getTensor(d->name)) outputs.push_back(t);
  return true;
}

// Takes the block that was freed first, or makes a new one. Only new blocks enter created, so a
// recycled block is not listed for deletion twice. A recycled block keeps its MT_Planned flag and
// can be freed again.
void NetImpl::acquire(NetTensor *t, FreeQueue &queue, std::vector<Memory *> &created) {
  if (!queue.empty()) {
    const FreeEntry e = queue.front();
    queue.pop_front();
    t->setMemory(e.memory, e.flags & ~static_cast<uint32_t>(MT_Owned));
    return;
  }
  Memory *m = model->createMemory(0);
  created.push_back(m);
  t->setMemory(m, static_cast<uint32_t>(getDeviceType()) | MT_Planned);
}

void NetImpl::planMemory() {
  // Inputs without memory get blocks of their own before any layer is planned. These carry
  // MT_Planned, so they too can be recycled after their last read.
  for (NetTensor *t : inputs) {
    if (t->memory) continue;
    Memory *m = model->createMemory(0);
    activationMemories.push_back(m);
    t->setMemory(m, static_cast<uint32_t>(getDeviceType()) | MT_Planned);
  }
  FreeQueue queue;
  AliasGroups groups;
  for (size_t s = 0; s < subNets.size(); ++s) planSubNetMemory(s, *subNets[s], queue, groups);
}

// Tells whether any tensor of the group is read after this bottom, in this layer, the rest of the
// part or a later part. Starting at bottom + 1 matters when a layer lists x twice: the first x
// sees the second and waits, so the block is queued once.
bool NetImpl::readLater(size_t position, size_t layer, size_t bottom,
                        const std::vector<NetTensor *> &group) const {
  auto reads = [&group](const Layer *l, size_t from) {
    for (size_t i = from; i < l->bottoms.size(); ++i)
      if (contains(group, l->bottoms[i])) return true;
    return false;
  };
  const auto &own = subNets[position]->layers;
  if (reads(own[layer], bottom + 1)) return true;
  for (size_t i = layer + 1; i < own.size(); ++i)
    if (reads(own[i], 0)) return true;
  for (size_t s = position + 1; s < subNets.size(); ++s)
    for (const Layer *l : subNets[s]->layers)
      if (reads(l, 0)) return true;
  return false;
}

// Simulates the run in layer order. In a chain x -> y -> z -> w without views or marked outputs, x
// and y get blocks 1 and 2, z takes block 1 once x is done, and w takes block 2. Bottoms are freed
// only after the tops have their blocks, so a top is not given a block its own layer still reads.
void NetImpl::planSubNetMemory(size_t position, SubNet &subNet, FreeQueue &queue,
                               AliasGroups &groups) {
  std::vector<Memory *> created;
  for (size_t li = 0; li < subNet.layers.size(); ++li) {
    Layer *layer = subNet.layers[li];
    for (Tensor *b : layer->bottoms)
      if (!b->memory) acquire(static_cast<NetTensor *>(b), queue, created);
    // Must come after the bottoms have memory and before the tops are served: a view then takes
    // its bottom's block and is not given another.
    layer->shareMemory();
    for (Tensor *top : layer->tops) {
      auto *t = static_cast<NetTensor *>(top);
      if (!t->memory) {
        acquire(t, queue, created);
        continue;
      }
      if (!memoryReuse || std::find(layer->bottoms.begin(), layer->bottoms.end(), top) !=
                              layer->bottoms.end())
        continue;
      // The top is a view, so it joins the group of the bottom whose block it uses. The block may
      // be freed only when no member is read later.
      for (Tensor *b : layer->bottoms) {
        if (b->memory != t->memory) continue;
        auto *u = static_cast<NetTensor *>(b);
        bool joined = false;
        for (auto &g : groups)
          if (contains(g, u)) {
            if (!contains(g, t)) g.push_back(t);
            joined = true;
            break;
          }
        if (!joined) groups.push_back({u, t});
      }
    }
    if (!memoryReuse || layer->bottoms.empty()) continue;
    for (size_t p = 0; p < layer->bottoms.size(); ++p) {
      auto *v = static_cast<NetTensor *>(layer->bottoms[p]);
      // Memory that was not planned here is not the planner's to recycle, and a marked output does
      // not give up its block.
      if (!(v->flags & MT_Planned) || isMarkedOutput(v->name)) continue;
      bool sharesTop = false;
      for (Tensor *top : layer->tops) sharesTop = sharesTop || top == v || top->memory == v->memory;
      // The block lives on in a top, so it is considered again when that top is a bottom of a
      // later layer.
      if (sharesTop) continue;
      const std::vector<NetTensor *> *g = groupOf(groups, v);
      const std::vector<NetTensor *> alone{v};
      if (readLater(position, li, p, g ? *g : alone)) continue;
      queue.push_back({v->flags, v->memory});
    }
  }
  activationMemories.insert(activationMemories.end(), created.begin(), created.end());
}

bool NetImpl::checkRunnable() const {
  for (const SubNet *s : subNets)
    for (const Layer *layer : s->layers)
      if (layer->computesNothing()) {
        logLine(stderr, kSource, 452, "Layer %s of type %s cannot run on this backend.\n",
                layerName(layer), layerType(layer));
        return false;
      }
  return true;
}

bool NetImpl::checkExecutors() const {
  for (const SubNet *s : subNets)
    for (size_t i = 0; i < s->layers.size(); ++i)
      if (!s->executors[i]) {
        logLine(stderr, kSource, 486, "Cannot create executor. layer: %s, type: %s\n",
                layerName(s->layers[i]), layerType(s->layers[i]));
        return false;
      }
  return true;
}

// All layers share one scratch block, so nothing in it may be expected to survive from one layer
// to the next. This must run again whenever the block is reallocated.
void NetImpl::setWorkspace() {
  void *data = workspaceMemory->getData();
  for (SubNet *s : subNets)
    for (Layer *layer : s->layers) layer->workspace = data;
}

bool NetImpl::reshape() {
  // Cleared first, so every failed reshape leaves the forwards refusing with status 14.
  ready = false;
  if (!model || !checkRunnable()) return false;
  try {
    workspaceMemory->release();
    for (Memory *m : activationMemories) m->release();
    for (SubNet *s : subNets) s->reshape();
    // All tensors state their sizes before any block is allocated, because a recycled block must
    // fit its largest user: tensors of 100 and 400 bytes on one block need 400.
    for (auto &entry : tensors) entry.second->reserveMemory();
    for (Memory *m : activationMemories) m->allocateRequired();
    for (SubNet *s : subNets) s->prepare();
    // Read after prepare, so a size that a layer sets there counts. The maximum is enough because
    // the layers use the workspace in turn.
    uint64_t workspace = 0;
    for (SubNet *s : subNets)
      for (Layer *layer : s->layers) workspace = std::max(workspace, layer->workspaceSize);
    // No block at all when no layer asks: every layer then sees a null workspace.
    if (workspace) workspaceMemory->allocate(workspace);
    setWorkspace();
    // Executors come last, when the block and workspace addresses are settled.
    for (SubNet *s : subNets) s->createExecutors();
    if (!checkExecutors()) return false;
  } catch (const insufficient_memory &) {
    // A partly allocated network gives all its activation blocks back. Exceptions other than the
    // two caught here reach the caller, with ready still false.
    for (Memory *m : activationMemories) m->release();
    return false;
  } catch (const check_error &e) {
    logLine(stderr, kSource, 494, "%s\n", getStatusText(e.status));
    return false;
  }
  ready = true;
  return true;
}

// Enlarges blocks that the part's new shapes have outgrown; smaller shapes keep their block. If a
// block has 400 bytes and a tensor needs 600, the 400 old bytes are saved, the block is
// reallocated and they are copied back.
void NetImpl::growToFit(SubNet &subNet) {
  bool moved = false;
  for (Layer *layer : subNet.layers)
    for (const auto *list : {&layer->bottoms, &layer->tops})
      for (Tensor *t : *list) {
        Memory *m = t->getMemory();
        const uint64_t need = t->getStorageSize();
        if (!m || need <= m->getSize()) continue;
        // The block may hold what part A wrote for part B: keep its bytes across the move.
        const uint64_t had = m->getSize();
        std::vector<unsigned char> keep(static_cast<size_t>(had));
        if (had) m->copyTo(keep.data(), had);
        m->allocate(need);
        if (had) m->copyFrom(keep.data(), had);
        // Records the larger size, so the next reshape allocates at least this much.
        m->reserve(need);
        moved = true;
      }
  uint64_t workspace = 0;
  for (Layer *layer : subNet.layers) workspace = std::max(workspace, layer->workspaceSize);
  if (workspace > workspaceMemory->getSize()) {
    workspaceMemory->allocate(workspace);
    moved = true;
  }
  if (!moved) return;
  setWorkspace();
  // Executors of the other parts may hold addresses from before the move. This part is left out
  // because reprepare creates its executors right after.
  for (SubNet *s : subNets)
    if (s != &subNet) s->createExecutors();
}

// Repeats the reshape steps for one part in the middle of a run, growing blocks instead of
// releasing them so that earlier results survive.
void NetImpl::reprepare(size_t i) {
  SubNet *s = subNets[i];
  s->reshape();
  s->prepare();
  try {
    growToFit(*s);
  } catch (...) {
    // A block may be gone: nothing runs again before the next successful reshape.
    ready = false;
    throw;
  }
  s->createExecutors();
}

void NetImpl::forward() {
  try {
    if (!ready) throw check_error{14};
    const size_t n = subNets.size();
    for (size_t i = 0; i < n;) {
      subNets[i]->forward();
      ++i;
      // i already names the next part here, and i - 1 is the one that just ran. After the last
      // part there is nothing to prepare.
      if (i < n && subNets[i - 1]->watchedShapeChanged()) reprepare(i);
    }
    model->afterForward();
  } catch (...) {
    logLine(stderr, kSource, 718, "Exception caught!!!\n");
    throw;
  }
}

// Hands over between parts as forward does, but neither logs exceptions nor calls the model's
// afterForward.
void NetImpl::forwardRange(const std::string &from, const std::string &to) {
  if (!ready) throw check_error{14};
  const size_t n = subNets.size();
  for (size_t i = 0; i < n;) {
    subNets[i]->forward(from, to);
    ++i;
    if (i < n && subNets[i - 1]->watchedShapeChanged()) reprepare(i);
  }
}

NetTensor *NetImpl::getTensor(const std::string &name) const {
  auto it = tensors.find(name);
  return it == tensors.end() ? nullptr : it->second;
}

Layer *NetImpl::getLayer(const std::string &name) const {
  // Parts are searched in run order, and the first match wins.
  for (SubNet *s : subNets)
    if (Layer *layer = s->findLayer(name)) return layer;
  return nullptr;
}

// Gives 0 until init has set a model.
int32_t NetImpl::getDeviceType() const { return model ? model->options.deviceType : 0; }

void NetImpl::refreshExecutors(Layer *layer) {
  for (SubNet *s : subNets) s->refreshExecutor(layer);
}

}  // namespace yewwrapper
}  // namespace hpc
