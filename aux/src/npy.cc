// The .npy reader and writer.
#include "npy.h"

#include <cstring>
#include <string>

namespace pelora::aux {
namespace {

// Flushed at once so the line is out even if the process ends abruptly afterwards.
void say(const char *line) {
  fprintf(stderr, "%s\n", line);
  fflush(stderr);
}

void say2(const char *a, const char *b) {
  fprintf(stderr, "%s%s\n", a, b);
  fflush(stderr);
}

// Magic, version and the header length.
constexpr size_t kPreamble = 10;

// Decimal digits at text[pos..end) into *value, refusing values above max.
bool parse_decimal(const std::string &text, size_t pos, size_t end, uint64_t max, uint64_t *value) {
  // An empty range is a failure, not zero. On any failure *value is left untouched.
  if (pos >= end) return false;
  uint64_t v = 0;
  for (size_t i = pos; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after every digit also stops v from wrapping, as it never exceeds max before the
    // next multiplication. With max 2147483647, the text 2147483648 reaches 214748364, then goes
    // over on its last digit and is refused.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

}  // namespace

bool parse_npy_header(FILE *fp, NpyHeader *out) {
  *out = NpyHeader{};
  uint8_t pre[kPreamble];
  if (fread(pre, 1, kPreamble, fp) != kPreamble) {
    say("parse_npy_header: failed fread");
    return false;
  }
  // The dictionary is exactly the header length the preamble declares; every keyword and value
  // is looked for inside it only.
  const size_t len = pre[8] | (static_cast<size_t>(pre[9]) << 8);
  std::string header(len, '\0');
  if (len == 0 || fread(&header[0], 1, len, fp) != len) {
    say("parse_npy_header: failed fread");
    return false;
  }

  // Results gather in a local and are moved out at the very end, so a failed parse leaves *out in
  // its default state.
  NpyHeader h;
  const size_t fo = header.find("fortran_order");
  // The value starts 16 characters after the keyword: 13 letters, then a quote, a colon and a
  // space. The bound makes sure its four characters lie inside the header.
  if (fo == std::string::npos || fo + 20 > len) {
    say("parse_npy_header: failed to find header keyword: 'fortran_order'");
    return false;
  }
  // Anything other than True at that position counts as false.
  h.fortran_order = header.compare(fo + 16, 4, "True") == 0;

  // An empty pair of brackets is valid: it yields no dims, and the element count below stays at 1.
  const size_t open = header.find('('), close = header.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    say("parse_npy_header: failed to find header keyword: '(' or ')'");
    return false;
  }
  // Every run of digits is a dim; each must fit a signed 32-bit int.
  for (size_t i = open + 1; i < close;) {
    if (header[i] < '0' || header[i] > '9') {
      ++i;
      continue;
    }
    // i marks the start of a run and j its end, so (3, 224, 224) gives the dims 3, 224 and 224
    // with commas and spaces skipped.
    size_t j = i;
    while (j < close && header[j] >= '0' && header[j] <= '9') ++j;
    uint64_t dim = 0;
    if (!parse_decimal(header, i, j, INT32_MAX, &dim)) {
      say("parse_npy_header: shape dim does not fit a 32-bit int");
      return false;
    }
    h.shape.push_back(dim);
    i = j;
  }

  const size_t descr = header.find("descr");
  // In descr': '<f4' the byte order is 9 characters past the keyword and the kind 10 past it; this
  // bound covers both reads.
  if (descr == std::string::npos || descr + 10 >= len) {
    say("parse_npy_header: failed to find header keyword: 'descr'");
    return false;
  }
  const char order = header[descr + 9];
  // A bar marks data with no byte order, such as single bytes, so it is accepted beside little
  // endian.
  if (order != '<' && order != '|') {
    say("only support littleEndian");
    return false;
  }
  h.kind = header[descr + 10];
  const size_t quote = header.find('\'', descr + 11);
  // The digits between the kind and the closing quote are the element size, 4 for <f4, and may not
  // exceed 1024.
  if (quote == std::string::npos || !parse_decimal(header, descr + 11, quote, 1024, &h.word_size)) {
    say("parse_npy_header: failed to parse the element size of 'descr'");
    return false;
  }

  // The element count and the data size in 64 bits, without wrapping.
  uint64_t count = 1;
  for (uint64_t d : h.shape) {
    // Dividing first detects the overflow before it happens. The zero test avoids a division by
    // zero; once a dim is 0 the count stays 0.
    if (d != 0 && count > UINT64_MAX / d) {
      say("parse_npy_header: shape holds more elements than 64 bits count");
      return false;
    }
    count *= d;
  }
  // npy_load multiplies these two numbers again and relies on this check for a product that has
  // not wrapped.
  if (h.word_size != 0 && count > UINT64_MAX / h.word_size) {
    say("parse_npy_header: data size does not fit 64 bits");
    return false;
  }
  h.num_vals = count;
  *out = std::move(h);
  return true;
}

uint64_t load_the_npy_file(FILE *fp, void *dst, uint64_t bytes) {
  // With nothing to read, fread is skipped, so dst is not used and 0 is a full success.
  const uint64_t got = bytes ? fread(dst, 1, bytes, fp) : 0;
  if (got != bytes) say("load_the_npy_file failed fread");
  return got;
}

NpyArray npy_load(const char *path) {
  NpyArray array;
  FILE *fp = fopen(path, "rb");
  if (!fp) {
    say2("npy_load: Unable to open file ", path);
    return array;
  }
  NpyHeader h;
  if (parse_npy_header(fp, &h)) {
    const uint64_t bytes = h.num_vals * h.word_size;
    // Tested before the allocation, and before the header is copied, so a refused file returns an
    // array still in its default state.
    if (bytes > kNpyMaxBytes) {
      say("npy_load: data block larger than the reader accepts");
    } else {
      static_cast<NpyHeader &>(array) = h;
      // The zero fill settles what a truncated file gives: the block keeps its declared size and
      // the bytes that never arrived are 0.
      array.data.assign(bytes, 0);
      load_the_npy_file(fp, array.data.data(), bytes);
    }
  }
  fclose(fp);
  return array;
}

int npy_save(const char *path, const void *data, const std::vector<uint64_t> &shape, char kind,
             uint64_t word_size) {
  std::string dict = "{'descr': '<";
  dict += kind;
  dict += std::to_string(word_size);
  dict += "', 'fortran_order': False, 'shape': (";
  // An empty shape leaves the count at 1, a single element.
  uint64_t count = 1;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) dict += ", ";
    dict += std::to_string(shape[i]);
    count *= shape[i];
  }
  // A one-element Python tuple needs its comma: a shape of 5 is written as (5,).
  if (shape.size() == 1) dict += ",";
  dict += "), }";
  // Spaces up to a multiple of 16 for the whole header (16 when it already is one), the last
  // of them a newline.
  const size_t pad = 16 - (kPreamble + dict.size()) % 16;
  dict.append(pad - 1, ' ');
  dict += '\n';

  FILE *fp = fopen(path, "wb");
  if (!fp) {
    say2("npy_save: Unable to open file ", path);
    return -4;
  }
  uint8_t pre[kPreamble] = {0x93,
                            'N',
                            'U',
                            'M',
                            'P',
                            'Y',
                            1,
                            0,
                            static_cast<uint8_t>(dict.size() & 0xFF),
                            static_cast<uint8_t>(dict.size() >> 8)};
  const uint64_t bytes = count * word_size;
  // Writing stops at the first part that fails. data is not touched when there are no bytes, so it
  // may be null then.
  bool ok = fwrite(pre, 1, kPreamble, fp) == kPreamble &&
            fwrite(dict.data(), 1, dict.size(), fp) == dict.size() &&
            (bytes == 0 || fwrite(data, 1, bytes, fp) == bytes);
  // fclose stands on the left so that it runs even after a failed write. Its result counts too,
  // because buffered bytes may fail to reach the disk only at this point.
  ok = fclose(fp) == 0 && ok;
  if (!ok) say2("npy_save: failed to write file ", path);
  return ok ? 0 : -4;
}

}  // namespace pelora::aux
