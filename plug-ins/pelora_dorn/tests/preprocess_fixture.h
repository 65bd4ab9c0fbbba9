// What the preprocessing and cache tests share: the glue installed in the test's own process, a
// fake device bound by name, networks from graph descriptions, and a recording table in place of
// the image library that writes down what preprocessing asks for and answers it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dorn_fixture.h"
#include "dorn_net.h"
#include "frame_test_support.h"
#include "testdev.h"
#include "testing/log_capture.h"

extern "C" pelora_plugin_t *register_plugin_pelora_dorn(void);
extern "C" void *pelora_dorn_create_from_buffer(void *, const void *, uint64_t, const char *);

namespace dorn_test {

constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

using Frame = pelora::testing::FramePtr;
struct TensorFree {
  void operator()(pelora_tensor_t *t) const { pelora_tensor_free(&t); }
};
using Tensor = std::unique_ptr<pelora_tensor_t, TensorFree>;

// A frame as a call saw it.
struct FrameSeen {
  const pelora_frame_t *frame;
  const pelora_buffer_t *buffer;
  uint32_t pixfmt;
  int32_t width, height;
  int mem_type;
  std::vector<uint8_t> plane0;  // the first row of plane 0, from a host frame
};

// One call of the image library.
struct AuxCall {
  std::string fn;  // "transform_to_tensor", "cvt_color" or "resize"
  const pelora_transform_param_t *request = nullptr;
  pelora_transform_param_t fields{};  // transform_to_tensor: the record as it was
  std::vector<FrameSeen> frames;      // its frames, or the source frame
  uint32_t target_fmt = 0;            // cvt_color
  pelora_size2d_t target_size{};      // resize
};

// The table that preprocessing calls while a Recorder lives: conversions and resizes answer
// with a new frame of the asked format and size in the source's memory type (or fail with the
// status set), the transform answers transform_status.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  std::vector<AuxCall> calls;
  int transform_status = 0;
  int cvt_status = 0;
  int resize_status = 0;

 private:
  dorn::AuxCalls saved_;
};

// The LogCapture that sees TRC lines; "dorn" lines only.
class DornLog : public pelora::testing::LogCapture {
 public:
  DornLog() { pelora_log_set_level(PELORA_LOG_TRC); }
  bool has_dorn(int level, const std::string &text) const;
  std::vector<std::string> dorn_texts(int level) const;
};

class GlueTest : public DornTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Binds the test thread to a fake device; its journal.
  testdev::State *bind(const char *device);
  // A network over the graph of a description; destroyed with the fixture.
  dorn::PeloraDorn *network(const std::string &description);
  // The transform block of the graph's first input of the name.
  static input_transform_t *transform_of(dorn::PeloraDorn *net, const char *name);
  const pelora_nn_ops_t *ops() const { return static_cast<const pelora_nn_ops_t *>(record_->ops); }
  int preprocess(dorn::PeloraDorn *net, const pelora_transform_param_t &request) {
    return ops()->preprocess(net, &request);
  }

  pelora_plugin_t *record_ = nullptr;
  std::vector<dorn::PeloraDorn *> nets_;
  bool bound_ = false;
};

// A host tensor of four axes.
Tensor host_tensor(const char *name, std::vector<uint64_t> dims, int type = PELORA_DATA_FLOAT32,
                   int mem_type = PELORA_MEM_HOST);
// A frame whose pixel bytes run through a pattern from seed.
Frame pattern_frame(int mem_type, uint32_t fmt, int32_t w, int32_t h, uint8_t seed = 1);
// The pixel bytes of a frame (plane by plane, row bytes only), read on the host.
std::vector<uint8_t> bytes_of(const pelora_frame_t *f);

}  // namespace dorn_test
