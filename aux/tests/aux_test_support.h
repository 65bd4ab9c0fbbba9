// Shared by the pelora_aux tests: frames filled with a pattern, and a log capture that also sees
// TRC lines.
#ifndef AUX_TESTS_AUX_TEST_SUPPORT_H
#define AUX_TESTS_AUX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_test_support.h"
#include "pelora/pelora_aux.h"

namespace pelora::testing {

// Every pixel byte of the frame gets seed + a running count; padding is left alone.
inline void fill_pixels(pelora_frame_t *f, uint8_t seed) {
  const auto planes = ref_planes(f->pixfmt, f->width, f->height);
  uint8_t v = seed;
  for (size_t p = 0; p < planes.size(); ++p) {
    for (uint64_t r = 0; r < planes[p].rows; ++r) {
      uint8_t *row = f->plane[p] + r * static_cast<uint64_t>(f->stride[p]);
      for (uint64_t i = 0; i < planes[p].row_bytes; ++i) row[i] = v += 37;
    }
  }
}

inline FramePtr host_frame(uint32_t fmt, int32_t w, int32_t h, uint8_t seed = 1,
                           const int32_t *stride = nullptr) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, stride, 0));
  if (f) fill_pixels(f.get(), seed);
  return f;
}

// Captures every level, TRC included, while in scope.
class TraceCapture : public LogCapture {
 public:
  TraceCapture() { pelora_log_set_level(PELORA_LOG_TRC); }
  bool has_tagged(int level, const std::string &tag, const std::string &text) const {
    for (const auto &l : lines()) {
      if (l.level == level && l.tag == tag && l.text == text) return true;
    }
    return false;
  }
};


struct TensorFree {
  void operator()(pelora_tensor_t *t) const { pelora_tensor_free(&t); }
};
using TensorPtr = std::unique_ptr<pelora_tensor_t, TensorFree>;

// A zero-filled contiguous tensor.
inline TensorPtr tensor(std::vector<uint64_t> dims, int type = PELORA_DATA_FLOAT32,
                        int mem_type = PELORA_MEM_HOST) {
  pelora_tensor_shape_t s;
  pelora_tensor_generate_contiguous_shape(&s, type, dims.size(), dims.data());
  return TensorPtr(pelora_tensor_alloc("t", &s, mem_type));
}

// What the command prints on standard output.
inline std::string run_command(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A fresh folder under /tmp, removed with its files at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/aux_test_XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
  }
  ~TempDir() {
    if (!dir_.empty()) run_command("rm -rf '" + dir_ + "'");
  }
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// A test with the environment of BufferTest and a fresh folder for its files.
class FileTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    ASSERT_FALSE(tmp_.dir().empty());
    dir_ = tmp_.dir();
  }
  std::string path(const std::string &name) const { return tmp_.path(name); }
  TempDir tmp_;
  std::string dir_;
};

}  // namespace pelora::testing

#endif
