// The device steps of the transform path, seen through the recording table: what each bound
// device asks the image library for (formats, sizes, order) and the messages it logs, and the
// memory steps with the upload cache.
#include <cstdio>
#include <cstring>

#include "preprocess_fixture.h"

namespace dorn_test {
namespace {

// Runs single frames through the transform path on different bound devices and checks which image
// library calls result. bind selects the device, Recorder logs the conversions and resizes, and
// run builds a one-frame request for input c3 or c1. The tests then compare the recorded calls,
// the "dorn" messages and the image record left on the graph input. Memory transfers bypass the
// recorder, so they are checked through the device journal, the upload cache and the frames the
// network holds. A device has to be bound before the first run, since the path is chosen by its
// name.
constexpr char kStepsGraph[] = R"({"version": 2, "inputs": [
  {"name": "c3", "dtype": "FLOAT32", "dims": [1, 3, 64, 96],
   "transform": {"mode": 0, "matrix": [0, 0, 0, 1, 1, 1, 0, 0, 0]}},
  {"name": "c1", "dtype": "FLOAT32", "dims": [1, 1, 64, 96],
   "transform": {"mode": 0, "matrix": [0, 0, 0, 1, 1, 1, 0, 0, 0]}}]})";

// Fills in the format numbers so that expected messages follow the enum values. Formats with two
// placeholders ignore the third argument, which C permits.
std::string printed(const char *format, int a, int b = 0, int c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

class DeviceSteps : public GlueTest {
 protected:
  // One frame through input c3 (three channels) or c1; the record of the frame afterwards.
  int run(const char *input, pelora_frame_t *frame, uint32_t color, uint32_t flags,
          const int32_t *rois = nullptr, const uint32_t *sizes = nullptr,
          int mem_type = PELORA_MEM_HOST) {
    // The network is made by the first run and shared by later ones in the same test, so a second
    // run on an input replaces the images and frames of the first.
    if (!net_) net_ = network(kStepsGraph);
    // The second dimension decides the channel rules of device_step, and mem_type decides whether
    // memory_step has to transfer the frame.
    Tensor t = host_tensor(input, {1, strcmp(input, "c3") == 0 ? 3u : 1u, 64, 96},
                           PELORA_DATA_FLOAT32, mem_type);
    pelora_frame_t *frames[] = {frame};
    // Zeroed first, so regions, sizes and matrices are absent unless a test supplies them.
    pelora_transform_param_t r{};
    r.tensor = t.get();
    r.color = color;
    r.flags = flags;
    r.count = 1;
    r.frames = frames;
    r.rois = rois;
    r.sizes = sizes;
    return ops()->preprocess(net_, &r);
  }
  // The pointer is valid until the next successful run on the same input, which deletes the old
  // records.
  const frame_image_t *image(const char *input) { return transform_of(net_, input)->images[0]; }
  dorn::PeloraDorn *net_ = nullptr;
};

TEST_F(DeviceSteps, VxpuConvertsToEvenNv12) {
  ASSERT_NE(bind("vxpu_device"), nullptr);
  // Both sides are odd, so the test can see them evened to 100x50.
  Frame rgb = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_RGB24, 101, 51);
  Recorder rec;
  DornLog log;
  ASSERT_EQ(run("c3", rgb.get(), PELORA_TENSOR_COLOR_RGB, 0), 0);
  // Frame and tensor are both in host memory, so the conversion is the only work for this frame.
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].fn, "cvt_color");
  EXPECT_EQ(rec.calls[0].target_fmt, PELORA_PIXFMT_NV12);
  EXPECT_EQ(rec.calls[0].frames[0].pixfmt, PELORA_PIXFMT_RGB24);
  // The size is already even when the converter sees the frame, which shows that make_even ran
  // first.
  EXPECT_EQ(rec.calls[0].frames[0].width, 100);
  EXPECT_EQ(rec.calls[0].frames[0].height, 50);
  EXPECT_EQ(image("c3")->pixfmt, PELORA_PIXFMT_NV12);
  EXPECT_EQ(image("c3")->width, 100u);
  EXPECT_EQ(image("c3")->height, 50u);
  EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC,
                           printed("Required frame fmt is %d, but got %d, convert to %d "
                                   "automatically.",
                                   PELORA_PIXFMT_NV12, PELORA_PIXFMT_RGB24, PELORA_PIXFMT_NV12)));
  EXPECT_EQ(rgb->width, 101);  // the caller's frame is not touched
  // Formats of its set go as they are.
  for (uint32_t fmt : {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_NV12, PELORA_PIXFMT_NV21}) {
    Frame f = pattern_frame(PELORA_MEM_HOST, fmt, 32, 16);
    rec.calls.clear();
    ASSERT_EQ(run("c3", f.get(), PELORA_TENSOR_COLOR_RGB, 0), 0);
    EXPECT_TRUE(rec.calls.empty()) << pelora_frame_pixfmt_to_string(fmt);
    // The same data pointer means that the network refers to the caller's pixels and no copy was
    // made.
    EXPECT_EQ(image("c3")->data, pelora_buffer_raw_pointer(f->buffer));
  }
}

