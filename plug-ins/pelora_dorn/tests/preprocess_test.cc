// Preprocessing through the slot: the transform path on the host device (the frames themselves,
// the record, region offsets, replacement per input, the name that outlives the caller's
// tensor, failures that keep the last state) and the fallback (one library call with the
// caller's request; device frames brought to the host through the download cache; the host fill
// against numpy).
#include <cstring>
#include <numeric>

#include "default_fixture.h"
#include "preprocess_fixture.h"

namespace dorn_test {
namespace {

using loom_default_test::floats;

// Inputs with a transform record ("x": 2 x 3 x 64 x 96, "z": 1 x 1 x 32 x 48, "t3": three axes)
// and a plain one ("p").
constexpr char kGraph[] = R"({"version": 2, "inputs": [
  {"name": "x", "dtype": "FLOAT32", "dims": [2, 3, 64, 96],
   "transform": {"mode": 0, "matrix": [0, 0, 0, 1, 1, 1, 7, 8, 9]}},
  {"name": "z", "dtype": "FLOAT32", "dims": [1, 1, 32, 48],
   "transform": {"mode": 0, "matrix": [0, 0, 0, 1, 1, 1, 0, 0, 0]}},
  {"name": "t3", "dtype": "FLOAT32", "dims": [3, 32, 48],
   "transform": {"mode": 0, "matrix": [0, 0, 0, 1, 1, 1, 0, 0, 0]}},
  {"name": "p", "dtype": "FLOAT32", "dims": [2, 3, 8, 12]}]})";

// Builds a request that borrows the vector's storage: the vector must outlive the request and must
// not grow while it is in use. Taking it by non-const reference also keeps temporaries out.
// Regions, sizes, matrices, pads and workspace stay null until a test sets them.
pelora_transform_param_t request(pelora_tensor_t *t, std::vector<pelora_frame_t *> &frames,
                                 uint32_t color = PELORA_TENSOR_COLOR_RGB, uint32_t flags = 0) {
  pelora_transform_param_t r{};
  r.tensor = t;
  r.color = color;
  r.flags = flags;
  r.count = frames.size();
  r.frames = frames.data();
  // Gives mean {1, 2, 3} and std {4, 5, 6}. Together with the 7, 8, 9 that input "x" has in the
  // graph, a correctly filled matrix reads 1 to 9 in order.
  for (int i = 0; i < 3; ++i) {
    r.mean[i] = static_cast<float>(i + 1);
    r.std[i] = static_cast<float>(i + 4);
  }
  return r;
}

using Preprocess = GlueTest;

