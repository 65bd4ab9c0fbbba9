// What the plug-in's tests share: model packages written at test time (a folder or a tar file),
// the environment started around each case, and the plug-in's own export reached through the
// loaded file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pelora.h"

namespace dorn_test {

using files = std::map<std::string, std::string>;

// meta.json, "<net>.json" with the configuration and "<net>" with the graph bytes.
files package_files(const std::string &net, const std::string &config,
                    const std::vector<uint8_t> &graph);
// A folder of the build tree holding the files; removed with the fixture.
std::string write_folder(const std::string &name, const files &content);
// A ustar archive of the files.
std::string tar_bytes(const files &content);
std::string bytes_text(const std::vector<uint8_t> &bytes);

// The end-to-end graph: input "x" FLOAT32 (batch, 3, 4), constants "s" and "b" of 4 values,
// mul -> add -> tanh -> output "y".
std::string chain_description(uint32_t batch = 2);
extern const float kScale[4];
extern const float kBias[4];

// A graph of one net op (typecode as "0x..." text) over input "x" of dtype and dims: the model
// bytes in setting 256, one output name in setting 257; the graph's output takes that name.
std::string net_op_graph(const char *typecode, const std::string &model, const char *output,
                         const char *dtype, const char *dims);
// The element count of a tensor handed out by the front end.
uint64_t tensor_elements(const pelora_tensor_t *t);

typedef void *(*create_from_buffer_fn)(void *, const void *, uint64_t, const char *);
// The export of the loaded plug-in file (the core loads it on first use).
create_from_buffer_fn create_from_buffer();
// The operations table of the registered plug-in.
const pelora_nn_ops_t *dorn_ops();

class DornTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A folder package loaded as a model; NULL (and a test failure) when it cannot be loaded.
  pelora_model_t *folder_model(const files &content);
  // The graph file in a folder package with the workspace configuration, made into the network
  // "net" on the plug-in and prepared; NULL when a step fails.
  pelora_nn_t *prepared_network(const std::string &config, const std::vector<uint8_t> &graph);
  // True when the front end creates no network "net" from the package (its messages on the
  // standard streams swallowed); a network it does create is destroyed.
  bool creation_refused(const std::string &config, const std::vector<uint8_t> &graph);
  std::vector<std::string> folders_;
  std::vector<pelora_model_t *> models_;
};

}  // namespace dorn_test
