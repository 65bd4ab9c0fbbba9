// Image files and encoding: exact PNG and BMP round trips, JPG against OpenCV's decoder, alpha
// dropped on load, the extension rules, the encode buffer, and the refusals.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cmath>
#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aux_test_support.h"
#include "frame_mat.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using pelora::testing::BufferPtr;
using pelora::testing::FileTest;
using pelora::testing::FramePtr;
using pelora::testing::host_frame;
using pelora::testing::mat_of;
using pelora::testing::LogCapture;
using pelora::testing::pixels_of;

struct BufferFree {
  void operator()(pelora_buffer_t *b) const { pelora_buffer_free(&b); }
};
using BufPtr = std::unique_ptr<pelora_buffer_t, BufferFree>;

std::vector<uint8_t> bytes_of(const pelora_buffer_t *b) {
  const auto *p = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(b));
  return std::vector<uint8_t>(p, p + pelora_buffer_size(b));
}

// A smooth picture with some detail: what a JPG holds well.
FramePtr picture(uint32_t fmt, int w, int h) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, nullptr, 0));
  const int ch = pelora_frame_pixel_size(fmt);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        const double v = 128 + 90 * std::sin(0.07 * x + 0.05 * y + c) + 30 * std::cos(0.21 * y - c);
        f->plane[0][y * f->stride[0] + x * ch + c] = static_cast<uint8_t>(std::lround(v));
      }
    }
  }
  return f;
}

double psnr(const cv::Mat &a, const cv::Mat &b) { return cv::PSNR(a, b); }

class ImageFiles : public FileTest {
 protected:
};

// rgb24 with each pixel's bytes reversed (what a bgr24 frame becomes in a file).
std::vector<uint8_t> swapped(std::vector<uint8_t> v) {
  for (size_t i = 0; i + 2 < v.size(); i += 3) std::swap(v[i], v[i + 2]);
  return v;
}

TEST_F(ImageFiles, PngAndBmpRoundTripsAreExact) {
  const int32_t wide[4] = {3 * 13 + 5, 0, 0, 0};  // rows with padding behind them
  struct Case {
    uint32_t fmt;
    const char *ext;
    int code;
    uint32_t loaded;
  } const cases[] = {
      {PELORA_PIXFMT_GRAY, ".png", 3, PELORA_PIXFMT_GRAY},
      {PELORA_PIXFMT_GRAY, ".bmp", 2, PELORA_PIXFMT_RGB24},
      {PELORA_PIXFMT_RGB24, ".png", 3, PELORA_PIXFMT_RGB24},
      {PELORA_PIXFMT_RGB24, ".bmp", 2, PELORA_PIXFMT_RGB24},
      {PELORA_PIXFMT_BGR24, ".png", 3, PELORA_PIXFMT_RGB24},
      {PELORA_PIXFMT_BGR24, ".bmp", 2, PELORA_PIXFMT_RGB24},
  };
  for (const Case &c : cases) {
    for (bool strided : {false, true}) {
      FramePtr f =
          host_frame(c.fmt, 13, 7, 3, strided && c.fmt != PELORA_PIXFMT_GRAY ? wide : nullptr);
      std::vector<uint8_t> want = pixels_of(f.get());
      if (c.fmt == PELORA_PIXFMT_GRAY && c.loaded == PELORA_PIXFMT_RGB24) {
        std::vector<uint8_t> three;
        for (uint8_t v : want) three.insert(three.end(), 3, v);
        want = three;
      }
      if (c.fmt == PELORA_PIXFMT_BGR24) want = swapped(want);
      const std::string file = path(std::string("a") + c.ext);
      ASSERT_EQ(pelora_frame_save(f.get(), file.c_str()), 0) << c.ext;
      FramePtr back(pelora_frame_load(file.c_str()));
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->pixfmt, c.loaded) << file;
      EXPECT_EQ(pelora_frame_mem_type(back.get()), PELORA_MEM_HOST);
      EXPECT_EQ(pixels_of(back.get()), want) << file << " " << strided;
      // The same bytes through the encoder and the in-memory decoder.
      BufPtr buf(pelora_buffer_alloc(0, PELORA_MEM_HOST));
      ASSERT_EQ(pelora_frame_encode(f.get(), c.code, buf.get()), 0);
      const std::vector<uint8_t> enc = bytes_of(buf.get());
      FramePtr mem(pelora_frame_load_from_memory(enc.data(), static_cast<int>(enc.size())));
      ASSERT_NE(mem, nullptr);
      EXPECT_EQ(pixels_of(mem.get()), want) << c.ext;
    }
  }
  // OpenCV reads our PNG of a bgr24 frame as the same picture: R, G, B are in file order.
  FramePtr bgr = host_frame(PELORA_PIXFMT_BGR24, 9, 4);
  ASSERT_EQ(pelora_frame_save(bgr.get(), path("b.png").c_str()), 0);
  cv::Mat read = cv::imread(path("b.png"), cv::IMREAD_UNCHANGED);  // BGR order
  EXPECT_EQ(cv::norm(read, mat_of(bgr.get()), cv::NORM_INF), 0);
}

