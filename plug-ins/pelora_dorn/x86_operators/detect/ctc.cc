// CTC decoding: best path, best path with a blank threshold, and prefix search on the segments
// between blank steps. Probabilities come from the network, so the prefix search is bounded:
// values that are not a distribution cannot make it grow without limit.
#include <stdio.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "detect/detect_common.h"

namespace yew_x86_detect {
namespace {

// Bounds of one segment's prefix search; past either the call is refused with 7. A proper
// distribution over a few dozen steps stays far below both.
constexpr size_t kPrefixMaxQueued = size_t{1} << 16;
constexpr uint64_t kPrefixMaxSteps = uint64_t{1} << 23;  // gamma steps computed

template <class T>
struct Sequence {
  const T *probs;  // step 0 of the sequence, item column applied
  int64_t step;    // values between steps (N x K)
  int length;
  int K;
  T prob(int t, int k) const { return probs[t * step + k]; }
};

template <class T>
struct Writer {
  T *labels, *times, *scores;
  int64_t row0, N;  // row of the sequence's first step, column count
  int64_t item;
  int rows = 0;
  void emit(int label, int time, T score) {
    const int64_t at = (row0 + rows) * N + item;
    labels[at] = T(label);
    if (times) times[at] = T(time);
    if (scores) scores[at] = score;
    ++rows;
  }
};

template <class T>
void bestPath(const Sequence<T> &s, Writer<T> &w) {
  int current = 0, time = -1;
  T score = 0;
  for (int j = 0; j < s.length; ++j) {
    T best = -1;
    int index = -1;
    for (int k = 0; k < s.K; ++k) {
      const T v = s.prob(j, k);
      if (v > best) {
        best = v, index = k;
        if (v > T(0.5)) break;
      }
    }
    if (index != current) {
      if (current != 0) w.emit(current, time, score);
      current = index, time = j, score = best;
    } else if (current != 0 && best > score) {
      time = j, score = best;
    }
  }
  if (current != 0) w.emit(current, time, score);
}

template <class T>
void bestPathThreshold(const Sequence<T> &s, T threshold, Writer<T> &w) {
  bool pending = false;
  int label = -1;
  T score = -1;
  for (int j = 0; j < s.length; ++j) {
    if (s.prob(j, 0) >= threshold) {
      if (pending) {
        w.emit(label, j, score);
        label = -1, score = -1, pending = false;
      }
      continue;
    }
    for (int k = 1; k < s.K; ++k) {
      const T v = s.prob(j, k);
      if (v > score) {
        score = v, label = k;
        if (v > T(0.5)) break;
      }
    }
    if (j == s.length - 1)
      w.emit(label, j, score);
    else
      pending = true;
  }
}

template <class T>
struct Prefix {
  std::vector<int32_t> labels;
  T prob_exact = 0, prob_extend = 0;
  std::vector<T> gamma_blank, gamma_label;
};

// Max-heap on prob_extend with the removal order the decoder's tie rules depend on: the
// vacated root descends into the larger child (the right one on equality) down to the bottom,
// then the last record fills that slot and rises.
template <class T>
class PrefixQueue {
 public:
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  void push(Prefix<T> p) {
    heap_.push_back(std::move(p));
    rise(heap_.size() - 1);
  }
  Prefix<T> pop() {
    Prefix<T> top = std::move(heap_.front());
    Prefix<T> last = std::move(heap_.back());
    heap_.pop_back();
    if (heap_.empty()) return top;
    const size_t n = heap_.size();
    size_t hole = 0;
    for (;;) {
      const size_t left = 2 * hole + 1, right = left + 1;
      if (left >= n) break;
      size_t child = left;
      if (right < n && !(heap_[right].prob_extend < heap_[left].prob_extend)) child = right;
      heap_[hole] = std::move(heap_[child]);
      hole = child;
    }
    heap_[hole] = std::move(last);
    rise(hole);
    return top;
  }

