#include "weights.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace hpc {
namespace yewwrapper {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "weights are read in place as words");

namespace {

// Arrays are read in runs that start small and double up to a cap, so that a claimed size costs
// memory (and zero-filling) only in proportion to the bytes that really arrive.
constexpr uint64_t kFirstRunBytes = uint64_t{64} << 10;
constexpr uint64_t kMaxRunBytes = uint64_t{4} << 20;

bool readWords(InputStream &in, uint32_t *words, size_t n) {
  return in.read(words, n * 4) == n * 4;
}

template <class T>
bool readArray(InputStream &in, uint64_t n, std::vector<T> &out) {
  out.clear();
  uint64_t run = kFirstRunBytes / sizeof(T);
  for (uint64_t done = 0; done < n;) {
    const uint64_t step = n - done < run ? n - done : run;
    out.resize(static_cast<size_t>(done + step));
    const size_t bytes = static_cast<size_t>(step * sizeof(T));
    if (in.read(out.data() + done, bytes) != bytes) return false;
    done += step;
    if (run < kMaxRunBytes / sizeof(T)) run *= 2;
  }
  return true;
}

bool skip(InputStream &in, uint64_t bytes) {
  char scratch[4096];
  while (bytes > 0) {
    const size_t step = bytes < sizeof scratch ? static_cast<size_t>(bytes) : sizeof scratch;
    if (in.read(scratch, step) != step) return false;
    bytes -= step;
  }
  return true;
}

// A table entry into a zero-filled record of n words: a shorter entry fills the leading words, a
// longer one has its extra bytes read past (never into the record).
bool readRecord(InputStream &in, uint32_t entryBytes, uint32_t *record, size_t n) {
  memset(record, 0, n * 4);
  const size_t take = entryBytes < n * 4 ? entryBytes : n * 4;
  if (in.read(record, take) != take) return false;
  return skip(in, entryBytes - take);
}

bool seekTo(InputStream &in, uint32_t offset) { return in.seek(offset, 0) == int64_t{offset}; }

enum { kSectionStrings = 1, kSectionBlobIndex = 2, kDataFloats = 3 };

// Records: section entries hold kind, offset, size, count and a reserved word; data entries
// kind, offset and two reserved words.
enum { kKind = 0, kOffset = 1, kSize = 2, kCount = 3, kSectionWords = 5, kDataWords = 4 };

// A blob-index record: its name index and its B element counts, words [first, first + B).
struct BlobRecord {
  uint32_t name;
  size_t first, blobs;
};

}  // namespace

bool loadWeights(InputStream &in, WeightMap &out) {
  unsigned char format[4];
  if (in.read(format, 4) != 4 || format[0] != 6 || format[2] != 0 || format[3] != 0) return false;
  if (format[1] == 0) return loadWeightsFlat(in, out);
  if (format[1] != 1) return false;
  BlobListMap blobs;
  if (!loadWeightsSectioned(in, blobs)) return false;
  concatBlobLists(blobs, out);
  return true;
}

bool loadWeightsFlat(InputStream &in, WeightMap &out) {
  uint32_t head[2];  // reserved word, entry count
  if (!readWords(in, head, 2)) return false;
  // The table grows entry by entry from the bytes read, never from the claimed count.
  std::vector<std::pair<std::string, uint32_t>> table;
  for (uint32_t i = 0; i < head[1]; ++i) {
    std::string name;
    for (int c; (c = in.get()) != 0;) {
      if (c < 0) return false;
      name.push_back(static_cast<char>(c));
    }
    uint32_t count;
    if (!readWords(in, &count, 1)) return false;
    table.emplace_back(std::move(name), count);
  }
  for (auto &entry : table) {
    std::vector<float> values;
    if (!readArray(in, entry.second, values)) return false;
    out.emplace(std::move(entry.first), std::move(values));
  }
  return true;
}

bool loadWeightsSectioned(InputStream &in, BlobListMap &out) {
  uint32_t h[7];
  if (!readWords(in, h, 7)) return false;
  const uint32_t sectionOffset = h[1], sectionCount = h[2], sectionSize = h[3];
  const uint32_t dataOffset = h[4], dataCount = h[5], dataSize = h[6];

  // An entry size of 0 leaves every record zero, so no section or data kind can be found; say so
  // at once rather than loop over up to 2^32 empty entries.
  if (!seekTo(in, sectionOffset) || sectionCount == 0 || sectionSize == 0) return false;
  uint32_t strings[kSectionWords] = {}, index[kSectionWords] = {};
  bool haveStrings = false, haveIndex = false;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint32_t s[kSectionWords];
    if (!readRecord(in, sectionSize, s, kSectionWords)) return false;
    if (s[kKind] == kSectionStrings) {
      memcpy(strings, s, sizeof s);
      haveStrings = true;
    } else if (s[kKind] == kSectionBlobIndex) {
      memcpy(index, s, sizeof s);
      haveIndex = true;
    }
  }
  if (!haveStrings || !haveIndex) return false;

  if (!seekTo(in, dataOffset) || dataCount == 0 || dataSize == 0) return false;
  uint32_t floatsOffset = 0;
  bool haveFloats = false;
  for (uint32_t i = 0; i < dataCount; ++i) {
    uint32_t d[kDataWords];
    if (!readRecord(in, dataSize, d, kDataWords)) return false;
    if (d[kKind] == kDataFloats) {
      floatsOffset = d[kOffset];
      haveFloats = true;
    }
  }
  if (!haveFloats) return false;

  std::vector<char> bytes;
  if (!seekTo(in, strings[kOffset]) || !readArray(in, strings[kSize], bytes)) return false;
  std::vector<std::string> names;
  // Bytes after the last 0 belong to no name.
  for (size_t start = 0, i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) {
      names.emplace_back(bytes.data() + start, i - start);
      start = i + 1;
    }
  if (names.size() != strings[kCount]) return false;

  std::vector<uint32_t> words;
  if (!seekTo(in, index[kOffset]) || !readArray(in, index[kSize] / 4, words)) return false;
  std::vector<BlobRecord> records;
  for (size_t i = 0; i < words.size();) {
    BlobRecord r;
    r.name = words[i++];
    if (i == words.size()) return false;
    r.blobs = words[i++];
    if (words.size() - i < r.blobs) return false;
    r.first = i;
    i += r.blobs;
    records.push_back(r);
  }
  if (records.size() != index[kCount]) return false;

  if (!seekTo(in, floatsOffset)) return false;
  for (const BlobRecord &r : records) {
    if (r.name >= names.size()) return false;
    std::vector<std::vector<float>> blobs(r.blobs);
    for (size_t b = 0; b < r.blobs; ++b)
      if (!readArray(in, words[r.first + b], blobs[b])) return false;
    // The arrays are consumed even when the name is taken, so the next record reads its own.
    out.emplace(names[r.name], std::move(blobs));
  }
  return true;
}

void concatBlobLists(const BlobListMap &in, WeightMap &out) {
  for (const auto &entry : in) {
    size_t total = 0;
    for (const auto &blob : entry.second) total += blob.size();
    std::vector<float> joined;
    joined.reserve(total);
    for (const auto &blob : entry.second) joined.insert(joined.end(), blob.begin(), blob.end());
    out.emplace(entry.first, std::move(joined));
  }
}

}  // namespace yewwrapper
}  // namespace hpc