TEST_F(DeviceSteps, CambriconConvertsToArgbOrGrayByMode) {
  ASSERT_NE(bind("cambricon"), nullptr);
  // Covers both sides of the format rules. Resizing accepts NV12 for three channels while warping
  // asks for ARGB, and one channel asks for gray in both modes. The last three rows carry flags
  // that match no rule, so even BGR24 goes through unchanged.
  struct Case {
    uint32_t flags;
    const char *input;
    uint32_t fmt;
    uint32_t want;  // 0: no conversion
  } const cases[] = {
      {PELORA_TRANSFORM_RESIZE, "c3", PELORA_PIXFMT_NV12, 0},
      {PELORA_TRANSFORM_RESIZE, "c3", PELORA_PIXFMT_BGR24, PELORA_PIXFMT_ARGB},
      {PELORA_TRANSFORM_RESIZE, "c3", PELORA_PIXFMT_ARGB, 0},
      {PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_CHANNEL_NORM, "c3", PELORA_PIXFMT_GRAY,
       PELORA_PIXFMT_ARGB},
      {PELORA_TRANSFORM_RESIZE, "c1", PELORA_PIXFMT_GRAY, 0},
      {PELORA_TRANSFORM_RESIZE, "c1", PELORA_PIXFMT_NV12, PELORA_PIXFMT_GRAY},
      {PELORA_TRANSFORM_WARP, "c3", PELORA_PIXFMT_NV12, PELORA_PIXFMT_ARGB},
      {PELORA_TRANSFORM_WARP, "c3", PELORA_PIXFMT_ARGB, 0},
      {PELORA_TRANSFORM_WARP, "c1", PELORA_PIXFMT_RGB24, PELORA_PIXFMT_GRAY},
      {PELORA_TRANSFORM_NONE, "c3", PELORA_PIXFMT_BGR24, 0},
      {PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_HISTOGRAM, "c1", PELORA_PIXFMT_BGR24, 0},
      {PELORA_TRANSFORM_WARP | PELORA_TRANSFORM_CHANNEL_NORM, "c3", PELORA_PIXFMT_BGR24, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + c.input + " " + pelora_frame_pixfmt_to_string(c.fmt));
    Frame f = pattern_frame(PELORA_MEM_HOST, c.fmt, 32, 16);
    // Created anew for each row, so one call in the list means one call for this row.
    Recorder rec;
    DornLog log;
    ASSERT_EQ(run(c.input, f.get(), PELORA_TENSOR_COLOR_BGR, c.flags), 0);
    if (!c.want) {
      EXPECT_TRUE(rec.calls.empty());
      EXPECT_EQ(image(c.input)->data, pelora_buffer_raw_pointer(f->buffer));
      // Frame and tensor share host memory, so no upload message can appear at this level either.
      EXPECT_TRUE(log.dorn_texts(PELORA_LOG_DBG).empty());
      continue;
    }
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].target_fmt, c.want);
    EXPECT_EQ(image(c.input)->pixfmt, c.want);
    EXPECT_TRUE(log.has_dorn(PELORA_LOG_DBG,
                             std::string("input format ") + pelora_frame_pixfmt_to_string(c.fmt) +
                                 " not supported by cncv, convert to " +
                                 pelora_frame_pixfmt_to_string(c.want) + " automatically.\n"));
  }
}

