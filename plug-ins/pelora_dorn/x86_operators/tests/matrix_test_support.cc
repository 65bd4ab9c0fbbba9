/*
 * Runs a Python reference script through a shell command, reads the binary case files it leaves in
 * a temporary directory, and serves them to tests by family name. The first reference() call
 * starts the script and fills a static map; later calls look families up there, so a failed script
 * is not retried. The other helpers make hashed inputs, dense descriptors and case names.
 */
#include "matrix_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

namespace matrix_test {
namespace {

// A case is an int64 n, n head values, an int64 count, then count arrays of an int64 length and
// its doubles. A short read or out-of-range size stops the loop and drops the unfinished case;
// complete ones before it are kept.
std::vector<RefCase> readFamily(const std::string &path) {
  std::vector<RefCase> cases;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return cases;
  int64_t n = 0;
  while (fread(&n, sizeof n, 1, fp) == 1 && n >= 0 && n < 64) {
    RefCase c;
    c.head.resize(static_cast<size_t>(n));
    int64_t count = 0;
    if (fread(c.head.data(), sizeof(int64_t), c.head.size(), fp) != c.head.size() ||
        fread(&count, sizeof count, 1, fp) != 1 || count < 0 || count > 64)
      break;
    bool ok = true;
    for (int64_t a = 0; a < count && ok; ++a) {
      int64_t len = 0;
      ok = fread(&len, sizeof len, 1, fp) == 1 && len >= 0 && len < (int64_t{1} << 28);
      if (!ok) break;
      std::vector<double> v(static_cast<size_t>(len));
      ok = fread(v.data(), sizeof(double), v.size(), fp) == v.size();
      c.arrays.push_back(std::move(v));
    }
    if (!ok) break;
    cases.push_back(std::move(c));
  }
  fclose(fp);
  return cases;
}

std::map<std::string, std::vector<RefCase>> runScript() {
  std::map<std::string, std::vector<RefCase>> families;
  char dir[] = "/tmp/yew_matref_XXXXXX";
  if (!mkdtemp(dir)) return families;
  const std::string cmd =
      std::string(YEW_X86_TEST_PYTHON) + " " + YEW_X86_MATRIX_REFERENCE + " " + dir;
  if (system(cmd.c_str()) == 0) {
    for (const char *f : {"fc", "fc_grad", "matmul", "gru", "sllstm", "slgrnn", "corr2d"}) {
      const std::string path = std::string(dir) + "/" + f;
      families[f] = readFamily(path);
      unlink(path.c_str());
    }
  }
  rmdir(dir);
  return families;
}

}  // namespace

const std::vector<RefCase> &reference(const std::string &family) {
  static const std::map<std::string, std::vector<RefCase>> families = runScript();
  static const std::vector<RefCase> none;
  auto it = families.find(family);
  if (it == families.end() || it->second.empty()) {
    ADD_FAILURE() << "no reference cases for " << family << " (python or torch missing?)";
    return none;
  }
  return it->second;
}

std::vector<float> gen(uint64_t seed, size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The sum wraps modulo 2^64, which leaves the value modulo 2^32 intact. With seed 0, i = 1
    // gives 2654435761 / 2^32 = 0.618, so about 0.236 x scale.
    const uint64_t h = (uint64_t{i} * 2654435761u + seed * 40503u) % (uint64_t{1} << 32);
    v[i] = static_cast<float>((static_cast<double>(h) / 4294967296.0 * 2.0 - 1.0) * scale);
  }
  return v;
}

yew_x86_tensor_desc desc(int type, std::initializer_list<int64_t> dims) {
  yew_x86_tensor_desc d{};
  const int n = static_cast<int>(dims.size());
  // Room for six dims at most; {2, 3, 4} gets strides 1, 2, 6.
  int64_t strides[6] = {};
  int64_t s = 1, i = 0;
  for (int64_t v : dims) {
    strides[i++] = s;
    s *= v > 0 ? v : 1;
  }
  EXPECT_EQ(yew_x86_tensor_desc_set(type, n, dims.begin(), strides, &d), 0);
  return d;
}

std::string headName(const RefCase &c) {
  std::string s;
  for (int64_t v : c.head) s += (s.empty() ? "" : ",") + std::to_string(v);
  return "case(" + s + ")";
}

}  // namespace matrix_test
