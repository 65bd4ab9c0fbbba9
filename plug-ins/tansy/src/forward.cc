/*
 * Runs two networks in turn: token ids, cut into windows of fixed size, pass through the layout
 * network, and the features it gives are gathered into one row per line for the classifier
 * network, whose output is read as tags. Both sit on a wrapper that maps the keys of
 * parameters.json to blob names. A run must follow one order: reshape the inputs, prepare, fetch
 * the host tensors, fill and upload them, run, then fetch the output. Tensors outside host memory
 * are reached through mirrors kept per key in host_tensors, so what is written there counts once
 * it is uploaded.
 */
#include "forward.h"

#include <stdarg.h>

#include <algorithm>
#include <cstring>

#include "pelora/pelon_document.h"
#include "pelora/pelora_device.h"

namespace {

// Printed in front of each failed check, next to the line number.
const char kPath[] = "plug-ins/tansy/src/Forward";

}  // namespace

// A macro, so that __LINE__ is the line of the caller. The do/while shell makes it one statement,
// which MakeShape relies on under an if without braces.
#define FWD_LOG(level, ...)                                 \
  do {                                                      \
    pelora_log_meta_t meta_ = {level, "", __LINE__};        \
    tansy_log(&meta_, __VA_ARGS__);                         \
  } while (0)
