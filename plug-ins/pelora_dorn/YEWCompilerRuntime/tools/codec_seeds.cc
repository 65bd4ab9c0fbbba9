// Writes fuzz seeds for the constant decoder from the encoder: one file per tensor kind and
// format, [element count][stored words]. Usage: codec_seeds <folder>
#include <stdio.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "yew/common/constant_codec.h"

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
      const int p = pick(rng);
      if (name == "sparse") v[i] = p < 6 ? u(rng) : 0.0f;
      if (name == "few") v[i] = static_cast<float>(p % 6) * 0.5f;
      if (name == "normal" || name == "plain") v[i] = u(rng);
      if (name == "nan-inf") v[i] = p < 10 ? INFINITY : p < 20 ? NAN : p < 30 ? -1e30f : u(rng);
      if (name == "subnormal") v[i] = p < 50 ? u(rng) * 1e-39f : u(rng) * 1e-30f;
      if (name == "sparse-few") v[i] = p < 10 ? static_cast<float>(p % 3) : 0.0f;
    }
    yew::common::WordArray out;
    if (!yew::common::encodeConstantData(v.data(), n, out, k.lf, k.lm)) return 1;
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 1;
    const uint32_t count = static_cast<uint32_t>(n);
    fwrite(&count, 4, 1, f);
    fwrite(out.items(), 4, out.count(), f);
    fclose(f);
    printf("%s: %zu values in %llu words\n", k.name, n,
           static_cast<unsigned long long>(out.count()));
  }
  return 0;
}