// Checks the record field by field after one call with two frames, then checks who holds the
// frames once the caller's tensor and the network are gone.
TEST_F(Preprocess, HostTransformHandsOverTheFramesThemselves) {
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Tensor x = host_tensor("x", {2, 3, 64, 96});
  Frame a = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 96, 64);
  // The second frame, 50 x 40, is smaller than the 96 x 64 input. It still has to arrive at its
  // own size, as scaling is left to the network.
  Frame b = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 50, 40, 7);
  // One frame carries a user value and the other extra info, so the loop below meets extra info
  // both present and null.
  a->user_value = 42;
  pelora_buffer_t *info = pelora_buffer_alloc(16, PELORA_MEM_HOST);
  ASSERT_EQ(pelora_frame_attach_extra_info(b.get(), info), 0);
  // The test drops its own handle at once and later reads the buffer through b->extra_info, so the
  // frame must hold a reference of its own.
  pelora_buffer_free(&info);
  std::vector<pelora_frame_t *> frames = {a.get(), b.get()};
  const int32_t rois[] = {0, 0, 96, 64, 1, 2, 3, 4};
  const uint32_t sizes[] = {96, 64, 50, 40};
  float matrices[18];
  // Two frames with nine floats each, running from 0.5 to 17.5, so a swapped or shifted matrix
  // cannot go unnoticed.
  std::iota(matrices, matrices + 18, 0.5f);
  pelora_transform_param_t req =
      request(x.get(), frames, PELORA_TENSOR_COLOR_RGB,
              PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_CHANNEL_NORM);
  req.rois = rois;
  req.sizes = sizes;
  req.matrices = matrices;
  Recorder rec;
  ASSERT_EQ(preprocess(net, req), 0);
  // The Recorder replaced the image library's table before the call, so an empty list shows that
  // no conversion, resize or library transform took place.
  EXPECT_TRUE(rec.calls.empty());

  input_transform_t *tr = transform_of(net, "x");
  ASSERT_NE(tr, nullptr);
  // The graph declares mode 0 for this input, so the value found here was written by the call.
  EXPECT_EQ(tr->mode, 0x11u);
  EXPECT_EQ(tr->count, 2u);
  EXPECT_EQ(tr->color, 1u);
  // mean, std, and the graph's own third group
  EXPECT_EQ(std::vector<float>(tr->matrix, tr->matrix + 9),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const pelora_frame_t *f = frames[j];
    const frame_image_t *im = tr->images[j];
    EXPECT_EQ(im->data, pelora_buffer_raw_pointer(f->buffer));  // no copy
    EXPECT_EQ(im->data_size, pelora_buffer_size(f->buffer));
    EXPECT_EQ(im->pixfmt, f->pixfmt);
    EXPECT_EQ(im->width, static_cast<uint32_t>(f->width));
    EXPECT_EQ(im->height, static_cast<uint32_t>(f->height));
    EXPECT_EQ(im->plane_num, 1u);
    EXPECT_EQ(im->plane[0], f->plane[0]);
    EXPECT_EQ(im->stride[0], static_cast<uint32_t>(f->stride[0]));
    EXPECT_EQ(im->user_value, f->user_value);
    EXPECT_EQ(im->extra_info, f->extra_info ? pelora_buffer_raw_pointer(f->extra_info) : nullptr);
    EXPECT_EQ(pelora_frame_get_ref_cnt(f), 2);  // the caller's and the network's
  }
  EXPECT_EQ(std::vector<int32_t>(tr->rois, tr->rois + 8), std::vector<int32_t>(rois, rois + 8));
  // No region view is used, so each rectangle starts at 0, 0 and takes its width and height from
  // sizes: the pair 50, 40 becomes {0, 0, 50, 40}.
  EXPECT_EQ(std::vector<int32_t>(tr->dest_rects, tr->dest_rects + 8),
            (std::vector<int32_t>{0, 0, 96, 64, 0, 0, 50, 40}));
  EXPECT_EQ(std::vector<float>(tr->matrices, tr->matrices + 18),
            std::vector<float>(matrices, matrices + 18));

  // The caller frees its tensor at once; the record still names the input.
  const void *caller_name = x->name;
  x.reset();
  EXPECT_STREQ(tr->name, "x");
  EXPECT_NE(static_cast<const void *>(tr->name), caller_name);

  // The network lets go of the frames when it goes.
  ops()->destroy(net);
  // The network was destroyed by hand just above, so its pointer has to leave the list before
  // TearDown walks it. Clearing everything is fine because this test made only one network.
  nets_.clear();
  EXPECT_EQ(pelora_frame_get_ref_cnt(a.get()), 1);
  EXPECT_EQ(pelora_frame_get_ref_cnt(b.get()), 1);
}

