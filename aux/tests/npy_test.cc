// .npy files and tensor-to-frames: the bytes we write, files numpy wrote, our files read back by
// numpy, the header's bounds, and samples copied out of image tensors.
#include "npy.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aux_test_support.h"

namespace {

using pelora::testing::FileTest;
using pelora::testing::FramePtr;
using pelora::testing::LogCapture;
using pelora::testing::run_command;
using pelora::testing::tensor;
using pelora::testing::TensorPtr;

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, which
// then fails the size checks in the caller.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call opens it. An existing file is truncated, which lets the boundary cases reuse one name.
void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A version 1.0 file with the given dictionary text (used as it is) and data bytes.
std::string npy_bytes(const std::string &dict, const std::string &data, int declared = -1) {
  // A negative declared value means the true size of dict. Another value lets the header claim
  // more or less than it holds.
  const size_t len = declared < 0 ? dict.size() : static_cast<size_t>(declared);
  std::string b = "\x93NUMPY\x01";
  // Added separately because a string built from a C literal ends at the first zero byte.
  b += '\0';
  // The header length is two bytes, low byte first: 57 characters become 57 and 0.
  b += static_cast<char>(len & 0xFF);
  b += static_cast<char>(len >> 8);
  return b + dict + data;
}

class Npy : public FileTest {
 protected:
  // Loads a file from the test's own directory into host memory. The result is null when the
  // reader refuses the file, and callers check for that.
  TensorPtr load(const std::string &name) {
    return TensorPtr(pelora_tensor_from_npy(path(name).c_str(), "npy", PELORA_MEM_HOST));
  }
};

template <typename T>
std::vector<T> elements(const pelora_tensor_t *t) {
  // Reads the elements as one contiguous run and ignores strides, so it suits freshly loaded
  // tensors but not a view.
  const T *v = static_cast<const T *>(t->data);
  return std::vector<T>(v, v + pelora_tensor_count(&t->meta));
}

TEST_F(Npy, HeaderBytesAsWritten) {
  TensorPtr t = tensor({2, 3});
  ASSERT_EQ(pelora_tensor_to_npy(t.get(), path("a.npy").c_str()), 0);
  const std::string a = read_file(path("a.npy"));
  const std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }";
  // The sizes follow from this: 10 bytes of preamble plus 59 make 69, and 11 bytes of padding
  // bring that to 80. The six floats add 24.
  ASSERT_EQ(dict.size(), 59u);
  ASSERT_EQ(a.size(), 80u + 24u);
  // The explicit length 8 keeps the zero byte at the end of the literal, which would otherwise cut
  // the string short.
  EXPECT_EQ(a.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  // The stored length counts the dictionary and its padding but not the preamble: 59 + 11 = 70.
  EXPECT_EQ(static_cast<uint8_t>(a[8]), 70);
  EXPECT_EQ(a[9], 0);
  EXPECT_EQ(a.substr(10, 70), dict + std::string(10, ' ') + "\n");
  // One dim: a "," after it. A dictionary that ends on a multiple of 16 gets 16 pad bytes.
  TensorPtr one = tensor({5}, PELORA_DATA_UINT8);
  ASSERT_EQ(pelora_tensor_to_npy(one.get(), path("b.npy").c_str()), 0);
  const std::string b = read_file(path("b.npy"));
  EXPECT_NE(b.find("'shape': (5,), }"), std::string::npos);
  // Offset 11 is the 10-byte preamble plus the opening brace.
  EXPECT_EQ(b.find("'descr': '<u1'"), 11u);
  for (const std::string &f : {a, b}) {
    // Rebuilds the data offset from the two length bytes; the shift binds tighter than the |. For
    // the first file this is 10 + 70 = 80.
    const size_t header = 10 + (static_cast<uint8_t>(f[8]) | static_cast<uint8_t>(f[9]) << 8);
    EXPECT_EQ(header % 16, 0u);
    EXPECT_EQ(f[header - 1], '\n');
  }
  TensorPtr pad16 = tensor({1, 1, 1, 1, 123});  // dict of 70 characters: 80 bytes, then 16 more
  ASSERT_EQ(pelora_tensor_to_npy(pad16.get(), path("c.npy").c_str()), 0);
  const std::string c = read_file(path("c.npy"));
  // 70 characters and 16 bytes of padding. The padding is at least one byte, since the header has
  // to end with a newline even when it is already aligned.
  EXPECT_EQ(static_cast<uint8_t>(c[8]), 86);
  EXPECT_EQ(c.substr(80, 16), std::string(15, ' ') + "\n");
}

TEST_F(Npy, FilesFromNumpyLoad) {
  // The script writes its fixtures into this test's directory. Going on after a failure would only
  // produce misleading load errors, hence the ASSERT.
  ASSERT_EQ(system(("/usr/bin/python3 " AUX_TESTS_DIR "/npy_fixtures.py write " + dir_).c_str()),
            0);
  TensorPtr f4 = load("np_f4.npy");
  ASSERT_NE(f4, nullptr);
  EXPECT_EQ(f4->meta.elem_type, PELORA_DATA_FLOAT32);
  EXPECT_EQ(f4->meta.ndims, 2u);
  EXPECT_EQ(elements<float>(f4.get()),
            (std::vector<float>{1.5f, -2.0f, 3.25f, 0.0f, 1e-3f, -7.0f}));
  TensorPtr u1 = load("np_u1.npy");  // numpy writes '|u1'
  ASSERT_NE(u1, nullptr);
  EXPECT_EQ(u1->meta.elem_type, PELORA_DATA_UINT8);
  EXPECT_EQ((std::vector<uint64_t>(u1->meta.dims, u1->meta.dims + 3)),
            (std::vector<uint64_t>{2, 3, 4}));
  // Element 23 is the last of 2 * 3 * 4, so the whole block has to be there.
  EXPECT_EQ(elements<uint8_t>(u1.get())[23], 23);
  TensorPtr six = load("np_6d.npy");
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->meta.ndims, 6u);
  // Fortran order is not applied: the bytes in file order.
  TensorPtr fortran = load("np_fortran.npy");
  ASSERT_NE(fortran, nullptr);
  // Stored column by column, a 2x3 array of 0 to 5 reads 0, 3, 1, 4, 2, 5. The loader hands over
  // that sequence as it stands, so the caller gets no reordering.
  EXPECT_EQ(elements<float>(fortran.get()), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  // A short file keeps what it holds, zeros after it.
  {
    // Two captures are needed because the messages take two routes: the file reader's go to
    // stderr, the tensor layer's to the log.
    LogCapture log;
    testing::internal::CaptureStderr();
    TensorPtr shortened = load("np_short.npy");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(shortened, nullptr);
    // The header promises eight floats and the file holds five. The load still succeeds, and the
    // only sign of the shortage is the message on stderr.
    EXPECT_EQ(elements<float>(shortened.get()), (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_NE(err.find("load_the_npy_file failed fread\n"), std::string::npos);
  }
  LogCapture log;
  testing::internal::CaptureStderr();
  // These five refusals share one pair of captures, and their messages are looked up together once
  // the stderr capture has ended.
  EXPECT_EQ(load("np_be_f4.npy"), nullptr);
  EXPECT_EQ(load("np_f8.npy"), nullptr);
  EXPECT_EQ(load("np_scalar.npy"), nullptr);  // no dims: no tensor shape
  EXPECT_EQ(load("np_7d.npy"), nullptr);
  EXPECT_EQ(load("missing.npy"), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("only support littleEndian\n"), std::string::npos);
  EXPECT_NE(err.find("npy_load: Unable to open file " + path("missing.npy") + "\n"),
            std::string::npos);
  EXPECT_TRUE(
      log.contains("pelora_tensor_from_npy pelora tensor max dims is 6, npy file shape is 7\n"));
  EXPECT_TRUE(log.contains("only support float32 and uint8\n"));
  EXPECT_EQ(pelora_tensor_from_npy(nullptr, "x", PELORA_MEM_HOST), nullptr);
}

TEST_F(Npy, OurFilesLoadInNumpy) {
  TensorPtr f4 = tensor({2, 3});
  for (int i = 0; i < 6; ++i) static_cast<float *>(f4->data)[i] = static_cast<float>(i) * 0.5f - 1;
  TensorPtr u1 = tensor({5}, PELORA_DATA_UINT8);
  // Values on both sides of 127 and at both ends show up a signed reading of the bytes.
  const uint8_t u[5] = {0, 1, 127, 128, 255};
  memcpy(u1->data, u, 5);
  TensorPtr six = tensor({2, 1, 3, 1, 2, 2});
  for (int i = 0; i < 24; ++i) static_cast<float *>(six->data)[i] = static_cast<float>(i);
  // A strided view writes its own elements in order, never the rows around it.
  TensorPtr whole = tensor({4, 6});
  for (int i = 0; i < 24; ++i) static_cast<float *>(whole->data)[i] = static_cast<float>(i);
  // Begin and end pairs, with the end excluded: rows 1 and 2, columns 2 to 4. In a matrix six wide
  // filled with its own indices, that selects 8, 9, 10 and 14, 15, 16.
  const int32_t ranges[4] = {1, 3, 2, 5};
  TensorPtr view(pelora_tensor_roi(whole.get(), 2, ranges));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(pelora_tensor_to_npy(f4.get(), path("ours_f4_2x3.npy").c_str()), 0);
  ASSERT_EQ(pelora_tensor_to_npy(u1.get(), path("ours_u1_5.npy").c_str()), 0);
  ASSERT_EQ(pelora_tensor_to_npy(six.get(), path("ours_f4_6d.npy").c_str()), 0);
  ASSERT_EQ(pelora_tensor_to_npy(view.get(), path("ours_view.npy").c_str()), 0);
  const std::string out =
      run_command("/usr/bin/python3 " AUX_TESTS_DIR "/npy_fixtures.py check " + dir_);
  // numpy prints '|u1' for the file we wrote as '<u1', because byte order means nothing for single
  // bytes.
  EXPECT_EQ(out,
            "ours_f4_2x3 <f4 (2, 3) equal\n"
            "ours_u1_5 |u1 (5,) equal\n"
            "ours_f4_6d <f4 (2, 1, 3, 1, 2, 2) equal\n"
            "ours_view <f4 (2, 3) equal\n");
  // And back through our reader.
  TensorPtr back = load("ours_view.npy");
  ASSERT_NE(back, nullptr);
  // The view's gaps are gone: the file holds six packed elements, so elements() can read the
  // loaded tensor directly.
  EXPECT_EQ(elements<float>(back.get()), (std::vector<float>{8, 9, 10, 14, 15, 16}));
}

TEST_F(Npy, WriterRefusals) {
  LogCapture log;
  EXPECT_EQ(pelora_tensor_to_npy(nullptr, path("x.npy").c_str()), -1);
  TensorPtr i32 = tensor({2}, PELORA_DATA_INT32);
  // The writer takes float32 and uint8 here, so int32 is refused with -1 before a path matters.
  EXPECT_EQ(pelora_tensor_to_npy(i32.get(), path("x.npy").c_str()), -1);
  EXPECT_TRUE(log.contains("no support tensor elem type\n"));
  TensorPtr f4 = tensor({2});
  testing::internal::CaptureStderr();
  // A path that cannot be opened gives -4, which callers can tell from the -1 for an unsuitable
  // tensor.
  EXPECT_EQ(pelora_tensor_to_npy(f4.get(), path("no/such/dir.npy").c_str()), -4);
  testing::internal::GetCapturedStderr();
  // A record whose shape reaches past its buffer is refused, not read beyond it.
  pelora_tensor_t forged = *f4;
  // Three floats need 12 bytes and the buffer was made for two, which is 8. The forged record
  // shares f4's data and is a plain local, so it is not freed.
  forged.meta.dims[0] = 3;
  EXPECT_EQ(pelora_tensor_to_npy(&forged, path("x.npy").c_str()), -1);
}

// Headers that lie about their own extent or their data: each fails (or loads) without reading
// outside what the file holds.
TEST_F(Npy, HeaderBoundaries) {
  // 57 characters with no padding or newline, and the reader still accepts it. Shape (2,) of '<f4'
  // needs the 8 data bytes below.
  const std::string good = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }";
  const std::string data(8, '\0');
  // The cap is 1073741824 data bytes, or 2^30. The case at the cap carries just 8 bytes and still
  // loads, since the missing data counts as a short file. The overflow case multiplies to about
  // 2^95, so a wrapped 64-bit product could look small enough to pass.
  struct Case {
    const char *what;
    std::string bytes;
    bool loads;
  } const cases[] = {
      {"exact fit", npy_bytes(good, data), true},
      {"declared length one past the file", npy_bytes(good, "", static_cast<int>(good.size()) + 1),
       false},
      {"shorter than the preamble", std::string("\x93NUMPY\x01", 7), false},
      {"length 0", npy_bytes("", ""), false},
      {"'True' cut by the header end",
       npy_bytes("{'descr': '<f4', 'shape': (2,), 'fortran_order': Tr", ""), false},
      {"descr value cut by the header end",
       npy_bytes("{'shape': (2,), 'fortran_order': False, 'descr': '<f", ""), false},
      {"no closing quote after the size",
       npy_bytes("{'shape': (2,), 'fortran_order': False, 'descr': '<f4", ""), false},
      {"size not a number",
       npy_bytes("{'descr': '<fx', 'fortran_order': False, 'shape': (2,), }", data), false},
      {"')' before '('",
       npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': )2,(, }", data), false},
      {"dim 2^31 - 1 (above the size cap)",
       npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2147483647,), }", data),
       false},
      {"dim 2^31",
       npy_bytes("{'descr': '<u1', 'fortran_order': False, 'shape': (2147483648,), }", data),
       false},
      {"count overflows 64 bits",
       npy_bytes("{'descr': '<u1', 'fortran_order': False, 'shape': (2147483647, 2147483647, "
                 "2147483647, 4), }",
                 data),
       false},
      {"data size at the cap",
       npy_bytes("{'descr': '<u1', 'fortran_order': False, 'shape': (1073741824,), }", data), true},
      {"data size one past the cap",
       npy_bytes("{'descr': '<u1', 'fortran_order': False, 'shape': (1073741825,), }", data),
       false},
  };
  LogCapture log;
  for (const Case &c : cases) {
    write_file(path("h.npy"), c.bytes);
    // Some of these headers make the reader complain on stderr; capturing it keeps the test output
    // readable.
    testing::internal::CaptureStderr();
    TensorPtr t = load("h.npy");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t != nullptr, c.loads) << c.what;
  }
  // The keyword positions are those of the dictionary, not of the data after it.
  write_file(path("h.npy"), npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }",
                                      std::string("'fortran_order': True") + std::string(3, '\0')));
  testing::internal::CaptureStderr();
  // Calls the reader directly because fortran_order and num_vals are fields of its own result.
  pelora::aux::NpyArray a = pelora::aux::npy_load(path("h.npy").c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(a.fortran_order);
  EXPECT_EQ(a.shape, (std::vector<uint64_t>{2}));
  EXPECT_EQ(a.num_vals, 2u);
  // The data part is 24 bytes long, 21 of text and 3 zeros, but the shape asks for two floats, so
  // 8 bytes are kept.
  EXPECT_EQ(a.data.size(), 8u);
}

