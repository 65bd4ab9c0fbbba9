/*
 * Builds the material the plug-in's tests run on and starts and stops the environment around each
 * case. package_files lays out configuration and graph bytes, folder_model writes them to disk and
 * loads them, and prepared_network or creation_refused makes the network "net" from the result.
 * folder_model records its folder and model in the fixture, and TearDown releases models,
 * environment and folders in that order. Networks are not recorded, so a test destroys the one it
 * receives before it ends.
 */
#include "dorn_fixture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "graph_tool.h"

namespace dorn_test {

// The header's extern declarations give these const arrays external linkage, so the end-to-end
// test computes its numpy reference from the same numbers that chain_description prints into the
// graph.
const float kScale[4] = {0.5f, -1.25f, 2.0f, 0.75f};
const float kBias[4] = {0.1f, -0.2f, 0.3f, 0.0f};

files package_files(const std::string &net, const std::string &config,
                    const std::vector<uint8_t> &graph) {
  return {{"meta.json", R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "net"})"},
          {net + ".json", config},
          {net, bytes_text(graph)}};
}

std::string bytes_text(const std::vector<uint8_t> &bytes) {
  // The explicit length keeps zero bytes inside the graph; a conversion from a bare pointer would
  // stop at the first one.
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::string write_folder(const std::string &name, const files &content) {
  const std::string folder =
      std::string(DORN_TEST_TMP_DIR) + "/" + name + "_" + std::to_string(getpid());
  mkdir(folder.c_str(), 0755);
  // Each stream is a temporary, so its file is flushed and closed at the end of the statement,
  // before the folder name is returned to a caller that loads from it.
  for (const auto &f : content) std::ofstream(folder + "/" + f.first, std::ios::binary) << f.second;
  return folder;
}

std::string tar_bytes(const files &content) {
  std::string out;
  for (const auto &f : content) {
    // Starting from zeros leaves unset header fields empty and pads the short ones.
    char h[512] = {};
    snprintf(h, 100, "%s", f.first.c_str());
    snprintf(h + 100, 8, "%07o", 0644);
    snprintf(h + 108, 8, "%07o", 0);
    snprintf(h + 116, 8, "%07o", 0);
    snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(f.second.size()));
    snprintf(h + 136, 12, "%011o", 0);
    h[156] = '0';
    memcpy(h + 257, "ustar", 6);
    memcpy(h + 263, "00", 2);
    // The checksum is taken with its own field read as eight spaces, so the field is filled before
    // summing and overwritten afterwards. Any header field set after the sum would invalidate it.
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += f.second;
    // Content is padded to whole 512-byte blocks: 700 bytes leave 188 in the last block and get
    // 324 zeros. The outer remainder turns 512 into 0, so content that already fits gets no extra
    // block.
    out.append((512 - f.second.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

std::string chain_description(uint32_t batch) {
  auto values = [](const float *v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s;
  };
  return R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [)" + std::to_string(batch) +
         R"(, 3, 4]}],
  "constants": [{"name": "s", "dtype": "FLOAT32", "dims": [4], "data": [)" + values(kScale) +
         R"(]},
                {"name": "b", "dtype": "FLOAT32", "dims": [4], "data": [)" + values(kBias) +
         R"(]}],
  "ops": [{"typecode": "0x13", "inputs": ["x", "s"], "outputs": ["m"]},
          {"typecode": "0x11", "inputs": ["m", "b"], "outputs": ["a"]},
          {"typecode": "0x113", "inputs": ["a"], "outputs": ["t"]}],
  "outputs": [{"tensor": "t", "name": "y"}]})";
}

const pelora_nn_ops_t *dorn_ops() {
  pelora_plugin_t *record = pelora_plugin_find_if_not_exist_try_load("pelora_dorn", nullptr);
  return record ? static_cast<const pelora_nn_ops_t *>(record->ops) : nullptr;
}

create_from_buffer_fn create_from_buffer() {
  // Asking for the table first makes the core load and register the plug-in, so the lookup below
  // normally finds the file already resident.
  if (!dorn_ops()) return nullptr;
  // The same file the core opened: this only takes one more hold on it.
  void *lib = dlopen(DORN_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) lib = dlopen(DORN_PLUGIN_FILE, RTLD_NOW);
  if (!lib) return nullptr;
  auto fn = reinterpret_cast<create_from_buffer_fn>(dlsym(lib, "pelora_dorn_create_from_buffer"));
  // This drops only the hold taken here; fn stays callable as long as another hold, such as the
  // core's, keeps the file loaded.
  dlclose(lib);
  return fn;
}

void DornTest::SetUp() { ASSERT_EQ(pelora_init("dorntest"), 0); }

void DornTest::TearDown() {
  // Models go while the environment is still up, and the folders are deleted last, once nothing
  // loaded from them remains.
  for (pelora_model_t *&m : models_) pelora_model_unload(&m);
  pelora_deinit();
  for (const std::string &folder : folders_) {
    std::string cmd = "rm -rf '" + folder + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
}

pelora_model_t *DornTest::folder_model(const files &content) {
  // The count of folders so far keeps packages of one test apart: the first is dorn_pkg0, the
  // second dorn_pkg1. The folder is recorded before loading, so it is removed even when the load
  // fails.
  const std::string folder = write_folder("dorn_pkg" + std::to_string(folders_.size()), content);
  folders_.push_back(folder);
  pelora_model_t *model = nullptr;
  EXPECT_EQ(pelora_model_load(("folder://" + folder).c_str(), &model), 0) << folder;
  if (model) models_.push_back(model);
  return model;
}

pelora_nn_t *DornTest::prepared_network(const std::string &config,
                                        const std::vector<uint8_t> &graph) {
  pelora_model_t *model = folder_model(package_files("net", config, graph));
  if (!model) return nullptr;
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
  // After a failed prepare, the promised NULL comes from pelora_nn_destroy clearing nn through its
  // address.
  if (nn && pelora_nn_prepare(nn) != 0) pelora_nn_destroy(&nn);
  return nn;
}

bool DornTest::creation_refused(const std::string &config, const std::vector<uint8_t> &graph) {
  pelora_model_t *model = folder_model(package_files("net", config, graph));
  // A package that does not load is no refusal by the plug-in; folder_model has already recorded
  // that failure.
  if (!model) return false;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Both captures end before either return, because googletest allows one capture per stream at a
  // time.
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  if (!nn) return true;
  pelora_nn_destroy(&nn);
  return false;
}

std::string net_op_graph(const char *typecode, const std::string &model, const char *output,
                         const char *dtype, const char *dims) {
  // Models run to megabytes and this builds unoptimised in the test builds: digits straight into
  // the text, no string per byte.
  std::string values(model.size() * 4, '\0');
  char *p = &values[0];
  for (const char c : model) {
    const unsigned b = static_cast<unsigned char>(c);
    // Leading digits are written only when needed: 7 gives "7," and 205 gives "205,", where b / 10
    // % 10 supplies the middle 0. Four characters per byte is therefore the most the buffer needs.
    if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
    *p++ = static_cast<char>('0' + b % 10);
    *p++ = ',';
  }
  // Cuts the unused tail and the last comma: bytes 7 and 205 wrote six characters and keep five,
  // "7,205". An empty model has no comma to drop, and subtracting 1 would wrap around.
  values.resize(model.empty() ? 0 : static_cast<size_t>(p - values.data()) - 1);
  return std::string(R"({"version": 2, "inputs": [{"name": "x", "dtype": ")") + dtype +
         R"(", "dims": )" + dims + R"(}],
  "ops": [{"typecode": ")" + typecode + R"(", "inputs": ["x"], "outputs": ["p"],
           "settings": [{"item": 256, "dtype": "UINT8", "values": [)" + values + R"(]},
                        {"item": 257, "dtype": "STR", "values": [")" + output + R"("]}]}],
  "outputs": [{"tensor": "p", "name": ")" + output + R"("}]})";
}

uint64_t tensor_elements(const pelora_tensor_t *t) {
  // Starting at 1 makes padded axes harmless: extents 2, 3, 4, 1 give 24. A tensor with no axes
  // counts as one element.
  uint64_t n = 1;
  for (uint64_t i = 0; i < t->meta.ndims; ++i) n *= t->meta.dims[i];
  return n;
}

}  // namespace dorn_test