TEST_F(ImageFiles, JpgAgainstOpenCV) {
  FramePtr f = picture(PELORA_PIXFMT_RGB24, 96, 64);
  BufPtr buf(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_encode(f.get(), 1, buf.get()), 0);
  const std::vector<uint8_t> enc = bytes_of(buf.get());
  cv::Mat decoded = cv::imdecode(enc, cv::IMREAD_COLOR);  // BGR
  ASSERT_FALSE(decoded.empty());
  cv::Mat rgb;
  cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
  EXPECT_GT(psnr(rgb, mat_of(f.get())), 40.0);  // quality 100
  // Our decoder against OpenCV's on OpenCV's file.
  std::vector<uint8_t> theirs;
  cv::Mat bgr;
  cv::cvtColor(mat_of(f.get()), bgr, cv::COLOR_RGB2BGR);
  ASSERT_TRUE(cv::imencode(".jpg", bgr, theirs));
  FramePtr ours(pelora_frame_load_from_memory(theirs.data(), static_cast<int>(theirs.size())));
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->pixfmt, PELORA_PIXFMT_RGB24);
  cv::Mat cv_rgb;
  cv::cvtColor(cv::imdecode(theirs, cv::IMREAD_COLOR), cv_rgb, cv::COLOR_BGR2RGB);
  EXPECT_GT(psnr(mat_of(ours.get()), cv_rgb), 38.0);
  // Gray frames become three equal channels in a JPG.
  FramePtr gray = picture(PELORA_PIXFMT_GRAY, 32, 16);
  ASSERT_EQ(pelora_frame_save(gray.get(), path("g.JPEG").c_str()), 0);
  cv::Mat g = cv::imread(path("g.JPEG"), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(g.channels(), 3);
}

TEST_F(ImageFiles, AlphaIsDroppedOnLoad) {
  // RGBA: R, G, B kept in order.
  const int w = 5, h = 3;
  std::vector<uint8_t> rgba(w * h * 4), ga(w * h * 2);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < ga.size(); ++i) ga[i] = static_cast<uint8_t>(i * 11 + 2);
  ASSERT_NE(stbi_write_png(path("rgba.png").c_str(), w, h, 4, rgba.data(), w * 4), 0);
  ASSERT_NE(stbi_write_png(path("ga.png").c_str(), w, h, 2, ga.data(), w * 2), 0);
  FramePtr a(pelora_frame_load(path("rgba.png").c_str()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pixfmt, PELORA_PIXFMT_RGB24);
  std::vector<uint8_t> want;
  for (size_t i = 0; i < rgba.size(); i += 4)
    want.insert(want.end(), rgba.begin() + i, rgba.begin() + i + 3);
  EXPECT_EQ(pixels_of(a.get()), want);
  FramePtr g(pelora_frame_load(path("ga.png").c_str()));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pixfmt, PELORA_PIXFMT_GRAY);
  want.clear();
  for (size_t i = 0; i < ga.size(); i += 2) want.push_back(ga[i]);
  EXPECT_EQ(pixels_of(g.get()), want);
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A PIC file of w x h pixels: header, packets (chained, bits, compression, channel mask) and, per
// row and packet, the uncompressed values of each pixel's channels, cut after `keep` bytes.
struct pic_packet {
  uint8_t chained, bits, compression, channels;
};
uint8_t pic_value(int x, int y, int channel) { return static_cast<uint8_t>(x * 13 + y * 7 + channel * 50); }
std::vector<uint8_t> pic_file(int w, int h, const std::vector<pic_packet> &packets,
                              size_t keep = SIZE_MAX) {
  std::vector<uint8_t> f = {0x53, 0x80, 0xF6, 0x34};
  f.resize(88);
  f.insert(f.end(), {'P', 'I', 'C', 'T', uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)});
  f.resize(104);
  for (const pic_packet &p : packets) f.insert(f.end(), {p.chained, p.bits, p.compression, p.channels});
  for (int y = 0; y < h; ++y)
    for (const pic_packet &p : packets)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          if (p.channels & (0x80 >> c)) f.push_back(pic_value(x, y, c));
  if (keep < f.size()) f.resize(keep);
  return f;
}

