// CTC decoding. The prefix search keeps its prefixes in a max-heap on the probability of
// continuing; its queue is capped, since the probabilities come from a model.
#include "yew/neuron/runtime/x86/generated/ctc.h"

#include <algorithm>
#include <new>
#include <vector>

namespace yew::neuron::runtime::x86 {
namespace {

struct Frames {
  // The product is taken in 64 bits because t is int64_t, so a long batch cannot overflow a 32-bit
  // index.
  const float *probs;
  int64_t step;  // N x C
  float at(int64_t t, int64_t c) const { return probs[t * step + c]; }
};

struct Emitter {
  float *labels, *positions, *scores;
  int64_t N;
  // Writes one cell and steps each non-null grid down its own column by N, so successive labels
  // stay packed from the sequence's first cell whatever frames they came from.
  void emit(int32_t label, int32_t position, float score) {
    *labels = static_cast<float>(label);
    if (positions) *positions = static_cast<float>(position), positions += N;
    if (scores) *scores = score, scores += N;
    labels += N;
  }
};

// The most probable class from `first` on, starting from the best value -1.0: strictly greater
// replaces, and a replacing value above 0.5 ends the scan.
void argmax(const float *frame, int32_t first, int32_t C, float *best, int32_t *label) {
  for (int32_t c = first; c < C; ++c)
    if (frame[c] > *best) {
      *best = frame[c], *label = c;
      // When a frame's values sum to 1, no other class can exceed one above 0.5, so the rest need
      // no look.
      if (frame[c] > 0.5f) return;
    }
}

// The stated length of a sequence opener: -v truncated toward zero; -1 when no int32 holds it.
int64_t statedLength(float v) {
  const double length = -static_cast<double>(v);
  // The negated form also rejects NaN. The -1 can never match a run, which is at least one frame
  // long; -3.0 gives 3.
  if (!(length > -2147483649.0 && length < 2147483648.0)) return -1;
  return static_cast<int64_t>(length);
}

// blank[t] and label[t] hold the probability that frames 0 to t spell exactly these labels, ending
// on a blank or on the last label. exact is their sum at the last frame; extend is the mass of all
// strictly longer labellings that start with these labels.
struct Prefix {
  std::vector<int32_t> labels;
  float exact = 0.0f, extend = 0.0f;  // P, R
  std::vector<float> blank, label;    // Gb, Gn
};

bool lessExtend(const Prefix &a, const Prefix &b) { return a.extend < b.extend; }

int32_t prefixSearch(const Frames &f, int32_t C, int32_t L, std::vector<int32_t> *best) {
  std::vector<int32_t> classes;
  for (int32_t c = 1; c < C; ++c)
    for (int32_t t = 0; t < L; ++t)
      if (f.at(t, c) > 0.0001f) {
        classes.push_back(c);
        break;
      }
  const size_t frames = static_cast<size_t>(L);
  Prefix p;
  p.blank.assign(frames, 0.0f);
  p.label.assign(frames, 0.0f);
  p.blank[0] = f.at(0, 0);
  for (int32_t t = 1; t < L; ++t) p.blank[t] = p.blank[t - 1] * f.at(t, 0);
  p.exact = p.blank[frames - 1];
  p.extend = 1.0f - p.exact;
  *best = p.labels;
  float bestExact = p.exact;
  std::vector<Prefix> queue;
  // extend bounds the probability of every longer labelling, and the heap yields the largest one
  // first, so once it cannot beat bestExact nothing still queued can.
  while (p.extend > bestExact) {
    float rest = p.extend;
    // A stretch of L frames carries at most L labels.
    if (p.labels.size() < frames)
      for (int32_t k : classes) {
        Prefix e;
        e.labels = p.labels;
        e.labels.push_back(k);
        e.blank.assign(frames, 0.0f);
        e.label.assign(frames, 0.0f);
        const bool empty = p.labels.empty(), repeat = !empty && p.labels.back() == k;
        e.label[0] = empty ? f.at(0, k) : 0.0f;
        float sum = e.label[0];
        for (int32_t t = 1; t < L; ++t) {
          const float y = f.at(t, k);
          // A repeated label needs a blank before it, since adjacent equal labels collapse into
          // one; only paths ending in blank may then start it.
          const float entry = p.blank[t - 1] + (repeat ? 0.0f : p.label[t - 1]);
          e.label[t] = (entry + e.label[t - 1]) * y;
          e.blank[t] = (e.blank[t - 1] + e.label[t - 1]) * f.at(t, 0);
          // sum gathers the probability of the new label starting at each frame, whatever follows,
          // so subtracting exact leaves the mass of the longer labellings.
          const float more = entry * y;
          sum = sum + more;
        }
        e.exact = e.label[frames - 1] + e.blank[frames - 1];
        e.extend = sum - e.exact;
        rest = rest - e.extend;
        if (e.exact > bestExact) *best = e.labels, bestExact = e.exact;
        if (e.extend > bestExact) {
          if (static_cast<int64_t>(queue.size()) >= kCtcPrefixQueueCap) return 0;
          queue.push_back(std::move(e));
          std::push_heap(queue.begin(), queue.end(), lessExtend);
        }
        // rest is the mass not yet claimed by the children tried so far; when it cannot beat the
        // best, the remaining classes are skipped.
        if (bestExact >= rest) break;
      }
    if (queue.empty()) break;
    std::pop_heap(queue.begin(), queue.end(), lessExtend);
    p = std::move(queue.back());
    queue.pop_back();
  }
  return 0;
}

}  // namespace

// Collapses runs of the same top class and drops blanks. Each run is emitted when the class
// changes, with the position and score of its strongest frame; top classes 1 1 0 1 give two
// labels.
void ctc_best_path_fp32(int32_t N, int32_t C, float *labels, const float *probs, int32_t length,
                        float *positions, float *scores) {
  const Frames f{probs, static_cast<int64_t>(N) * C};
  Emitter out{labels, positions, scores, N};
  int32_t current = 0, position = 0;
  float score = 0.0f;
  for (int32_t t = 0; t < length; ++t) {
    float best = -1.0f;
    int32_t k = -1;
    argmax(probs + t * f.step, 0, C, &best, &k);
    if (k != current) {
      if (current != 0) out.emit(current, position, score);
      current = k, position = t, score = best;
    } else if (current != 0 && best > score) {
      position = t, score = best;
    }
  }
  // A run that reaches the last frame has no class change to emit it.
  if (current != 0) out.emit(current, position, score);
}

// Emits one label per stretch of frames whose blank is below threshold: the class with the highest
// single-frame value in the stretch. The position is the blank frame that closes the stretch, or
// the last frame if none does.
void ctc_best_path_thres_fp32(int32_t N, int32_t C, float threshold, float *labels,
                              const float *probs, int32_t length, float *positions,
                              float *scores) {
  const Frames f{probs, static_cast<int64_t>(N) * C};
  Emitter out{labels, positions, scores, N};
  int32_t label = -1;
  float score = -1.0f;
  bool open = false;
  for (int32_t t = 0; t < length; ++t) {
    if (f.at(t, 0) >= threshold) {
      if (open) {
        out.emit(label, t, score);
        label = -1, score = -1.0f, open = false;
      }
      continue;
    }
    // score and label carry over from earlier frames, so a later frame replaces them only with a
    // higher value.
    argmax(probs + t * f.step, 1, C, &score, &label);
    if (t == length - 1)
      out.emit(label, t, score);
    else
      open = true;
  }
}

int32_t ctc_prefix_search_segment_fp32(int32_t N, int32_t C, float **labels, const float *probs,
                                       int32_t length) {
  if (length <= 0) return 0;
  std::vector<int32_t> best;
  try {
    const int32_t code = prefixSearch({probs, static_cast<int64_t>(N) * C}, C, length, &best);
    if (code != 0) return code;
  } catch (const std::bad_alloc &) {
    return -1;
  }
  // Labels are written only after the search succeeds, so a failed allocation leaves this
  // stretch's cells untouched.
  for (int32_t label : best) {
    **labels = static_cast<float>(label);
    *labels += N;
  }
  return 0;
}

// With threshold 0.9 and blanks 0.95, 0.3, 0.2, 0.95, 0.4, the stretches are frames 1 to 2 and
// frame 4. labels advances through the segment call, so their results join without gaps.
int32_t ctc_prefix_search_fp32(int32_t N, int32_t C, float threshold, float *labels,
                               const float *probs, int32_t length, float *, float *) {
  const Frames f{probs, static_cast<int64_t>(N) * C};
  int32_t t = 0;
  while (t < length) {
    if (f.at(t, 0) >= threshold) {
      ++t;
      continue;
    }
    const int32_t first = t;
    while (t < length && !(f.at(t, 0) >= threshold)) ++t;
    const int32_t code =
        ctc_prefix_search_segment_fp32(N, C, &labels, probs + first * f.step, t - first);
    if (code != 0) return code;
  }
  return 0;
}

YNCR_CTC_ENTRY(ctc_decode_fp32) {
  const int64_t cells = static_cast<int64_t>(T) * N;
  // The decoders write only real labels, so the -1.0 left behind marks where a sequence's labels
  // end.
  for (int64_t i = 0; i < cells; ++i) labels[i] = -1.0f;
  for (int64_t n = 0; n < N; ++n) {
    int64_t d = 0;
    while (d < T) {
      const float v = indicators[d * N + n];
      if (v == 0.0f) break;
      // A column of -3, 1, 1, -2, 1, 0 gives runs at 0 to 2 and 3 to 4, then stops at the zero.
      int64_t j = d + 1;
      while (j < T && indicators[j * N + n] == 1.0f) ++j;
      if (statedLength(v) != j - d) return 0;
      // Cell index of frame d in column n; each cell has C probabilities, so N = 2, C = 5, d = 3,
      // n = 1 gives cell 7 and probability offset 35.
      const int64_t at = d * N + n;
      const float *frames = probs + at * C;
      const int32_t length = static_cast<int32_t>(j - d);
      float *pos = positions ? positions + at : nullptr, *sc = scores ? scores + at : nullptr;
      if (decode_type == 0) {
        ctc_best_path_fp32(N, C, labels + at, frames, length, pos, sc);
      } else if (decode_type == 1) {
        ctc_best_path_thres_fp32(N, C, threshold, labels + at, frames, length, pos, sc);
      } else if (decode_type == 2) {
        const int32_t code =
            ctc_prefix_search_fp32(N, C, threshold, labels + at, frames, length, pos, sc);
        if (code != 0) return code;
      } else {
        return 0;
      }
      d = j;
    }
  }
  return 0;
}

YNCR_CTC_ENTRY(ctc_fp32) {
  return ctc_decode_fp32(T, N, C, decode_type, threshold, indicators, probs, labels, positions,
                         scores);
}

}  // namespace yew::neuron::runtime::x86
