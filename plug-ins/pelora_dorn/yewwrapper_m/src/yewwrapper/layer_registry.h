// Layer type name to the creators of its layer and parameter object, under a 64-bit key.
#ifndef PELORA_DORN_YEWWRAPPER_LAYER_REGISTRY_H
#define PELORA_DORN_YEWWRAPPER_LAYER_REGISTRY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hpc {
namespace yewwrapper {

class Layer;
class LayerParameter;

using LayerCreator = Layer *(*)();
using ParameterCreator = LayerParameter *(*)();

class LayerRegistry {
 public:
  struct Entry {
    LayerCreator layer;
    ParameterCreator parameter;
  };

  // The x86/ARM registry holds every registered layer type from its first use on; the simulator
  // registry stays empty.
  static LayerRegistry &instanceX86ARM();
  static LayerRegistry &instanceSimulator();

  // False, keeping the first creators, when the key is present for the name.
  bool add(const std::string &type, LayerCreator layer, ParameterCreator parameter, int64_t key);
  // Key -1, or a key not present, takes the largest key of the type. False, outputs untouched,
  // for an unknown type. Either output may be null; only the asked-for objects are created.
  bool create(const std::string &type, Layer **layer, LayerParameter **parameter,
              int64_t key) const;

  std::map<std::string, std::map<int64_t, Entry>> entries;
};

// One registered layer type: its name, the family whose file builds it, its creators and whether
// its parameter creator zero-fills the object before the constructor runs.
struct LayerTypeInfo {
  const char *name;
  const char *family;
  LayerCreator layer;
  ParameterCreator parameter;
  bool zeroFilled;
};
// The library's layer types, in name order: the one table the registry is filled from.
const std::vector<LayerTypeInfo> &x86ARMLayerTypes();

// Adds the library's layer types to registry under key 0; returns how many were added.
int registerX86ARMLayers(LayerRegistry &registry);

}  // namespace yewwrapper
}  // namespace hpc

#endif
