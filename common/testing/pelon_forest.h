// The forest document of the pelon tests and benchmark: many nested documents side by side.
#ifndef PELORA_TESTING_PELON_FOREST_H
#define PELORA_TESTING_PELON_FOREST_H

#include <string>

namespace pelon_testing {

// An array of chains, each depth levels of alternating one-member objects and one-element
// arrays around one small integer.
inline std::string forest(int chains, int depth) {
  std::string text = "[";
  for (int c = 0; c < chains; ++c) {
    if (c) text += ',';
    for (int d = 0; d < depth; ++d) text += d % 2 ? "[" : "{\"k\":";
    text += std::to_string(c % 10);
    for (int d = depth - 1; d >= 0; --d) text += d % 2 ? ']' : '}';
  }
  return text + "]";
}

}  // namespace pelon_testing

#endif