// The PIC reader is handed only packet lists it can read (a list it fails on asserted in debug
// builds), and a file whose rows fail ends without the missing image being read.
TEST_F(ImageFiles, PicHeadersAreCheckedFirst) {
  const pic_packet rgb = {0, 8, 0, 0xE0}, red_chained = {1, 8, 0, 0x80};
  std::vector<pic_packet> ten(9, red_chained), eleven(10, red_chained);
  ten.push_back(rgb);
  eleven.push_back(rgb);
  const struct {
    const char *what;
    std::vector<pic_packet> packets;
    size_t keep;
    bool loads;
  } cases[] = {
      {"rgb", {rgb}, SIZE_MAX, true},
      {"rgb and alpha", {{0, 8, 0, 0xF0}}, SIZE_MAX, true},
      {"ten packets (exact fit)", ten, SIZE_MAX, true},
      {"eleven packets (one past)", eleven, SIZE_MAX, false},
      {"no channels", {{0, 8, 0, 0x00}}, SIZE_MAX, false},
      {"only bits no channel has", {{0, 8, 0, 0x0F}}, SIZE_MAX, false},
      {"16-bit channels", {{0, 16, 0, 0xE0}}, SIZE_MAX, false},
      {"unknown compression", {{0, 8, 3, 0xE0}}, SIZE_MAX, false},
      {"packet list cut by the end", {red_chained}, 108, false},
      {"rows cut short", {rgb}, 120, false},
  };
  const int w = 3, h = 2;
  std::vector<uint8_t> want;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) want.push_back(pic_value(x, y, c));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = pic_file(w, h, c.packets, c.keep);
    write_file(path("p.pic"), bytes);
    FramePtr from_file(pelora_frame_load(path("p.pic").c_str()));
    FramePtr from_memory(pelora_frame_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_EQ(from_file != nullptr, c.loads);
    ASSERT_EQ(from_memory != nullptr, c.loads);
    if (!c.loads) continue;
    EXPECT_EQ(from_file->pixfmt, PELORA_PIXFMT_RGB24);
    EXPECT_EQ(pixels_of(from_file.get()), want);
    EXPECT_EQ(pixels_of(from_memory.get()), want);
  }
}

// A JPG with `filler` bytes of comment segments after its start, so that what follows lies far
// into the file.
std::vector<uint8_t> padded_jpg(const std::vector<uint8_t> &jpg, size_t filler) {
  std::vector<uint8_t> out(jpg.begin(), jpg.begin() + 2);
  for (size_t done = 0; done < filler; done += 65533) {
    out.insert(out.end(), {0xFF, 0xFE, 0xFF, 0xFF});
    out.resize(out.size() + 65533, 'c');
  }
  out.insert(out.end(), jpg.begin() + 2, jpg.end());
  return out;
}

