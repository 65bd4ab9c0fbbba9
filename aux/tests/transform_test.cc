// Frame-to-tensor transform and the colour-conversion front end: the request checks with their
// results and messages, the workspace, the plain fill's clipping,
// padding, triple order, luma and uint8 wrap, samples the tensor cannot hold, a device tensor
// filled through a host tensor, and the conversions that share the source's pixels.
#include <cstring>
#include <vector>

#include "aux_test_support.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::tensor;
using pelora::testing::TensorPtr;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;

// Drives pelora_frame_transform_to_tensor with small frames whose result can be worked out by
// hand, and pelora_frame_cvt_color with pairs that share, copy or refuse. Each transform test
// builds a request through request(), runs it, and checks the status, the captured log text or the
// tensor's values. The fixture keeps one workspace pointer that starts null. A successful call may
// put a buffer there, later calls of the same test find it again, and TearDown frees it. Refusals
// are checked by status and often by message too, so rewording a log line in the library breaks
// these tests.
class Transform : public BufferTest {
 protected:
  // The workspace belongs to the fixture although the transform call allocates it, so it is
  // released here, before the base class takes down its own state.
  void TearDown() override {
    pelora_buffer_free(&workspace_);
    BufferTest::TearDown();
  }
  // Builds a plain request: value initialisation leaves flags and mean at zero and the optional
  // arrays null. The request borrows frames.data(), so the vector must outlive the call and must
  // not grow in between.
  pelora_transform_param_t request(pelora_tensor_t *t, std::vector<pelora_frame_t *> &frames,
                                   uint32_t color) {
    pelora_transform_param_t r{};
    r.tensor = t;
    r.color = color;
    r.count = frames.size();
    r.frames = frames.data();
    // The fill divides by std, so the zeros left by the initialisation cannot stay. With mean 0
    // and std 1 a sample of 200 arrives in the tensor as 200.
    for (float &s : r.std) s = 1.0f;
    // The address of the member is passed, not its value, so a buffer made by one call is there
    // for the next request and for TearDown.
    r.workspace = &workspace_;
    return r;
  }
  pelora_buffer_t *workspace_ = nullptr;
};

constexpr const char *kName = "pelora_frame_transform_to_tensor";

// Starts from one request that is valid in every field and spoils a single thing per copy, so each
// refusal can be traced to that one change.
TEST_F(Transform, RequestChecksAndTheirMessages) {
  TensorPtr t = tensor({1, 3, 4, 4});
  FramePtr f = host_frame(PELORA_PIXFMT_BGR24, 4, 4);
  std::vector<pelora_frame_t *> frames = {f.get()};
  EXPECT_EQ(pelora_frame_transform_to_tensor(nullptr), -1);
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_BGR);
  // Nulls one pointer per round and zeroes the count in the last. The streamed field number tells
  // which round failed.
  for (int field = 0; field < 4; ++field) {
    pelora_transform_param_t broken = r;
    if (field == 0) broken.tensor = nullptr;
    if (field == 1) broken.frames = nullptr;
    if (field == 2) broken.workspace = nullptr;
    if (field == 3) broken.count = 0;
    EXPECT_EQ(pelora_frame_transform_to_tensor(&broken), -1) << field;
  }
  // Capturing starts after the null checks, so the messages looked for below come from the calls
  // that follow.
  TraceCapture log;
  pelora_transform_param_t bad_color = r;
  bad_color.color = 3;
  EXPECT_EQ(pelora_frame_transform_to_tensor(&bad_color), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[pelora_frame_transform_to_tensor] Unknown tensor color type: 3, ref "
                             "[pelora_tensor_color_e] \n"));
  // A frame record without pixel buffer has no memory type.
  pelora_frame_t bare{};
  // The format is set to one the BGR tensor accepts, which leaves the absent buffer as the reason
  // for the refusal. The -1 in the message is the memory type reported for such a record.
  bare.pixfmt = PELORA_PIXFMT_BGR24;
  std::vector<pelora_frame_t *> bare_list = {&bare};
  pelora_transform_param_t no_mem = request(t.get(), bare_list, PELORA_TENSOR_COLOR_BGR);
  EXPECT_EQ(pelora_frame_transform_to_tensor(&no_mem), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[pelora_frame_transform_to_tensor] Unkown frame memory type: -1, ref "
                             "[pelora_mem_type_e]\n"));
  // Modes above 3, the warp modes without matrices, the resize mode without rois or sizes, and
  // tensors of another rank.
  const int32_t roi[4] = {0, 0, 4, 4};
  const uint32_t size[2] = {4, 4};
  struct Mode {
    uint32_t flags;
    bool rois, sizes;
  } const modes[] = {{4, true, true}, {2, true, true}, {3, true, true}, {1, false, true},
                     {1, true, false}, {0x11, false, false}};
  // Flags 4, 2 and 3 come with both arrays, so a missing array cannot be what refuses them. The
  // two rows with flag 1 each lack one array, and the 0x11 row lacks both.
  for (const Mode &m : modes) {
    pelora_transform_param_t moded = r;
    moded.flags = m.flags;
    moded.rois = m.rois ? roi : nullptr;
    moded.sizes = m.sizes ? size : nullptr;
    EXPECT_EQ(pelora_frame_transform_to_tensor(&moded), -1) << m.flags;
  }
  // Holds the same 48 samples as the accepted tensor, but without the leading batch dimension, so
  // the rank alone makes the difference.
  TensorPtr rank3 = tensor({3, 4, 4});
  pelora_transform_param_t flat = request(rank3.get(), frames, PELORA_TENSOR_COLOR_BGR);
  EXPECT_EQ(pelora_frame_transform_to_tensor(&flat), -1);
  // Element types other than uint8 and float32.
  TensorPtr ints = tensor({1, 3, 4, 4}, PELORA_DATA_INT32);
  // An element type the fill does not support answers -1000 instead of -1, the same status the
  // colour conversion gives for a pair it lacks.
  pelora_transform_param_t typed = request(ints.get(), frames, PELORA_TENSOR_COLOR_BGR);
  EXPECT_EQ(pelora_frame_transform_to_tensor(&typed), -1000);
}