 private:
  void rise(size_t at) {
    while (at > 0) {
      const size_t parent = (at - 1) / 2;
      if (!(heap_[parent].prob_extend < heap_[at].prob_extend)) break;
      std::swap(heap_[parent], heap_[at]);
      at = parent;
    }
  }
  std::vector<Prefix<T>> heap_;
};

// Searches steps [first, first + S) of the sequence; the best labelling goes to *best.
template <class T>
int prefixSearch(const Sequence<T> &s, int first, int S, std::vector<int32_t> *best_labels) {
  best_labels->clear();
  std::vector<int> candidates;
  for (int k = 1; k < s.K; ++k)
    for (int t = 0; t < S; ++t)
      if (s.prob(first + t, k) > T(0.0001)) {
        candidates.push_back(k);
        break;
      }
  if (candidates.empty()) return kOk;
  auto yb = [&](int t) { return s.prob(first + t, 0); };

  Prefix<T> current;
  current.gamma_blank.assign(size_t(S), T(0));
  current.gamma_label.assign(size_t(S), T(0));
  current.gamma_blank[0] = yb(0);
  for (int t = 1; t < S; ++t) current.gamma_blank[t] = current.gamma_blank[t - 1] * yb(t);
  current.prob_exact = current.gamma_blank[S - 1];
  current.prob_extend = T(1) - current.prob_exact;
  std::vector<int32_t> best = current.labels;
  T best_exact = current.prob_exact;
  PrefixQueue<T> queue;
  uint64_t steps = 0;

  while (current.prob_extend > best_exact) {
    T remaining = current.prob_extend;
    // A labelling of S steps has at most S labels; longer prefixes have no paths at all.
    if (current.labels.size() < size_t(S)) {
      for (int k : candidates) {
        if ((steps += uint64_t(S)) > kPrefixMaxSteps) return kBadArg;
        Prefix<T> p;
        p.labels = current.labels;
        p.labels.push_back(k);
        p.gamma_blank.assign(size_t(S), T(0));
        p.gamma_label.assign(size_t(S), T(0));
        const bool empty = current.labels.empty();
        const bool repeat = !empty && current.labels.back() == k;
        p.gamma_label[0] = empty ? s.prob(first, k) : T(0);
        T total = p.gamma_label[0];
        for (int t = 1; t < S; ++t) {
          const T yk = s.prob(first + t, k);
          const T entry =
              current.gamma_blank[t - 1] + (repeat ? T(0) : current.gamma_label[t - 1]);
          p.gamma_label[t] = yk * (entry + p.gamma_label[t - 1]);
          p.gamma_blank[t] = yb(t) * (p.gamma_blank[t - 1] + p.gamma_label[t - 1]);
          total += yk * entry;
        }
        p.prob_exact = p.gamma_label[S - 1] + p.gamma_blank[S - 1];
        p.prob_extend = total - p.prob_exact;
        remaining -= p.prob_extend;
        if (p.prob_exact > best_exact) best = p.labels, best_exact = p.prob_exact;
        if (p.prob_extend > best_exact) {
          if (queue.size() >= kPrefixMaxQueued) return kBadArg;
          queue.push(std::move(p));
        }
        if (remaining <= best_exact) break;
      }
    }
    if (queue.empty()) break;
    current = queue.pop();
  }
  *best_labels = std::move(best);
  return kOk;
}

template <class T>
int prefixSearchSegments(const Sequence<T> &s, T threshold, Writer<T> &w) {
  std::vector<int32_t> labels;
  int t = 0;
  while (t < s.length) {
    if (s.prob(t, 0) >= threshold) {
      ++t;
      continue;
    }
    const int first = t;
    while (t < s.length && !(s.prob(t, 0) >= threshold)) ++t;
    const int status = prefixSearch(s, first, t - first, &labels);
    if (status != kOk) return status;
    // Segments are disjoint runs of the sequence and each yields at most its length in labels,
    // so the rows stay inside the sequence. Only the labels output is written here.
    for (int32_t label : labels) {
      w.labels[(w.row0 + w.rows) * w.N + w.item] = T(label);
      ++w.rows;
    }
  }
  return kOk;
}

// Length of the sequence whose opener is v: -v truncated, or -1 when it cannot be one.
template <class T>
int64_t openerLength(T v) {
  const double length = -double(v);
  if (!(length > -2147483649.0 && length < 2147483648.0)) return -1;
  return int64_t(length);
}

// Walks every column's sequences; visit(item, start, length) for each. False on a malformed one.
template <class T, class Visit>
bool walkSequences(const T *indicator, int64_t steps, int64_t items, Visit &&visit) {
  for (int64_t i = 0; i < items; ++i) {
    int64_t t = 0;
    while (t < steps) {
      const T v = indicator[t * items + i];
      if (v == T(0)) break;
      const int64_t length = openerLength(v), start = t;
      ++t;
      while (t < steps && indicator[t * items + i] == T(1)) ++t;
      if (length != t - start) return false;
      if (!visit(i, start, int(length))) return false;
    }
  }
  return true;
}

template <class T>
int decode(int type, T threshold, const T *indicator, const T *probs, int64_t steps,
           int64_t items, int K, T *labels, T *times, T *scores) {
  if (!walkSequences(indicator, steps, items, [](int64_t, int64_t, int) { return true; })) {
    fputs("equence length should be equal\n", stderr);
    return kBadSequence;
  }
  for (int64_t i = 0; i < steps * items; ++i) labels[i] = T(-1);
  int status = kOk;
  walkSequences(indicator, steps, items, [&](int64_t item, int64_t start, int length) {
    const Sequence<T> s{probs + (start * items + item) * K, items * K, length, K};
    Writer<T> w{labels, times, scores, start, items, item};
    if (type == YEW_X86_CTC_BEST_PATH)
      bestPath(s, w);
    else if (type == YEW_X86_CTC_BEST_PATH_THRES)
      bestPathThreshold(s, threshold, w);
    else
      status = prefixSearchSegments(s, threshold, w);
    return status == kOk;
  });
  return status;
}

}  // namespace
}  // namespace yew_x86_detect

