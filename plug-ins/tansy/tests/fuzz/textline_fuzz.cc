// Fuzz target: random JSON read as a "textline" value (either form, whichever the text is),
// written back in both forms, read again, ordered, grouped and printed. Whatever the checked
// reader accepts must write a flat form it accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pelora/pelora_lib.h"
#include "pelora/pelora_log.h"
#include "textline.h"

using Pelora::TANSY::Textline;

namespace {

void Exercise(Textline &t) {
  t.ReadingOrder();
  t.GroupLines(0.5f);
  std::ostringstream os;
  try {
    os << t;
  } catch (const std::range_error &) {
    // Wide text with unpaired surrogates: the printer's conversion refuses it.
  }
  for (int32_t form : {0, 1}) {
    Textline copy(t);
    pelon::Document written = copy.ToPelon(form);
    Textline again;
    if (!Textline::TryFromPelon(written.Root(), &again)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    pelora_log_set_callback(nullptr, nullptr);  // the refusals would flood the output
    return pelora_init("textline_fuzz") == 0;
  }();
  if (!ready) std::abort();
  const std::string text(reinterpret_cast<const char *>(data), size);
  pelon::Document doc = pelon::Document::Parse(text);
  if (!doc.IsValid()) return 0;
  Textline t;
  if (Textline::TryFromPelon(doc.Root(), &t)) Exercise(t);
  // The other reader as well, on whatever the value is.
  Textline nested = Textline::FromPelonObject(doc.Root());
  Textline flat = Textline::FromPelonArray(doc.Root());
  Exercise(nested);
  Exercise(flat);
  return 0;
}
