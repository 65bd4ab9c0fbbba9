/*
 * Carries a test from a JSON description to checked floats. graph_files turns descriptions into
 * graph bytes, default_env::load reads them into its workspace, and run_graph takes the graph
 * through shapes, preparation and one forward while it captures standard error. numpy supplies
 * expected values from a stored reference or a fresh Python run. The comparisons report
 * differences as test failures, and first_check picks the failed check out of a captured log.
 */
#include "default_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "op/default_module.h"
#include "graph_tool.h"
#include "testing/python_runner.h"
#include "testing/reference_cache.h"
#include "testing/read_file.h"

namespace loom_default_test {

default_env::default_env() {
  ws = default_module_tp.workspace_new(nullptr);
  // The list ends with a null entry. env_ keeps a pointer to list_ inside this object, and the
  // destructor deletes ws, so a default_env must not be copied.
  list_[0] = ws;
  list_[1] = nullptr;
  env_.workspaces = list_;
  env_.mem_type = &cpu_mem_tp;
}

default_env::~default_env() { default_module_tp.workspace_delete(ws); }

_parade_t *default_env::load(const std::vector<uint8_t> &file) const {
  return parade_deserialize_memory(file.data(), file.size(), &env_);
}

std::vector<std::vector<uint8_t>> graph_files(const std::vector<std::string> &descriptions) {
  std::vector<std::vector<uint8_t>> files;
  for (const graph_tool_result &r : run_graph_tool(descriptions)) {
    // A refusal does not stop the loop: its entry is still pushed, so the files after it keep
    // their positions.
    EXPECT_TRUE(r.ok) << "graph writer refused a description: " << r.error;
    files.push_back(r.bytes);
  }
  return files;
}

std::string json_dims(const std::vector<uint32_t> &dims) {
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
  return s + "]";
}

run_result run_graph(_parade_t *g, const std::vector<floats> &inputs) {
  run_result r;
  // gtest allows one stderr capture at a time, so a caller must have ended its own before this
  // call.
  testing::internal::CaptureStderr();
  // The steps sit in a lambda so that an early return leaves only the lambda: the capture below is
  // still ended, and ok stays false.
  [&] {
    if (!g || !parade_infer_shapes(g) || !parade_prepare(g)) return;
    uint64_t count;
    tensor_t **in;
    parade_get_inputs(g, &count, &in);
    EXPECT_EQ(inputs.size(), count);
    for (uint64_t i = 0; i < count && i < inputs.size(); ++i) {
      // The sizes are compared after shape inference. A mismatch is reported but the run goes on,
      // with room reserved for the bytes really copied.
      EXPECT_EQ(inputs[i].size(), shape_count(&in[i]->shape)) << "input " << i;
      const uint64_t bytes = inputs[i].size() * sizeof(float);
      if (!in[i]->mem->tp->reserve(in[i]->mem, bytes)) return;
      // An empty vector may have a null data(), which memcpy must not get even for zero bytes.
      if (bytes) std::memcpy(tensor_host_data(in[i]), inputs[i].data(), bytes);
    }
    if (!parade_forward(g)) return;
    tensor_t **out;
    parade_get_outputs(g, &count, &out);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t n = shape_count(&out[i]->shape);
      const float *p = static_cast<const float *>(tensor_host_data(out[i]));
      // The values are copied out, so the result stays valid after the caller frees the graph.
      r.outputs.push_back(n ? floats(p, p + n) : floats());
      r.dims.emplace_back(out[i]->shape.dim, out[i]->shape.dim + out[i]->shape.dim_size);
    }
    r.ok = true;
  }();
  r.log = testing::internal::GetCapturedStderr();
  return r;
}