// The tensor has room for two three-colour samples, so neither refusal below can come from its
// size.
TEST_F(Transform, FramesThatCannotSuitTheColourAreRefused) {
  TensorPtr t = tensor({2, 3, 4, 4});
  // 16-bit gray has no conversion to a colour format.
  FramePtr deep = host_frame(PELORA_PIXFMT_GRAY16LE, 4, 4), bgr = host_frame(PELORA_PIXFMT_BGR24, 4, 4);
  // The good frame stands first, so it has already been handled when the gray16le frame is
  // refused. That gives the reference count check below something to prove: a reference left
  // behind would make the count 2.
  std::vector<pelora_frame_t *> frames = {bgr.get(), deep.get()};
  TraceCapture log;
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_RGB);
  EXPECT_EQ(pelora_frame_transform_to_tensor(&r), -1);
  // Two messages are expected for one frame: a debug line announcing the automatic conversion,
  // then an error once that conversion has not produced a frame.
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_DBG, "aux",
                             "**slowly** [rgb24] tensor needs bgr24/rgb24 frame, given frame's "
                             "format: [gray16le], auto convert to [rgb24]\n"));
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[pelora_frame_transform_to_tensor] please check frame fmt and tensor "
                             "color matching frame fmt:[gray16le], tensor expect: [rgb24]\n"));
  // Prepared frames of the refused call are gone again.
  EXPECT_EQ(pelora_frame_get_ref_cnt(bgr.get()), 1);
  // Frames in two memory types.
  bind();
  // Same format and size as the host frame, so the memory type is the one thing that differs
  // between the two.
  FramePtr device(pelora_frame_alloc(PELORA_MEM_DEVICE, PELORA_PIXFMT_BGR24, 4, 4, nullptr, 0));
  std::vector<pelora_frame_t *> mixed = {bgr.get(), device.get()};
  pelora_transform_param_t m = request(t.get(), mixed, PELORA_TENSOR_COLOR_RGB);
  EXPECT_EQ(pelora_frame_transform_to_tensor(&m), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[pelora_frame_transform_to_tensor] frames' mem type not the same\n"));
}

