/*
 * Maps a layer type and key to a pair of creator functions, in one lazily built table for x86/ARM
 * and one for the simulator. create falls back to a type's last entry, and adding an existing key
 * changes nothing.
 */
#include "layer_registry.h"

#include <iterator>

namespace hpc {
namespace yewwrapper {

// Filled on first use rather than by static registrar objects, which a static link may drop.
LayerRegistry &LayerRegistry::instanceX86ARM() {
  static LayerRegistry registry = [] {
    LayerRegistry filled;
    registerX86ARMLayers(filled);
    return filled;
  }();
  return registry;
}

LayerRegistry &LayerRegistry::instanceSimulator() {
  static LayerRegistry registry;
  return registry;
}

bool LayerRegistry::add(const std::string &type, LayerCreator layer, ParameterCreator parameter,
                        int64_t key) {
  auto &keys = entries[type];
  return keys.emplace(key, Entry{layer, parameter}).second;
}

bool LayerRegistry::create(const std::string &type, Layer **layer, LayerParameter **parameter,
                           int64_t key) const {
  const auto it = entries.find(type);
  // The empty check protects the std::prev below, which needs at least one entry.
  if (it == entries.end() || it->second.empty()) return false;
  auto entry = it->second.end();
  // Key -1 skips the lookup and goes straight to the last entry.
  if (key != -1) entry = it->second.find(key);
  if (entry == it->second.end()) entry = std::prev(it->second.end());
  if (layer) *layer = entry->second.layer ? entry->second.layer() : nullptr;
  if (parameter) *parameter = entry->second.parameter ? entry->second.parameter() : nullptr;
  return true;
}

}  // namespace yewwrapper
}  // namespace hpc