TEST_F(Npy, TensorToFrames) {
  // 255.9, 0 and -1 in the three planes of one position: bytes 255, 0, 255.
  TensorPtr t = tensor({2, 3, 4, 5});
  float *v = static_cast<float *>(t->data);
  // A sample has 3 * 4 * 5 = 60 elements, and both samples count from 0 to 59. Each plane covers
  // 20 of them, so the value tells which plane and position it came from.
  for (int i = 0; i < 120; ++i) v[i] = static_cast<float>(i % 60);
  // The index is sample start + plane * 20 + position. Position 7 is row 1, column 2 in rows of
  // five.
  v[60 + 0 * 20 + 7] = 255.9f;
  v[60 + 1 * 20 + 7] = 0.0f;
  v[60 + 2 * 20 + 7] = -1.0f;
  pelora_frame_t *out = nullptr;
  ASSERT_EQ(pelora_tensor_to_frames(t.get(), PELORA_TENSOR_COLOR_RGB, 1, &out), 0);
  FramePtr f(out);
  EXPECT_EQ(f->pixfmt, PELORA_PIXFMT_RGB24);
  EXPECT_EQ(f->width, 5);
  EXPECT_EQ(f->height, 4);
  const uint8_t *px = f->plane[0] + 1 * f->stride[0] + 2 * 3;  // row 1, column 2: element 7
  // 255.9 loses its fraction instead of rounding up to 256, and -1 wraps to 255 instead of being
  // clamped to 0.
  EXPECT_EQ(std::vector<uint8_t>(px, px + 3), (std::vector<uint8_t>{255, 0, 255}));
  // Sample 1 starts at element 60: its first pixel is planes (0, 20, 40) of the sample.
  EXPECT_EQ(std::vector<uint8_t>(f->plane[0], f->plane[0] + 3), (std::vector<uint8_t>{0, 20, 40}));

  // A strided view reads its own sample.
  const int32_t ranges[8] = {0, 2, 0, 3, 1, 3, 1, 4};
  TensorPtr view(pelora_tensor_roi(t.get(), 4, ranges));
  ASSERT_NE(view, nullptr);
  // The handle still holds the first frame, which f owns. The call has to store a new frame there,
  // since f and g each free their own.
  ASSERT_EQ(pelora_tensor_to_frames(view.get(), PELORA_TENSOR_COLOR_BGR, 0, &out), 0);
  FramePtr g(out);
  EXPECT_EQ(g->width, 3);
  EXPECT_EQ(g->height, 2);
  // Row 1, column 1 is element 1 * 5 + 1 = 6, and the next planes add 20 each. The planes go into
  // the pixel in tensor order, with no swap for BGR.
  EXPECT_EQ(std::vector<uint8_t>(g->plane[0], g->plane[0] + 3), (std::vector<uint8_t>{6, 26, 46}));

  TensorPtr gray = tensor({1, 1, 2, 2}, PELORA_DATA_INT8);
  static_cast<int8_t *>(gray->data)[3] = -2;
  ASSERT_EQ(pelora_tensor_to_frames(gray.get(), PELORA_TENSOR_COLOR_GRAY, 0, &out), 0);
  FramePtr h(out);
  EXPECT_EQ(h->pixfmt, PELORA_PIXFMT_GRAY);
  // Element 3 is row 1, column 1. The signed -2 keeps its bit pattern and becomes 254.
  EXPECT_EQ(h->plane[0][h->stride[0] + 1], 254);
}