namespace {

using pelora_testing::readFile;

// The floats a result file (or a kept result's field) holds.
floats floatsOf(const std::string &bytes) {
  // Whole floats only: 10 bytes give 2. The bytes are copied because a string's buffer need not be
  // aligned for float.
  floats v(bytes.size() / sizeof(float));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

}  // namespace

std::vector<floats> numpy(const std::string &program, const std::vector<floats> &inputs) {
  const std::string python = LOOM_DEFAULT_PYTHON;
  const std::string text =
      "import math, os, sys\n"
      "import numpy as np\n"
      "np.seterr(all='ignore')\n"
      "d = sys.argv[1]\n"
      "inputs = [np.fromfile(os.path.join(d, 'in%d' % i), dtype=np.float32)\n"
      "          for i in range(int(sys.argv[2]))]\n"
      "outputs = []\n" +
      program +
      "\nwith open(os.path.join(d, 'count'), 'w') as f:\n"
      "    f.write(str(len(outputs)))\n"
      "for i, o in enumerate(outputs):\n"
      "    np.asarray(o, dtype=np.float32).ravel().tofile(os.path.join(d, 'out%d' % i))\n";
  // The request covers the interpreter, the full program text and the inputs, so an edit to the
  // lines added above also asks for a new reference.
  const std::string request = pelora_testing::reference_request(python, text, inputs);
  std::vector<floats> outputs;
  std::string stored;
  std::vector<std::string> fields;
  // If the lookup or the splitting fails, the program is run as if nothing had been stored.
  if (pelora_testing::find_reference(request, stored) &&
      pelora_testing::split_fields(stored, fields)) {
    for (const std::string &bytes : fields) outputs.push_back(floatsOf(bytes));
    return outputs;
  }

  // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/loom_default_numpy.XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "cannot make a temporary folder";
    return {};
  }
  const std::string base(dir);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::ofstream f(base + "/in" + std::to_string(i), std::ios::binary);
    f.write(reinterpret_cast<const char *>(inputs[i].data()),
            std::streamsize(inputs[i].size() * sizeof(float)));
  }
  // The unnamed stream is closed at the end of this statement, so the program is on disk before
  // Python starts.
  std::ofstream(base + "/program.py") << text;
  const int status = pelora_testing::run_python(
      python, base + "/program.py", {base, std::to_string(inputs.size())}, base + "/err");
  if (status != 0) {
    ADD_FAILURE() << "numpy reference failed: " << readFile(base + "/err");
  } else {
    // The program writes count only after its own code has finished, and it tells how many out
    // files to read.
    const int count = std::atoi(readFile(base + "/count").c_str());
    std::string result;
    for (int i = 0; i < count; ++i) {
      const floats v = floatsOf(readFile(base + "/out" + std::to_string(i)));
      outputs.push_back(v);
      pelora_testing::add_field(result, v.data(), v.size() * sizeof(float));
      std::remove((base + "/out" + std::to_string(i)).c_str());
    }
    // Stored only after a run with status 0, so a failed program is tried again next time.
    pelora_testing::store_reference(request, result);
  }
  // rmdir removes only an empty folder, so the files go first, by name; the out files were removed
  // as they were read.
  for (size_t i = 0; i < inputs.size(); ++i) std::remove((base + "/in" + std::to_string(i)).c_str());
  for (const char *f : {"/program.py", "/err", "/count"}) std::remove((base + f).c_str());
  rmdir(dir);
  return outputs;
}

std::string py_float(float v) {
  // Python has no literals for NaN and the infinities. For the rest, nine significant digits are
  // enough to get the same float back: 0.1f prints as 0.100000001.
  if (std::isnan(v)) return "float('nan')";
  if (std::isinf(v)) return v > 0 ? "float('inf')" : "float('-inf')";
  char text[64];
  std::snprintf(text, sizeof(text), "%.9g", double(v));
  return text;
}

namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Floats in the order of the integers, -0 and +0 both at 0.
int64_t ordered(float f) {
  const uint32_t b = bits_of(f);
  // Neighbouring floats become neighbouring integers. The smallest positive float maps to 1 and
  // the smallest negative one to -1, so they are 2 apart across zero. In 64 bits the difference of
  // two results cannot overflow.
  return (b & 0x80000000u) ? -int64_t(b & 0x7fffffffu) : int64_t(b);
}

void compare(const floats &got, const floats &want, int ulps, const std::string &what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  int reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const float g = got[i], w = want[i];
    bool same;
    // The order of the cases matters. NaN goes first because it equals nothing, not even itself.
    // With ulps 0 the bits decide, so -0 and +0 differ. Infinities are split off before the
    // distance, where the largest finite float would be only 1 away from infinity.
    if (std::isnan(g) || std::isnan(w))
      same = std::isnan(g) && std::isnan(w);
    else if (ulps == 0)
      same = bits_of(g) == bits_of(w);
    else if (std::isinf(g) || std::isinf(w))
      same = g == w;
    else
      same = std::llabs(ordered(g) - ordered(w)) <= ulps;
    // Only differences are counted, and after ten per call they are no longer printed.
    if (!same && reported++ < 10) {
      char line[160];
      std::snprintf(line, sizeof(line), "element %zu: got %.9g (0x%08x), want %.9g (0x%08x)", i,
                    double(g), bits_of(g), double(w), bits_of(w));
      ADD_FAILURE() << what << ": " << line;
    }
  }
}

}  // namespace

void expect_same_bits(const floats &got, const floats &want, const std::string &what) {
  compare(got, want, 0, what);
}

void expect_within_ulps(const floats &got, const floats &want, int ulps,
                        const std::string &what) {
  // With ulps 0 this is the bit comparison, so -0 against +0 fails there but passes from 1 on.
  compare(got, want, ulps, what);
}

std::string first_check(const std::string &log) {
  const std::string key = "Check failed: ";
  const size_t at = log.find(key);
  if (at == std::string::npos) return "";
  // A log that ends without a newline gives the rest of its text.
  const size_t end = log.find('\n', at);
  return log.substr(at + key.size(), end == std::string::npos ? std::string::npos
                                                              : end - at - key.size());
}

}  // namespace loom_default_test
