// Shared by the front-end tests: documents from text and back, for comparing whole responses, and
// the handles' documented first members.
#ifndef PELORA_TESTS_FRONTEND_TEST_SUPPORT_H
#define PELORA_TESTS_FRONTEND_TEST_SUPPORT_H

#include <string>

#include "pelora/pelon.h"
#include "pelora/pelora_plugin.h"

namespace pelora::testing {

// The first two members of a front-end handle (annotator or network), as a program written
// against the documented layout reads them.
struct FrontEndHandle {
  const pelora_plugin_t *plugin;  // the plug-in's record
  void *handle;                   // the plug-in's own handle, or the backend's network
};

template <typename Handle>
const FrontEndHandle *front_end(const Handle *h) {
  return reinterpret_cast<const FrontEndHandle *>(h);
}

// Owns one document for the length of a test step.
class Doc {
 public:
  explicit Doc(const char *text = nullptr) : doc_(text ? pelon_parse(text) : nullptr) {}
  explicit Doc(pelon_t *doc) : doc_(doc) {}
  ~Doc() { pelon_deep_delete(&doc_); }
  Doc(const Doc &) = delete;
  Doc &operator=(const Doc &) = delete;
  pelon_t *get() const { return doc_; }
  pelon_t **out() {
    pelon_deep_delete(&doc_);
    return &doc_;
  }

 private:
  pelon_t *doc_;
};

// Compact text of a document, "NULL" for none.
inline std::string text_of(const pelon_t *doc) {
  if (!doc) return "NULL";
  char *t = pelon_print(doc, 0);
  std::string s = t ? t : "(unprintable)";
  pelon_free_string(&t);
  return s;
}

}  // namespace pelora::testing

#endif
