// Histogram equalisation and the masked histogram. The histogram's log records name this file
// and the line of each check, so the two checks stay on the lines asserted below.
#include <math.h>
#include <string.h>
#include "byte_table.h"
#include "histogram.h"
#include "yew_common/log_message.h"

namespace yew::cv::x86 {
namespace {

// Level of the check records ("E"); they are built only when the stream logger's minimum level
// lets it through, which by default it does. The record's text is the condition that failed, as
// its callers read it in their logs, so it is quoted from the source and never reworded.
constexpr int kErrorLevel = 4;

// The characters after the last '/' or '\' of the compiled-in path.
const char *baseName(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void logCheck(int line, const char *text) {
  yew::common::LogMessage record("[YEW3Core]", kErrorLevel, baseName(__FILE__), line);
  record.append(text, strlen(text));
}

// A failed check clears ok and, when the stream logger lets errors through, writes one record
// naming this line; it never stops the caller. Size checks quote the condition that must hold.
#define YEW_CHECK_SIZE(ok, cond)                                               \
  do {                                                                         \
    if (!(cond)) {                                                             \
      (ok) = false;                                                            \
      if (yew::common::logMinLevel() <= kErrorLevel) {                         \
        logCheck(__LINE__, "Error in (" #cond ")");                            \
      }                                                                        \
    }                                                                          \
  } while (0)
#define YEW_CHECK_POINTERS(ok, cond)                                           \
  do {                                                                         \
    if (!(cond)) {                                                             \
      (ok) = false;                                                            \
      if (yew::common::logMinLevel() <= kErrorLevel) {                         \
        logCheck(__LINE__, "Buffer pointer is NULL!");                         \
      }                                                                        \
    }                                                                          \
  } while (0)

// Adds the pixel counts of the rows to hist (below equalizeHistU8C1).
void countRows(int32_t height, int32_t width, int64_t stride, const uint8_t *data, int32_t *hist);

}  // namespace

// The size check comes first, then the pointer check; a call may write both records. Callers
// keep to what they name: both pointers set, a stride of at least a row, 256 entries or more.
void calcHistU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                  int32_t outWidthStride, int32_t *hist, int32_t maskStride,
                  const uint8_t *mask) {
  bool ok = true;
  YEW_CHECK_SIZE(ok, height > 0 && width > 0 && inWidthStride >= width && outWidthStride > 255);
  static_assert(__LINE__ == 64, "the records of the two checks name lines 63 and 65");
  YEW_CHECK_POINTERS(ok, inData != nullptr && hist != nullptr);
  // Even a failed check must not write through a NULL or past a histogram shorter than 256.
  if (!hist || outWidthStride < 256) return;
  memset(hist, 0, 256 * sizeof(int32_t));
  if (!ok) return;
  if (!mask) {
    countRows(height, width, inWidthStride, inData, hist);
    return;
  }
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *row = inData + int64_t{r} * inWidthStride;
    const uint8_t *m = mask + int64_t{r} * maskStride;
    for (int32_t x = 0; x < width; ++x) hist[row[x]] += m[x] != 0;
  }
}

namespace {

// Rows are addressed in 64 bits: stride x row may pass 2^31 for the caller's larger images.
// Eight partial histograms, one per byte of an eight-byte load, keep runs of one value from
// waiting on their own increments.
void countRows(int32_t height, int32_t width, int64_t stride, const uint8_t *data, int32_t *hist) {
  int32_t part[8][256] = {};
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *row = data + r * stride;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      uint64_t v;
      memcpy(&v, row + x, sizeof v);
      ++part[0][v & 255];
      ++part[1][(v >> 8) & 255];
      ++part[2][(v >> 16) & 255];
      ++part[3][(v >> 24) & 255];
      ++part[4][(v >> 32) & 255];
      ++part[5][(v >> 40) & 255];
      ++part[6][(v >> 48) & 255];
      ++part[7][v >> 56];
    }
    for (; x < width; ++x) ++part[0][row[x]];
  }
  for (int v = 0; v < 256; ++v) {
    int32_t n = 0;
    for (int p = 0; p < 8; ++p) n += part[p][v];
    hist[v] += n;
  }
}

}  // namespace

void equalizeHistU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                      int32_t outWidthStride, uint8_t *outData) {
  if (height < 1 || width < 1) return;  // no darkest value to find
  int32_t hist[256] = {};
  countRows(height, width, inWidthStride, inData, hist);
  int32_t i = 0;
  while (hist[i] == 0) ++i;
  const int32_t total = width * height;
  uint8_t table[256] = {};
  // One value only: the scale would be 255/0 and every later entry 0 x inf; all map to 0.
  if (total != hist[i]) {
    const float scale = 255.0f / static_cast<float>(total - hist[i]);
    int32_t s = 0;
    for (int32_t j = i + 1; j < 256; ++j) {
      s += hist[j];
      // roundf: half away from zero; the entry's low byte is the output value.
      table[j] = static_cast<uint8_t>(static_cast<int32_t>(roundf(static_cast<float>(s) * scale)));
    }
  }
  impl::mapBytes(height, width, inWidthStride, inData, outWidthStride, outData, table);
}

}  // namespace yew::cv::x86
