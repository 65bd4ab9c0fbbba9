// Running kernels in stored order (whole or a range), and planning activation memory: shared
// buffer objects (serial), or offsets of one block through the offset allocator (compact).
#include "yew/neuron/runtime/scheduler.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yew/neuron/runtime/runtime.h"

namespace yew::neuron::runtime {

Scheduler::~Scheduler() = default;

// ---------------------------------------------------------------------------------------------
// Offset allocator. std containers report exhausted memory by throwing; nothing may leave the
// runtime that way, so each operation catches it and answers false.

void OffsetAllocator::forget(uint64_t offset, uint64_t size) {
  byOffset_.erase(offset);
  auto cls = bySize_.find(size);
  if (cls == bySize_.end()) return;
  cls->second.erase(offset);
  if (cls->second.empty()) bySize_.erase(cls);
}

bool OffsetAllocator::allocate(uint64_t size, uint64_t *offset) {
  try {
    auto cls = bySize_.lower_bound(size);
    if (cls == bySize_.end()) {
      if (extent_ > UINT64_MAX - size) return false;
      *offset = extent_;
      extent_ += size;
      return true;
    }
    const uint64_t o = *cls->second.begin(), r = cls->first;
    *offset = o;
    // Nothing is cut for 0 bytes: the range stays free, and no empty range is ever filed.
    if (size == 0) return true;
    forget(o, r);
    if (r > size) {
      byOffset_.emplace(o + size, r - size);
      bySize_[r - size].insert(o + size);
    }
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool OffsetAllocator::release(uint64_t offset, uint64_t size) {
  try {
    if (offset > UINT64_MAX - size) return false;
    if (size == 0) return true;
    auto above = byOffset_.find(offset + size);
    if (above != byOffset_.end()) {
      const uint64_t s = above->second;
      forget(above->first, s);
      size += s;
    }
    auto below = byOffset_.lower_bound(offset);
    if (below != byOffset_.begin()) {
      --below;
      if (below->first + below->second == offset) {
        const uint64_t o = below->first, s = below->second;
        forget(o, s);
        byOffset_.emplace(o, s + size);
        bySize_[s + size].insert(o);
        return true;
      }
    }
    byOffset_.emplace(offset, size);
    bySize_[size].insert(offset);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Running.

namespace {

// Positions of a runtime's kernels by address.
class KernelPositions {
 public:
  explicit KernelPositions(yew::core::Array<KernelImp *> &kernels) {
    for (uint64_t i = 0; i < kernels.count(); ++i)
      byAddress_.emplace_back(static_cast<Kernel *>(kernels[i]), i);
    std::sort(byAddress_.begin(), byAddress_.end());
  }
  // The kernel's position, or -1 when it is not one of the runtime's.
  int64_t of(const Kernel *kernel) const {
    auto it = std::lower_bound(byAddress_.begin(), byAddress_.end(),
                               std::make_pair(const_cast<Kernel *>(kernel), uint64_t{0}));
    return it != byAddress_.end() && it->first == kernel ? static_cast<int64_t>(it->second) : -1;
  }

 private:
  std::vector<std::pair<Kernel *, uint64_t>> byAddress_;
};

}  // namespace

int32_t SerialScheduler::init(RuntimeImp *owner) {
  runtime = owner;
  return 0;
}

int32_t SerialScheduler::run() {
  yew::core::Array<KernelImp *> &kernels = runtime->kernels;
  for (uint64_t i = 0; i < kernels.count(); ++i) {
    const int32_t code = kernels[i]->execute();
    if (code != 0) return code;
  }
  return 0;
}

int32_t SerialScheduler::runPartial(Kernel *const *begin, int32_t beginCount, Kernel *const *end,
                                    int32_t endCount) {
  if (beginCount < 0) beginCount = 0;
  if (endCount < 0) endCount = 0;
  yew::core::Array<KernelImp *> &kernels = runtime->kernels;
  const uint64_t n = kernels.count();
  try {
    const KernelPositions positions(kernels);
    int64_t first = -1;
    for (int32_t i = 0; i < beginCount; ++i) {
      const int64_t p = positions.of(begin[i]);
      if (p >= 0 && (first < 0 || p < first)) first = p;
    }
    if (first < 0) return -11;
    int64_t last = -1;
    for (int32_t i = 0; i < endCount; ++i) {
      const int64_t p = positions.of(end[i]);
      if (p >= first && p > last) last = p;
    }
    if (last < 0) return -11;

    std::vector<bool> inSet(n, false), expanded(n, false);
    auto isEnd = [&](const Kernel *k) {
      for (int32_t i = 0; i < endCount; ++i)
        if (end[i] == k) return true;
      return false;
    };
    for (int32_t i = 0; i < endCount; ++i) {
      const int64_t p = positions.of(end[i]);
      if (p >= 0) inSet[p] = true;
    }
    // Breadth first from the begin kernels; only the runtime's own kernels are walked.
    std::vector<uint64_t> queue;
    for (int32_t i = 0; i < beginCount; ++i) {
      const int64_t p = positions.of(begin[i]);
      if (p >= 0) queue.push_back(static_cast<uint64_t>(p));
    }
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint64_t p = queue[head];
      inSet[p] = true;
      if (expanded[p]) continue;
      expanded[p] = true;
      yew::core::Array<KernelImp *> &next = kernels[p]->successors;
      bool stops = false;
      for (uint64_t j = 0; j < next.count() && !stops; ++j) stops = isEnd(next[j]);
      if (stops) continue;
      for (uint64_t j = 0; j < next.count(); ++j) {
        const int64_t q = positions.of(next[j]);
        if (q >= 0 && !expanded[q]) queue.push_back(static_cast<uint64_t>(q));
      }
    }
    for (int64_t p = first; p <= last; ++p) {
      if (!inSet[p]) continue;
      const int32_t code = kernels[p]->execute();
      if (code != 0) return code;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Planning.

namespace {

// x rounded up to a multiple of alignment; false when that passes 64 bits.
bool roundUp(uint64_t x, uint64_t alignment, uint64_t *out) {
  if (alignment == 0) alignment = 1;
  const uint64_t rem = x % alignment;
  if (rem == 0) {
    *out = x;
    return true;
  }
  if (x > UINT64_MAX - (alignment - rem)) return false;
  *out = x + (alignment - rem);
  return true;
}

// Reference counts of the tensors during one plan: producer and consumer positions, one more
// for a graph input or output. -1 while a tensor has none yet.
class Counts {
 public:
  explicit Counts(RuntimeImp &runtime) : counts_(runtime.tensors.count(), -1) {
    for (uint64_t i = 0; i < runtime.tensors.count(); ++i) index_.emplace(runtime.tensors[i], i);
  }
  // The tensor's slot; null for a tensor that is not the runtime's own.
  int64_t *of(TensorImp *t) {
    auto it = index_.find(t);
    return it == index_.end() ? nullptr : &counts_[it->second];
  }
  static int64_t initial(const TensorImp *t) {
    return static_cast<int64_t>(t->producerCount + t->consumerCount);
  }

 private:
  std::vector<int64_t> counts_;
  std::unordered_map<const TensorImp *, uint64_t> index_;
};

// Places the graph inputs, outputs and marked outputs, in this order; each one placed here for
// the first time counts one reference more.
template <class Place>
int32_t placeGraphTensors(RuntimeImp &r, Counts &counts, Place place) {
  for (auto *list : {&r.inputs, &r.outputs, &r.markedOutputs})
    for (uint64_t i = 0; i < list->count(); ++i) {
      TensorImp *t = (*list)[i];
      int64_t *c = counts.of(t);
      const bool first = c && *c < 0;
      const int32_t code = place(t);
      if (code != 0) return code;
      if (first) ++*c;
    }
  return 0;
}

// The walk over the kernels that both shared planners make: place inputs, then outputs, then
// release inputs whose count reaches 0, then count the outputs down (never releasing them).
template <class Place, class Free>
int32_t walkKernels(RuntimeImp &r, Counts &counts, Place place, Free release) {
  for (uint64_t k = 0; k < r.kernels.count(); ++k) {
    KernelImp *kernel = r.kernels[k];
    for (auto *list : {&kernel->inputs, &kernel->outputs})
      for (uint64_t i = 0; i < list->count(); ++i) {
        const int32_t code = place((*list)[i]);
        if (code != 0) return code;
      }
    for (uint64_t i = 0; i < kernel->inputs.count(); ++i) {
      TensorImp *t = kernel->inputs[i];
      int64_t *c = counts.of(t);
      if (!c || *c <= 0) continue;
      if (--*c == 0) {
        const int32_t code = release(t);
        if (code != 0) return code;
      }
    }
    for (uint64_t i = 0; i < kernel->outputs.count(); ++i) {
      int64_t *c = counts.of(kernel->outputs[i]);
      if (c && *c > 0) --*c;
    }
  }
  return 0;
}

// The largest rounded workspace over the kernels (0 when none has one).
int32_t sharedWorkspaceSize(RuntimeImp &r, uint64_t alignment, uint64_t *size) {
  uint64_t w = 0;
  for (uint64_t k = 0; k < r.kernels.count(); ++k) {
    uint64_t rounded;
    if (!roundUp(r.kernels[k]->getWorkspaceSize(), alignment, &rounded)) return -1;
    w = std::max(w, rounded);
  }
  *size = w;
  return 0;
}

// A new buffer appended to the plan's list.
BufferImp *newBuffer(RuntimeImp &r, yew::core::Array<BufferImp *> &list) {
  BufferImp *b = r.createBuffer();
  if (!b) return nullptr;
  if (!list.pushBack(b)) {
    r.destroyBuffer(b);
    return nullptr;
  }
  return b;
}

// Each tensor of non-zero size and each kernel with a workspace its own buffer, in list order;
// place(buffer) gives it its offset.
template <class Place>
int32_t separatePlan(RuntimeImp &r, yew::core::Array<BufferImp *> &list, Place place) {
  const uint64_t a = r.getAlignment();
  // A buffer of its own for bytes (none for 0 bytes).
  auto own = [&](uint64_t bytes, Buffer **out) -> int32_t {
    *out = nullptr;
    if (bytes == 0) return 0;
    uint64_t size;
    if (!roundUp(bytes, a, &size)) return -1;
    BufferImp *b = newBuffer(r, list);
    if (!b) return -1;
    b->size = size;
    if (!place(b)) return -1;
    *out = b;
    return 0;
  };
  for (uint64_t i = 0; i < r.tensors.count(); ++i)
    if (own(r.tensors[i]->getByteSize(), &r.tensors[i]->buffer) != 0) return -1;
  for (uint64_t k = 0; k < r.kernels.count(); ++k)
    if (own(r.kernels[k]->getWorkspaceSize(), &r.kernels[k]->workspaceBuffer) != 0) return -1;
  return 0;
}

// The shared workspace buffer, given to every kernel that has a workspace.
void shareWorkspace(RuntimeImp &r, Buffer *workspace) {
  for (uint64_t k = 0; k < r.kernels.count(); ++k) {
    KernelImp *kernel = r.kernels[k];
    kernel->workspaceBuffer = kernel->getWorkspaceSize() != 0 ? workspace : nullptr;
  }
}

}  // namespace

int32_t SerialScheduler::planMemory(yew::core::Array<BufferImp *> &list) {
  RuntimeImp &r = *runtime;
  try {
    if (r.planMode == 0) return separatePlan(r, list, [](BufferImp *) { return true; });
    const uint64_t a = r.getAlignment();
    Counts counts(r);
    std::vector<BufferImp *> free;  // by size, ascending; a freed buffer goes before its equals
    auto assign = [&](TensorImp *t) -> int32_t {
      int64_t *c = counts.of(t);
      if (!c || *c >= 0) return 0;
      *c = Counts::initial(t);
      uint64_t need;
      if (!roundUp(t->getByteSize(), a, &need)) return -1;
      BufferImp *b = nullptr;
      if (!free.empty()) {
        auto it = std::find_if(free.begin(), free.end(),
                               [&](BufferImp *f) { return f->size >= need; });
        if (it == free.end()) --it;
        b = *it;
        free.erase(it);
      } else {
        b = newBuffer(r, list);
        if (!b) return -1;
      }
      if (b->size < need) b->size = need;
      t->buffer = b;
      return 0;
    };
    int32_t code = placeGraphTensors(r, counts, assign);
    if (code == 0)
      code = walkKernels(r, counts, assign, [&](TensorImp *t) -> int32_t {
        BufferImp *b = static_cast<BufferImp *>(t->buffer);
        auto it = std::find_if(free.begin(), free.end(),
                               [&](BufferImp *f) { return f->size >= b->size; });
        free.insert(it, b);
        return 0;
      });
    if (code != 0) return code;
    uint64_t w;
    if (sharedWorkspaceSize(r, a, &w) != 0) return -1;
    BufferImp *workspace = nullptr;
    if (w != 0) {
      workspace = newBuffer(r, list);
      if (!workspace) return -1;
      workspace->size = w;
    }
    shareWorkspace(r, workspace);
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int32_t CompactMemScheduler::planMemory(yew::core::Array<BufferImp *> &list) {
  RuntimeImp &r = *runtime;
  try {
    OffsetAllocator ranges;
    auto place = [&](BufferImp *b) { return ranges.allocate(b->size, &b->offset); };
    if (r.planMode == 0) {
      const int32_t code = separatePlan(r, list, place);
      if (code != 0) return code;
      blockSize = ranges.extent();
      return 0;
    }
    const uint64_t a = r.getAlignment();
    uint64_t w;
    if (sharedWorkspaceSize(r, a, &w) != 0) return -1;
    BufferImp *workspace = r.createBuffer();
    if (!workspace) return -1;
    if (w == 0) {
      r.destroyBuffer(workspace);
      workspace = nullptr;
    } else {
      workspace->size = w;
      if (!place(workspace)) {
        r.destroyBuffer(workspace);
        return -1;
      }
      if (!list.pushBack(workspace)) {
        ranges.release(workspace->offset, w);
        r.destroyBuffer(workspace);
        return -1;
      }
    }
    shareWorkspace(r, workspace);

    for (uint64_t i = 0; i < r.tensors.count(); ++i) {
      TensorImp *t = r.tensors[i];
      BufferImp *b = newBuffer(r, list);
      if (!b) return -1;
      t->buffer = b;
      if (!roundUp(t->getByteSize(), a, &b->size)) return -1;
    }
    Counts counts(r);
    auto placeTensor = [&](TensorImp *t) -> int32_t {
      int64_t *c = counts.of(t);
      if (!c || *c >= 0) return 0;
      *c = Counts::initial(t);
      return place(static_cast<BufferImp *>(t->buffer)) ? 0 : -1;
    };
    int32_t code = placeGraphTensors(r, counts, placeTensor);
    if (code == 0)
      code = walkKernels(r, counts, placeTensor, [&](TensorImp *t) -> int32_t {
        const BufferImp *b = static_cast<const BufferImp *>(t->buffer);
        return ranges.release(b->offset, b->size) ? 0 : -1;
      });
    // A tensor no kernel and no list names still has a buffer the caller can reach by name:
    // it gets bytes of its own rather than whatever lies at offset 0.
    for (uint64_t i = 0; code == 0 && i < r.tensors.count(); ++i) code = placeTensor(r.tensors[i]);
    if (code != 0) return code;
    blockSize = ranges.extent();
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

}  // namespace yew::neuron::runtime