// Runs the same 20 x 10 frame through different views of one tensor. The start of the view on axis
// 3 becomes x and the start on axis 2 becomes y in the destination rectangle.
TEST_F(Preprocess, RegionViewsPlaceTheFramesAtTheirOffsets) {
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Tensor x = host_tensor("x", {2, 3, 64, 96});
  Frame a = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 20, 10);
  std::vector<pelora_frame_t *> frames = {a.get()};
  const uint32_t sizes[] = {20, 10};
  struct Case {
    // Begin and end for each of the four axes in turn. In the first case {0, 1, 0, 3, 16, 64, 32,
    // 96} starts axis 2 at 16 and axis 3 at 32, so the rectangle is {32, 16, 20, 10}. The second
    // case leaves a view of a single pixel, yet the rectangle keeps its full 20 x 10.
    int32_t ranges[8];
    int32_t x, y;
    std::vector<std::string> errors;
  } const cases[] = {
      {{0, 1, 0, 3, 16, 64, 32, 96}, 32, 16, {}},
      {{0, 1, 0, 3, 63, 64, 95, 96}, 95, 63, {}},
      {{0, 1, 1, 3, 0, 64, 0, 96},
       0,
       0,
       {"The input tensor has an offset on axis-1, which is not supported\n"}},
      {{1, 2, 2, 3, 5, 64, 6, 96},
       6,
       5,
       {"The input tensor has an offset on axis-0, which is not supported\n",
        "The input tensor has an offset on axis-1, which is not supported\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    Tensor view(pelora_tensor_roi(x.get(), 4, c.ranges));
    ASSERT_NE(view, nullptr);
    pelora_transform_param_t req = request(view.get(), frames);
    req.sizes = sizes;
    // A new log for each case, since the comparison below is with the complete list of errors, in
    // order: axis 0 is reported before axis 1.
    DornLog log;
    // The call succeeds in the cases with errors as well. An offset on axis 0 or 1 is only logged,
    // and the offsets on the other two axes still take effect.
    ASSERT_EQ(preprocess(net, req), 0);
    EXPECT_EQ(log.dorn_texts(PELORA_LOG_ERR), c.errors);
    const input_transform_t *tr = transform_of(net, "x");
    EXPECT_EQ(std::vector<int32_t>(tr->dest_rects, tr->dest_rects + 4),
              (std::vector<int32_t>{c.x, c.y, 20, 10}));
  }
}

// Follows the reference counts of three frames over calls for two inputs, to show that a new call
// replaces the frames of its own input and nothing else.
TEST_F(Preprocess, EachInputKeepsItsFramesUntilItsNextCall) {
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Tensor x = host_tensor("x", {2, 3, 64, 96}), z = host_tensor("z", {1, 1, 32, 48});
  Frame a = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 8, 8);
  Frame b = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 8, 8);
  Frame c = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_RGB24, 8, 8);
  // The second list names the same frame twice on purpose. Each entry takes its own reference, so
  // the count reaches 3 with the test's own.
  std::vector<pelora_frame_t *> first = {a.get()}, other = {b.get()}, second = {c.get(), c.get()};
  const int32_t rois[] = {1, 1, 2, 2, 3, 3, 4, 4};
  pelora_transform_param_t r1 = request(x.get(), first);
  // The array holds regions for two frames but the request has one, so only 1, 1, 2, 2 may be
  // copied.
  r1.rois = rois;
  ASSERT_EQ(preprocess(net, r1), 0);
  ASSERT_EQ(preprocess(net, request(z.get(), other, PELORA_TENSOR_COLOR_GRAY)), 0);
  const input_transform_t *tz = transform_of(net, "z");
  // The image pointer is kept so that the end of the test can tell an untouched entry from one
  // rebuilt with equal contents.
  frame_image_t *z_image = tz->images[0];
  EXPECT_EQ(pelora_frame_get_ref_cnt(a.get()), 2);

  // The second call of "x" carries no regions: the entries keep what they held (zero when new).
  ASSERT_EQ(preprocess(net, request(x.get(), second)), 0);
  // The frame of the first call is released by the second call itself, without waiting for the
  // network to go.
  EXPECT_EQ(pelora_frame_get_ref_cnt(a.get()), 1);
  EXPECT_EQ(pelora_frame_get_ref_cnt(c.get()), 3);
  const input_transform_t *tx = transform_of(net, "x");
  EXPECT_EQ(tx->count, 2u);
  // The first four values are left from the first call. The second entry is new with this call and
  // therefore zero, although r1.rois had 3, 3, 4, 4 in that place.
  EXPECT_EQ(std::vector<int32_t>(tx->rois, tx->rois + 8),
            (std::vector<int32_t>{1, 1, 2, 2, 0, 0, 0, 0}));
  EXPECT_EQ(tx->images[1]->data, pelora_buffer_raw_pointer(c->buffer));
  // "z" is left alone.
  EXPECT_EQ(pelora_frame_get_ref_cnt(b.get()), 2);
  EXPECT_EQ(tz->images[0], z_image);
  EXPECT_EQ(z_image->data, pelora_buffer_raw_pointer(b->buffer));
  EXPECT_EQ(tz->color, 2u);
}

