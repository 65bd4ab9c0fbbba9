// The network of the backend: one loom graph, reached by tensor name.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pelora/pelora_nn.h"
#include "preprocess.h"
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
  int preprocess(const pelora_transform_param_t *request);

  // After the graph is read: its inputs by name and the first one's batch extent.
  void adopt_inputs();

  _parade_t *graph = nullptr;
  // The arrays an input's transform record points to.
  struct TransformArrays {
    std::vector<int32_t> rois;        // x, y, width, height per frame
    std::vector<int32_t> dest_rects;  // x offset, y offset, width, height per frame
    std::vector<float> matrices;      // nine per frame
  };
  // Per input name, what its last transform-path preprocessing handed to the graph: the records,
  // the frames they point into (one reference each) and the arrays. The record's name points at
  // the key of transform_arrays, which lives as long as the network.
  std::map<std::string, std::vector<frame_image_t *>> images;
  std::map<std::string, std::vector<pelora_frame_t *>> frames;
  std::map<std::string, TransformArrays> transform_arrays;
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
  int preprocess_transform(const pelora_transform_param_t *request, tensor_t *input,
                           const std::string &name);
  int preprocess_fallback(const pelora_transform_param_t *request);
  void release_frames(const std::string &name);
};

}  // namespace dorn
