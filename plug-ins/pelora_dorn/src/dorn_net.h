// The network of the backend: one loom graph, reached by tensor name.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pelora/pelora_nn.h"
#include "weir.h"

namespace dorn {

// The plug-in's process-wide state: the lock serialises install, uninstall, creation and the
// return of a network's workspaces to the pool.
std::mutex &plugin_mutex();
// NULL between uninstall and install.
weir::weir_pool_t *workspace_pool();

class PeloraDorn {
 public:
  ~PeloraDorn();

  int prepare();
  int reshape(const char *name, const pelora_tensor_shape_t *shape);
  int tensor_info(const char *name, pelora_tensor_shape_t *shape);
  int get_tensor(const char *name, pelora_tensor_t **out);
  int get_properties(pelora_nn_properties_t *properties);
  int forward();

  // After the graph is read: its inputs by name and the first one's batch extent.
  void adopt_inputs();

  _parade_t *graph = nullptr;
  // Frame records handed to the inputs' transforms arrive with frame preprocessing; the names are
  // entered already so that every input has its place.
  std::map<std::string, std::vector<void *>> images;
  std::map<std::string, std::vector<void *>> frames;
  std::map<std::string, std::vector<void *>> transform_arrays;
  std::map<std::string, tensor_t *> tensors;
  std::set<std::string> output_names;
  int32_t batch = 0;
  uint64_t max_batch = 1;
  bool prepared = false;
  bool flag_a = false;
  bool flag_b = false;
  std::vector<workspace_t *> workspaces;  // NULL-terminated once recorded
  std::map<tensor_t *, shape_t> last_valid_shapes;

 private:
  tensor_t *find(const char *name) const;
  void raise_max_batch();
};

}  // namespace dorn