TEST_F(Npy, TensorToFramesRefusals) {
  LogCapture log;
  TensorPtr t = tensor({2, 3, 4, 5});
  TensorPtr rank3 = tensor({3, 4, 5}), two_planes = tensor({2, 2, 4, 5}),
            ints = tensor({1, 3, 2, 2}, PELORA_DATA_INT32);
  struct Case {
    const char *what;
    const pelora_tensor_t *t;
    uint32_t color;
    uint64_t index;
    int status;
  } const cases[] = {
      {"last sample (exact fit)", t.get(), 1, 1, 0},
      {"sample one past", t.get(), 1, 2, -1},
      {"rank 3", rank3.get(), 1, 0, -1},
      {"two planes for rgb24", two_planes.get(), 1, 0, -1},
      {"three planes for gray", t.get(), 2, 0, -1},
      {"colour 3", t.get(), 3, 0, -1},
      {"int32 elements", ints.get(), 1, 0, -1},
      {"NULL tensor", nullptr, 1, 0, -1},
  };
  for (const Case &c : cases) {
    // Refused calls get a handle that points nowhere valid, so a refusal that tried to use or free
    // it would crash. The case that succeeds starts from null instead.
    pelora_frame_t *out = reinterpret_cast<pelora_frame_t *>(1);
    if (c.status == 0) out = nullptr;
    const int status = pelora_tensor_to_frames(c.t, c.color, c.index, &out);
    EXPECT_EQ(status, c.status) << c.what;
    // Freed on success only, because after a refusal the handle may still hold the invalid
    // pointer.
    if (status == 0) pelora_frame_free(&out);
  }
  EXPECT_TRUE(log.contains("get_frame_fmt_from_tensor_color Not support tensor color type: 3\n"));
  EXPECT_TRUE(log.contains("Not support tensor element type: 31\n"));
  // The other arguments are valid, so the missing output handle causes this refusal.
  EXPECT_EQ(pelora_tensor_to_frames(t.get(), 1, 0, nullptr), -1);
}

