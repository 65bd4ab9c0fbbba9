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
  std::vector<std::string> folders_;
  std::vector<pelora_model_t *> models_;
};

}  // namespace dorn_test
