// tansy_process on random requests against the recording backend. The first byte picks the
// handle (score path or segment path, with a batch of 1 to 4 lines); the rest is the request text.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelora.h"
#include "plugins/recording_backend.h"

namespace {

using SetOutputFn = void (*)(rec::Net *, const char *, const uint64_t *, uint64_t, const float *);

// Built once by Setup and shared by every input. ops stays null when a step up to finding the
// plugin fails, and the target then returns without running anything. The fixture owns the handles
// until the exit handler closes them.
struct Fixture {
  const pelora_annotator_ops_t *ops = nullptr;
  void *handles[8] = {};
  bool ready = false;
  std::string dir;  // the packages, removed at exit
};

void Write(const std::string &path, const std::string &text) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before a handle is opened on it.
  std::ofstream(path, std::ios::binary) << text;
}

std::string Package(const std::string &dir, bool postprocess) {
  // mkdir makes one level at a time, so the package directory has to come before its public
  // subdirectory.
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/public").c_str(), 0755);
  Write(dir + "/meta.json", R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "tansy"})");
  std::string vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
  // Ids follow line order: the five special tokens take 0 to 4, then "a" is 5, "##a" is 6, "b" is
  // 7, up to "##z" at 56.
  for (char c = 'a'; c <= 'z'; ++c) vocab += std::string(1, c) + "\n##" + std::string(1, c) + "\n";
  Write(dir + "/public/vocab.txt", vocab);
  Write(dir + "/public/labels.json", R"({"0": "O", "1": "B-X", "2": "I-X", "3": "E-X", "4": "S-Y"})");
  Write(dir + "/parameters.json",
        std::string(R"({"window_size": 6, "window_step": 2, "feature_length": 2, "classifier_batch": 5,
        "has_postprocess": )") + (postprocess ? "true" : "false") + R"(, "model_files": {
        "layout": {"net": "layout", "backend": "rec_backend",
                   "input": {"id": "ids", "mask": "mask", "position": "pos"}, "output": {"output": "feat"}},
        "classifier": {"net": "classifier", "backend": "rec_backend",
                       "input": {"feature": "feature"}, "output": {"output": "logits"}}}})");
  return "folder://" + dir;
}

Fixture &Setup() {
  static Fixture f;
  if (f.ready) return f;
  // Set before the work, so a failed setup is not tried again for each input.
  f.ready = true;
  pelora_log_set_level(10);  // quiet
  if (pelora_init("tansyfuzz") != 0) return f;
  void *backend = dlopen(TANSY_REC_BACKEND_FILE, RTLD_NOW);
  if (!backend) return f;
  auto *state = reinterpret_cast<rec::State *(*)()>(dlsym(backend, "rec_backend_state"))();
  auto set_output = reinterpret_cast<SetOutputFn>(dlsym(backend, "rec_backend_set_output"));
  // The hook keys must equal the "net" names that Package writes into parameters.json.
  state->on_forward["layout"] = [set_output](rec::Net &net) {
    const uint64_t W = net.tensors["ids"]->meta.dims[0];
    const float *ids = static_cast<const float *>(net.tensors["ids"]->data);
    std::vector<float> v;
    // Two features for each position, matching feature_length 2: the token id and the place in the
    // window of 6.
    for (uint64_t k = 0; k < W * 6; ++k) v.insert(v.end(), {ids[k], float(k % 6)});
    const uint64_t dims[3] = {W, 6, 2};
    set_output(&net, "feat", dims, 3, v.data());
  };
  state->on_forward["classifier"] = [set_output](rec::Net &net) {
    const pelora_tensor_t *in = net.tensors["feature"];
    const uint64_t rows = in->meta.dims[0], cols = in->meta.dims[1];
    const float *x = static_cast<const float *>(in->data);
    std::vector<float> v;
    // x[k * 2] is the first feature of each pair, the token id the layout hook wrote. The
    // remainder lies in [0, 5), the range of the five label ids: "b" (id 7) gives 2.
    for (uint64_t k = 0; k < rows * cols; ++k) v.push_back(std::fmod(std::fabs(x[k * 2]), 5.0f));
    const uint64_t dims[4] = {rows, cols, 1, 1};
    set_output(&net, "logits", dims, 4, v.data());
  };
  void *instance = nullptr;
  pelora_plugin_t *record = pelora_plugin_find_if_not_exist_try_load("tansy", &instance);
  if (!record) return f;
  f.ops = static_cast<const pelora_annotator_ops_t *>(record->ops);
  // mkdtemp rewrites the X's in place, so this must be a writable array.
  char dir[] = "/tmp/tansy_fuzz_XXXXXX";
  if (!mkdtemp(dir)) return f;
  f.dir = dir;
  for (int k = 0; k < 8; ++k) {
    // The low bit of k turns post-processing on and k / 2 sets the batch: k = 5 gives
    // post-processing with batches of 3.
    const std::string location = Package(std::string(dir) + "/p" + std::to_string(k), k % 2);
    const std::string config =
        R"({"model": ")" + location + R"(", "max_batch_size": )" + std::to_string(1 + k / 2) + "}";
    f.handles[k] = f.ops->open(instance, config.c_str());
  }
  // The networks and their tensors go with the handles.
  atexit([] {
    // ready is already true here, so this only fetches the fixture. The handler was registered
    // after f was constructed, so it runs before f is destroyed and g.dir is still valid.
    Fixture &g = Setup();
    for (void *&h : g.handles) {
      g.ops->close(h);
      h = nullptr;
    }
    std::error_code ignored;
    std::filesystem::remove_all(g.dir, ignored);
  });
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Fixture &f = Setup();
  if (!f.ops || size < 1) return 0;
  void *handle = f.handles[data[0] % 8];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  // c_str() carries no length, so the parser sees the text only up to its first NUL.
  pelon_t *request = pelon_parse(text.c_str());
  if (!request) return 0;
  pelon_t *response = nullptr;
  // The outcome is not compared with anything; an input counts as a failure only when the process
  // crashes or a sanitizer stops it.
  f.ops->process(handle, request, &response);
  pelon_deep_delete(&response);
  pelon_deep_delete(&request);
  return 0;
}