// Sets up one good state, sends a series of requests that must fail, and then compares the record
// and the reference counts with what the good call left.
TEST_F(Preprocess, RefusedRequestsKeepTheLastState) {
  testdev::State *dev = bind("vxpu_device");
  ASSERT_NE(dev, nullptr);
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  // The caller's "t3" has four axes while the graph's has three, so the refusal has to come from
  // the network's own input and not from the tensor passed in.
  Tensor x = host_tensor("x", {2, 3, 64, 96}), t3 = host_tensor("t3", {3, 32, 48, 1});
  Frame kept = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, 8, 8);
  Frame other = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_RGB24, 8, 8);
  // The failing list starts with the frame that is already held. A call that gave up the old state
  // before finishing the new one would show in that frame's count or in the image entry.
  std::vector<pelora_frame_t *> first = {kept.get()}, refused = {kept.get(), other.get()};
  ASSERT_EQ(preprocess(net, request(x.get(), first)), 0);
  // A shallow copy: the count is preserved by value, but images is only the array's address, so
  // the entry behind it is checked separately below.
  const input_transform_t before = *transform_of(net, "x");

  Recorder rec;
  // The library's -1000 must not reach the caller, since a failed conversion on the transform path
  // is answered with the internal plug-in error.
  rec.cvt_status = -1000;
  // A conversion that fails, in the second frame.
  EXPECT_EQ(preprocess(net, request(x.get(), refused)), kInternal);
  // One call for two frames: on this device the NV12 frame goes through as it is, and only the
  // RGB24 frame asks for a conversion.
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].fn, "cvt_color");
  // A transform input without four axes.
  EXPECT_EQ(preprocess(net, request(t3.get(), first)), kInternal);
  // A frame list with a hole, a tensor the network does not know, no request.
  std::vector<pelora_frame_t *> hole = {kept.get(), nullptr};
  EXPECT_EQ(preprocess(net, request(x.get(), hole)), kInternal);
  pelora_transform_param_t no_frames = request(x.get(), first);
  no_frames.frames = nullptr;
  EXPECT_EQ(preprocess(net, no_frames), kInternal);
  // The network has no input called "y", so the lookup by name fails.
  Tensor stranger = host_tensor("y", {1, 3, 8, 8});
  EXPECT_EQ(preprocess(net, request(stranger.get(), first)), kInternal);
  EXPECT_EQ(ops()->preprocess(net, nullptr), kInternal);
  // Still the one call from before: the other requests are turned down without reaching the image
  // library.
  EXPECT_EQ(rec.calls.size(), 1u);

  const input_transform_t *after = transform_of(net, "x");
  EXPECT_EQ(after->count, before.count);
  EXPECT_EQ(after->images, before.images);
  EXPECT_EQ(after->images[0]->data, pelora_buffer_raw_pointer(kept->buffer));
  // One reference for the test and one for the good call. The second frame is back at 1, so the
  // failed call gave up whatever it had taken.
  EXPECT_EQ(pelora_frame_get_ref_cnt(kept.get()), 2);
  EXPECT_EQ(pelora_frame_get_ref_cnt(other.get()), 1);
}

TEST_F(Preprocess, UnknownTensorMemoryIsReportedAndTheFrameGoesOn) {
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Frame a = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 8, 8);
  std::vector<pelora_frame_t *> frames = {a.get()};
  pelora_tensor_t bare{};  // no buffer: no memory type
  // The name is what ties a tensor to an input of the graph, so this and the axis count are all
  // the bare tensor gets.
  strcpy(bare.name, "x");
  bare.meta.ndims = 4;
  DornLog log;
  ASSERT_EQ(preprocess(net, request(&bare, frames)), 0);
  // The text is compared byte for byte, so its spelling here has to stay the same as in the
  // plug-in.
  EXPECT_TRUE(log.has_dorn(PELORA_LOG_WRN,
                           "Got unkonwn mem type for tensor: x, which should be PELORA_MEM_HOST or "
                           "PELORA_MEM_DEVICE\n"));
  // The warning does not change the path: the host frame's own memory is still handed over.
  EXPECT_EQ(transform_of(net, "x")->images[0]->data, pelora_buffer_raw_pointer(a->buffer));
}

