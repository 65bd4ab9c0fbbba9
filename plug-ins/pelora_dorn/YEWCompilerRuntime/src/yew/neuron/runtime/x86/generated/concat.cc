// Concatenation: whole (outer, axis-range) runs for nchw; whole 16-channel planes for n16chw
// ranges on block bounds, lane runs per pixel where a range starts or ends inside a block.
#include <string.h>

#include "yew/neuron/runtime/x86/generated/lane_copy.h"
#include "yew/neuron/runtime/x86/generated/movement.h"

using yew::neuron::runtime::x86::clearLanes;
using yew::neuron::runtime::x86::copyLaneRange;

extern "C" {

// Joins float tensors along one axis, driven by an integer table of 2 x count entries: first the
// extent of each input, then its running offset. The caller sizes the table, records the extents
// in ascending index order and then runs the copy for its layout. Both copies recover the joined
// extent as the last offset plus the last extent, so the table must be complete before either
// runs.
int32_t concat_nchw_offset_table_size(const int32_t *count) { return 2 * *count; }

void concat_nchw_record_input_extent(int32_t *table, const int32_t *index, const int32_t *count,
                                     const int32_t *extent) {
  const int32_t i = *index, k = *count;
  table[i] = *extent;
  // Reads the entries of input i - 1, hence the ascending order: extents 20 and 30 give offsets 0
  // and 20.
  table[k + i] = i == 0 ? 0 : table[k + i - 1] + table[i - 1];
}

int32_t concat_n16chw_offset_table_size(const int32_t *count) {
  return concat_nchw_offset_table_size(count);
}

void concat_n16chw_record_input_extent(int32_t *table, const int32_t *index,
                                       const int32_t *count, const int32_t *extent) {
  concat_nchw_record_input_extent(table, index, count, extent);
}

void concat_fp32_nchw(const float *const *inputs, float *output, const int32_t *count,
                      const int32_t *outer, const int32_t *inner, const int32_t *table) {
  const int32_t k = *count;
  if (k <= 0) return;
  const int64_t total = static_cast<int64_t>(table[2 * k - 1]) + table[k - 1];
  const int64_t in = *inner;
  for (int32_t j = 0; j < k; ++j) {
    const int64_t extent = table[j], offset = table[k + j];
    const int32_t run = static_cast<int32_t>(extent * in);
    if (run <= 0) continue;
    // One outer step of the output spans total x inner floats, of which this input owns run floats
    // from offset x inner.
    for (int64_t o = 0; o < *outer; ++o)
      memcpy(output + (o * total + offset) * in, inputs[j] + o * run,
             static_cast<size_t>(run) * sizeof(float));
  }
}

void concat_fp32_n16chw(const float *const *inputs, float *output, const int32_t *count,
                        const int32_t *n, const int32_t *spatial, const int32_t *table,
                        int32_t skip_mask) {
  const int32_t k = *count;
  if (k <= 0) return;
  const int64_t total = static_cast<int64_t>(table[2 * k - 1]) + table[k - 1];
  const int64_t padded = (total + 15) / 16 * 16, s = *spatial, plane = 16 * s;
  for (int64_t b = 0; b < *n; ++b) {
    for (int32_t j = 0; j < k; ++j) {
      // A skipped input leaves its output lanes untouched, yet its extent still counts in the
      // offsets of later inputs.
      if ((static_cast<uint32_t>(skip_mask) >> (j % 32)) & 1u) continue;
      const int32_t e = table[j], o = table[k + j];
      if (e <= 0) continue;
      const int64_t blocks = (e + 15) / 16;
      const int32_t ph = o % 16;
      const bool last = j == k - 1;
      const float *src = inputs[j] + b * blocks * plane;
      float *dst = output + b * padded * s + static_cast<int64_t>(o / 16) * plane;
      // The last input goes by whole blocks even when e is no multiple of 16: no later input owns
      // the remaining lanes, which receive the input's own padding.
      if (ph == 0 && (e % 16 == 0 || last)) {
        memcpy(dst, src, static_cast<size_t>(blocks * plane) * sizeof(float));
      } else if (ph == 0) {
        // With e = 20 one whole block is copied, then 4 lanes of the second; lanes 4 to 15 are
        // left to the next input.
        const int64_t full = e / 16;
        memcpy(dst, src, static_cast<size_t>(full * plane) * sizeof(float));
        copyLaneRange(src + full * plane, 0, dst + full * plane, 0, e % 16, s);
      } else {
        // Input block q lands in output lanes ph.. of chunk q and lanes ..ph-1 of chunk q+1.
        const int32_t length = ph + e;
        // For extents 20 and 30 the second input has ph = 4 and length 34: chunks 0 and 1 reach
        // lane 15, chunk 2 has limit 2.
        for (int32_t q = 0; 16 * q < length; ++q) {
          const int32_t limit = length - 16 * q < 16 ? length - 16 * q : 16;
          float *chunk = dst + q * plane;
          if (q > 0)
            copyLaneRange(src + (q - 1) * plane, 16 - ph, chunk, 0, limit < ph ? limit : ph, s);
          // The test also keeps the read inside the input: in that example chunk 2 needs only
          // lanes 12 and 13 of block 1, and there is no block 2.
          if (limit > ph) copyLaneRange(src + q * plane, 0, chunk, ph, limit - ph, s);
          // Done for the last input only, because after an earlier one these lanes belong to its
          // successor.
          if (last && limit < 16) clearLanes(chunk, limit, s);
        }
      }
    }
  }
}

}  // extern "C"
