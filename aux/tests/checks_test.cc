// The common frame checks: statuses, messages and what they leave in the destination handle.
#include <dlfcn.h>

#include <regex>

#include "aux_internal.h"
#include "aux_test_support.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::pixels_of;
using pelora::testing::TraceCapture;
namespace aux = pelora::aux;

using AuxChecks = BufferTest;

// Colour codes 0 and 1 take only RGB24 or BGR24 frames, code 2 also takes GRAY, and other codes
// are refused with their number in the message. A null message in a row means the check must pass
// without logging.
TEST_F(AuxChecks, TensorColourNeedsAMatchingFormat) {
  struct Case {
    uint32_t fmt;
    uint32_t color;
    int status;
    const char *message;
  } const cases[] = {
      {PELORA_PIXFMT_RGB24, 0, 0, nullptr},
      {PELORA_PIXFMT_BGR24, 1, 0, nullptr},
      {PELORA_PIXFMT_GRAY, 1, -1000,
       "[op] RGB/GBR tensor needs RGB/BGR frame, given frame's format: gray\n"},
      {PELORA_PIXFMT_RGB24, 2, 0, nullptr},
      {PELORA_PIXFMT_GRAY, 2, 0, nullptr},
      {PELORA_PIXFMT_NV12, 2, -1000,
       "[op] GRAY tensor needs RGB/BGR/GRAY frame, given frame's format: nv12\n"},
      {PELORA_PIXFMT_RGB24, 7, -1000, "[op] Unknown tensor color type: 7\n"},
  };
  for (const Case &c : cases) {
    // Each row gets its own capture. With a shared one, the empty-log check of a passing row would
    // see errors logged by the rows before it.
    TraceCapture log;
    EXPECT_EQ(aux::check_frame_fmt_for_tensor_color(c.fmt, c.color, "op"), c.status);
    if (c.message) {
      EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux", c.message)) << c.message;
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(AuxChecks, YuvFramesNeedEvenSides) {
  // 641x480: a host frame cannot be allocated with odd YUV sides, so the record is relabelled.
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 641, 480);
  TraceCapture log;
  EXPECT_TRUE(aux::check_yuv_even_size(f.get(), "op"));
  EXPECT_TRUE(log.lines().empty());
  // Only the format field changes, so the same 641x480 record passes as RGB24 and fails as NV12.
  // The odd width counts only for the subsampled formats.
  f->pixfmt = PELORA_PIXFMT_NV12;
  EXPECT_FALSE(aux::check_yuv_even_size(f.get(), "op"));
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[op] Width and height should be even numbers for NV21/12 or YU12, "
                             "current frame:\n\twidth: 641\n\theight: 480\n"));
  // Puts back the format the frame was allocated with before FramePtr releases it.
  f->pixfmt = PELORA_PIXFMT_RGB24;
}

// An empty destination handle makes the call allocate a frame with the source's format and the
// requested size. A filled handle is only compared with those requirements.
TEST_F(AuxChecks, RequiredFrameIsAllocatedOrMatched) {
  FramePtr src = host_frame(PELORA_PIXFMT_BGR24, 40, 30);
  // A nonzero value, so the check on dst shows that it was carried over from the source and is not
  // a default.
  src->user_value = 77;
  pelora_frame_t *dst = nullptr;
  ASSERT_EQ(aux::prepare_required_frame(src.get(), &dst, {20, 10}, "op"), 0);
  // Takes ownership at once, so a failing check below does not leak the frame. The raw dst stays
  // usable as the in/out handle for the later calls.
  FramePtr owned(dst);
  EXPECT_EQ(dst->pixfmt, PELORA_PIXFMT_BGR24);
  EXPECT_EQ(dst->width, 20);
  EXPECT_EQ(dst->height, 10);
  EXPECT_EQ(dst->user_value, 77);
  EXPECT_EQ(pelora_frame_mem_type(dst), PELORA_MEM_HOST);

  // Boundary: exactly the required size passes, one pixel short fails with both sizes logged.
  EXPECT_EQ(aux::prepare_required_frame(src.get(), &dst, {20, 10}, "op"), 0);
  TraceCapture log;
  EXPECT_EQ(aux::prepare_required_frame(src.get(), &dst, {21, 10}, "op"), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[op] Required_frame and given_frame not match:\n\treq:\tgiven:\n"
                             "mem:\t0\t0\nfmt:\tbgr24\tbgr24\nwidth:\t21\t20\nheight:\t10\t10\n"));
  // The refused call neither replaced nor cleared the caller's handle, so the caller still owns
  // the frame it passed in.
  EXPECT_EQ(dst, owned.get());
  FramePtr gray = host_frame(PELORA_PIXFMT_GRAY, 40, 30);
  // The size fits here, and only the format differs: a gray source against the BGR24 destination.
  EXPECT_EQ(aux::prepare_required_frame(gray.get(), &dst, {20, 10}, "op"), -1);
  EXPECT_EQ(aux::prepare_required_frame(nullptr, &dst, {20, 10}, "op"), -1);
  EXPECT_EQ(aux::prepare_required_frame(src.get(), nullptr, {20, 10}, "op"), -1);
  pelora_frame_t *none = nullptr;
  // With an empty handle a zero width gets as far as the allocation, which fails with -4.
  // Mismatches and null arguments give -1.
  EXPECT_EQ(aux::prepare_required_frame(src.get(), &none, {0, 10}, "op"), -4);
  EXPECT_EQ(none, nullptr);
}