// Input "p" has no transform block in the graph, which sends the request to the image library.
TEST_F(Preprocess, FallbackOnTheHostIsOneCallWithTheCallersRequest) {
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Tensor p = host_tensor("p", {2, 3, 8, 12});
  Frame a = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 8, 8);
  std::vector<pelora_frame_t *> frames = {a.get(), a.get()};
  pelora_transform_param_t req = request(p.get(), frames);
  Recorder rec;
  // An arbitrary status that must come back unchanged. The fallback passes on the library's
  // answer, unlike the transform path, which reports its failures as kInternal.
  rec.transform_status = -7;
  DornLog log;
  EXPECT_EQ(preprocess(net, req), -7);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].fn, "transform_to_tensor");
  // Comparing addresses shows that the caller's own record was passed and no copy was made on the
  // way.
  EXPECT_EQ(rec.calls[0].request, &req);
  EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC,
                           "can not support preprocess for this model, fallback to aux impl.\n"));
  // The frame was listed twice, yet no reference remains: the fallback holds frames for no longer
  // than the call.
  EXPECT_EQ(pelora_frame_get_ref_cnt(a.get()), 1);
}

class Fallback : public GlueTest {
 protected:
  // A device frame and a host frame through the fallback on the device.
  void downloads_through_the_cache(const char *device) {
    // Sends the same request twice, with one device frame and one host frame. The first round
    // fills the download cache and the second has to be served from it.
    testdev::State *dev = bind(device);
    ASSERT_NE(dev, nullptr);
    dorn::PeloraDorn *net = network(kGraph);
    ASSERT_NE(net, nullptr);
    Tensor p = host_tensor("p", {2, 3, 8, 12});
    Frame d = pattern_frame(PELORA_MEM_DEVICE, PELORA_PIXFMT_BGR24, 16, 8, 5);
    // The two frames have different seeds, so their contents cannot be mistaken for each other.
    Frame h = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 16, 8, 9);
    ASSERT_NE(d, nullptr);
    std::vector<pelora_frame_t *> frames = {d.get(), h.get()};
    const uint32_t sizes[] = {4, 4, 4, 4};
    pelora_transform_param_t req = request(p.get(), frames, PELORA_TENSOR_COLOR_BGR, 1);
    req.sizes = sizes;
    // Reading the device frame is itself a download, so it happens before the rounds, and each
    // round clears the journal before it counts.
    const std::vector<uint8_t> pixels = bytes_of(d.get());
    Recorder rec;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      rec.calls.clear();
      dev->clear();
      DornLog log;
      ASSERT_EQ(preprocess(net, req), 0);
      EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC, "atlas aux requires host frame, auto downloading.\n"));
      ASSERT_EQ(rec.calls.size(), 1u);
      const AuxCall &c = rec.calls[0];
      EXPECT_NE(c.request, &req);  // a copy with its own frame list
      EXPECT_NE(c.fields.frames, req.frames);
      // Apart from the frame list, the copy carries the caller's fields over. sizes is even the
      // same pointer, so the caller's array has to stay valid during the call.
      EXPECT_EQ(c.fields.tensor, req.tensor);
      EXPECT_EQ(c.fields.flags, req.flags);
      EXPECT_EQ(c.fields.color, req.color);
      EXPECT_EQ(c.fields.count, 2u);
      EXPECT_EQ(c.fields.sizes, req.sizes);
      EXPECT_EQ(std::memcmp(c.fields.mean, req.mean, sizeof req.mean), 0);
      EXPECT_EQ(std::memcmp(c.fields.std, req.std, sizeof req.std), 0);
      ASSERT_EQ(c.frames.size(), 2u);
      EXPECT_EQ(c.frames[0].mem_type, PELORA_MEM_HOST);
      // The host frame seen by the library sits directly on the cache's buffer for d->buffer, with
      // no second copy in between.
      EXPECT_EQ(c.frames[0].buffer, download_cache()->copy_of(d->buffer));
      // The first row of a BGR24 frame 16 pixels wide has 16 * 3 = 48 bytes.
      EXPECT_EQ(c.frames[0].plane0, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 48));
      // The host frame needs no download, so its own buffer goes into the new list.
      EXPECT_EQ(c.frames[1].buffer, h->buffer);
      // One download, in the first round only.
      size_t downloads = 0;
      // Only copies from device to host are counted, so other device calls in the journal do not
      // disturb the result.
      for (const testdev::Call &call : dev->journal())
        downloads += call.kind == PELORA_MEMCPY_DEVICE_TO_HOST;
      EXPECT_EQ(downloads, round == 0 ? 1u : 0u);
    }
    // The copy's frames are gone; the cache keeps its entry.
    EXPECT_EQ(pelora_frame_get_ref_cnt(h.get()), 1);
    // A count of 1 is the cache's own reference, so the temporary host frame built around the
    // buffer has been released.
    EXPECT_EQ(pelora_buffer_get_ref_cnt(download_cache()->copy_of(d->buffer)), 1);
    EXPECT_EQ(download_cache()->entries(), 1u);
  }
  static dorn::TransferCache *download_cache() { return dorn::download_cache(); }
};