// Runs the same request twice. The first call finds a null workspace and allocates it, the second
// must keep that buffer.
TEST_F(Transform, WorkspaceIsMadeInTheFramesMemoryType) {
  TensorPtr t = tensor({1, 1, 2, 2});
  FramePtr gray = host_frame(PELORA_PIXFMT_GRAY, 2, 2);
  std::vector<pelora_frame_t *> frames = {gray.get()};
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_GRAY);
  TraceCapture log;
  // A fatal assertion, because the lines below pass workspace_ to functions that read the buffer.
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  ASSERT_NE(workspace_, nullptr);
  // The frame has just 4 gray samples, yet 1024 bytes are expected, so the buffer is larger than
  // the picture needs.
  EXPECT_EQ(pelora_buffer_size(workspace_), 1024u);
  EXPECT_EQ(pelora_buffer_mem_type(workspace_), PELORA_MEM_HOST);
  // The buffer type reads unknown here because there was no workspace yet when the call compared
  // it with the frame's memory type.
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "[pelora_frame_transform_to_tensor] frame mem type: host, buffer mem "
                             "type: unknown, reallocate buffer memory.\n"));
  pelora_buffer_t *kept = workspace_;
  // The first call logged a reallocation. Without clearing it, the check for the missing word at
  // the end would fail on that old line.
  log.clear();
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_EQ(workspace_, kept);
  EXPECT_FALSE(log.contains("reallocate"));
}

// Hand-worked values: clipping and padding, the R, G, B order of the triples under a BGR tensor,
// the middle element for gray, the luma of rgb24, and the low byte of uint8 values.
TEST_F(Transform, PlainFillByHand) {
  // rgb24 3 x 1: (255, 0, 0), (0, 255, 0), (10, 20, 30); tensor 1 x 3 x 2 x 2
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_RGB24, 3, 1, nullptr, 0));
  const uint8_t px[9] = {255, 0, 0, 0, 255, 0, 10, 20, 30};
  // The picture has a single row, so 3 pixels of 3 bytes can be copied in one go without regard to
  // the stride.
  memcpy(f->plane[0], px, 9);
  std::vector<pelora_frame_t *> frames = {f.get()};
  // The pads are given in R, G, B order like mean and std. Under a BGR tensor plane 0 therefore
  // takes 9.0 and plane 2 takes 7.9, and a gray tensor takes the middle one, 8.
  const float pads[3] = {7.9f, 8.0f, 9.0f};
  // Runs the one frame into a new tensor of the given shape, type and colour and hands the tensor
  // back. The copies below take their length from the request's own arrays, so mean and stdv must
  // point to at least that many floats.
  auto fill = [&](std::vector<uint64_t> dims, int type, uint32_t color, const float *mean,
                  const float *stdv) {
    TensorPtr t = tensor(dims, type);
    pelora_transform_param_t r = request(t.get(), frames, color);
    memcpy(r.mean, mean, sizeof r.mean);
    memcpy(r.std, stdv, sizeof r.std);
    r.pads = pads;
    // ASSERT_EQ cannot be used here, since it returns without a value and this lambda returns a
    // tensor.
    EXPECT_EQ(pelora_frame_transform_to_tensor(&r), 0);
    return t;
  };
  // The three means differ, so a mix-up of channels would show in the result. The frame is 3 wide
  // and the tensor 2, so the third pixel is clipped: its blue (30 - 3) / 2 = 13.5 must not appear
  // anywhere.
  const float mean[3] = {1, 2, 3}, stdv[3] = {1, 1, 2};
  TensorPtr bgr = fill({1, 3, 2, 2}, PELORA_DATA_FLOAT32, PELORA_TENSOR_COLOR_BGR, mean, stdv);
  const float *v = static_cast<const float *>(bgr->data);
  // plane 0 blue: (B - 3) / 2; plane 1 green: G - 2; plane 2 red: R - 1; row 1 is padding
  EXPECT_EQ(std::vector<float>(v, v + 12),
            (std::vector<float>{-1.5f, -1.5f, 9.0f, 9.0f, -2.0f, 253.0f, 8.0f, 8.0f, 254.0f, -1.0f,
                                7.9f, 7.9f}));
  // Gray uses the middle elements, 77 and 1. The outer 100 and 5 are there to spoil the result if
  // another element were picked.
  const float gray_mean[3] = {100, 77, 100}, gray_std[3] = {5, 1, 5};
  // The tensor is 4 wide and the frame 3, so this time one column on the right is padding. The
  // third value is 18 - 77 = -59, whose low byte is 256 - 59 = 197.
  TensorPtr gray = fill({1, 1, 1, 4}, PELORA_DATA_UINT8, PELORA_TENSOR_COLOR_GRAY, gray_mean, gray_std);
  const uint8_t *u = static_cast<const uint8_t *>(gray->data);
  // lumas 76, 150, 18 minus 77: -1 wraps to 255; pad 8
  EXPECT_EQ(std::vector<uint8_t>(u, u + 4), (std::vector<uint8_t>{255, 73, 197, 8}));
}

