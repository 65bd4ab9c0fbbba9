// CTC decoding of time-major class probabilities [T, N, C] (class 0 the blank) into label,
// position and score grids [T, N]: best path, best path with a blank threshold, and prefix
// search over the stretches between confident blank frames. Indicators [T, N] cut each column
// into sequences: -length at a sequence's first frame, 1.0 after it, 0.0 ends the column.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CTC_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CTC_H

#include <stdint.h>

namespace yew::neuron::runtime::x86 {

// Longest queue of one prefix search; past it the search ends with the best labelling so far.
constexpr int64_t kCtcPrefixQueueCap = int64_t{1} << 16;

// Every label cell becomes -1.0, then each column's sequences are decoded in turn; a sequence
// whose stated length disagrees with its run of 1.0 values (or a decode type other than 0, 1,
// 2) stops the whole decode there. Positions and scores (either may be null) are written only
// where a label is. 0, or -1 when the prefix search could not get its working memory (the
// labels decoded so far stay).
#define YNCR_CTC_ENTRY(entry)                                                                 \
  int32_t entry(int32_t T, int32_t N, int32_t C, int32_t decode_type, float threshold,        \
                const float *indicators, const float *probs, float *labels, float *positions, \
                float *scores)
YNCR_CTC_ENTRY(ctc_fp32);
YNCR_CTC_ENTRY(ctc_decode_fp32);

// One sequence of `length` frames from its first frame's probabilities (frames N x C apart);
// labels go to consecutive cells N apart.
void ctc_best_path_fp32(int32_t N, int32_t C, float *labels, const float *probs, int32_t length,
                        float *positions, float *scores);
void ctc_best_path_thres_fp32(int32_t N, int32_t C, float threshold, float *labels,
                              const float *probs, int32_t length, float *positions,
                              float *scores);
// 0, or -1 without working memory. Positions and scores are not written.
int32_t ctc_prefix_search_fp32(int32_t N, int32_t C, float threshold, float *labels,
                               const float *probs, int32_t length, float *positions,
                               float *scores);
// One stretch: the best labelling's labels at *labels onward, *labels advanced N floats per
// label (never more labels than frames). 0, or -1 without working memory.
int32_t ctc_prefix_search_segment_fp32(int32_t N, int32_t C, float **labels, const float *probs,
                                       int32_t length);

}  // namespace yew::neuron::runtime::x86

#endif