using namespace yew_x86_detect;

extern "C" {

int yew_x86_ctc_check(const yew_x86_tensor_desc *indicator, const yew_x86_tensor_desc *probs,
                      const yew_x86_tensor_desc *output) {
  if (!usable(indicator, 2) || !usable(probs, 3) || !usable(output, 2)) return kBadArg;
  if (indicator->dims[0] != output->dims[0] || indicator->dims[0] != probs->dims[1]) return kBadArg;
  if (indicator->dims[1] != output->dims[1] || indicator->dims[1] != probs->dims[2]) return kBadArg;
  if (!isReal(indicator->data_type) || probs->data_type != indicator->data_type ||
      output->data_type != indicator->data_type)
    return kBadArg;
  return kOk;
}

int yew_x86_ctc_check_args(const void *ctx, const yew_x86_tensor_desc *indicator,
                           const yew_x86_tensor_desc *probs, const yew_x86_tensor_desc *output) {
  return ctx && indicator && probs && output ? kOk : kBadArg;
}

int yew_x86_ctc_forward(const void *, int decode_type, float threshold,
                        const yew_x86_tensor_desc *indicator, const void *indicator_data,
                        const yew_x86_tensor_desc *probs, const void *probs_data,
                        const yew_x86_tensor_desc *output, void *labels, void *times,
                        void *scores) {
  if (!indicator || !probs || !indicator_data || !probs_data || !labels) return kBadArg;
  // The three outputs are T x N like the output descriptor, when the caller gives one.
  if (output && (!usable(output, 2) || output->dims[0] != indicator->dims[0] ||
                 output->dims[1] != indicator->dims[1]))
    return kBadArg;
  // T, N and K come from the probabilities; the indicator must span the same T x N, and both
  // must be of one type, or the walk would read past the indicator.
  if (!usable(indicator, 2) || !usable(probs, 3) || indicator->dims[0] != probs->dims[1] ||
      indicator->dims[1] != probs->dims[2] || probs->data_type != indicator->data_type)
    return kBadArg;
  if (!isReal(indicator->data_type)) return kNotApplicable;
  if (decode_type < YEW_X86_CTC_BEST_PATH || decode_type > YEW_X86_CTC_PREFIX_SEARCH)
    return kBadArg;
  const int64_t steps = probs->dims[2], items = probs->dims[1];
  const int K = int(probs->dims[0]);
  if (extentProduct(probs, 3) < 0) return kBadArg;
  if (steps * items == 0) return kOk;
  if (K == 0) return kBadArg;  // every decoder reads the blank class
  if (indicator->data_type == kFloat32)
    return decode<float>(decode_type, threshold, static_cast<const float *>(indicator_data),
                         static_cast<const float *>(probs_data), steps, items, K,
                         static_cast<float *>(labels), static_cast<float *>(times),
                         static_cast<float *>(scores));
  return decode<double>(decode_type, double(threshold), static_cast<const double *>(indicator_data),
                        static_cast<const double *>(probs_data), steps, items, K,
                        static_cast<double *>(labels), static_cast<double *>(times),
                        static_cast<double *>(scores));
}

}  // extern "C"
