// The plug-in's layer over the network front end: one Network per "model_files" entry of the
// package, shared tensor handles, host mirrors, and the two network wrappers with the windowed
// forward of the layout network and the classifier over gathered token features.
#ifndef PELORA_TANSY_FORWARD_H
#define PELORA_TANSY_FORWARD_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pelora/pelora_log.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_nn.h"
#include "pelora/pelora_tensor.h"
#include "token_windowizer.h"

void tansy_log(const pelora_log_meta_t *meta, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

namespace Pelora {
namespace TANSY {

using TensorHandle = std::shared_ptr<pelora_tensor_t>;
using TensorCache = std::unordered_map<std::string, TensorHandle>;

void FreeTensor(pelora_tensor_t *tensor);
std::string ReadModelFile(const pelora_model_t *model, const std::string &name);
TensorHandle AllocTensor(const std::string &name, const pelora_tensor_shape_t &shape,
                         int mem_type);
pelora_tensor_shape_t MakeShape(int elem_type, const std::vector<int64_t> &dims,
                                const std::vector<int64_t> &strides);

class Network {
 public:
  Network(pelora_model_t *model, const std::string &entry);
  ~Network();
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  int32_t LoadConfig(pelora_model_t *model, const std::string &entry);
  void CreateNet(pelora_model_t *model, const std::string &config);
  bool IsValid() const { return nn != nullptr; }
  int Prepare();
  int Forward();
  bool HasBlob(const std::string &key) const { return blob_names.count(key) != 0; }
  int TensorInfo(const std::string &key, pelora_tensor_shape_t *shape);
  int Reshape(const std::string &key, const pelora_tensor_shape_t &shape);
  // A view of the network's tensor; the same one again while the network keeps its storage
  // where it was (see keep_views).
  TensorHandle GetTensor(const std::string &key);

  std::string net;
  std::string backend;
  int32_t max_batch_size = 0;
  std::unordered_map<std::string, std::string> marked_outputs;
  std::unordered_map<std::string, std::string> blob_names;
  std::shared_ptr<pelora_nn_t> nn;

 private:
  // Whether the network reports itself prepared (false when it cannot say).
  bool Prepared() const;
  void DropViews() { views.clear(); }

  // The pelora_dorn backend moves a tensor's storage only at a prepare of a network that is
  // not prepared (a reshape that changes a shape clears that), so its views are kept until
  // then, per calling thread's device (which decides host or device memory). Other backends
  // give a new view at every call.
  bool keep_views = false;
  const void *views_device = nullptr;
  std::vector<std::pair<std::string, TensorHandle>> views;
};

// The network's tensor for key, readable and writable on the host (a cached mirror for a
// tensor in device memory).
TensorHandle GetHostTensor(Network *network, const std::string &key, TensorCache *cache);

struct ClassifierInput {
  TensorHandle token_tensor;
  std::vector<int32_t> valid_lengths;
};

// Windows per run of the layout network: kWholeBatch runs every window of the batch at once,
// kDefaultWindows a count whose working memory stays near kLayoutWorkingBytes. A few MB stay
// in the caches: runs of 64 windows of the default package (4 MB) took two thirds of the time
// of runs of 1024 (64 MB).
constexpr int64_t kWholeBatch = -1;
constexpr int64_t kDefaultWindows = 0;
constexpr uint64_t kLayoutWorkingBytes = uint64_t(4) << 20;

struct LayoutSettings {
  int64_t window_size;
  int64_t feature_length;
  int32_t cls_id;
  int32_t sep_id;
  int64_t classifier_batch;
  int64_t max_windows = kDefaultWindows;
};

// One block of a classifier row: the features of window `window` of line `line`, from its
// position `position` on, `count` positions, to position `to` of the line's row.
struct RowCopy {
  uint64_t line, window, position, count, to;
};

class LayoutNet {
 public:
  LayoutNet(pelora_model_t *model, const LayoutSettings &settings);
  bool Init(pelora_model_t *model);
  ClassifierInput Forward(const std::vector<std::vector<int32_t>> &ids,
                          const std::vector<TokenWindowizer> &windowizers);
  ClassifierInput BuildClassifierInput(const std::vector<std::vector<int32_t>> &ids,
                                       const TensorHandle &output,
                                       const std::vector<int64_t> &offsets,
                                       const std::vector<TokenWindowizer> &windowizers);
  // Windows per run as the settings ask (kWholeBatch stays as it is).
  int64_t WindowsPerRun() const;

  std::unique_ptr<Network> _network;
  struct {
    std::string name = "layout";
    std::string id = "id";
    std::string mask = "mask";
    std::string position = "position";
    std::string token_type = "token_type";
    std::string output = "output";
  } _net_key;
  TensorCache host_tensors;
  int64_t window_size;
  int64_t feature_length;
  int32_t cls_id;
  int32_t sep_id;
  int64_t classifier_batch;
  int64_t max_windows;

 private:
  // The blocks every row takes, in row order, and each row's valid length.
  std::vector<RowCopy> PlanRows(const std::vector<std::vector<int32_t>> &ids,
                                const std::vector<TokenWindowizer> &windowizers,
                                std::vector<int32_t> *valid_lengths) const;
  // Reshapes the inputs to `count` windows and prepares the network.
  bool ReshapeInputs(uint64_t count);
  // Writes the inputs of the listed windows (line, window of the line) and runs the network.
  bool RunWindows(const std::vector<std::vector<int32_t>> &ids,
                  const std::vector<TokenWindowizer> &windowizers,
                  const std::vector<std::pair<uint64_t, uint64_t>> &windows);
  // Whether the layout output holds `windows` windows of features (logged when not).
  bool HoldsWindows(const TensorHandle &output, uint64_t windows) const;
  ClassifierInput ForwardWholeBatch(const std::vector<std::vector<int32_t>> &ids,
                                    const std::vector<TokenWindowizer> &windowizers,
                                    uint64_t window_count);
  ClassifierInput ForwardInRuns(const std::vector<std::vector<int32_t>> &ids,
                                  const std::vector<TokenWindowizer> &windowizers);

  // Copies the host mirror of an input back into the network when the backend keeps it in
  // device memory.
  bool Upload(const std::string &key, const TensorHandle &host);
  // A zeroed host tensor of R x L x F elements for the classifier rows: the one of the last
  // call again when nobody else holds it and it has that shape.
  TensorHandle ZeroRows(int32_t elem_type, uint64_t R, uint64_t L, uint64_t F);

  TensorHandle rows;
};

// Rows tensors up to this size are kept for the next call.
constexpr uint64_t kKeptRowsBytes = uint64_t(4) << 20;

class ClassifierNet {
 public:
  explicit ClassifierNet(pelora_model_t *model);
  bool Init(pelora_model_t *model);
  bool Forward(ClassifierInput input);
  TensorHandle GetOutput() const { return last_output; }
  std::vector<std::vector<int32_t>> PredictTags(ClassifierInput input);

  std::unique_ptr<Network> _network;
  struct {
    std::string name = "classifier";
    std::string input1 = "feature";
    std::string input2 = "mask";
    std::string output = "output";
  } _net_key;
  TensorCache host_tensors;
  TensorHandle last_output;
};

// Wrapper initialisation shared by both networks.
bool InitNetwork(std::unique_ptr<Network> *network, pelora_model_t *model,
                 const std::string &entry);

}  // namespace TANSY
}  // namespace Pelora

#endif
