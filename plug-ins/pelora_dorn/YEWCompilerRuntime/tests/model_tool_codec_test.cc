// The model writer's codec form against the runtime's own encoder: the stored words of each
// constant equal encodeConstantData's for the same values and bit widths, and decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model_tool.h"
#include "yew/common/constant_codec.h"

namespace {

// Non-finite values get the words the description uses for them, because printf-style formatting
// would write nan or inf instead.
std::string number(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char text[32];
  snprintf(text, sizeof text, "%.9g", v);  // enough digits to come back as the same float
  return text;
}

TEST(ModelToolCodec, StoredWordsEqualTheRuntimeEncoder) {
  struct Tensor {
    const char *what;
    std::vector<float> values;
  };
  std::vector<Tensor> tensors = {
      {"four values stay plain", {1.5f, -2.0f, 0.0f, 3.25f}},
      {"zeros", std::vector<float>(300, 0.0f)},
      {"subnormals only", {1e-40f, 0.0f, -3e-39f, 0.0f, 1e-45f, 0.0f, 0.0f, 0.0f}},
  };
  std::vector<float> sparse(2000, 0.0f), runs(9000, 0.0f), book(500), dense(700), wide(400),
      mixed(256);
  // 97 shares no factor with 2000, so the 40 positions differ; i = 21 gives 2037 % 2000 = 37 and
  // the value 0.25. At i = 20 the value is 0, which leaves 39 non-zeros.
  for (int i = 0; i < 40; ++i) sparse[(i * 97) % 2000] = 0.25f * (i - 20);
  runs[4000] = 1.0f, runs[8999] = -7.5f;
  for (int i = 0; i < 500; ++i) book[i] = (i * 7 % 5) * 0.5f - 1.0f;
  for (int i = 0; i < 700; ++i) dense[i] = std::sin(0.37f * i) * 3.0f;
  // Exponents run from -100 to 99 and the fraction is a multiple of 1/16, so each value is an
  // exact normal float.
  for (int i = 0; i < 400; ++i) wide[i] = std::ldexp(1.0f + (i % 13) / 16.0f, i % 200 - 100);
  for (int i = 0; i < 256; ++i) mixed[i] = i % 3 ? 0.0f : std::cos(0.1f * i);
  // These positions are multiples of 3, so the special values replace cosines and the zeros
  // between them stay.
  mixed[3] = NAN, mixed[9] = INFINITY, mixed[12] = -0.0f, mixed[30] = 3e-39f,
  mixed[33] = 3.4e38f;
  tensors.push_back({"sparse", sparse});
  tensors.push_back({"long zero runs", runs});
  tensors.push_back({"a few distinct values", book});
  tensors.push_back({"dense", dense});
  tensors.push_back({"a wide exponent range", wide});
  tensors.push_back({"NaN, infinity, -0, subnormal and the largest values", mixed});
  const int bits[][2] = {{23, 8}, {10, 5}, {7, 3}, {1, 1}};

  std::string description = R"({"constants": [)";
  for (size_t t = 0; t < tensors.size(); ++t)
    for (const auto &b : bits) {
      description += (t || &b != bits ? ",\n" : "") + std::string(R"({"form": "codec", )") +
                     R"("fraction_bits": )" + std::to_string(b[0]) + R"(, "max_exp_bits": )" +
                     std::to_string(b[1]) + R"(, "data": [)";
      for (size_t i = 0; i < tensors[t].values.size(); ++i)
        description += (i ? "," : "") + number(tensors[t].values[i]);
      description += "]}";
    }
  description += "]}";
  const ModelFile file = writeModel(description);
  ASSERT_TRUE(file.ok);

  // Counts the constants in the order the description listed them, bit widths inside tensors, so 9
  // tensors by 4 widths are data.0 to data.35. Both loops must keep the same nesting.
  size_t entry = 0;
  for (const Tensor &t : tensors)
    for (const auto &b : bits) {
      SCOPED_TRACE(std::string(t.what) + ", " + std::to_string(b[0]) + " fraction bits, " +
                   std::to_string(b[1]) + " exponent bits");
      yew::common::WordArray words;
      ASSERT_TRUE(yew::common::encodeConstantData(t.values.data(), t.values.size(), words, b[0],
                                                  b[1]));
      const std::string at = "data." + std::to_string(entry++);
      const uint32_t stored = file.get32(file.at(at + ".stored_size"));
      // A fatal check, since the memcmp below would read past words if the tool had stored more.
      ASSERT_EQ(words.count() * 4, stored);
      const uint8_t *bytes = file.bytes.data() + file.at(at + ".bytes");
      EXPECT_EQ(0, memcmp(words.items(), bytes, stored));
      std::vector<float> out(t.values.size());
      // The file is a plain byte array, so the words are copied out rather than read through a
      // cast pointer that might be misaligned.
      std::vector<uint32_t> copy(stored / 4);
      memcpy(copy.data(), bytes, stored);
      EXPECT_TRUE(yew::common::decodeConstantData(copy.data(), copy.size(), out.size(), out.data()));
    }
}

}  // namespace
