// Fuzz target: dictionary text, keyword list and searched text from one input, separated by
// zero bytes. Keyword lines are "keyword TAB type TAB subtype". Detection runs with a fixed
// scorer; the dictionary of the first input is the process's, later ones are only parsed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_parts.h"
#include "pelora/pelora_log.h"
#include "variant_dict.h"
#include "wide_text.h"
#include "wordguard_engine.h"

namespace {

using wordguard::testing::next_part;

class fixed_scorer : public wordguard::text_scorer {
 public:
  int32_t process(const std::string &, float *score) override {
    *score = 0.5f;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Malformed lines are the point here; their messages would only slow the run down.
  static const bool quiet = (pelora_log_set_callback(nullptr, nullptr), true);
  (void)quiet;
  const std::string input(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  const std::string dict = next_part(input, at);
  const std::string keywords = next_part(input, at);
  const std::string text = next_part(input, at);
  wordguard::parse_variant_dict(dict);

  wordguard::wordguard_engine engine(dict);
  size_t begin = 0;
  for (int count = 0; begin < keywords.size() && count < 256; ++count) {
    size_t end = keywords.find('\n', begin);
    if (end == std::string::npos) end = keywords.size();
    const std::string line = keywords.substr(begin, end - begin);
    begin = end + 1;
    const size_t tab = line.find('\t');
    const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    const std::string type = tab == std::string::npos ? "" : line.substr(tab + 1, tab2 - tab - 1);
    const std::string subtype = tab2 == std::string::npos ? "" : line.substr(tab2 + 1);
    engine.add_keyword(line.substr(0, tab), tab == std::string::npos ? nullptr : type.c_str(),
                       tab2 == std::string::npos ? nullptr : subtype.c_str());
  }
  engine.build();
  engine.set_scorer(std::make_shared<fixed_scorer>());
  float confidence = 1.0f;
  size_t replaced = 0;
  const std::u16string wide = wordguard::utf8_to_wide_lenient(text, &replaced);
  for (const wordguard::keyword_hit &h : engine.detect(text, &confidence)) {
    if (h.start < 0 || h.end < h.start || static_cast<size_t>(h.end) >= wide.size() ||
        h.text != wide.substr(h.start, h.end - h.start + 1))
      __builtin_trap();
  }
  return 0;
}