// A failed check, "[path][line] ", with one line number for the record and the text.
#define FWD_CHECK_FAILED(format, ...)                                   \
  do {                                                                 \
    const int line_ = __LINE__;                                        \
    pelora_log_meta_t meta_ = {PELORA_LOG_ERR, "", line_};             \
    tansy_log(&meta_, "[%s][%d] " format, kPath, line_, ##__VA_ARGS__); \
  } while (0)
// The text is joined to the format at compile time, so it must be a string literal, and a percent
// sign in it must be doubled, as in "it.size() %% (preprocess_window_size) == 0".
#define FWD_FAIL(text) FWD_CHECK_FAILED(text "\n")

// Passes on a copy of the record, so the caller's const record stays as it was whatever the log
// call does with it.
void tansy_log(const pelora_log_meta_t *meta, const char *format, ...) {
  pelora_log_meta_t copy = *meta;
  va_list args;
  va_start(args, format);
  pelora_log_va(&copy, format, args);
  va_end(args);
}

namespace Pelora {
namespace TANSY {

// The deleter of tensor handles. The free call gets the address of the local parameter, so a
// caller's own raw pointer is not cleared.
void FreeTensor(pelora_tensor_t *tensor) {
  if (tensor) pelora_tensor_free(&tensor);
}

// Takes over the tensor: the last copy of the handle frees it, so a raw pointer may be held this
// way just once. Null gives an empty handle, which tests as false.
static TensorHandle Hold(pelora_tensor_t *tensor) {
  if (!tensor) return TensorHandle();
  return TensorHandle(tensor, FreeTensor);
}

// Asks for the size first and then reads into a buffer of that size. An empty string stands for a
// missing file, an empty one and a failed read alike.
std::string ReadModelFile(const pelora_model_t *model, const std::string &name) {
  size_t size = pelora_model_file_size(model, name.c_str());
  if (size == 0) return std::string();
  std::string bytes(size, '\0');
  size_t got = size;
  if (pelora_model_get_file(model, name.c_str(), &bytes[0], &got) != 0) return std::string();
  // A short read cuts the string to the bytes delivered; the min keeps a larger reported count
  // from growing it with bytes that were not read.
  bytes.resize(std::min(got, size));
  return bytes;
}

TensorHandle AllocTensor(const std::string &name, const pelora_tensor_shape_t &shape,
                         int mem_type) {
  return Hold(pelora_tensor_alloc(name.c_str(), &shape, mem_type));
}

// Strides count elements. They start out contiguous, and the given ones replace them from the
// front: extents {2, 3, 4} give strides 12, 4, 1, and a stride list {16} turns them into 16, 4, 1.
// Lists longer than PELORA_TENSOR_MAX_DIMS are cut to it with a warning.
pelora_tensor_shape_t MakeShape(int elem_type, const std::vector<int64_t> &dims,
                                const std::vector<int64_t> &strides) {
  size_t nd = dims.size(), ns = strides.size();
  if (nd > PELORA_TENSOR_MAX_DIMS) {
    FWD_LOG(PELORA_LOG_WRN, "too many dimension configura, reset to %d!\n", PELORA_TENSOR_MAX_DIMS);
    nd = PELORA_TENSOR_MAX_DIMS;
  }
  if (ns > PELORA_TENSOR_MAX_DIMS) {
    FWD_LOG(PELORA_LOG_WRN, "too many stride configura, reset to %d!\n", PELORA_TENSOR_MAX_DIMS);
    ns = PELORA_TENSOR_MAX_DIMS;
  }
  uint64_t d[PELORA_TENSOR_MAX_DIMS] = {};
  for (size_t i = 0; i < nd; ++i) d[i] = static_cast<uint64_t>(dims[i]);
  pelora_tensor_shape_t shape;
  pelora_tensor_generate_contiguous_shape(&shape, elem_type, nd, d);
  for (size_t i = 0; i < ns; ++i) {
    uint64_t s = static_cast<uint64_t>(strides[i]);
    // A stride below the contiguous one is still stored; it gets a warning because elements would
    // then overlap.
    if (s < shape.strides[i]) FWD_LOG(PELORA_LOG_WRN, "impertinent stride configura!\n");
    shape.strides[i] = s;
  }
  return shape;
}

// MakeShape of four extents and no strides, without building the lists.
static pelora_tensor_shape_t Shape4(int elem_type, uint64_t d0, uint64_t d1, uint64_t d2,
                                    uint64_t d3) {
  const uint64_t dims[4] = {d0, d1, d2, d3};
  pelora_tensor_shape_t shape;
  pelora_tensor_generate_contiguous_shape(&shape, elem_type, 4, dims);
  return shape;
}

// The result of LoadConfig can be ignored here: its failures return before net and backend are
// set, so CreateNet finds them empty and leaves nn unset.
Network::Network(pelora_model_t *model, const std::string &entry) {
  LoadConfig(model, entry);
  std::string config;
  // Zero means that no limit was configured, and the network is then created with an empty config
  // instead of a limit of 0.
  if (max_batch_size != 0) {
    pelon::Document doc(pelon_create_object());
    pelon_add_item_to_object(doc.Item(), "max_batch_size", pelon_create_int(max_batch_size));
    config = doc.Root().Print(false);
  }
  CreateNet(model, config);
}

// The views are tensors that the network handed out, so they are released before this object gives
// up its share of the network.
Network::~Network() {
  DropViews();
  nn.reset();
}

// Adds the section's key and blob name pairs to one map and, if given, to a second. A section that
// is not an object adds nothing. Empty names are skipped with a warning, so a key found in the map
// has a name that is not empty.
static void ReadNames(const pelon::Node &section, std::unordered_map<std::string, std::string> *to,
                      std::unordered_map<std::string, std::string> *also) {
  if (!pelon_is_object(section.Item())) return;
  for (pelon::Node member : section) {
    std::string key = member.Key();
    std::string value = member.GetString();
    if (value.empty()) {
      FWD_LOG(PELORA_LOG_WRN, "Empty tensor name key: %s !\n", key.c_str());
      continue;
    }
    (*to)[key] = value;
    if (also) (*also)[key] = value;
  }
}

// Returns 0, or -10 when the file, its JSON or the entry under "model_files" is missing or bad.
// The fields are not touched until the entry is found, so a failed call leaves them as they were.
int32_t Network::LoadConfig(pelora_model_t *model, const std::string &entry) {
  std::string text = ReadModelFile(model, "parameters.json");
  if (text.empty()) {
    FWD_LOG(PELORA_LOG_ERR, "Model config parameters.json is missing or empty!\n");
    return -10;
  }
  pelon::Document doc = pelon::Document::Parse(text);
  if (!doc.IsValid()) {
    FWD_LOG(PELORA_LOG_ERR, "Model config parse failed!\n");
    return -10;
  }
  pelon::Node node = doc.Root()["model_files"][entry];
  if (!node.IsValid()) {
    FWD_LOG(PELORA_LOG_ERR, "Model config %s key is not exist!\n", entry.c_str());
    return -10;
  }
  // Members absent from the entry keep these cleared values, and nothing of an earlier load is
  // mixed in.
  marked_outputs.clear();
  blob_names.clear();
  net.clear();
  backend.clear();
  max_batch_size = 0;
  if (node.HasMember("net")) net = node["net"].GetString();
  if (node.HasMember("backend")) backend = node["backend"].GetString();
  if (node.HasMember("max_batch_size")) {
    max_batch_size = static_cast<int32_t>(pelon_get_int(node["max_batch_size"].Item()));
  }
  // The three sections share blob_names, so a key that appears in two of them ends with the name
  // from the later one. Marked outputs also go to a map of their own, which CreateNet walks.
  ReadNames(node["input"], &blob_names, nullptr);
  ReadNames(node["output"], &blob_names, nullptr);
  ReadNames(node["marked_output"], &blob_names, &marked_outputs);
  return 0;
}

// On failure nn stays unset and the reason is in the log.
void Network::CreateNet(pelora_model_t *model, const std::string &config) {
  if (net.empty() || backend.empty()) {
    FWD_LOG(PELORA_LOG_ERR, "Malfromed model file, net and backend not set!\n");
    return;
  }
  pelora_nn_t *created = pelora_nn_create(backend.c_str(), model, net.c_str(), config.c_str());
  if (!created) {
    FWD_LOG(PELORA_LOG_ERR, "Create model failed!\n");
    return;
  }
  // The destroy call wants the address of a pointer, so the deleter passes that of its own
  // parameter.
  nn = std::shared_ptr<pelora_nn_t>(created, [](pelora_nn_t *p) { pelora_nn_destroy(&p); });
  // For this one backend GetTensor keeps the handles it got and hands them out again; for others
  // it asks the network on each call.
  keep_views = backend == "pelora_dorn";
  // The network knows blobs by name, not by config key, hence marked.second. InitNetwork calls
  // Prepare after the constructor, so the added outputs are in place by then.
  for (const auto &marked : marked_outputs) pelora_nn_extend_output(nn.get(), marked.second.c_str());
}

// A failed query counts as not prepared, which makes the callers drop their views rather than keep
// stale ones.
bool Network::Prepared() const {
  pelora_nn_properties_t properties;
  return pelora_nn_get_properties(nn.get(), &properties) == PELORA_OK && properties.prepared == 1;
}

// The state is read before the prepare call because afterwards it would be "prepared" either way,
// and real work could not be told from a call that did nothing.
int Network::Prepare() {
  // A prepared network returns at once and its views stay where they are.
  const bool unchanged = keep_views && Prepared();
  const int status = pelora_nn_prepare(nn.get());
  if (!unchanged || status != PELORA_OK) DropViews();
  return status;
}

int Network::Forward() { return pelora_nn_forward(nn.get()); }

// A key that the config does not name makes at() throw std::out_of_range, so callers ask HasBlob
// first. The same holds for Reshape and GetTensor.
int Network::TensorInfo(const std::string &key, pelora_tensor_shape_t *shape) {
  return pelora_nn_tensor_info(nn.get(), blob_names.at(key).c_str(), shape);
}

// Testing views first saves the property query when there is nothing to drop.
int Network::Reshape(const std::string &key, const pelora_tensor_shape_t &shape) {
  const int status = pelora_nn_reshape(nn.get(), blob_names.at(key).c_str(), &shape);
  // A reshape that changed a shape leaves the network unprepared: views of the old shape go.
  if (!views.empty() && (status != PELORA_OK || !Prepared())) DropViews();
  return status;
}

TensorHandle Network::GetTensor(const std::string &key) {
  // Kept handles hold for the device that was current when they were fetched; when the current
  // device changes, the whole list goes before the search.
  if (keep_views) {
    const void *device = pelora_device_get_handle();
    if (device != views_device) {
      DropViews();
      views_device = device;
    }
    for (const auto &view : views)
      if (view.first == key) return view.second;
  }
  // Starts as null, so a call that delivers no tensor ends in an empty handle. That one is not
  // kept, and the next call asks the network again.
  pelora_tensor_t *tensor = nullptr;
  pelora_nn_get_tensor(nn.get(), blob_names.at(key).c_str(), &tensor);
  TensorHandle held = Hold(tensor);
  if (keep_views && held) views.emplace_back(key, held);
  return held;
}

// Gives a tensor that the CPU can read and write: the network's own if it lies in host memory,
// else a mirror holding a copy of its present content. Writing to a mirror does not change the
// network until UploadMirror runs. Empty for a key without a blob.
TensorHandle GetHostTensor(Network *network, const std::string &key, TensorCache *cache) {
  if (!network->HasBlob(key)) return TensorHandle();
  TensorHandle t = network->GetTensor(key);
  if (!t) return TensorHandle();
  if (pelora_tensor_mem_type(t.get()) == PELORA_MEM_HOST) return t;
  auto found = cache->find(key);
  TensorHandle m;
  if (found == cache->end()) {
    m = AllocTensor(key, t->meta, PELORA_MEM_HOST);
    (*cache)[key] = m;
  } else {
    m = found->second;
    // The network may have been reshaped since the mirror was made, for instance by a run with
    // fewer windows, so the mirror takes the present shape before the copy.
    if (m) pelora_tensor_reshape(m.get(), &t->meta);
  }
  if (m) pelora_tensor_copy(t.get(), m.get());
  return m;
}

// Afterwards *network holds an object whether or not this succeeds, so a null check on it says
// nothing about success; the result does.
bool InitNetwork(std::unique_ptr<Network> *network, pelora_model_t *model,
                 const std::string &entry) {
  network->reset(new Network(model, entry));
  if (!(*network)->IsValid()) {
    FWD_CHECK_FAILED("this->_network->IsValid() errcode: %d\n", 0);
    return false;
  }
  if ((*network)->Prepare() != 0) {
    FWD_CHECK_FAILED("this->_network->Prepare() errcode: %d\n", 0);
    return false;
  }
  return true;
}

// Float elements the host tensor really holds in contiguous order, or 0.
static uint64_t FloatSpan(const TensorHandle &t) {
  // The callers compare this count with the floats they are about to touch through a raw pointer,
  // so 0 for a wrong type, missing data or gaps in the layout makes that comparison fail.
  if (!t || t->meta.elem_type != PELORA_DATA_FLOAT32 || !t->data) return 0;
  if (!pelora_tensor_is_contiguous(&t->meta)) return 0;
  return pelora_tensor_count(&t->meta);
}

LayoutNet::LayoutNet(pelora_model_t *model, const LayoutSettings &settings)
    : window_size(settings.window_size),
      feature_length(settings.feature_length),
      cls_id(settings.cls_id),
      sep_id(settings.sep_id),
      classifier_batch(settings.classifier_batch),
      max_windows(settings.max_windows) {
  Init(model);
}

bool LayoutNet::Init(pelora_model_t *model) { return InitNetwork(&_network, model, _net_key.name); }

// A host tensor that is not the cache's mirror is the network's own (GetHostTensor hands that
// out for host memory): nothing to copy, and no second handle to make for it.
static bool UploadMirror(Network *network, const std::string &key, const TensorHandle &host,
                         const TensorCache &cache) {
  const auto mirror = cache.find(key);
  if (mirror == cache.end() || mirror->second.get() != host.get()) return true;
  TensorHandle t = network->GetTensor(key);
  if (!t || t.get() == host.get()) return true;
  if (pelora_tensor_mem_type(t.get()) == PELORA_MEM_HOST) return true;
  // Reached for a mirror of a tensor outside host memory: this copy is what brings the caller's
  // writes to the network.
  return pelora_tensor_copy(host.get(), t.get()) == PELORA_OK;
}

bool LayoutNet::Upload(const std::string &key, const TensorHandle &host) {
  return UploadMirror(_network.get(), key, host, host_tensors);
}

// The number of windows for one run: the configured value, or for kDefaultWindows as many as fit
// into kLayoutWorkingBytes by a rough estimate.
int64_t LayoutNet::WindowsPerRun() const {
  if (max_windows != kDefaultWindows) return max_windows;
  // An encoder keeps some sixty tensors of a window's size (positions by the wider of features
  // and positions, the attention scores among them) alive at once.
  const uint64_t S = uint64_t(std::max<int64_t>(window_size, 1));
  // Both sizes are raised to at least 1, so a zero or negative setting can neither wrap to a huge
  // unsigned value nor make the divisor below zero.
  const uint64_t width = std::max<uint64_t>(uint64_t(std::max<int64_t>(feature_length, 1)), S);
  // With 512 positions and 768 features this is 64 * 512 * 768 * 4 = 100663296 bytes, or 96 MiB
  // per window.
  const uint64_t per_window = 64 * S * width * sizeof(float);
  // A window larger than the whole budget would give 0; it is still run, one at a time.
  return int64_t(std::max<uint64_t>(1, kLayoutWorkingBytes / per_window));
}

// Expects lists already padded to a multiple of window_size - 2 ids, the two other places being
// for [CLS] and [SEP], and a windowizer at the same index for each list. With window_size 512 a
// list of 1020 ids makes two windows. An empty ClassifierInput reports failure.
ClassifierInput LayoutNet::Forward(const std::vector<std::vector<int32_t>> &ids,
                                   const std::vector<TokenWindowizer> &windowizers) {
  const int64_t P = window_size - 2;
  // Must come before the remainder and division by P below, and keeps windowizers[t] in range for
  // each list.
  if (P <= 0 || windowizers.size() < ids.size()) return ClassifierInput();
  uint64_t total = 0;
  for (const auto &it : ids) {
    // An empty list passes, adds no window and still gets its row later; a batch of nothing but
    // empty lists fails at the window count.
    if (it.size() % (P) != 0) {
      FWD_FAIL("it.size() %% (preprocess_window_size) == 0");
      return ClassifierInput();
    }
    total += it.size();
  }
  const uint64_t window_count = total / P;
  if (!(window_count > 0)) {
    FWD_FAIL("window_count > 0");
    return ClassifierInput();
  }
  if (max_windows == kWholeBatch) return ForwardWholeBatch(ids, windowizers, window_count);
  return ForwardInRuns(ids, windowizers);
}

// Sets the inputs to [count, window_size, 1, 1], leaving out those that the config does not name,
// and then prepares once for all of them.
bool LayoutNet::ReshapeInputs(uint64_t count) {
  const char *keys[4] = {"id", "mask", "position", "token_type"};
  for (const char *key : keys) {
    if (!_network->HasBlob(key)) continue;
    pelora_tensor_shape_t info;
    std::memset(&info, 0, sizeof(info));
    bool ok = _network->TensorInfo(key, &info) == PELORA_OK;
    if (ok) {
      // The element type is the network's own, as just reported; the extents are what changes.
      const pelora_tensor_shape_t shape =
          Shape4(info.elem_type, count, uint64_t(window_size), 1, 1);
      ok = _network->Reshape(key, shape) == PELORA_OK;
    }
    if (!ok) {
      FWD_FAIL("_network->Reshape(blob_name, input_meta)");
      return false;
    }
  }
  if (_network->Prepare() != PELORA_OK) {
    FWD_FAIL("_network->Prepare()");
    return false;
  }
  return true;
}

// Runs the listed (line, window) pairs as one batch: pair j fills slot j, whichever line it comes
// from, and its features come out in slot j. The output stays in the network for the caller to
// fetch.
bool LayoutNet::RunWindows(const std::vector<std::vector<int32_t>> &ids,
                           const std::vector<TokenWindowizer> &windowizers,
                           const std::vector<std::pair<uint64_t, uint64_t>> &windows) {
  const uint64_t P = uint64_t(window_size - 2), S = uint64_t(window_size), W = windows.size();
  // Comes before any tensor is fetched, since the host tensors take the shape that the network has
  // at that moment.
  if (!ReshapeInputs(W)) return false;
  // A host input that cannot take W windows, or does not reach the network, fails as its
  // reshape would.
  auto input = [&](const char *key) -> TensorHandle {
    TensorHandle t = GetHostTensor(_network.get(), key, &host_tensors);
    if (FloatSpan(t) < W * S) return TensorHandle();
    return t;
  };
  auto refused = [] {
    FWD_FAIL("_network->Reshape(blob_name, input_meta)");
    return false;
  };
  if (_network->HasBlob("id")) {
    TensorHandle id = input("id");
    if (!id) return refused();
    // Window k of a line: [CLS], its P ids, [SEP]; in the window of the first pad id the [SEP]
    // stands right before it and the window ends with the pads.
    float *out = static_cast<float *>(id->data);
    // Take S = 6, P = 4 and a list of 8 ids, a to e and 3 pads. Window 0 becomes [CLS] a b c d
    // [SEP]. In window 1 the first pad is at i = 8 - 3 = 5, which gives [CLS] e [SEP] pad pad pad.
    // Either way S values are written.
    for (const auto &w : windows) {
      const auto &list = ids[w.first];
      const uint64_t n = list.size();
      // Capped at n so that n - pad cannot wrap below zero.
      const uint64_t pad = std::min<uint64_t>(windowizers[w.first].GetPadCount(), n);
      float *end = out + S;
      bool closed = pad > 0 && n - pad < w.second * P;
      *out++ = static_cast<float>(cls_id);
      for (uint64_t i = w.second * P; i < (w.second + 1) * P; ++i) {
        if (i == n - pad && pad > 0) {
          *out++ = static_cast<float>(sep_id);
          closed = true;
        }
        *out++ = static_cast<float>(list[i]);
        // Closes a window that holds no pads, after its last id; one with pads got its [SEP] in
        // front of the first pad.
        if (i % P == P - 1 && !closed) *out++ = static_cast<float>(sep_id);
      }
      // Only a pad count of P or more, which no windowizer gives, leaves the window short.
      while (out < end) *out++ = static_cast<float>(sep_id);
    }
    if (!Upload("id", id)) return refused();
  }
  if (_network->HasBlob("mask")) {
    TensorHandle mask = input("mask");
    if (!mask) return refused();
    float *out = static_cast<float *>(mask->data);
    // Everything starts as visible; the pads are then cleared from the end of their window
    // backwards. For S = 6, slot 1 and 3 pads these are elements 11, 10 and 9, the places where
    // the id input holds pads.
    std::fill(out, out + pelora_tensor_count(&mask->meta), 1.0f);
    for (uint64_t j = 0; j < W; ++j) {
      const uint64_t line = windows[j].first;
      if (windows[j].second + 1 != ids[line].size() / P) continue;  // pads are in the last window
      const uint64_t pad = std::min<uint64_t>(windowizers[line].GetPadCount(), S);
      for (uint64_t k = 0; k < pad; ++k) out[j * S + (S - 1 - k)] = 0.0f;
    }
    if (!Upload("mask", mask)) return refused();
  }
  if (_network->HasBlob("position")) {
    TensorHandle position = input("position");
    if (!position) return refused();
    float *out = static_cast<float *>(position->data);
    // Positions start again from 0 in each window, whatever its place in the line.
    for (uint64_t w = 0; w < W; ++w)
      for (uint64_t k = 0; k < S; ++k) out[w * S + k] = static_cast<float>(k);
    if (!Upload("position", position)) return refused();
  }
  if (_network->HasBlob("token_type")) {
    // Does not go through input(): the reset call fills the tensor, with no write through a float
    // pointer, so neither type nor element count needs a check here.
    TensorHandle token_type = GetHostTensor(_network.get(), "token_type", &host_tensors);
    if (!token_type || pelora_tensor_reset(token_type.get(), 0) != PELORA_OK ||
        !Upload("token_type", token_type))
      return refused();
  }
  FWD_LOG(PELORA_LOG_DBG, "will call forward %s\n", _net_key.name.c_str());
  if (_network->Forward() != PELORA_OK) {
    FWD_FAIL("this->_network->Forward()");
    return false;
  }
  FWD_LOG(PELORA_LOG_DBG, "finished forward %s\n", _net_key.name.c_str());
  return true;
}

// Must pass before features are copied out. Two windows of 512 positions and 768 features need 2 *
// 512 * 768 = 786432 floats. The test for three dimensions also makes strides[0] and strides[1]
// meaningful to the callers.
bool LayoutNet::HoldsWindows(const TensorHandle &output, uint64_t W) const {
  const uint64_t S = uint64_t(window_size), F = uint64_t(feature_length);
  // The output must hold [W, window_size, F] contiguous floats at least.
  if (!output || output->meta.ndims < 3 || output->meta.dims[0] < W || output->meta.dims[1] < S ||
      output->meta.dims[2] < F || FloatSpan(output) < W * S * F) {
    FWD_CHECK_FAILED("layout output does not hold %llu windows of %llu x %llu\n",
                     static_cast<unsigned long long>(W), static_cast<unsigned long long>(S),
                     static_cast<unsigned long long>(F));
    return false;
  }
  return true;
}

// Decides which features go where without touching any: each window gives its keep range, and the
// ranges are packed one after another into a row of L positions. With S = 6 and L = 5, a window
// starting at 0 that keeps 0 to 3 gives position 1, count 3, to 0. The next, starting at 2 and
// keeping 3 to 6, gives position 2, count 2, to 3, since 2 places are left. The valid length is 5.
std::vector<RowCopy> LayoutNet::PlanRows(const std::vector<std::vector<int32_t>> &ids,
                                         const std::vector<TokenWindowizer> &windowizers,
                                         std::vector<int32_t> *valid_lengths) const {
  const uint64_t P = uint64_t(window_size - 2), L = uint64_t(classifier_batch),
                 S = uint64_t(window_size);
  std::vector<RowCopy> plan;
  uint64_t most = 0;  // blocks at most: one per window read
  for (uint64_t t = 0; t < ids.size(); ++t)
    most += std::min<uint64_t>(ids[t].size() / P, windowizers[t].GetWindows().size());
  plan.reserve(most);
  valid_lengths->clear();
  valid_lengths->reserve(ids.size());
  for (uint64_t t = 0; t < ids.size(); ++t) {
    uint64_t remaining = L;
    const uint64_t u = ids[t].size() / P;
    const auto &windows = windowizers[t].GetWindows();
    // Bounded by both lists: u is how many windows the ids fill, and windows holds the records
    // that describe them.
    for (uint64_t k = 0; k < u && k < windows.size(); ++k) {
      if (remaining == 0) break;
      const WindowRecord &w = windows[k];
      // Skips an empty range, and one that begins before its window, whose offset would be
      // negative and wrap when made unsigned.
      if (w.keep_end <= w.keep_begin || w.keep_begin < w.start) continue;
      const uint64_t pos = uint64_t(w.keep_begin - w.start) + 1;  // past the window's [CLS]
      // Keeps S - pos below from wrapping.
      if (pos >= S) continue;
      uint64_t m = std::min<uint64_t>(uint64_t(w.keep_end - w.keep_begin), remaining);
      m = std::min<uint64_t>(m, S - pos);  // never past the window
      plan.push_back(RowCopy{t, k, pos, m, L - remaining});
      remaining -= m;
    }
    // Pushed even for a line that kept nothing, so that valid_lengths has one entry per line at
    // the line's index.
    valid_lengths->push_back(static_cast<int32_t>(L - remaining));
  }
  return plan;
}

// Sends each window through in a single run, including those that no row reads.
ClassifierInput LayoutNet::ForwardWholeBatch(const std::vector<std::vector<int32_t>> &ids,
                                             const std::vector<TokenWindowizer> &windowizers,
                                             uint64_t window_count) {
  const uint64_t P = uint64_t(window_size - 2);
  std::vector<std::pair<uint64_t, uint64_t>> windows;
  windows.reserve(window_count);
  std::vector<int64_t> offsets(ids.size());
  for (uint64_t t = 0; t < ids.size(); ++t) {
    // Index in the batch of the line's first window: lines of 2, 1 and 3 windows get 0, 2 and 3.
    offsets[t] = int64_t(windows.size());
    for (uint64_t k = 0; k < ids[t].size() / P; ++k) windows.emplace_back(t, k);
  }
  if (!RunWindows(ids, windowizers, windows)) return ClassifierInput();
  TensorHandle output = GetHostTensor(_network.get(), _net_key.output, &host_tensors);
  return BuildClassifierInput(ids, output, offsets, windowizers);
}

// Only the windows whose features reach a row run, at most WindowsPerRun() at a time, each run
// copying its features into the rows before the next one reuses the network's memory. The
// network sees each window on its own, so the rows are those of one run over all windows.
ClassifierInput LayoutNet::ForwardInRuns(const std::vector<std::vector<int32_t>> &ids,
                                           const std::vector<TokenWindowizer> &windowizers) {
  const uint64_t R = ids.size(), L = uint64_t(classifier_batch), F = uint64_t(feature_length);
  ClassifierInput result;
  const std::vector<RowCopy> plan = PlanRows(ids, windowizers, &result.valid_lengths);
  // Zero-filled, so the places of a row past its valid length stay 0. With an empty plan the loop
  // below does not run and these zero rows are the result.
  result.token_tensor = ZeroRows(PELORA_DATA_FLOAT32, R, L, F);
  if (!result.token_tensor) return ClassifierInput();
  float *dst = static_cast<float *>(result.token_tensor->data);
  // A step of at least 1 is needed for the loop below to advance.
  const uint64_t per_run = uint64_t(std::max<int64_t>(1, WindowsPerRun()));
  std::vector<std::pair<uint64_t, uint64_t>> windows;
  windows.reserve(std::min<uint64_t>(per_run, plan.size()));
  // Ten planned copies with per_run 4 make runs of 4, 4 and 2 windows.
  for (uint64_t first = 0; first < plan.size(); first += per_run) {
    const uint64_t count = std::min<uint64_t>(per_run, plan.size() - first);
    windows.clear();
    for (uint64_t j = first; j < first + count; ++j)
      windows.emplace_back(plan[j].line, plan[j].window);
    if (!RunWindows(ids, windowizers, windows)) return ClassifierInput();
    // Fetched anew in each run: the output has changed, and a mirror holds the content of the
    // moment it was fetched.
    TensorHandle output = GetHostTensor(_network.get(), _net_key.output, &host_tensors);
    if (!HoldsWindows(output, count)) return ClassifierInput();
    const float *src = static_cast<const float *>(output->data);
    const uint64_t pos_stride = output->meta.strides[1], win_stride = output->meta.strides[0];
    for (uint64_t j = 0; j < count; ++j) {
      const RowCopy &c = plan[first + j];
      std::memcpy(dst + (c.line * L + c.to) * F, src + j * win_stride + c.position * pos_stride,
                  c.count * F * sizeof(float));
    }
  }
  return result;
}

// Compares the slots past ndims as well; in ZeroRows a difference there costs no more than a fresh
// allocation.
static bool SameShape(const pelora_tensor_shape_t &a, const pelora_tensor_shape_t &b) {
  if (a.elem_type != b.elem_type || a.ndims != b.ndims) return false;
  for (int i = 0; i < PELORA_TENSOR_MAX_DIMS; ++i)
    if (a.dims[i] != b.dims[i] || a.strides[i] != b.strides[i]) return false;
  return true;
}

// Gives a zeroed [R, L, F, 1] host tensor and keeps it in rows for the next call. The caller's
// handle raises the use count, so it is not reused while somebody still holds it.
TensorHandle LayoutNet::ZeroRows(int32_t elem_type, uint64_t R, uint64_t L, uint64_t F) {
  const pelora_tensor_shape_t shape = Shape4(elem_type, R, L, F, 1);
  // use_count 1: no request or caller still reads the rows of the last call.
  if (rows && rows.use_count() == 1 && SameShape(rows->meta, shape)) {
    std::memset(rows->data, 0, pelora_tensor_capacity(&rows->meta));
    return rows;
  }
  // Gives up the old tensor before allocating, so that the two need not exist side by side.
  rows.reset();
  TensorHandle fresh = AllocTensor("tokens", shape, PELORA_MEM_HOST);  // zero-filled
  // Larger tensors are handed out but not kept, so one big batch does not hold its memory after
  // the caller is done.
  if (fresh && pelora_tensor_capacity(&fresh->meta) <= kKeptRowsBytes) rows = fresh;
  return fresh;
}

ClassifierInput LayoutNet::BuildClassifierInput(const std::vector<std::vector<int32_t>> &ids,
                                                const TensorHandle &output,
                                                const std::vector<int64_t> &offsets,
                                                const std::vector<TokenWindowizer> &windowizers) {
  const int64_t P = window_size - 2;
  const uint64_t R = ids.size(), L = static_cast<uint64_t>(classifier_batch),
                 F = static_cast<uint64_t>(feature_length);
  // Counts the windows as ForwardWholeBatch lists them, so W is the batch size that the output
  // must hold.
  uint64_t W = 0;
  for (const auto &it : ids) W += it.size() / P;
  if (!HoldsWindows(output, W)) return ClassifierInput();
  const uint64_t pos_stride = output->meta.strides[1], win_stride = output->meta.strides[0];
  ClassifierInput result;
  const std::vector<RowCopy> plan = PlanRows(ids, windowizers, &result.valid_lengths);
  // HoldsWindows has let float32 alone through, so the rows can be filled through float pointers.
  result.token_tensor = ZeroRows(output->meta.elem_type, R, L, F);
  if (!result.token_tensor) return ClassifierInput();
  const float *src = static_cast<const float *>(output->data);
  float *dst = static_cast<float *>(result.token_tensor->data);
  // Unlike in ForwardInRuns, the batch holds all windows of all lines, so the slot is the line's
  // offset plus the window's number in that line.
  for (const RowCopy &c : plan)
    std::memcpy(dst + (c.line * L + c.to) * F,
                src + (offsets[c.line] + c.window) * win_stride + c.position * pos_stride,
                c.count * F * sizeof(float));
  return result;
}

ClassifierNet::ClassifierNet(pelora_model_t *model) { Init(model); }

bool ClassifierNet::Init(pelora_model_t *model) {
  return InitNetwork(&_network, model, _net_key.name);
}

// Runs the classifier on the rows and leaves its output in last_output, which may be empty even
// when this returns true; PredictTags checks it. The input is taken by value, so its rows stay
// held during the run.
bool ClassifierNet::Forward(ClassifierInput input) {
  if (!input.token_tensor || !_network->HasBlob(_net_key.input1) ||
      _network->Reshape(_net_key.input1, input.token_tensor->meta) != PELORA_OK) {
    FWD_FAIL("_network->Reshape(_net_key.input1, shape)");
    return false;
  }
  if (_network->Prepare() != PELORA_OK) {
    FWD_FAIL("_network->Prepare()");
    return false;
  }
  // Fetched after Reshape and Prepare so that it has the shape of the rows. If the network's input
  // lies in host memory this is that input itself, and the copy below already reaches the network;
  // otherwise UploadMirror does the second step.
  TensorHandle host = GetHostTensor(_network.get(), _net_key.input1, &host_tensors);
  bool copied = host && pelora_tensor_copy(input.token_tensor.get(), host.get()) == PELORA_OK;
  if (copied) copied = UploadMirror(_network.get(), _net_key.input1, host, host_tensors);
  if (!copied) {
    FWD_FAIL("input.token_tensor.CopyTo(&host_tensor) == PELORA_OK");
    return false;
  }
  if (_network->Forward() != PELORA_OK) {
    FWD_FAIL("this->_network->Forward()");
    return false;
  }
  last_output = GetHostTensor(_network.get(), _net_key.output, &host_tensors);
  return true;
}

// One list of tags per line, cut to the line's valid length. An empty result means a failed run or
// an output that is not readable as float32; a line without valid positions gives an empty list
// inside the result.
std::vector<std::vector<int32_t>> ClassifierNet::PredictTags(ClassifierInput input) {
  // Copied out first, because the input is moved into Forward below.
  std::vector<int32_t> lengths = input.valid_lengths;
  if (!Forward(std::move(input))) {
    FWD_FAIL("Forward(input)");
    return {};
  }
  std::vector<std::vector<int32_t>> tags;
  const TensorHandle &out = last_output;
  if (!out || out->meta.elem_type != PELORA_DATA_FLOAT32 || !out->data) return tags;
  const uint64_t rows = std::min<uint64_t>(out->meta.dims[0], lengths.size());
  // An output of one dimension counts as a single column.
  const uint64_t cols = out->meta.ndims >= 2 ? out->meta.dims[1] : 1;
  for (uint64_t r = 0; r < rows; ++r) {
    std::vector<int32_t> row;
    // A negative length is raised to 0 before it becomes unsigned, where it would turn into a huge
    // count.
    const uint64_t n = std::min<uint64_t>(std::max(lengths[r], 0), cols);
    for (uint64_t j = 0; j < n; ++j) {
      // Addressed by index through the library, so the output need not be contiguous here.
      float v = *static_cast<const float *>(pelora_tensor_data_at(out.get(), r, j, 0, 0));
      // The output value is taken as the tag itself, stored as a float: 3.0 becomes tag 3, with no
      // search for a best score.
      row.push_back(pelon::detail::TruncateTo<int32_t>(v));
    }
    tags.push_back(std::move(row));
  }
  return tags;
}

}  // namespace TANSY
}  // namespace Pelora