TEST_F(Npy, DeviceTensorsInAndOut) {
  bind();
  ASSERT_EQ(system(("/usr/bin/python3 " AUX_TESTS_DIR "/npy_fixtures.py write " + dir_).c_str()),
            0);
  // The file is read into device memory, written out again from there and reloaded on the host.
  // The values must survive both transfers unchanged.
  TensorPtr d(pelora_tensor_from_npy(path("np_f4.npy").c_str(), "dev", PELORA_MEM_DEVICE));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(pelora_tensor_mem_type(d.get()), PELORA_MEM_DEVICE);
  ASSERT_EQ(pelora_tensor_to_npy(d.get(), path("back.npy").c_str()), 0);
  TensorPtr back = load("back.npy");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(elements<float>(back.get()),
            (std::vector<float>{1.5f, -2.0f, 3.25f, 0.0f, 1e-3f, -7.0f}));
  TensorPtr img = tensor({1, 1, 1, 2}, PELORA_DATA_UINT8, PELORA_MEM_DEVICE);
  pelora_frame_t *out = nullptr;
  ASSERT_EQ(pelora_tensor_to_frames(img.get(), PELORA_TENSOR_COLOR_GRAY, 0, &out), 0);
  // The frame is in host memory although the tensor is on the device, unlike the frame operations,
  // whose results stay where their sources are.
  EXPECT_EQ(pelora_frame_mem_type(out), PELORA_MEM_HOST);
  pelora_frame_free(&out);
}

}  // namespace
