// The .npy reader and writer: version 1.0 files of little-endian float32 and uint8 data. Their
// diagnostics are plain lines on standard error.
#ifndef AUX_NPY_H
#define AUX_NPY_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace pelora::aux {

// Largest data block a file may declare: the block is allocated before it is read, so a header
// must not be able to ask for more than any input tensor needs.
constexpr uint64_t kNpyMaxBytes = uint64_t{1} << 30;

struct NpyHeader {
  uint64_t word_size = 0;
  std::vector<uint64_t> shape;
  char kind = static_cast<char>(0xFF);
  bool fortran_order = false;
  uint64_t num_vals = 0;  // product of the dims
};

struct NpyArray : NpyHeader {
  std::vector<uint8_t> data;
};

// Reads the preamble and the dictionary (its length from the preamble's uint16); on success the
// file stands at the first data byte. Dims must fit a signed 32-bit int, the element count times
// the element size 64 bits.
bool parse_npy_header(FILE *fp, NpyHeader *header);
// Reads up to bytes data bytes into dst; a short read keeps what came (the rest is left as it
// was) and prints its line. Returns the bytes read.
uint64_t load_the_npy_file(FILE *fp, void *dst, uint64_t bytes);
// The whole file; a failed load has no data, no dims, word size 0, kind 0xFF and count 0. Data
// blocks above kNpyMaxBytes are refused.
NpyArray npy_load(const char *path);
// Writes (creating or truncating) the header and count x word_size bytes of data: 0, or -4 when
// the file cannot be written.
int npy_save(const char *path, const void *data, const std::vector<uint64_t> &shape, char kind,
             uint64_t word_size);

}  // namespace pelora::aux

#endif