TEST_F(DeviceSteps, AclConvertsOutsideItsSetAndGrayForThreeChannels) {
  ASSERT_NE(bind("acldevice"), nullptr);
  Recorder rec;
  {
    // 65x33 has to reach the converter as 64x32.
    Frame gray = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 65, 33);
    DornLog log;
    ASSERT_EQ(run("c3", gray.get(), PELORA_TENSOR_COLOR_RGB, 0), 0);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].target_fmt, PELORA_PIXFMT_NV12);
    EXPECT_EQ(rec.calls[0].frames[0].width, 64);
    EXPECT_EQ(rec.calls[0].frames[0].height, 32);
    EXPECT_TRUE(log.has_dorn(PELORA_LOG_WRN,
                             "Received grey input frame, but tensor has 3 channel, converting to "
                             "nv12 automatically"));
    // One channel takes gray as it is.
    rec.calls.clear();
    // The same gray frame is used again: evening changed the working record, not this one, and
    // with a single channel no conversion is due.
    ASSERT_EQ(run("c1", gray.get(), PELORA_TENSOR_COLOR_GRAY, 0), 0);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(image("c1")->data, pelora_buffer_raw_pointer(gray->buffer));
  }
  {
    // YU12 lies outside the accepted set, so it is converted whatever the channel count; both
    // sides are already even here.
    Frame yu12 = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_YU12, 32, 16);
    rec.calls.clear();
    DornLog log;
    ASSERT_EQ(run("c3", yu12.get(), PELORA_TENSOR_COLOR_RGB, 0), 0);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].target_fmt, PELORA_PIXFMT_NV12);
    EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC,
                             printed("frame %d not supported by atlas, convert to %d automatically.",
                                     PELORA_PIXFMT_YU12, PELORA_PIXFMT_NV12)));
  }
  // Gray is left out of this list because three channels would convert it, as checked above.
  for (uint32_t fmt : {PELORA_PIXFMT_NV12, PELORA_PIXFMT_NV21, PELORA_PIXFMT_BGR24,
                       PELORA_PIXFMT_RGB24, PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB}) {
    Frame f = pattern_frame(PELORA_MEM_HOST, fmt, 32, 16);
    rec.calls.clear();
    ASSERT_EQ(run("c3", f.get(), PELORA_TENSOR_COLOR_RGB, 0), 0);
    EXPECT_TRUE(rec.calls.empty()) << pelora_frame_pixfmt_to_string(fmt);
  }
}

TEST_F(DeviceSteps, AclUploadsOnceThroughTheCache) {
  testdev::State *dev = bind("acldevice");
  ASSERT_NE(dev, nullptr);
  Frame f = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 32, 16);
  // Both rounds send the same frame and so the same source buffer, which is the cache key. Round 0
  // uploads once; round 1 finds the entry.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Empties the journal so that the count below covers this round alone.
    dev->clear();
    DornLog log;
    ASSERT_EQ(run("c3", f.get(), PELORA_TENSOR_COLOR_BGR, 0, nullptr, nullptr, PELORA_MEM_DEVICE), 0);
    // Expected in both rounds: the message is logged before the cache is asked, so it does not
    // prove an upload.
    EXPECT_TRUE(log.has_dorn(PELORA_LOG_DBG, "auto upload frame.\n"));
    size_t uploads = 0;
    for (const testdev::Call &c : dev->journal()) uploads += c.kind == PELORA_MEMCPY_HOST_TO_DEVICE;
    EXPECT_EQ(uploads, round == 0 ? 1u : 0u);
    // copy_of adds no reference, so there is nothing to free here.
    pelora_buffer_t *copy = dorn::upload_cache()->copy_of(f->buffer);
    ASSERT_NE(copy, nullptr);
    // The record points into the cached device copy and not at the host pixels.
    EXPECT_EQ(image("c3")->data, pelora_buffer_raw_pointer(copy));
    EXPECT_EQ(pelora_buffer_mem_type(copy), PELORA_MEM_DEVICE);
  }
  EXPECT_EQ(dorn::upload_cache()->entries(), 1u);
  // An upload that cannot be made fails the call and caches nothing.
  Frame g = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 32, 16);
  // Both allocation slots are made to fail, so it does not matter which one the buffer allocation
  // uses.
  dev->fail_slot(testdev::kMalloc, -4);
  dev->fail_slot(testdev::kCalloc, -4);
  EXPECT_EQ(run("c3", g.get(), PELORA_TENSOR_COLOR_BGR, 0, nullptr, nullptr, PELORA_MEM_DEVICE),
            kInternal);
  // Still the single entry made for f.
  EXPECT_EQ(dorn::upload_cache()->entries(), 1u);
  // The failed call must not leave a reference to the frame behind.
  EXPECT_EQ(pelora_frame_get_ref_cnt(g.get()), 1);
}

TEST_F(DeviceSteps, OtherDevicesTransferWithoutTheCache) {
  testdev::State *dev = bind("ssdevice");
  ASSERT_NE(dev, nullptr);
  Frame host = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 32, 16);
  Frame device = pattern_frame(PELORA_MEM_DEVICE, PELORA_PIXFMT_BGR24, 32, 16);
  DornLog log;
  // A host frame for a device tensor needs an upload, and on this device memory_step calls the
  // library directly.
  ASSERT_EQ(run("c3", host.get(), PELORA_TENSOR_COLOR_BGR, 0, nullptr, nullptr, PELORA_MEM_DEVICE), 0);
  EXPECT_TRUE(log.has_dorn(PELORA_LOG_DBG, "auto upload frame.\n"));
  EXPECT_EQ(dorn::upload_cache()->entries(), 0u);
  // Looks at the frame that the network keeps, since its memory type must match the tensor's.
  EXPECT_EQ(pelora_frame_mem_type(net_->frames["c3"][0]), PELORA_MEM_DEVICE);
  EXPECT_EQ(bytes_of(net_->frames["c3"][0]), bytes_of(host.get()));
  // The reverse direction: run defaults to a host tensor, so the device frame is downloaded.
  ASSERT_EQ(run("c3", device.get(), PELORA_TENSOR_COLOR_BGR, 0), 0);
  EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC, "auto download frame.\n"));
  EXPECT_EQ(pelora_frame_mem_type(net_->frames["c3"][0]), PELORA_MEM_HOST);
  EXPECT_EQ(bytes_of(net_->frames["c3"][0]), bytes_of(device.get()));
}

