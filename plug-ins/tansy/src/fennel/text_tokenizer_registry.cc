#include "fennel/text_tokenizer.h"

#include <map>

namespace fennel {
namespace {

// Built by the first registration, so registrars in any translation unit may run first.
std::map<std::string, TextTokenizerFactory> &Registry() {
  static std::map<std::string, TextTokenizerFactory> registry;
  return registry;
}

}  // namespace

bool RegisterTextTokenizer(const std::string &class_name, TextTokenizerFactory factory) {
  if (factory == nullptr) return false;
  return Registry().emplace(class_name, factory).second;
}

TextTokenizer *CreateTextTokenizer(const std::string &class_name) {
  const auto &registry = Registry();
  const auto it = registry.find(class_name);
  return it == registry.end() ? nullptr : it->second();
}

}  // namespace fennel
