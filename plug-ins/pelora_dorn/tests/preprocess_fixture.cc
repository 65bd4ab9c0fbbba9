#include "preprocess_fixture.h"

#include "frame_test_support.h"
#include "graph_tool.h"

namespace dorn_test {
namespace {

constexpr char kDefault[] = R"({"workspaces": {"default": {}}})";

// The table holds plain functions without a context argument, so they find their Recorder through
// this pointer. Only one Recorder can receive calls at a time.
Recorder *g_recorder = nullptr;

// Takes a snapshot while the call runs. The frame and buffer pointers are kept for identity checks
// only, since the objects may be gone when the test looks. A null frame gives zeros and memory
// type -1.
FrameSeen seen(const pelora_frame_t *f) {
  FrameSeen s{f, f ? f->buffer : nullptr, 0, 0, 0, -1, {}};
  if (!f) return s;
  s.pixfmt = f->pixfmt;
  s.width = f->width;
  s.height = f->height;
  s.mem_type = pelora_frame_mem_type(f);
  // Device memory is not read here, so plane0 stays empty for device frames.
  if (s.mem_type == PELORA_MEM_HOST && f->plane[0]) {
    const auto planes = pelora::testing::ref_planes(f->pixfmt, f->width, f->height);
    if (!planes.empty()) s.plane0.assign(f->plane[0], f->plane[0] + planes[0].row_bytes);
  }
  return s;
}

int record_transform(const pelora_transform_param_t *p) {
  AuxCall c;
  c.fn = "transform_to_tensor";
  c.request = p;
  if (p) {
    // A shallow copy: its pointers still lead to the caller's arrays, which may not outlive the
    // call. That is why the frames are captured one by one below.
    c.fields = *p;
    for (uint64_t i = 0; p->frames && i < p->count; ++i) c.frames.push_back(seen(p->frames[i]));
  }
  g_recorder->calls.push_back(c);
  return g_recorder->transform_status;
}

// Writes the call down and answers with a new frame of the format and size asked for, in the
// source's memory type, or with the status set.
int answer(AuxCall c, const pelora_frame_t *src, pelora_frame_t **dst, uint32_t fmt, int32_t w,
           int32_t h, int status) {
  // The call is recorded before the status is looked at, so failing calls are counted too. On
  // failure *dst is left untouched.
  c.frames.push_back(seen(src));
  g_recorder->calls.push_back(c);
  if (status) return status;
  *dst = pelora_frame_alloc(pelora_frame_mem_type(src), fmt, w, h, nullptr, src->user_value);
  return *dst ? 0 : -4;
}

int record_cvt(const pelora_frame_t *src, pelora_frame_t **dst, uint32_t fmt) {
  AuxCall c;
  c.fn = "cvt_color";
  c.target_fmt = fmt;
  return answer(c, src, dst, fmt, src->width, src->height, g_recorder->cvt_status);
}

int record_resize(const pelora_frame_t *src, pelora_frame_t **dst, pelora_size2d_t size) {
  AuxCall c;
  c.fn = "resize";
  c.target_size = size;
  return answer(c, src, dst, src->pixfmt, size.width, size.height, g_recorder->resize_status);
}

}  // namespace

Recorder::Recorder() : saved_(dorn::aux_calls()) {
  // The pointer is set before the table is switched, because the recording functions use it
  // without a check. The destructor undoes both in the opposite order.
  g_recorder = this;
  dorn::aux_calls() = {record_transform, record_cvt, record_resize};
}

Recorder::~Recorder() {
  dorn::aux_calls() = saved_;
  g_recorder = nullptr;
}

bool DornLog::has_dorn(int level, const std::string &text) const {
  // Texts are compared whole, so the expected string has to include the trailing newline.
  for (const auto &l : lines())
    if (l.tag == "dorn" && l.level == level && l.text == text) return true;
  return false;
}

std::vector<std::string> DornLog::dorn_texts(int level) const {
  std::vector<std::string> out;
  for (const auto &l : lines())
    if (l.tag == "dorn" && l.level == level) out.push_back(l.text);
  return out;
}

void GlueTest::SetUp() {
  DornTest::SetUp();
  record_ = register_plugin_pelora_dorn();
  ASSERT_EQ(record_->install(nullptr), reinterpret_cast<void *>(1));
}

void GlueTest::TearDown() {
  // A test that destroys a network itself must also take it out of nets_, or it would be destroyed
  // twice here.
  for (dorn::PeloraDorn *net : nets_) ops()->destroy(net);
  // The caches hold device buffers: they go before the device does.
  record_->uninstall(nullptr);
  if (bound_) {
    testdev::State *s = static_cast<testdev::State *>(pelora_device_get_handle()->instance);
    // The test body's frames and tensors are already gone at this point, so a block still alive
    // was left behind by the plug-in or by the test's own leak.
    EXPECT_EQ(s->faults, 0) << s->name;
    EXPECT_EQ(s->live_blocks(), 0u) << s->name;
    pelora_device_unbind();
  }
  DornTest::TearDown();
}

testdev::State *GlueTest::bind(const char *device) {
  EXPECT_EQ(pelora_device_bind(device, "3"), 0) << device;
  const pelora_dev_hdl_t *hdl = pelora_device_get_handle();
  // When another plug-in holds the handle, bound_ stays false, so TearDown does not cast a foreign
  // instance to testdev::State.
  if (!hdl || !hdl->plugin || strcmp(hdl->plugin->name, device) != 0) return nullptr;
  bound_ = true;
  auto *s = static_cast<testdev::State *>(hdl->instance);
  s->clear();
  return s;
}

dorn::PeloraDorn *GlueTest::network(const std::string &description) {
  const std::vector<uint8_t> g = graph_file(description);
  void *net = pelora_dorn_create_from_buffer(nullptr, g.data(), g.size(), kDefault);
  EXPECT_NE(net, nullptr);
  if (net) nets_.push_back(static_cast<dorn::PeloraDorn *>(net));
  return static_cast<dorn::PeloraDorn *>(net);
}

input_transform_t *GlueTest::transform_of(dorn::PeloraDorn *net, const char *name) {
  tensor_t **inputs = nullptr;
  uint64_t count = 0;
  parade_get_inputs(net->graph, &count, &inputs);
  for (uint64_t i = 0; i < count; ++i)
    if (inputs[i]->name && strcmp(inputs[i]->name, name) == 0) return tensor_transform(inputs[i]);
  return nullptr;
}

Tensor host_tensor(const char *name, std::vector<uint64_t> dims, int type, int mem_type) {
  pelora_tensor_shape_t s;
  pelora_tensor_generate_contiguous_shape(&s, type, dims.size(), dims.data());
  return Tensor(pelora_tensor_alloc(name, &s, mem_type));
}

Frame pattern_frame(int mem_type, uint32_t fmt, int32_t w, int32_t h, uint8_t seed) {
  Frame host(pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, nullptr, 0));
  if (!host) return nullptr;
  const auto planes = pelora::testing::ref_planes(fmt, w, h);
  uint8_t v = seed;
  for (size_t p = 0; p < planes.size(); ++p) {
    for (uint64_t r = 0; r < planes[p].rows; ++r) {
      uint8_t *row = host->plane[p] + r * static_cast<uint64_t>(host->stride[p]);
      // The counter wraps at 256 and runs on across rows and planes: seed 1 gives 30, 59, 88 and
      // so on, and the ninth byte is 262 - 256 = 6. As 29 is odd, 256 successive bytes are all
      // different, which exposes shifted or swapped data.
      for (uint64_t i = 0; i < planes[p].row_bytes; ++i) row[i] = v += 29;
    }
  }
  if (mem_type == PELORA_MEM_HOST) return host;
  // The device frame is filled by copying the host frame, so the same seed gives the same pixels
  // in either memory.
  pelora_frame_t *device = pelora_frame_alloc(PELORA_MEM_DEVICE, fmt, w, h, nullptr, 0);
  if (!device || pelora_frame_copy(host.get(), &device) != 0) pelora_frame_free(&device);
  return Frame(device);
}

std::vector<uint8_t> bytes_of(const pelora_frame_t *f) {
  if (pelora_frame_mem_type(f) == PELORA_MEM_HOST) return pelora::testing::pixels_of(f);
  pelora_frame_t *host = nullptr;
  // A failed download gives an empty vector, which a caller has to tell apart from pixel data by
  // its size.
  if (pelora_frame_download(f, &host) != 0) return {};
  std::vector<uint8_t> out = pelora::testing::pixels_of(host);
  pelora_frame_free(&host);
  return out;
}

}  // namespace dorn_test