TEST_F(Transform, NV12FramesFillGrayTensorsFromTheirLuma) {
  FramePtr f = host_frame(PELORA_PIXFMT_NV12, 6, 4);
  // The dimensions put height before width, so a 6 x 4 frame needs {1, 1, 4, 6}.
  TensorPtr t = tensor({1, 1, 4, 6}, PELORA_DATA_UINT8);
  std::vector<pelora_frame_t *> frames = {f.get()};
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_GRAY);
  TraceCapture log;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "[gray] gray tensor needs rgb24/bgr24/gray frame, given frame's format: "
                             "[nv12], auto convert to [gray], use luma.\n"));
  // The first 6 * 4 = 24 bytes are the luma plane. The interleaved chroma after it must not reach
  // the tensor. Mean 0 and std 1 leave each byte as it was.
  const std::vector<uint8_t> all = pixels_of(f.get());
  const uint8_t *v = static_cast<const uint8_t *>(t->data);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 24), std::vector<uint8_t>(all.begin(), all.begin() + 24));
}

TEST_F(Transform, SamplesTheTensorCannotHoldAreRefused) {
  FramePtr f = host_frame(PELORA_PIXFMT_BGR24, 4, 4);
  // The same frame listed twice still counts as two samples, which is enough to test the tensor's
  // capacity.
  std::vector<pelora_frame_t *> two = {f.get(), f.get()};
  struct Case {
    std::vector<uint64_t> dims;
    uint32_t color;
    int status;
  } const cases[] = {
      {{2, 3, 4, 4}, PELORA_TENSOR_COLOR_RGB, 0},   // exact fit
      {{1, 3, 4, 4}, PELORA_TENSOR_COLOR_RGB, -1},  // one sample short
      {{2, 2, 4, 4}, PELORA_TENSOR_COLOR_RGB, -1},  // two planes for three colours
      {{2, 1, 4, 4}, PELORA_TENSOR_COLOR_GRAY, 0},
  };
  // Dimension 0 must cover the number of frames and dimension 1 the colour planes, three for RGB
  // and one for gray. The dimensions streamed on failure identify the case.
  for (const Case &c : cases) {
    TensorPtr t = tensor(c.dims);
    pelora_transform_param_t r = request(t.get(), two, c.color);
    EXPECT_EQ(pelora_frame_transform_to_tensor(&r), c.status) << c.dims[0] << " " << c.dims[1];
  }
}

TEST_F(Transform, DeviceTensorIsFilledThroughAHostTensor) {
  bind();
  TensorPtr t = tensor({1, 1, 2, 2}, PELORA_DATA_FLOAT32, PELORA_MEM_DEVICE);
  ASSERT_NE(t, nullptr);
  FramePtr gray(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 2, 2, nullptr, 0));
  const uint8_t px[4] = {1, 2, 3, 4};
  // Copies row by row because the stride of an allocated frame may be larger than its 2 bytes of
  // pixels.
  for (int y = 0; y < 2; ++y) memcpy(gray->plane[0] + y * gray->stride[0], px + 2 * y, 2);
  std::vector<pelora_frame_t *> frames = {gray.get()};
  pelora_transform_param_t r = request(t.get(), frames, PELORA_TENSOR_COLOR_GRAY);
  TraceCapture log;
  ASSERT_EQ(pelora_frame_transform_to_tensor(&r), 0);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "tensor on device, frame on host, create a host tensor for "
                             "intermediate process.\n"));
  // The values are read from a host duplicate, since the tensor's own data lies in device memory.
  TensorPtr back(pelora_tensor_duplicate(t.get(), PELORA_MEM_HOST));
  ASSERT_NE(back, nullptr);
  const float *v = static_cast<const float *>(back->data);
  EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 2, 3, 4}));
}