TEST_F(Fallback, AclDeviceDownloadsThroughTheCache) { downloads_through_the_cache("acldevice"); }
TEST_F(Fallback, VxpuDeviceDownloadsThroughTheCache) { downloads_through_the_cache("vxpu_device"); }
TEST_F(Fallback, CambriconDownloadsThroughTheCache) { downloads_through_the_cache("cambricon"); }

// On this device the fallback downloads nothing: the library receives the caller's own request,
// device frame included, and the cache stays empty.
TEST_F(Fallback, OtherDevicesHandTheRequestOver) {
  ASSERT_NE(bind("ssdevice"), nullptr);
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Tensor p = host_tensor("p", {2, 3, 8, 12});
  Frame d = pattern_frame(PELORA_MEM_DEVICE, PELORA_PIXFMT_BGR24, 16, 8);
  std::vector<pelora_frame_t *> frames = {d.get()};
  pelora_transform_param_t req = request(p.get(), frames);
  Recorder rec;
  ASSERT_EQ(preprocess(net, req), 0);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].request, &req);
  EXPECT_EQ(dorn::download_cache()->entries(), 0u);
}

TEST_F(Fallback, AFailedDownloadEndsTheCallBeforeTheLibrary) {
  testdev::State *dev = bind("acldevice");
  ASSERT_NE(dev, nullptr);
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  Tensor p = host_tensor("p", {2, 3, 8, 12});
  // The device frame is made before the copy slots are set to fail, because filling it needs a
  // working upload.
  Frame d = pattern_frame(PELORA_MEM_DEVICE, PELORA_PIXFMT_BGR24, 16, 8);
  Frame h = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 16, 8);
  // The host frame stands first, so it has been dealt with when the download of the second fails.
  // Its count at the end shows that nothing taken for it is left behind.
  std::vector<pelora_frame_t *> frames = {h.get(), d.get()};
  Recorder rec;
  // Both copy slots are made to fail, so the test does not depend on which of them a download
  // uses.
  dev->fail_slot(testdev::kMemcpy, -4);
  dev->fail_slot(testdev::kMemcpy2D, -4);
  EXPECT_EQ(preprocess(net, request(p.get(), frames)), kInternal);
  EXPECT_TRUE(rec.calls.empty());
  // A failed download must leave no entry, or a later call would take its unfilled buffer for a
  // valid copy.
  EXPECT_EQ(dorn::download_cache()->entries(), 0u);
  EXPECT_EQ(pelora_frame_get_ref_cnt(h.get()), 1);
}

