// Writes fuzz seeds for the constant decoder from the encoder: per tensor kind and format one
// file [element count][stored words] and, for a container, one file [element count | 2^31]
// [its inflated bit stream]. Usage: codec_seeds <folder>
#include <stdio.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "yew/common/constant_codec.h"

// Fills eight kinds of float arrays from one fixed-seed generator, encodes each and writes the
// stored words as a seed file in the given folder. When the stored word count differs from the
// element count, the result is taken as a container: its stream is inflated and goes to a second
// file. The exit status is 2 for wrong usage and 1 at the first encode, write or inflate that
// fails, which leaves earlier files in place.
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: codec_seeds <folder>\n");
    return 2;
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  struct Kind {
    const char *name;
    int lf, lm;
  };
  const Kind kinds[] = {{"sparse", 10, 5}, {"few", 7, 4},      {"normal", 3, 3},
                        {"zeros", 23, 8},  {"nan-inf", 5, 2},  {"subnormal", 10, 8},
                        {"sparse-few", 1, 1}, {"plain", 23, 8}};
  for (const Kind &k : kinds) {
    const std::string name = k.name;
    const size_t n = name == "plain" ? 3 : 600;
    std::vector<float> v(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
      // Drawn for every element, even where the kind ignores it. All kinds share the generator, so
      // changing one kind shifts the values of those after it.
      const int p = pick(rng);
      if (name == "sparse") v[i] = p < 6 ? u(rng) : 0.0f;
      if (name == "few") v[i] = static_cast<float>(p % 6) * 0.5f;
      if (name == "normal" || name == "plain") v[i] = u(rng);
      if (name == "nan-inf") v[i] = p < 10 ? INFINITY : p < 20 ? NAN : p < 30 ? -1e30f : u(rng);
      // 2 * 1e-39 lies below the smallest normal float, about 1.18e-38, so roughly half of the
      // values are subnormal.
      if (name == "subnormal") v[i] = p < 50 ? u(rng) * 1e-39f : u(rng) * 1e-30f;
      if (name == "sparse-few") v[i] = p < 10 ? static_cast<float>(p % 3) : 0.0f;
    }
    yew::common::WordArray out;
    if (!yew::common::encodeConstantData(v.data(), n, out, k.lf, k.lm)) return 1;
    const uint32_t count = static_cast<uint32_t>(n);
    auto write = [&](const std::string &file, uint32_t head, const void *bytes, size_t length) {
      FILE *f = fopen((std::string(argv[1]) + "/" + file).c_str(), "wb");
      if (!f) return false;
      fwrite(&head, 4, 1, f);
      fwrite(bytes, 1, length, f);
      return fclose(f) == 0;
    };
    if (!write(name, count, out.items(), out.count() * 4)) return 1;
    if (out.count() != n) {
      std::vector<unsigned char> stream(out[0]);
      // Goes in as the buffer's capacity, out[0] bytes, and comes back as the bytes really
      // inflated, which is the length written.
      uLongf length = stream.size();
      if (uncompress(stream.data(), &length, reinterpret_cast<const Bytef *>(out.items() + 2),
                     out[1]) != Z_OK ||
          !write(name + "-stream", count | 0x80000000u, stream.data(), length))
        return 1;
    }
    printf("%s: %zu values in %llu words\n", k.name, n,
           static_cast<unsigned long long>(out.count()));
  }
  return 0;
}