// Files are decoded as they are read: an endless stream is not read to its end, and what the
// decoder must not see is held back however far into the file it stands.
TEST_F(ImageFiles, FilesAreDecodedAsTheyAreRead) {
  // The stream: zeros alone, and zeros as the data of a PNG chunk that declares 1.5 GiB (what the
  // decoder would allocate and then read for it).
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), png));
  png.resize(8 + 25);  // the signature and the header chunk
  png.insert(png.end(), {0x60, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T'});
  for (const std::vector<uint8_t> &start : {std::vector<uint8_t>{}, png}) {
    SCOPED_TRACE("an endless stream after " + std::to_string(start.size()) + " bytes");
    const std::string fifo = path("endless" + std::to_string(start.size()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      std::vector<char> block(1 << 16);
      std::copy(start.begin(), start.end(), block.begin());
      for (int i = 0; i < 1024; ++i) {  // 64 MiB at most
        const ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0) break;
        taken += static_cast<uint64_t>(n);
        std::fill(block.begin(), block.end(), 0);
      }
      close(fd);
      done = true;
    });
    EXPECT_EQ(pelora_frame_load(fifo.c_str()), nullptr);
    // A writer still waiting for a reader, or writing into a pipe nobody reads, is let go.
    while (!done) {
      const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      usleep(1000);
    }
    writer.join();
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_LT(taken.load(), uint64_t{4} << 20);
  }
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), jpg));
  FramePtr plain(pelora_frame_load_from_memory(jpg.data(), static_cast<int>(jpg.size())));
  ASSERT_NE(plain, nullptr);
  for (size_t filler : {size_t{0}, size_t{3} << 20}) {
    SCOPED_TRACE("tables after " + std::to_string(filler) + " bytes");
    const std::vector<uint8_t> far = padded_jpg(jpg, filler);
    write_file(path("far.jpg"), far);
    FramePtr loaded(pelora_frame_load(path("far.jpg").c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(pixels_of(loaded.get()), pixels_of(plain.get()));
    size_t dht = 0;
    for (size_t i = far.size() - jpg.size() + 2; i + 1 < far.size() && !dht; ++i)
      dht = far[i] == 0xFF && far[i + 1] == 0xC4 ? i : 0;
    ASSERT_NE(dht, 0u);
    std::vector<uint8_t> bad = far;
    for (int k = 0; k < 16; ++k) bad[dht + 5 + k] = 0;
    bad[dht + 5 + 15] = 255;
    bad[dht + 5 + 14] = 2;  // 257 codes
    write_file(path("bad.jpg"), bad);
    EXPECT_EQ(FramePtr(pelora_frame_load(path("bad.jpg").c_str())), nullptr);
  }
}

TEST_F(ImageFiles, ExtensionRules) {
  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 4, 4);
  LogCapture log;
  struct Case {
    const char *name;
    int status;
  } const cases[] = {
      {"a.jpg", 0},         {"a.JPG", 0},     {"a.jpeg", 0},   {"a.JPEG", 0},
      {"a.Bmp", 0},         {"a.png", 0},     {".png", 0},     {"png", -1000},
      {"a.jpg.bak", -1000}, {"a.tif", -1000}, {"a.pn", -1000}, {"a", -1000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pelora_frame_save(f.get(), path(c.name).c_str()), c.status) << c.name;
  }
  EXPECT_EQ(pelora_frame_save(f.get(), "png"), -1000);
  EXPECT_EQ(pelora_frame_save(f.get(), nullptr), -1000);
  EXPECT_TRUE(log.contains("Unsuppported save format, only support jp[e]g/bmp/png!\n"));
  // A file that cannot be written.
  EXPECT_EQ(pelora_frame_save(f.get(), path("no/such/dir/a.png").c_str()), -4);
}