// The out pointer carries the request: null asks for a new frame, a non-null one names the
// destination to fill. The test goes through sharing, copying, a destination of the wrong size and
// pairs that cannot be converted.
TEST_F(Transform, CvtColorSharesPixelsOrReportsUnsupportedPairs) {
  FramePtr nv12 = host_frame(PELORA_PIXFMT_NV12, 8, 4), bgr = host_frame(PELORA_PIXFMT_BGR24, 8, 4);
  TraceCapture log;
  pelora_frame_t *out = nullptr;
  // The same format: a new record over the same pixels.
  ASSERT_EQ(pelora_frame_cvt_color(bgr.get(), &out, PELORA_PIXFMT_BGR24), 0);
  EXPECT_NE(out, bgr.get());
  EXPECT_EQ(out->buffer, bgr->buffer);
  // The count is read from the source but covers both records, because they hold the same buffer.
  EXPECT_EQ(pelora_frame_get_ref_cnt(bgr.get()), 2);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_TRC, "aux",
                             "[pelora_frame_cvt_color] Converting a frame to the same color space, "
                             "degrade to pelora_frame_ref to speed up!\n"));
  // Gives back the second reference and clears the way for the next call, which must again see no
  // destination.
  pelora_frame_free(&out);
  // 4:2:0 to gray: the luma plane itself; writing through it changes the source.
  ASSERT_EQ(pelora_frame_cvt_color(nv12.get(), &out, PELORA_PIXFMT_GRAY), 0);
  EXPECT_EQ(out->pixfmt, PELORA_PIXFMT_GRAY);
  // The new record describes one plane. The chroma still lies in the shared buffer but cannot be
  // reached through this frame.
  EXPECT_EQ(out->plane_num, 1);
  EXPECT_EQ(out->plane[0], nv12->plane[0]);
  EXPECT_EQ(out->plane[1], nullptr);
  EXPECT_EQ(out->width, 8);
  const uint8_t first = nv12->plane[0][0];
  // Exclusive or with a non-zero constant changes the byte whatever its value was, so the
  // comparison cannot pass by chance.
  out->plane[0][0] ^= 0x5a;
  EXPECT_EQ(nv12->plane[0][0], first ^ 0x5a);
  pelora_frame_free(&out);
  // A destination of the same format and size takes a copy.
  FramePtr given(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 8, 4, nullptr, 0));
  // The call needs the address of a plain pointer. given keeps the ownership, and g is merely lent
  // to the call.
  pelora_frame_t *g = given.get();
  ASSERT_EQ(pelora_frame_cvt_color(bgr.get(), &g, PELORA_PIXFMT_BGR24), 0);
  EXPECT_EQ(pixels_of(given.get()), pixels_of(bgr.get()));
  EXPECT_TRUE(log.contains("degrade to pelora_frame_copy to speed up!"));
  // One pixel wider: the mismatch message.
  FramePtr wide(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 9, 4, nullptr, 0));
  g = wide.get();
  EXPECT_EQ(pelora_frame_cvt_color(bgr.get(), &g, PELORA_PIXFMT_BGR24), -1);
  EXPECT_TRUE(log.contains("[pelora_frame_cvt_color] Required_frame and given_frame not match:"));
  // A pair the converter lacks: its status, never a frame.
  log.clear();
  EXPECT_EQ(pelora_frame_cvt_color(bgr.get(), &out, PELORA_PIXFMT_GRAY16LE), -1000);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(log.contains("Unsupported frame convert from bgr24 to gray16le!"));
  // The statuses tell the failures apart: -1000 for a known format without a converter, -4 for a
  // number that is no known format, and -1 for missing arguments or a source without pixels.
  EXPECT_EQ(pelora_frame_cvt_color(bgr.get(), &out, static_cast<pelora_pixfmt_e>(12345)), -4);
  EXPECT_EQ(pelora_frame_cvt_color(nullptr, &out, PELORA_PIXFMT_GRAY), -1);
  EXPECT_EQ(pelora_frame_cvt_color(bgr.get(), nullptr, PELORA_PIXFMT_GRAY), -1);
  pelora_frame_t none{};
  EXPECT_EQ(pelora_frame_cvt_color(&none, &out, PELORA_PIXFMT_GRAY), -1);
  // No refused call may leave a frame behind, so out is still null and there is nothing to free.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
