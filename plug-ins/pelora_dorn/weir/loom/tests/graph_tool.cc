/*
 * Runs the Python graph writer in a child process and hands its output files and error text back
 * to tests. Descriptions go into a fresh temporary folder as numbered JSON files, a shell command
 * turns them into binary files, and the results are read back by the same numbers. A single
 * description calls the tool directly and is judged by the exit status. Several share one
 * interpreter through a generated driver script, which marks each success by a file name. The
 * single-description functions are thin layers over the table version.
 */
#include "graph_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include "testing/read_file.h"

namespace {

using pelora_testing::readFile;

}  // namespace

std::vector<graph_tool_result> run_graph_tool(const std::vector<std::string> &descriptions,
                                              bool unchecked) {
  std::vector<graph_tool_result> results(descriptions.size());
  char dir[] = "/tmp/loom_graph_test.XXXXXX";
  if (!mkdtemp(dir)) {
    for (auto &r : results) r.error = "cannot make a temporary folder";
    return results;
  }
  const std::string base(dir);
  // Case i owns the files i.json, i.bin, i.ok and i.err, so the index alone ties a result to its
  // description.
  auto path = [&](size_t i, const char *ext) { return base + "/" + std::to_string(i) + ext; };
  for (size_t i = 0; i < descriptions.size(); ++i) {
    std::ofstream f(path(i, ".json"), std::ios::binary);
    f << descriptions[i];
  }
  std::string command;
  if (descriptions.size() == 1) {
    // Every path is one this function made, so plain quoting is enough.
    command = std::string("'") + LOOM_GRAPH_PYTHON + "' '" + LOOM_GRAPH_TOOL + "' " +
              (unchecked ? "--unchecked " : "") + "'" + path(0, ".json") + "' '" +
              path(0, ".bin") + "' 2>'" + path(0, ".err") + "'";
  } else {
    // One interpreter for the whole table: the tool's own main, once per description.
    const std::string driver = base + "/driver.py";
    std::ofstream f(driver);
    // One process has one exit status, so the driver renames i.bin to i.ok only when main returns
    // 0. If main raises an exception the loop ends, and the remaining cases have no .ok file and
    // count as refused.
    f << "import os, sys\n"
         "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
         "import loom_graph\n"
         "for i in range(int(sys.argv[3])):\n"
         "    p = os.path.join(sys.argv[2], str(i))\n"
         "    args = ['loom_graph.py'] + (['--unchecked'] if sys.argv[4] == '1' else [])\n"
         "    with open(p + '.err', 'w') as err:\n"
         "        sys.stderr = err\n"
         "        if loom_graph.main(args + [p + '.json', p + '.bin']) == 0:\n"
         "            os.rename(p + '.bin', p + '.ok')\n";
    f.close();
    command = std::string("'") + LOOM_GRAPH_PYTHON + "' '" + driver + "' '" + LOOM_GRAPH_TOOL +
              "' '" + base + "' " + std::to_string(descriptions.size()) + " " +
              (unchecked ? "1" : "0");
  }
  const int status = std::system(command.c_str());
  for (size_t i = 0; i < descriptions.size(); ++i) {
    graph_tool_result &r = results[i];
    r.error = readFile(path(i, ".err"));
    const std::string out = path(i, descriptions.size() == 1 ? ".bin" : ".ok");
    if (descriptions.size() == 1 ? status == 0 : std::ifstream(out).good()) {
      const std::string bytes = readFile(out);
      r.bytes.resize(bytes.size());
      // An empty vector may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!bytes.empty()) memcpy(r.bytes.data(), bytes.data(), bytes.size());
      r.ok = true;
    }
    for (const char *ext : {".json", ".bin", ".ok", ".err"}) std::remove(path(i, ext).c_str());
  }
  std::remove((base + "/driver.py").c_str());
  // rmdir removes only an empty folder, so the case files and the driver have to be deleted first.
  rmdir(dir);
  return results;
}

graph_tool_result run_graph_tool(const std::string &description, bool unchecked) {
  return run_graph_tool(std::vector<std::string>{description}, unchecked)[0];
}

std::vector<uint8_t> graph_file(const std::string &description, bool unchecked) {
  graph_tool_result r = run_graph_tool(description, unchecked);
  EXPECT_TRUE(r.ok) << "graph writer refused the description: " << r.error << description;
  return r.bytes;
}