TEST_F(ImageFiles, EncodeReplacesTheBufferContents) {
  FramePtr big = picture(PELORA_PIXFMT_RGB24, 64, 64), small = host_frame(PELORA_PIXFMT_GRAY, 3, 2);
  BufPtr alone(pelora_buffer_alloc(0, PELORA_MEM_HOST)),
      twice(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_encode(small.get(), 3, alone.get()), 0);
  ASSERT_EQ(pelora_frame_encode(big.get(), 2, twice.get()), 0);
  ASSERT_GT(pelora_buffer_size(twice.get()), pelora_buffer_size(alone.get()));
  ASSERT_EQ(pelora_frame_encode(small.get(), 3, twice.get()), 0);
  EXPECT_EQ(bytes_of(twice.get()), bytes_of(alone.get()));
  // A frame in device memory is encoded from a host copy.
  bind();
  FramePtr dev;
  pelora_frame_t *d = nullptr;
  ASSERT_EQ(pelora_frame_upload(small.get(), &d), 0);
  dev.reset(d);
  BufPtr from_dev(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  ASSERT_EQ(pelora_frame_encode(dev.get(), 3, from_dev.get()), 0);
  EXPECT_EQ(bytes_of(from_dev.get()), bytes_of(alone.get()));
}

TEST_F(ImageFiles, Refusals) {
  LogCapture log;
  EXPECT_EQ(pelora_frame_load(nullptr), nullptr);
  EXPECT_TRUE(log.contains("Load frame but no file name specified!\n"));
  EXPECT_EQ(pelora_frame_load(path("missing.png").c_str()), nullptr);
  const uint8_t junk[16] = {1, 2, 3};
  EXPECT_EQ(pelora_frame_load_from_memory(nullptr, 16), nullptr);
  EXPECT_EQ(pelora_frame_load_from_memory(junk, 0), nullptr);
  EXPECT_EQ(pelora_frame_load_from_memory(junk, -1), nullptr);
  EXPECT_EQ(pelora_frame_load_from_memory(junk, 16), nullptr);
  // Sides above the decoder's limit are refused from the header alone.
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(1, 16385, CV_8UC1, cv::Scalar(9)), png));
  EXPECT_EQ(pelora_frame_load_from_memory(png.data(), static_cast<int>(png.size())), nullptr);
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(1, 16384, CV_8UC1, cv::Scalar(9)), png));
  FramePtr fits(pelora_frame_load_from_memory(png.data(), static_cast<int>(png.size())));
  EXPECT_NE(fits, nullptr);

  // A JPG table of more codes than the decoder's arrays hold never reaches the decoder (the
  // sanitizer builds see the writes past them otherwise); 256 codes are the decoder's to refuse.
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), jpg));
  FramePtr plain(pelora_frame_load_from_memory(jpg.data(), static_cast<int>(jpg.size())));
  EXPECT_NE(plain, nullptr);
  size_t dht = 0;
  for (size_t i = 2; i + 1 < jpg.size() && !dht; ++i)
    dht = jpg[i] == 0xFF && jpg[i + 1] == 0xC4 ? i : 0;
  ASSERT_NE(dht, 0u);
  for (int codes : {256, 257}) {
    std::vector<uint8_t> bad = jpg;
    for (int k = 0; k < 16; ++k) bad[dht + 5 + k] = 0;
    bad[dht + 5 + 15] = 255;
    bad[dht + 5 + 14] = static_cast<uint8_t>(codes - 255);
    FramePtr refused(pelora_frame_load_from_memory(bad.data(), static_cast<int>(bad.size())));
    EXPECT_EQ(refused, nullptr) << codes;
  }

  // A frame that cannot become rgb24: -1000 with the converter's message, nothing written.
  FramePtr deep = host_frame(PELORA_PIXFMT_GRAY16LE, 4, 4);
  BufPtr buf(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  log.clear();
  EXPECT_EQ(pelora_frame_save(deep.get(), path("d.png").c_str()), -1000);
  EXPECT_EQ(access(path("d.png").c_str(), F_OK), -1);
  EXPECT_EQ(pelora_frame_encode(deep.get(), 3, buf.get()), -1000);
  EXPECT_TRUE(log.contains("Unsupported frame convert from gray16le to rgb24!"));

  FramePtr f = host_frame(PELORA_PIXFMT_RGB24, 4, 4);
  log.clear();
  EXPECT_EQ(pelora_frame_encode(f.get(), 0, buf.get()), -1000);
  EXPECT_EQ(pelora_frame_encode(f.get(), 4, buf.get()), -1000);
  EXPECT_TRUE(log.contains("Unsupported save format, only support JPG/BMP/PNG\n"));
  EXPECT_EQ(pelora_frame_encode(nullptr, 1, buf.get()), -1);
  EXPECT_TRUE(log.contains("Invalid input frame!\n"));
  EXPECT_EQ(pelora_frame_encode(f.get(), 1, nullptr), -1);
  BufferPtr dev = device_buffer(64);
  EXPECT_EQ(pelora_frame_encode(f.get(), 1, dev.get()), -1);
  EXPECT_TRUE(log.contains("Invalid buffer, expect a pelora_buffer with HOST memory!\n"));
  for (const auto &l : log.lines()) {
    if (l.text.find("Invalid") == 0 || l.text.find("Unsupported save") == 0) {
      EXPECT_EQ(l.tag, "");
    }
  }
}

}  // namespace
