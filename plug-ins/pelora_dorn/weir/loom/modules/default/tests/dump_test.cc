// write_input and read_output: a round trip through a temporary dump folder, the paths refused
// (absolute, "..", too long) with the open warning, and nothing moved without the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "default_fixture.h"
#include "testing/read_file.h"

namespace {

using namespace loom_default_test;

// Runs small JSON graphs that dump a tensor to disk or load it back, and checks the bytes, the
// captured log and the files left behind. The fixture exports a fresh directory through
// PELORA_DORN_DUMP_DIR, and the file path is that directory, the folder from setting 1, then the
// tensor's name with .bin. The write graph has to run before the read graph, since the file is the
// only thing that passes between them.
std::string write_graph(const std::string &folder, const std::string &name) {
  return R"({"inputs": [{"name": ")" + name + R"(", "dtype": "FLOAT32", "dims": [1, 3, 2, 2]}],
      "ops": [{"typecode": "0x80000000", "inputs": [")" + name + R"("], "outputs": ["y"],
               "settings": [{"item": 1, "dtype": "STR", "value": ")" + folder + R"("}]}],
      "outputs": [{"tensor": "y"}]})";
}

// The output's "name" picks the file, not its tensor: y looks for missing.bin and z for data.bin.
// The absent file comes first so that the test shows a failed read does not stop the next one.
std::string read_graph(const std::string &folder) {
  return R"({"ops": [{"typecode": "0x80000001", "outputs": ["y", "z"],
      "settings": [{"item": 1, "dtype": "STR", "value": ")" + folder + R"("},
                   {"item": 2, "dtype": "UINT32", "value": 2},
                   {"item": 3, "dtype": "UINT32", "value": 10}]}],
      "outputs": [{"tensor": "y", "name": "missing"}, {"tensor": "z", "name": "data"}]})";
}

using pelora_testing::readFile;

class DefaultDump : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/loom_default_dump.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    ASSERT_EQ(0, mkdir((dir_ + "/dump").c_str(), 0700));
    setenv("PELORA_DORN_DUMP_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PELORA_DORN_DUMP_DIR");
    // rmdir removes only empty directories, hence file, inner folder, outer folder. A test that
    // writes under another name must delete that file itself.
    std::remove((dir_ + "/dump/data.bin").c_str());
    rmdir((dir_ + "/dump").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

const floats kData = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST_F(DefaultDump, RoundTripThroughTheDumpFolder) {
  const auto files = graph_files({write_graph("dump", "data"), read_graph("dump")});
  default_env env;
  _parade_t *g = env.load(files[0]);
  ASSERT_TRUE(g);
  const run_result w = run_graph(g, {kData});
  ASSERT_TRUE(w.ok) << w.log;
  // The output is the input's memory; the file holds the 12 values as they lie in memory.
  EXPECT_EQ(g->input_tensors[0]->mem, g->outputs[0]->mem);
  parade_free(g);
  const std::string bytes = readFile(dir_ + "/dump/data.bin");
  // 1 x 3 x 2 x 2 floats of 4 bytes make 48, so there is no header. The size is asserted first
  // because memcmp would read past the end of a shorter file.
  ASSERT_EQ(48u, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), kData.data(), 48));

  g = env.load(files[1]);
  ASSERT_TRUE(g);
  // The outputs come with four axes of extent 0: the application gives them their shapes.
  for (int i = 0; i < 2; ++i) {
    shape_t &shape = g->ops[0]->output_tensors[i].shape;
    shape.dim[0] = 1, shape.dim[1] = 3, shape.dim[2] = 2, shape.dim[3] = 2;
  }
  const run_result r = run_graph(g, {});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  // A missing file is a warning naming the full path; the next output is still read.
  EXPECT_NE(std::string::npos,
            r.log.find("[Warning]:\topen file [" + dir_ + "/dump/missing.bin] failed\n"))
      << r.log;
  expect_same_bits(r.outputs[1], kData, "read back");
}

TEST_F(DefaultDump, PathsLeavingTheFolderAreRefused) {
  const std::string long_name(120, 'n');
  // "dump/../dump" resolves to the real folder, so it shows that the spelling is refused and not
  // just the destination.
  const struct {
    const char *what;
    std::string folder, name;
  } rows[] = {
      {"absolute folder", dir_ + "/dump", "data"},
      {"'..' in the folder", "dump/../dump", "data"},
      {"'..' as the folder", "..", "data"},
      {"absolute name", "dump", "/tmp/data"},
      {"over-long path", "dump", long_name},
  };
  std::vector<std::string> descriptions;
  for (const auto &row : rows) descriptions.push_back(write_graph(row.folder, row.name));
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, {kData});
    parade_free(g);
    // A refused path does not fail the run; only the warning and the absent file tell it apart
    // from a written one.
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_NE(std::string::npos, r.log.find("[Warning]:\topen file [")) << r.log;
    EXPECT_NE(std::string::npos, r.log.find("] failed\n")) << r.log;
    EXPECT_EQ("", readFile(dir_ + "/dump/data.bin"));
  }
  // Exact fit: a path of 127 characters is written, one of 128 is not.
  const size_t fixed = dir_.size() + std::strlen("/dump/") + std::strlen(".bin");
  // The directory name has 29 characters, so fixed is 29 + 6 + 4 = 39 and the names get 88 and 89
  // characters.
  const std::string fits(127 - fixed, 'f'), past(128 - fixed, 'p');
  const auto edge = graph_files({write_graph("dump", fits), write_graph("dump", past)});
  for (int i = 0; i < 2; ++i) {
    _parade_t *g = env.load(edge[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, {kData});
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    const std::string path = dir_ + "/dump/" + (i ? past : fits) + ".bin";
    EXPECT_EQ(i ? 0u : 48u, readFile(path).size()) << path;
    // TearDown knows only data.bin, and a leftover here would make its rmdir calls fail.
    std::remove(path.c_str());
  }
}

TEST_F(DefaultDump, NothingMovesWithoutTheFolder) {
  // SetUp has already exported the variable, so it is taken away again before the graph is loaded.
  unsetenv("PELORA_DORN_DUMP_DIR");
  default_env env;
  _parade_t *g = env.load(graph_files({write_graph("dump", "data")})[0]);
  ASSERT_TRUE(g);
  const run_result r = run_graph(g, {kData});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_NE(std::string::npos, r.log.find("PELORA_DORN_DUMP_DIR is not set")) << r.log;
  // The run must stop before trying a path, so the open warning of the other tests may not appear.
  EXPECT_EQ(std::string::npos, r.log.find("open file")) << r.log;
  EXPECT_EQ("", readFile(dir_ + "/dump/data.bin"));
}

}  // namespace