TEST_F(DeviceSteps, SsdeviceResizesThenConverts) {
  ASSERT_NE(bind("ssdevice"), nullptr);
  Frame nv12 = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, 64, 48);
  Frame bgr = pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 64, 48);
  // Odd on purpose: NV12 has to round these down to 32x16, while BGR24 keeps 33x17.
  const uint32_t sizes[] = {33, 17};
  // x, y, width, height: a 32x24 region that lies within the 64x48 frames.
  const int32_t rois[] = {8, 4, 32, 24};
  struct Case {
    pelora_frame_t *frame;
    const int32_t *rois;
    const uint32_t *sizes;
    // The size of the frame handed to resize. With a region it is 32x24 and not 64x48, which shows
    // that cropping comes first.
    int32_t resize_from_w, resize_from_h;  // 0: no resize
    int32_t w, h;                           // the size asked for
    // NV12 is converted to the BGR24 asked for by the tensor colour, with or without a resize;
    // frames already in BGR24 never are. A region without a size leads to no recorded call,
    // because cropping is not part of the replaced table.
    bool converts;
  } const cases[] = {
      {nv12.get(), nullptr, sizes, 64, 48, 32, 16, true},
      {nv12.get(), rois, sizes, 32, 24, 32, 16, true},
      {bgr.get(), nullptr, sizes, 64, 48, 33, 17, false},
      {bgr.get(), rois, nullptr, 0, 0, 0, 0, false},
      {nv12.get(), nullptr, nullptr, 0, 0, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(pelora_frame_pixfmt_to_string(c.frame->pixfmt)) +
                 (c.rois ? " rois" : "") + (c.sizes ? " sizes" : ""));
    Recorder rec;
    DornLog log;
    ASSERT_EQ(run("c3", c.frame, PELORA_TENSOR_COLOR_BGR, PELORA_TRANSFORM_RESIZE, c.rois, c.sizes), 0);
    EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC, "resize frame 0 \n"));
    // Steps through the recorded calls in order, so a conversion placed before the resize would
    // fail the case.
    size_t next = 0;
    if (c.resize_from_w) {
      ASSERT_GT(rec.calls.size(), next);
      EXPECT_EQ(rec.calls[next].fn, "resize");
      EXPECT_EQ(rec.calls[next].frames[0].width, c.resize_from_w);
      EXPECT_EQ(rec.calls[next].frames[0].height, c.resize_from_h);
      EXPECT_EQ(rec.calls[next].target_size.width, c.w);
      EXPECT_EQ(rec.calls[next].target_size.height, c.h);
      ++next;
    }
    if (c.converts) {
      ASSERT_GT(rec.calls.size(), next);
      EXPECT_EQ(rec.calls[next].fn, "cvt_color");
      EXPECT_EQ(rec.calls[next].target_fmt, PELORA_PIXFMT_BGR24);
      EXPECT_TRUE(log.has_dorn(PELORA_LOG_TRC, "frame 0 needs to convert format\n"));
      ++next;
    }
    // Nothing may follow the expected calls; with neither step due the list has to be empty.
    EXPECT_EQ(rec.calls.size(), next);
    EXPECT_EQ(image("c3")->pixfmt, PELORA_PIXFMT_BGR24);
    const input_transform_t *tr = transform_of(net_, "c3");
    // dest_rects is written only when sizes are given. The origin is 0, 0 because the tensor
    // starts at the beginning of its buffer, and the extent is the evened size, {0, 0, 32, 16} for
    // NV12.
    if (c.sizes) {
      EXPECT_EQ(std::vector<int32_t>(tr->dest_rects, tr->dest_rects + 4),
                (std::vector<int32_t>{0, 0, c.w, c.h}));
    }
    if (!c.sizes && c.rois) {
      EXPECT_EQ(image("c3")->width, 32u);  // the region at its own size
    }
  }
  EXPECT_EQ(sizes[0], 33u);  // the caller's array is only read
  EXPECT_EQ(sizes[1], 17u);
  // A resize that fails fails the call.
  Recorder rec;
  // The recorder reports this status from resize; the helper then returns NULL and the request
  // ends with kInternal.
  rec.resize_status = -1000;
  EXPECT_EQ(run("c3", bgr.get(), PELORA_TENSOR_COLOR_BGR, 1, nullptr, sizes), kInternal);
}

}  // namespace
}  // namespace dorn_test
