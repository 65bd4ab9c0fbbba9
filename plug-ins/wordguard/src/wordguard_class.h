// One wordguard annotator handle: opening from a configuration text (the package's keyword list,
// variant dictionary and nested tansy scorer) and answering requests.
#ifndef WORDGUARD_WORDGUARD_CLASS_H
#define WORDGUARD_WORDGUARD_CLASS_H

#include <cstdint>
#include <memory>
#include <string>

#include "pelora/pelon.h"
#include "wordguard_engine.h"

namespace wordguard {

class wordguard_class {
 public:
  // 0, 75 when the nested tansy annotator did not open, PELORA_E_PLUGIN_INTERNAL otherwise.
  int32_t open(const std::string &config);
  // 0 with a new response in *response, or PELORA_E_PLUGIN_INTERNAL with *response untouched.
  int32_t process(const pelon_t *request, pelon_t **response);

  wordguard_engine *engine() const { return engine_.get(); }

 private:
  std::unique_ptr<wordguard_engine> engine_;
};

// Writes bytes to a new file of the temporary folder ($TMPDIR, else /tmp), created exclusively
// and readable by its owner only; its path, or the empty text when it could not be created.
std::string write_temporary_file(const std::string &bytes);

}  // namespace wordguard

#endif