TEST_F(AuxChecks, SameFormatAndMemoryType) {
  FramePtr a = host_frame(PELORA_PIXFMT_GRAY, 8, 8), b = host_frame(PELORA_PIXFMT_GRAY, 4, 2);
  FramePtr c = host_frame(PELORA_PIXFMT_RGB24, 8, 8);
  // The sizes differ, 8x8 against 4x2, and the result is still 0: only format and memory type are
  // compared.
  EXPECT_EQ(aux::is_same_frame_fmt_and_memtype(a.get(), b.get(), "op"), 0);
  TraceCapture log;
  // A mismatch is -4 here, while prepare_required_frame returns -1 for one. The logged table also
  // has no width or height rows.
  EXPECT_EQ(aux::is_same_frame_fmt_and_memtype(a.get(), c.get(), "op"), -4);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[op] Required_frame and given_frame not match:\n\treq:\tgiven:\n"
                             "mem:\t0\t0\nfmt:\tgray\trgb24\n"));
}

TEST_F(AuxChecks, CropInnerCopiesTheOverlapOnly) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 100, 100);
  FramePtr dst(pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 20, 20, nullptr, 0));
  // Fills all 20x20 = 400 bytes with a marker, so pixels outside the overlap can be shown to be
  // untouched.
  memset(dst->plane[0], 0xEE, 400);
  pelora_frame_t *d = dst.get();
  // The region starts 10 pixels left of and above the source, so only its lower right 10x10
  // quarter overlaps.
  const pelora_area2d_t region{-10, -10, 20, 20};
  ASSERT_EQ(aux::frame_crop_inner(src.get(), &d, &region), 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      // Destination pixel (12, 11) must hold source pixel (2, 1), which is byte 1 * 100 + 2 = 102.
      // Pixels with x or y below 10 keep the marker.
      const uint8_t want = x >= 10 && y >= 10 ? src->plane[0][(y - 10) * 100 + (x - 10)] : 0xEE;
      ASSERT_EQ(dst->plane[0][y * 20 + x], want) << x << "," << y;
    }
  }
  TraceCapture log;
  // Column 100 is the first one past a 100-pixel row, so this region touches the frame's edge
  // without overlapping it.
  const pelora_area2d_t outside{100, 0, 20, 20};
  EXPECT_EQ(aux::frame_crop_inner(src.get(), &d, &outside), -1);
  EXPECT_TRUE(log.has_tagged(PELORA_LOG_ERR, "aux",
                             "[frame_crop_inner] Illegal RoI. Cannot get sub frame of Area2D{100, "
                             "0, 20, 20} from frame of Size2D{ 100, 100 }!\n"));
}

TEST_F(AuxChecks, InheritTakesValuesAndDuplicatesExtraInfo) {
  FramePtr src = host_frame(PELORA_PIXFMT_GRAY, 4, 4), dst = host_frame(PELORA_PIXFMT_GRAY, 4, 4);
  src->reserved = 5;
  src->user_value = 6;
  // Eight bytes hold the seven characters and the terminator that EXPECT_STREQ needs.
  pelora::testing::BufferPtr info(pelora_buffer_alloc(8, PELORA_MEM_HOST));
  memcpy(pelora_buffer_raw_pointer(info.get()), "extra!!", 8);
  ASSERT_EQ(pelora_frame_attach_extra_info(src.get(), info.get()), 0);
  aux::inherit_frame_info(src.get(), dst.get());
  EXPECT_EQ(dst->reserved, 5);
  EXPECT_EQ(dst->user_value, 6);
  ASSERT_NE(dst->extra_info, nullptr);
  // The pointers must differ while the text is equal: the destination gets its own buffer and does
  // not share the source's.
  EXPECT_NE(dst->extra_info, src->extra_info);
  EXPECT_STREQ(static_cast<const char *>(pelora_buffer_raw_pointer(dst->extra_info)), "extra!!");
}

TEST(AuxIdentity, NamesVersionAndBanner) {
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
  // library's symbols out of the global scope, so they are looked up through the handle.
  void *lib = dlopen(AUX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Text = const char *(*)();
  // Copies the returned text into a std::string, so it does not depend on the library staying
  // loaded. An absent symbol yields a readable mismatch where a call through null would crash.
  auto text = [&](const char *sym) {
    auto f = reinterpret_cast<Text>(dlsym(lib, sym));
    return f ? std::string(f()) : std::string("<missing>");
  };
  EXPECT_EQ(text("__plugin_name"), "pelora_aux");
  EXPECT_EQ(text("pelora_aux_version"), "1.5.14");
  const std::string rev = text("pelora_aux_revision");
  EXPECT_TRUE(std::regex_match(rev, std::regex("[0-9a-f]{40}(-nogit)?"))) << rev;
  const std::string meta = text("pelora_aux_meta");
  // rfind with position 0 can match only at the start, so this is a prefix test. The revision read
  // above must appear in the banner unchanged.
  EXPECT_EQ(meta.rfind("PELORA 1.5.14\n\nComponent    : pelora_aux 1.5.14\nRevision     : " + rev +
                           "\n\nSystem       : ",
                       0),
            0u)
      << meta;
  EXPECT_NE(meta.find("\nArchitecture : AMD64\n"), std::string::npos);
  EXPECT_NE(meta.find("\nBuild Config : "), std::string::npos);
  EXPECT_EQ(meta.substr(meta.size() - 2), "\n\n");
  dlclose(lib);
}

}  // namespace