// The host fill of the library on the fallback path against numpy: frames larger and smaller
// than the sample (clipped, padded), every colour, float32 and uint8 (out-of-range values keep
// their low 8 bits).
TEST_F(Fallback, HostFillMatchesNumpy) {
  // No Recorder lives here, so the fallback reaches the image library itself and the tensor is
  // filled for real.
  dorn::PeloraDorn *net = network(kGraph);
  ASSERT_NE(net, nullptr);
  // Whether the library converts gray frames for colour tensors yet.
  Frame probe = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 2, 2);
  pelora_frame_t *converted = nullptr;
  // A small conversion tried up front decides what the gray frames with colour tensors are
  // expected to do further down.
  const bool gray_to_colour = pelora_frame_cvt_color(probe.get(), &converted, PELORA_PIXFMT_BGR24) == 0;
  pelora_frame_free(&converted);

  const float mean[3] = {10.0f, 20.5f, 30.0f}, stdv[3] = {2.0f, 3.0f, 0.5f};
  // Three pad values for each frame. The second group is out of range for uint8 on purpose: 250.7
  // is cut to 250, -3.5 to -3, which is 253 in its low 8 bits, and 300 becomes 300 - 256 = 44.
  const float pads[6] = {1.0f, 2.0f, 3.0f, 250.7f, -3.5f, 300.0f};
  struct Case {
    uint32_t fmt;
    uint32_t color;
    int type;
  };
  // Two formats, three colours and two types make 12 cases.
  std::vector<Case> cases;
  for (uint32_t fmt : {PELORA_PIXFMT_BGR24, PELORA_PIXFMT_GRAY})
    for (uint32_t color : {PELORA_TENSOR_COLOR_BGR, PELORA_TENSOR_COLOR_RGB, PELORA_TENSOR_COLOR_GRAY})
      for (int type : {PELORA_DATA_FLOAT32, PELORA_DATA_UINT8}) cases.push_back({fmt, color, type});
  const int32_t H = 8, W = 12;
  // Against a sample of 12 x 8, the 15 x 9 frame loses 3 columns and 1 row. The 7 x 5 frame fills
  // 35 of the 96 cells in a channel and leaves 61 to the padding.
  const int32_t sides[2][2] = {{15, 9}, {7, 5}};  // width, height: clipped, padded
  for (const Case &c : cases) {
    const uint64_t channels = c.color == PELORA_TENSOR_COLOR_GRAY ? 1 : 3;
    SCOPED_TRACE(std::string(pelora_frame_pixfmt_to_string(c.fmt)) + " color " +
                 std::to_string(c.color) + " type " + std::to_string(c.type));
    Tensor p = host_tensor("p", {2, channels, H, W}, c.type);
    ASSERT_NE(p, nullptr);
    Frame f0 = pattern_frame(PELORA_MEM_HOST, c.fmt, sides[0][0], sides[0][1], 3);
    Frame f1 = pattern_frame(PELORA_MEM_HOST, c.fmt, sides[1][0], sides[1][1], 200);
    std::vector<pelora_frame_t *> frames = {f0.get(), f1.get()};
    pelora_buffer_t *workspace = nullptr;
    pelora_transform_param_t req = request(p.get(), frames, c.color, PELORA_TRANSFORM_NONE);
    // Replaces the 1 to 6 that request() filled in with values whose results include fractions and
    // numbers below zero.
    std::memcpy(req.mean, mean, sizeof mean);
    std::memcpy(req.std, stdv, sizeof stdv);
    req.pads = pads;
    req.workspace = &workspace;
    const bool convertible = c.fmt != PELORA_PIXFMT_GRAY || c.color == PELORA_TENSOR_COLOR_GRAY;
    const int status = preprocess(net, req);
    // Released before the status is examined, so the branch that skips the rest of a case does not
    // leak it.
    pelora_buffer_free(&workspace);
    if (!convertible && !gray_to_colour) {
      // Until gray frames convert, the library refuses them for colour tensors.
      EXPECT_EQ(status, -1);
      continue;
    }
    ASSERT_EQ(status, 0);
    // The reference in Python. Mean, std and pads are taken in RGB order, so colour 0 reverses
    // them and gray uses the middle value of each. Colour samples are multiplied by a float32
    // reciprocal while gray ones are divided; the two can differ in the last bit, so neither may
    // be rewritten as the other. The gray weights 4899 + 9617 + 1868 add up to 16384, or 2 to the
    // power 14, so a white pixel stays 255 after the shift.
    std::string program =
        "def sample(img, color, m, s, p, C, H, W):\n"
        "    m = np.array(m, np.float32); s = np.array(s, np.float32); p = np.array(p, np.float32)\n"
        "    if color == 0: m, s, p = m[::-1], s[::-1], p[::-1]\n"
        "    out = np.empty((C, H, W), np.float32)\n"
        "    for k in range(C): out[k] = p[1] if color == 2 else p[k]\n"
        "    rows, cols = min(img.shape[0], H), min(img.shape[1], W)\n"
        "    if img.ndim == 2 and color != 2: img = np.stack([img] * 3, axis=-1)\n"
        "    if color == 2:\n"
        "        if img.ndim == 2: y = img.astype(np.int64)\n"
        "        else:\n"
        "            b, g, r = [img[..., i].astype(np.int64) for i in range(3)]\n"
        "            y = np.clip((4899 * r + 9617 * g + 1868 * b + 8192) >> 14, 0, 255)\n"
        "        out[0, :rows, :cols] = (y[:rows, :cols].astype(np.float32) - m[1]) / s[1]\n"
        "    else:\n"
        "        planes = [img[..., 2], img[..., 1], img[..., 0]] if color == 1 else "
        "[img[..., 0], img[..., 1], img[..., 2]]\n"
        "        r = np.float32(1) / s\n"
        "        for k in range(3):\n"
        "            out[k, :rows, :cols] = (planes[k][:rows, :cols].astype(np.float32) - m[k]) * r[k]\n"
        "    return out\n"
        "def low_bytes(v):\n"
        "    t = np.trunc(v.astype(np.float64))\n"
        "    t[~((t >= -2147483648.0) & (t < 2147483648.0))] = 0\n"
        "    return (t.astype(np.int64) & 255).astype(np.float32)\n";
    auto triple = [](const float *v) {
      return "[" + loom_default_test::py_float(v[0]) + ", " + loom_default_test::py_float(v[1]) +
             ", " + loom_default_test::py_float(v[2]) + "]";
    };
    std::vector<floats> inputs;
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> bytes = bytes_of(frames[i]);
      // Bytes become floats without loss, and the script casts them back to integers for the gray
      // sum.
      inputs.emplace_back(bytes.begin(), bytes.end());
      // sides holds width before height, but numpy wants rows first: the first BGR24 frame is
      // reshaped to 9, 15, 3.
      const std::string shape = std::to_string(sides[i][1]) + ", " + std::to_string(sides[i][0]) +
                                (c.fmt == PELORA_PIXFMT_GRAY ? "" : ", 3");
      program += "o" + std::to_string(i) + " = sample(inputs[" + std::to_string(i) +
                 "].reshape(" + shape + "), " + std::to_string(c.color) + ", " + triple(mean) +
                 ", " + triple(stdv) + ", " + triple(pads + 3 * i) + ", " +
                 std::to_string(channels) + ", " + std::to_string(H) + ", " + std::to_string(W) +
                 ")\n";
    }
    // For uint8 the float result is reduced to its low 8 bits in Python as well, so both types can
    // be compared as floats.
    program += c.type == PELORA_DATA_UINT8
                   ? "outputs.append(low_bytes(np.stack([o0, o1])))\n"
                   : "outputs.append(np.stack([o0, o1]))\n";
    const std::vector<floats> want = loom_default_test::numpy(program, inputs);
    ASSERT_EQ(want.size(), 1u);
    // Two samples of 8 x 12: 576 values for three channels, 192 for gray.
    const uint64_t n = 2 * channels * H * W;
    floats got(n);
    for (uint64_t i = 0; i < n; ++i) {
      got[i] = c.type == PELORA_DATA_UINT8 ? static_cast<const uint8_t *>(p->data)[i]
                                           : static_cast<const float *>(p->data)[i];
    }
    // The comparison is by bits, without a tolerance, so the order of float operations in the
    // script has to match the library's.
    loom_default_test::expect_same_bits(got, want[0], "fill");
  }
}

}  // namespace
}  // namespace dorn_test
