/*
 * Runs a numpy program in a separate python process and returns the arrays it appended to outputs.
 * The program is wrapped in code that loads the inputs from files and writes the outputs as one
 * stream of float64. A kept result for the same request is returned without starting python;
 * otherwise inputs, script and result pass through a temporary folder, and only a successful run
 * is stored.
 */
#include "python_reference.h"

#include "testing/python_runner.h"
#include "testing/reference_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include "testing/read_file.h"

namespace yew_x86_test {
namespace {

using pelora_testing::readFile;

// The result file of the program: count, then each output's size and values, as float64.
std::vector<Values> readOutputs(const std::string &bytes) {
  // An empty file gives no outputs. For example 1, 3, 2, 4, 6 reads as one output of three values:
  // 2, 4, 6.
  std::vector<double> all(bytes.size() / sizeof(double));
  if (!all.empty()) memcpy(all.data(), bytes.data(), all.size() * sizeof(double));
  std::vector<Values> outputs;
  size_t at = 1;
  const size_t count = all.empty() ? 0 : size_t(all[0]);
  for (size_t i = 0; i < count && at < all.size(); ++i) {
    const size_t n = size_t(all[at++]);
    outputs.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    at += n;
  }
  return outputs;
}

}  // namespace

std::vector<Values> pythonReference(const std::string &program, const std::vector<Values> &inputs) {
  const std::string python = "/usr/bin/python3";
  const std::string text = "import sys\nimport numpy as np\n"
                           "inputs = [np.fromfile(f, dtype=np.float64) for f in sys.argv[2:]]\n"
                           "outputs = []\n" +
                           program +
                           "\nwith open(sys.argv[1], 'wb') as f:\n"
                           "    np.array([len(outputs)], dtype=np.float64).tofile(f)\n"
                           "    for o in outputs:\n"
                           "        o = np.asarray(o, dtype=np.float64).ravel()\n"
                           "        np.array([o.size], dtype=np.float64).tofile(f)\n"
                           "        o.tofile(f)\n";
  // The key covers the wrapper text too, so editing the wrapper makes earlier kept results stop
  // matching.
  const std::string request = pelora_testing::reference_request(python, text, inputs);
  std::string bytes;
  if (pelora_testing::find_reference(request, bytes)) return readOutputs(bytes);

  // mkdtemp writes the final name into this array, so it must be writable.
  char dir[] = "/tmp/yew_x86_reference.XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  const std::string base(dir);
  std::vector<std::string> files;
  for (size_t i = 0; i < inputs.size(); ++i) {
    files.push_back(base + "/in" + std::to_string(i));
    // The temporary stream closes at the end of the statement, so the data is on file before
    // python starts.
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char *>(inputs[i].data()),
               std::streamsize(inputs[i].size() * sizeof(double)));
  }
  const std::string script = base + "/reference.py", result = base + "/out", err = base + "/err";
  std::ofstream(script) << text;
  // The result path must come first: the wrapper reads it as argv[1] and the inputs from argv[2]
  // on.
  std::vector<std::string> args = {result};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<Values> outputs;
  if (pelora_testing::run_python(python, script, args, err) != 0) {
    ADD_FAILURE() << "reference program failed:\n" << readFile(err);
  } else {
    bytes = readFile(result);
    pelora_testing::store_reference(request, bytes);
    outputs = readOutputs(bytes);
  }
  for (const std::string &f : files) std::remove(f.c_str());
  for (const std::string &f : {script, result, err}) std::remove(f.c_str());
  // rmdir removes only an empty folder, so the files go first.
  rmdir(dir);
  return outputs;
}

std::string pyFloat(double v) {
  if (std::isnan(v)) return "float('nan')";
  if (std::isinf(v)) return v > 0 ? "float('inf')" : "float('-inf')";
  char text[40];
  // 17 significant digits bring back the same double when python parses the text.
  snprintf(text, sizeof(text), "%.17g", v);
  return text;
}

}  // namespace yew_x86_test
