/*
 * Tests the graph-file format from the bottom up: the buffer, the single fields, then whole files.
 * The field tests make bytes with the library's writers and read them back through a
 * memory_reader. The whole-file tests turn JSON descriptions into bytes with the graph tool, load
 * them into the toy workspaces and inspect the graph or the refusal. Refusals are recognised by
 * the text of the failed check on stderr, so rewording a check in the reader means changing the
 * expected text here. The fixture ends each whole-file test by checking that no op is still alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph_tool.h"
#include "loom.h"
#include "loom_graph_format.h"
#include "toy_module.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A writer callback that appends to a vector; `limit` makes it fail after that many bytes.
struct sink {
  std::vector<uint8_t> bytes;
  // Must not be set below the number of bytes already taken, because sink_writer subtracts that
  // number from it without a sign.
  uint64_t limit = UINT64_MAX;
};
uint64_t sink_writer(uint64_t n, const void *data, void *context) {
  sink *s = static_cast<sink *>(context);
  // Accepts what still fits under the limit. With a limit of 5 and 4 bytes held, an offer of 4 is
  // cut to 1, which the buffer sees as a failed write.
  uint64_t take = std::min<uint64_t>(n, s->limit - s->bytes.size());
  const uint8_t *p = static_cast<const uint8_t *>(data);
  s->bytes.insert(s->bytes.end(), p, p + take);
  return take;
}

// Bytes made by the library's writers.
template <typename F>
std::vector<uint8_t> written(F &&write, uint64_t capacity = 7) {
  // The default capacity of 7 is not a multiple of 4, so integer fields get split between two
  // hand-overs to the sink.
  sink s;
  buffer_t *buf = buffer_new(capacity);
  buffer_set_writer(buf, sink_writer, &s);
  EXPECT_TRUE(write(buf));
  // Bytes that have not filled the buffer reach the sink only through this flush; without it the
  // end of the file would be missing.
  EXPECT_TRUE(buffer_flush(buf));
  buffer_free(buf);
  return s.bytes;
}

// A buffer that reads from a vector. The buffer keeps the address of source, so the object must
// stay where it was built, and the vector must outlive it. The default capacity of 5 makes fields
// straddle refills.
struct memory_reader {
  explicit memory_reader(const std::vector<uint8_t> &bytes, uint64_t capacity = 5,
                         bool size_known = true)
      : source{bytes.data(), bytes.size()}, buf(buffer_new(capacity)) {
    buffer_set_reader(buf, buffer_memory_reader, &source);
    // Without a source size the reader cannot compare a length with the bytes left, and a short
    // read is the first sign of a truncated file.
    if (size_known) buffer_set_source_size(buf, bytes.size());
  }
  ~memory_reader() { buffer_free(buf); }
  buffer_memory_source_t source;
  buffer_t *buf;
};

TEST(LoomBuffer, ReadsAcrossRefills) {
  std::vector<uint8_t> bytes(23);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  memory_reader r(bytes, 4);
  EXPECT_EQ(23u, buffer_bytes_left(r.buf));
  uint8_t out[30] = {};
  EXPECT_EQ(10u, buffer_read(r.buf, 10, out));
  // The count is 23 - 10 as the caller sees it; bytes already pulled into the buffer but not yet
  // read still count as left.
  EXPECT_EQ(13u, buffer_bytes_left(r.buf));
  EXPECT_EQ(13u, buffer_read(r.buf, 30, out + 10));  // short at the end
  EXPECT_EQ(0, std::memcmp(out, bytes.data(), 23));
  EXPECT_EQ(0u, buffer_read(r.buf, 1, out));
  EXPECT_EQ(0u, buffer_bytes_left(r.buf));
  EXPECT_EQ(0u, buffer_read(nullptr, 1, out));
  EXPECT_EQ(0u, buffer_read(r.buf, 0, out));
  EXPECT_EQ(0u, buffer_read(r.buf, 1, nullptr));
  buffer_t *unknown = buffer_new(8);
  // A buffer that was never told its source size reports this marker instead of 0, so unknown is
  // not mistaken for empty.
  EXPECT_EQ(BUFFER_SIZE_UNKNOWN, buffer_bytes_left(unknown));
  EXPECT_EQ(0u, buffer_read(unknown, 4, out));  // no reader
  buffer_free(unknown);
  EXPECT_EQ(nullptr, buffer_new(0));
}

TEST(LoomBuffer, FailedWritesAreReported) {
  const char text[] = "0123456789abcdef";
  sink s;
  s.limit = 5;
  buffer_t *buf = buffer_new(4);
  buffer_set_writer(buf, sink_writer, &s);
  CaptureStderr();
  // The return value counts what entered the buffer, two fills of 4, and not the 5 bytes the sink
  // kept. The failed hand-over stops the call, so the other 8 bytes of text are never taken.
  EXPECT_EQ(8u, buffer_write(buf, 16, text));  // the second hand-over writes 1 byte of 4
  EXPECT_EQ("[Error]:\tfailed write buffer!\n", GetCapturedStderr());
  EXPECT_EQ(0u, buf->fill);  // what the writer refused is dropped, not retried
  ASSERT_EQ(2u, buffer_write(buf, 2, text));
  s.limit = 5;  // full: the flush writes nothing
  CaptureStderr();
  // The sink already holds its 5 bytes, so it takes 0 of the 2 waiting, and the flush has to
  // report that.
  EXPECT_FALSE(buffer_flush(buf));
  EXPECT_EQ("[Error]:\tfailed flush write buffer!\n", GetCapturedStderr());
  EXPECT_EQ(0u, buf->fill);
  buffer_free(buf);
  // Without a writer, writes stop at the capacity.
  buffer_t *plain = buffer_new(3);
  EXPECT_EQ(3u, buffer_write(plain, 16, text));
  EXPECT_EQ(0, std::memcmp(buffer_data(plain), "012", 3));
  // With no writer there is nowhere to hand the bytes to, and the flush still counts as a success.
  EXPECT_TRUE(buffer_flush(plain));
  buffer_free(plain);
}

TEST(LoomGraphFormat, MixingIsReversibleAndLengthPreserving) {
  for (size_t n : {0, 1, 2, 7, 64}) {
    std::vector<uint8_t> plain(n), b;
    // 37 is odd, so the 64 bytes of the longest case all differ, and a mix-up of positions would
    // show.
    for (size_t i = 0; i < n; ++i) plain[i] = uint8_t(i * 37 + 1);
    b = plain;
    loom_mix_bytes(b.data(), n);
    // Two empty vectors are equal, so the check that mixing changes something makes no sense for
    // length 0.
    if (n) {
      EXPECT_NE(plain, b);
    }
    // Both calls work in place on a buffer of n bytes, which is why the length cannot change.
    loom_unmix_bytes(b.data(), n);
    EXPECT_EQ(plain, b);
  }
}

// The leading tab and the closing newline are part of the match, so a check whose text merely
// contains the expected one is not accepted.
std::string failed_check(const std::string &text) { return "\tCheck failed: " + text + "\n"; }

TEST(LoomGraphFields, Strings) {
  // A null text and an empty one are both written as length 0, so the file cannot tell them apart,
  // and both come back as null.
  std::vector<uint8_t> file = written([](buffer_t *b) {
    return write_string(b, "named") && write_string(b, nullptr) && write_string(b, "");
  });
  memory_reader r(file);
  char *text = nullptr;
  ASSERT_TRUE(read_string(r.buf, &text));
  EXPECT_STREQ("named", text);
  free(text);
  // text still holds the freed pointer here, so the next check also proves that read_string stores
  // null for length 0 and does not leave the variable alone.
  ASSERT_TRUE(read_string(r.buf, &text));
  EXPECT_EQ(nullptr, text);  // length 0: no text
  ASSERT_TRUE(read_string(r.buf, &text));
  EXPECT_EQ(nullptr, text);
}

TEST(LoomGraphFields, StringRefusals) {
  // Each row is a length field followed by bytes_after bytes. With the size known, a length of 11
  // against 10 bytes is refused before reading. With it unknown, the read itself has to reveal the
  // problem: 0 bytes fail one check, 3 of 4 fail the other.
  const struct {
    const char *what;
    int32_t length;
    size_t bytes_after;
    bool size_known;
    const char *check;
  } rows[] = {
      {"negative", -1, 10, true, "((0) <= (len))"},
      {"past the bytes left", 11, 10, true, "((uint64_t(len)) <= (buffer_bytes_left(buf)))"},
      {"nothing left, size unknown", 4, 0, false, "((0) != (buffer_read(buf, len, res)))"},
      {"short, size unknown", 4, 3, false, "((len) == (buffer_read(buf, len, res)))"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> file = written([&](buffer_t *b) { return write_int32(b, r.length); });
    file.resize(file.size() + r.bytes_after, 'a');
    memory_reader reader(file, 5, r.size_known);
    // Not a usable address: a reader that freed or followed the old value of text would crash
    // here.
    char *text = reinterpret_cast<char *>(1);
    CaptureStderr();
    EXPECT_FALSE(read_string(reader.buf, &text));
    EXPECT_NE(std::string::npos, GetCapturedStderr().find(failed_check(r.check)));
  }
  // Exact fit: the length equals the bytes left.
  std::vector<uint8_t> file = written([](buffer_t *b) { return write_string(b, "0123456789"); });
  // The length of 10 equals the 10 bytes left, the largest value the bytes-left check lets
  // through.
  memory_reader reader(file);
  char *text = nullptr;
  ASSERT_TRUE(read_string(reader.buf, &text));
  EXPECT_STREQ("0123456789", text);
  free(text);
}

TEST(LoomGraphFields, IntegersAndShapes) {
  std::vector<uint8_t> file = written([](buffer_t *b) {
    return write_int32(b, -7) && write_int64(b, INT64_MIN + 3) && write_int32(b, 8);
  });
  // Eight extents then channel and batch axes, raw.
  for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 1u, 0u})
    file.insert(file.end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 4);
  // A ninth axis would not fit the shape, so the count is refused before any extent is read. That
  // leaves the two stray bytes for the integer checks at the end.
  std::vector<uint8_t> nine = written([](buffer_t *b) { return write_int32(b, 9); });
  file.insert(file.end(), nine.begin(), nine.end());
  file.insert(file.end(), {1, 2});  // a short int32 at the end
  memory_reader r(file);
  int32_t i32 = 0;
  int64_t i64 = 0;
  ASSERT_TRUE(read_int32(r.buf, &i32));
  EXPECT_EQ(-7, i32);
  ASSERT_TRUE(read_int64(r.buf, &i64));
  // A value near the minimum needs the sign and the high half, so dropping either while writing or
  // reading would show.
  EXPECT_EQ(INT64_MIN + 3, i64);
  shape_t s;
  ASSERT_TRUE(read_shape(r.buf, &s));  // exact fit: 8 axes
  EXPECT_EQ(8, s.dim_size);
  EXPECT_EQ(8u, s.dim[7]);
  // The file stores the channel axis before the batch axis. The values 1 and 0 differ, so swapping
  // the two would fail here.
  EXPECT_EQ(1, s.channel_axis);
  EXPECT_EQ(0, s.batch_axis);
  CaptureStderr();
  EXPECT_FALSE(read_shape(r.buf, &s));
  EXPECT_NE(std::string::npos, GetCapturedStderr().find(failed_check("((8) >= (dim_size))")));
  CaptureStderr();
  EXPECT_FALSE(read_int32(r.buf, &i32));
  EXPECT_NE(std::string::npos,
            GetCapturedStderr().find(failed_check(
                "((sizeof(int32_t)) == (buffer_read(buf, sizeof(int32_t), &res)))")));
  // The short read above has used up the last two bytes, so this one starts at the end of the
  // file.
  CaptureStderr();
  EXPECT_FALSE(read_int64(r.buf, &i64));
  EXPECT_NE(std::string::npos,
            GetCapturedStderr().find(failed_check(
                "((sizeof(int64_t)) == (buffer_read(buf, sizeof(int64_t), &res)))")));
}

// The library's writers produce what the tool writes for the same fields.
TEST(LoomGraphFields, WritersMatchTheTool) {
  // One row for each dtype tried as a single number, given as JSON for the tool and as a native
  // value for the library. FLOAT16 is given by its bits: 1.5 is exponent field 15, or 0x3C00, plus
  // half of the fraction, 0x200, which makes 0x3E00.
  const struct {
    const char *dtype;
    const char *json_value;
    int32_t code;
    // The members share one address, so &r.value can be passed for each row, and the dtype code
    // tells write_op_setting how to read it.
    union {
      int8_t i8;
      int16_t i16;
      int32_t i32;
      uint8_t u8;
      uint16_t u16;
      uint32_t u32;
      float f32;
      double f64;
      bool b;
    } value;
  } rows[] = {
      {"INT8", "-3", 1, {.i8 = -3}},          {"INT16", "-300", 2, {.i16 = -300}},
      {"INT32", "-70000", 3, {.i32 = -70000}}, {"UINT8", "200", 5, {.u8 = 200}},
      {"UINT16", "60000", 6, {.u16 = 60000}},  {"UINT32", "4000000000", 7, {.u32 = 4000000000u}},
      {"FLOAT16", "1.5", 9, {.u16 = 0x3E00}},  {"FLOAT32", "0.1", 10, {.f32 = 0.1f}},
      {"FLOAT64", "0.1", 11, {.f64 = 0.1}},    {"BOOL", "true", 15, {.b = true}},
  };
  std::string settings;
  for (const auto &r : rows) {
    if (!settings.empty()) settings += ",";
    // Adding 100 to the dtype code gives each setting an item number of its own, clear of the text
    // setting's 99.
    settings += std::string(R"({"item": )") + std::to_string(r.code + 100) + R"(, "dtype": ")" +
                r.dtype + R"(", "value": )" + r.json_value + "}";
  }
  settings += R"(, {"item": 99, "dtype": "STR", "value": "text value"})";
  const std::string description =
      R"({"version": 2, "header": "made by a test",
          "inputs": [{"name": "img", "dtype": "UINT8", "dims": [1, 3, 8, 8],
                      "transform": {"mode": 3, "matrix": [0.5, 1, 2, 3, 4, 5, 6, 7, -8.25]}}],
          "ops": [{"typecode": "0x0000000780000000", "inputs": ["img"], "outputs": ["o"],
                   "settings": [)" +
      settings + "]}]}";
  std::vector<uint8_t> tool = graph_file(description);

  // Writes the same file field by field, in the order the format lays them down. A field added to
  // the format has to be added here at the same place.
  std::vector<uint8_t> library = written([&](buffer_t *b) {
    graph_header_t header = {2, const_cast<char *>("made by a test")};
    bool ok = write_header(b, &header) && write_int32(b, 2) && write_int32(b, 1) &&
              write_int32(b, LOOM_DT_UINT8) && write_string(b, "img") && write_int32(b, 4);
    // These go out as raw bytes and not through write_int32, matching how the shape's extents and
    // axes are stored.
    const int32_t raw[] = {1, 3, 8, 8, /*channel*/ 1, /*batch*/ 0};
    ok = ok && buffer_write(b, sizeof(raw), raw) == sizeof(raw);
    input_transform_t t = {};
    t.mode = 3;
    const float m[9] = {0.5f, 1, 2, 3, 4, 5, 6, 7, -8.25f};
    std::memcpy(t.matrix, m, sizeof(m));
    // The settings count is the table's ten rows plus one for the text written after them.
    ok = ok && write_input_transform(b, &t) && write_int32(b, 0) && write_int32(b, 1) &&
         write_int32(b, 1) && write_int32(b, 1) && write_int64(b, TOY7_SPECIAL) &&
         write_int32(b, 0) && write_int32(b, int32_t(std::size(rows) + 1));
    for (const auto &r : rows) ok = ok && write_op_setting(b, r.code + 100, r.code, &r.value);
    ok = ok && write_op_setting(b, 99, LOOM_DT_STR, "text value");
    // The two zeros are empty output and share sections; their counts are present even when
    // nothing follows.
    return ok && write_int32(b, 0) && write_int32(b, 0);
  });
  // Compares whole files, so a difference in order, width or padding fails even if both versions
  // would load.
  EXPECT_EQ(tool, library);

  // Dtype codes that write_op_setting refuses for a single value, each through a check on a
  // constant 0. None of them appears in the table above.
  for (int32_t dtype : {0, 4, 8, 13, 14, 16}) {
    buffer_t *b = buffer_new(64);
    const int64_t v = 1;
    CaptureStderr();
    EXPECT_FALSE(write_op_setting(b, 1, dtype, &v)) << dtype;
    EXPECT_NE(std::string::npos, GetCapturedStderr().find(failed_check("(0)")));
    buffer_free(b);
  }
}

class LoomGraphFile : public testing::Test {
 protected:
  _parade_t *load(const std::vector<uint8_t> &file) { return load_graph(file, &ws.env); }
  // Runs before ws is destroyed. A graph left unfreed by a test, or an op leaked by a refused
  // file, shows up here as a live op.
  void TearDown() override { EXPECT_EQ(0, toy_live_ops()); }
  toy_workspaces ws;
};

// A printf format: %d takes the version and %s an optional transform block for input x. References
// by number count slots: inputs 0 and 1, constants 2 to 6, then the op outputs a at 7, the unnamed
// one at 8, p at 9 and q at 10. The table of 12 therefore has one slot to spare. Adding an input
// or a constant shifts the numbers used below it.
const char *kEverySection = R"({
  "version": %d, "header": "round trip",
  "inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [1, 2, 3], "batch_axis": -1,
              "channel_axis": 2 %s},
             {"dtype": "INT16", "dims": []}],
  "constants": [
    {"name": "w", "dtype": "FLOAT32", "dims": [2, 2], "data": [1.5, -2, 3, 4.25]},
    {"name": "bytes", "dtype": "UINT8", "dims": [3], "raw": "AQID"},
    {"dtype": "INT64", "dims": [1], "data": [-9007199254740993]},
    {"name": "half", "dtype": "FLOAT16", "dims": [2], "data": [1.5, -2]},
    {"name": "untyped", "dtype": "UNKNOWN", "dims": [5]}],
  "ops": [
    {"typecode": 3, "inputs": ["x", "w", 1], "outputs": ["a"], "settings": [
      {"item": 1, "dtype": "STR", "values": ["one", "", "three"]},
      {"item": 2, "dtype": "FLOAT32", "values": [0.25, -1]},
      {"item": 3, "dtype": "INT64", "values": [-5]},
      {"item": 4, "dtype": "STR", "value": "solo"},
      {"item": 5, "dtype": "INT8", "value": -128},
      {"item": 6, "dtype": "UINT32", "value": 4294967295},
      {"item": 7, "dtype": "BOOL", "value": false},
      {"item": 8, "dtype": "FLOAT64", "value": -0.125}]},
    {"typecode": "0x0000000780000000", "inputs": ["a"], "outputs": [null]},
    {"typecode": 2, "inputs": [8], "outputs": ["p", "q"],
     "settings": [{"item": 1, "dtype": "UINT32", "value": 2}]}],
  "outputs": [{"tensor": 8}, {"tensor": "q", "name": "second"}, {"tensor": "bytes", "name": "c"}],
  "share": [["w", "p"]],
  "tensor_table": 12})";

std::string every_section(int version, const char *transform = "") {
  // snprintf cuts off text that does not fit, which would leave broken JSON, so the array must
  // stay larger than the expanded description.
  char text[4096];
  std::snprintf(text, sizeof(text), kEverySection, version, transform);
  return text;
}

TEST_F(LoomGraphFile, RoundTripEverySection) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    _parade_t *g = load(graph_file(every_section(version)));
    ASSERT_TRUE(g);
    ASSERT_EQ(2u, g->input_count);
    tensor_t *x = g->input_tensors[0];
    EXPECT_STREQ("x", x->name);
    EXPECT_EQ(LOOM_DT_FLOAT32, x->dtype);
    EXPECT_EQ(3, x->shape.dim_size);
    EXPECT_EQ(3u, x->shape.dim[2]);
    // Axes of -1 and 2 differ from the 0 and 1 a new tensor starts with, so these checks prove
    // that the values came from the file.
    EXPECT_EQ(-1, x->shape.batch_axis);
    EXPECT_EQ(2, x->shape.channel_axis);
    EXPECT_EQ(0, x->has_transform);
    EXPECT_EQ(nullptr, g->input_tensors[1]->name);
    EXPECT_EQ(0, g->input_tensors[1]->shape.dim_size);

    ASSERT_EQ(5u, g->constant_count);
    const float *w = static_cast<const float *>(tensor_host_data(g->constants[0]));
    EXPECT_EQ(4.25f, w[3]);
    EXPECT_EQ(-2.0f, w[1]);
    EXPECT_EQ(0, std::memcmp("\1\2\3", tensor_host_data(g->constants[1]), 3));
    // This is -(2^53 + 1), which a double cannot hold exactly; passing through floating point on
    // the way would change it.
    EXPECT_EQ(-9007199254740993, *static_cast<int64_t *>(tensor_host_data(g->constants[2])));
    // The half-precision bits of -2: sign bit 0x8000 plus exponent field 16, which is 0x4000.
    EXPECT_EQ(0xC000, static_cast<uint16_t *>(tensor_host_data(g->constants[3]))[1]);
    EXPECT_EQ(0u, g->constants[4]->mem->size);  // UNKNOWN: no storage, no data

    ASSERT_EQ(3u, g->op_count);
    op_t *any = g->ops[0];
    ASSERT_EQ(3u, any->input_size);
    // Inputs are pointers to the graph's own tensors, not copies. The third reference in the file
    // is the number 1, the second input, which has no name to refer to.
    EXPECT_EQ(x, any->input_tensors[0]);
    EXPECT_EQ(g->constants[0], any->input_tensors[1]);
    EXPECT_EQ(g->input_tensors[1], any->input_tensors[2]);
    uint64_t count = 0;
    char **texts = nullptr;
    // The getters hand out the op's own storage, so nothing read here is freed by the test.
    ASSERT_TRUE(op_setting_array_get(any, 1, LOOM_DT_STR, &count, &texts));
    ASSERT_EQ(3u, count);
    EXPECT_STREQ("one", texts[0]);
    EXPECT_EQ(nullptr, texts[1]);  // an empty text is no text
    EXPECT_STREQ("three", texts[2]);
    float *floats = nullptr;
    ASSERT_TRUE(op_setting_array_get(any, 2, LOOM_DT_FLOAT32, &count, &floats));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0.25f, floats[0]);
    int64_t *wide = nullptr;
    ASSERT_TRUE(op_setting_array_get(any, 3, LOOM_DT_INT64, &count, &wide));
    EXPECT_EQ(-5, wide[0]);
    const char *solo = nullptr;
    ASSERT_TRUE(op_setting_single_get(any, 4, LOOM_DT_STR, &solo));
    EXPECT_STREQ("solo", solo);
    int8_t i8 = 0;
    ASSERT_TRUE(op_setting_single_get(any, 5, LOOM_DT_INT8, &i8));
    EXPECT_EQ(-128, i8);
    uint32_t u32 = 0;
    ASSERT_TRUE(op_setting_single_get(any, 6, LOOM_DT_UINT32, &u32));
    EXPECT_EQ(4294967295u, u32);
    // Starts at 9 because the stored value is false: a getter that wrote nothing would otherwise
    // pass.
    uint8_t b = 9;
    ASSERT_TRUE(op_setting_single_get(any, 7, LOOM_DT_BOOL, &b));
    EXPECT_EQ(0, b);
    double f64 = 0;
    ASSERT_TRUE(op_setting_single_get(any, 8, LOOM_DT_FLOAT64, &f64));
    EXPECT_EQ(-0.125, f64);

    // The typecode's high word is 7 and its bit 31 is set, so only the module with that id may
    // create the op.
    EXPECT_EQ(ws.toy7, g->ops[1]->ws);
    EXPECT_EQ(ws.toy, g->ops[2]->ws);
    // An op's outputs are records inside the op, and later ops point straight at them, so those
    // records must not move once the graph is linked.
    EXPECT_EQ(&any->output_tensors[0], g->ops[1]->input_tensors[0]);
    EXPECT_EQ(&g->ops[1]->output_tensors[0], g->ops[2]->input_tensors[0]);

    ASSERT_EQ(3u, g->output_count);
    EXPECT_EQ(&g->ops[1]->output_tensors[0], g->outputs[0]);  // slot 8: the unnamed output
    EXPECT_EQ(nullptr, g->outputs[0]->name);
    EXPECT_EQ(&g->ops[2]->output_tensors[1], g->outputs[1]);
    // A name given in the output section replaces the tensor's own: q is now "second", and the
    // constant "bytes" is now "c".
    EXPECT_STREQ("second", g->outputs[1]->name);
    EXPECT_STREQ("c", g->constants[1]->name);
    // The share entry makes p use the memory of w. Both hold it when the graph is freed, so each
    // must drop its own reference.
    EXPECT_EQ(g->constants[0]->mem, g->ops[2]->output_tensors[0].mem);
    parade_free(g);
  }
}

TEST_F(LoomGraphFile, VersionTwoTransforms) {
  _parade_t *g = load(graph_file(every_section(
      2, R"(, "transform": {"mode": 17, "matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9.5]})")));
  ASSERT_TRUE(g);
  tensor_t *x = g->input_tensors[0];
  // The transform lives in a larger record, so the reader has to choose the record when it creates
  // the tensor; the name and shape checks below show that the ordinary fields survive that choice.
  ASSERT_EQ(1, x->has_transform);
  EXPECT_STREQ("x", x->name);
  EXPECT_EQ(3u, x->shape.dim[2]);
  const input_transform_t *t = tensor_transform(x);
  EXPECT_EQ(17u, t->mode);
  EXPECT_EQ(9.5f, t->matrix[8]);
  EXPECT_EQ(1.0f, t->matrix[0]);
  // The description gives no count, so it stays zero.
  EXPECT_EQ(0u, t->count);
  // The block is optional for each input: the second one has none and stays a plain tensor.
  EXPECT_EQ(0, g->input_tensors[1]->has_transform);
  parade_free(g);
}

// A version-2 file without transforms gives the graph of the version-1 file.
TEST_F(LoomGraphFile, VersionTwoWithoutTransformsEqualsVersionOne) {
  _parade_t *one = load(graph_file(every_section(1)));
  // Both graphs are alive at once in the same workspaces, so loading the second must not disturb
  // the first.
  _parade_t *two = load(graph_file(every_section(2)));
  ASSERT_TRUE(one && two);
  ASSERT_EQ(one->input_count, two->input_count);
  for (uint64_t i = 0; i < one->input_count; ++i) {
    const tensor_t *a = one->input_tensors[i], *b = two->input_tensors[i];
    EXPECT_TRUE(shape_equal(&a->shape, &b->shape));
    EXPECT_EQ(a->dtype, b->dtype);
    EXPECT_EQ(a->has_transform, b->has_transform);
    // Compares only whether a name is present, since the second input has none in either graph.
    EXPECT_EQ(a->name == nullptr, b->name == nullptr);
  }
  EXPECT_EQ(one->constant_count, two->constant_count);
  EXPECT_EQ(one->op_count, two->op_count);
  EXPECT_EQ(one->output_count, two->output_count);
  parade_free(one);
  parade_free(two);
}

TEST_F(LoomGraphFile, ReadsThroughAnySmallBuffer) {
  const std::vector<uint8_t> file = graph_file(every_section(2));
  // A capacity of 1 splits each field of more than one byte over several refills, and 3 cuts the
  // integers at shifting places.
  for (uint64_t capacity : {1, 3, 4096}) {
    for (bool known : {true, false}) {
      memory_reader r(file, capacity, known);
      _parade_t *g = parade_deserialize(r.buf, &ws.env);
      EXPECT_TRUE(g) << capacity << " " << known;
      parade_free(g);
    }
  }
  // A null buffer and a null environment are refused with a null result, not a crash.
  EXPECT_EQ(nullptr, parade_deserialize(nullptr, &ws.env));
  memory_reader r(file);
  EXPECT_EQ(nullptr, parade_deserialize(r.buf, nullptr));
}

// A file that must be refused, together with the message that has to say why.
struct rejection {
  const char *what;
  std::string description;  // written with --unchecked
  const char *check;        // the failed check's text
  const char *source;       // file named in the message, "" for any
};

// x takes slot 0, so the first op's first output is slot 1 and slot 2 is one past the end. Text
// passed in rest has to begin with its own comma.
std::string ops_on_x(const std::string &ops, const std::string &rest = "") {
  return R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [2]}], "ops": [)" + ops + "]" +
         rest + "}";
}

TEST_F(LoomGraphFile, Rejections) {
  const std::string copy_x = R"({"typecode": 1, "inputs": ["x"], "outputs": ["y"]})";
  // Many rows sit one step past a limit. Thirteen INT8 elements ask for 13 bytes where 12 are
  // left. Extents of 65536 cubed at 4 bytes make 2^50 bytes, which fits 64 bits but not the file.
  // Two INT16 extents of 2^31 and one of 2 are 2^63 elements, whose doubling for the element size
  // no longer fits 64 bits. Rows that name serialize_v1.cc or serialize_v2.cc also prove which
  // reader ran, since both share one body.
  const rejection rows[] = {
      {"version 3", R"({"version": 3})", "(0)", "serialize.cc"},
      {"version 0", R"({"version": 0})", "(0)", "serialize.cc"},
      {"nine axes", R"({"inputs": [{"dtype": "INT8", "dims": [1,1,1,1,1,1,1,1,1]}]})",
       "((8) >= (dim_size))", ""},
      {"negative dim_size", R"({"inputs": [{"dtype": "INT8", "dims": [], "dim_size": -1}]})",
       "((8) >= (dim_size))", ""},
      {"unknown dtype", R"({"inputs": [{"dtype": 16, "dims": [1]}]})",
       "((((void *)0)) != (datatype_name(dtype)))", "serialize_v1.cc"},
      {"unknown dtype, v2", R"({"version": 2, "inputs": [{"dtype": -1, "dims": [1]}]})",
       "((((void *)0)) != (datatype_name(dtype)))", "serialize_v2.cc"},
      {"negative input count", R"({"counts": {"inputs": -1}})", "((0) <= (count))", ""},
      {"negative table size", R"({"tensor_table": -1})", "((0) <= (table_size))", ""},
      {"table one short", ops_on_x(copy_x, R"(, "tensor_table": 1)"), "((filled) < (table_size))",
       ""},
      {"table of zero", R"({"inputs": [{"dtype": "INT8", "dims": [1]}], "tensor_table": 0})",
       "((filled) < (table_size))", ""},
      {"op input one past", ops_on_x(R"({"typecode": 1, "inputs": [1], "outputs": ["y"]})"),
       "((uint64_t(index)) < (filled))", ""},
      {"op input negative", ops_on_x(R"({"typecode": 1, "inputs": [-1], "outputs": ["y"]})"),
       "((0) <= (index))", ""},
      {"output one past", ops_on_x(copy_x, R"(, "outputs": [{"tensor": 2}])"),
       "((uint64_t(index)) < (filled))", ""},
      {"share one past", ops_on_x(copy_x, R"(, "share": [[0, 2]])"),
       "((uint64_t(index)) < (filled))", ""},
      {"256 op inputs", ops_on_x(R"({"typecode": 3, "inputs": [0], "input_count": 256})"),
       "((255) >= (input_count))", ""},
      {"no workspace offers the op", ops_on_x(R"({"typecode": "0x115", "inputs": ["x"]})"),
       "(ws != ((void *)0))", ""},
      {"the module cannot create it",
       ops_on_x(R"({"typecode": "0x0000000780000001", "outputs": ["y"]})"),
       "((((void *)0)) != (op))", ""},
      {"output count unlike the check's",
       ops_on_x(R"({"typecode": 1, "inputs": ["x"], "outputs": ["y", "z"]})"),
       "((op_output_count) == (op->output_size))", ""},
      {"config refuses (required setting missing)",
       ops_on_x(R"({"typecode": 2, "inputs": ["x"], "outputs": ["y"]})"),
       "((op_config(op)) == (1))", ""},
      {"repeated count 0",
       ops_on_x(R"({"typecode": 3, "outputs": ["y"],
                    "settings": [{"item": 1, "dtype": "INT32", "values": []}]})"),
       "(op_setting_array_set(op, item, dtype, count, m))", ""},
      {"single INT64", ops_on_x(R"({"typecode": 3, "outputs": ["y"],
                                   "settings": [{"item": 1, "dtype": "INT64", "value": 5}]})"),
       "(0)", "serialize_v1.cc"},
      {"listed with another dtype",
       ops_on_x(R"({"typecode": 4, "outputs": ["y"],
                    "settings": [{"item": 1, "dtype": "INT32", "value": 5}]})"),
       "(op_setting_single_set(op, item, dtype, u.i32))", ""},
      {"listed text with another kind",
       ops_on_x(R"({"typecode": 4, "outputs": ["y"],
                    "settings": [{"item": 3, "dtype": "STR", "values": ["a"]}]})"),
       "(op_setting_array_set(op, item, dtype, count, m))", ""},
      {"listed single as a text",
       ops_on_x(R"({"typecode": 4, "outputs": ["y"],
                    "settings": [{"item": 1, "dtype": "STR", "value": "7"}]})"),
       "(op_setting_single_set(op, item, dtype, str))", ""},
      {"negative setting count", ops_on_x(R"({"typecode": 3, "setting_count": -2})"),
       "((0) <= (count))", ""},
      {"repeated count past the bytes",
       ops_on_x(R"({"typecode": 3, "settings": [{"item": 1, "dtype": "FLOAT64", "values": [1],
                                                 "count": 1000000}]})"),
       "((min_bytes) <= (buffer_bytes_left(r->buf)))", ""},
      {"repeated texts past the bytes",
       ops_on_x(R"({"typecode": 3, "settings": [{"item": 1, "dtype": "STR", "values": [],
                                                 "count": 2000000000}]})"),
       "((min_bytes) <= (buffer_bytes_left(r->buf)))", ""},
      // The three section counts after it are the last 12 bytes.
      {"constant data one past the bytes left",
       R"({"constants": [{"dtype": "INT8", "dims": [13], "data": []}]})",
       "((bytes) <= (buffer_bytes_left(r->buf)))", ""},
      {"huge extents",
       R"({"constants": [{"dtype": "FLOAT32", "dims": [65536, 65536, 65536], "data": [1]}]})",
       "((bytes) <= (buffer_bytes_left(r->buf)))", ""},
      {"constant extents past 64 bits",
       R"({"constants": [{"dtype": "FLOAT64", "dims": [4294967295, 4294967295, 4294967295]}]})",
       "(shape_bytes(&shape, dtype, &bytes))", ""},
      // Ops size their storage from input shapes: a count that wraps would make it too small.
      {"input elements past 64 bits",
       R"({"inputs": [{"dtype": "UNKNOWN", "dims": [4294967295, 4294967295, 4294967295]}]})",
       "(shape_bytes(&shape, dtype, &bytes))", ""},
      {"input bytes past 64 bits",
       R"({"inputs": [{"dtype": "INT16", "dims": [2147483648, 2147483648, 2]}]})",
       "(shape_bytes(&shape, dtype, &bytes))", ""},
      {"text constant", R"({"constants": [{"dtype": "STR", "dims": [1], "raw": "AAAAAAAAAAA="}]})",
       "((dtype != LOOM_DT_STR) && (dtype != LOOM_DT_PTR))", ""},
      {"pointer constant", R"({"constants": [{"dtype": "PTR", "dims": [1], "data": [4096]}]})",
       "((dtype != LOOM_DT_STR) && (dtype != LOOM_DT_PTR))", ""},
  };
  const std::vector<uint8_t> good = graph_file(every_section(2));
  std::vector<std::string> descriptions;
  for (const rejection &r : rows) descriptions.push_back(r.description);
  // One tool run makes all the files, and results are matched to rows by position. The flag true
  // lets the tool write descriptions it would normally refuse.
  const std::vector<graph_tool_result> files = run_graph_tool(descriptions, true);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const rejection &r = rows[i];
    const graph_tool_result &file = files[i];
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(file.ok) << file.error;
    CaptureStderr();
    EXPECT_EQ(nullptr, load(file.bytes));
    const std::string err = GetCapturedStderr();
    const std::string line = failed_check(r.check);
    EXPECT_NE(std::string::npos, err.find(line)) << err;
    // The first and last match are the same place, so the message was printed exactly once;
    // callers further up must not report it again.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "one rejection, one message";
    // The check's source path is relative to the repository root, whichever machine built it.
    const size_t head = err.rfind("[Error]:", err.find(line));
    ASSERT_NE(std::string::npos, head) << err;
    EXPECT_EQ(0, err.compare(head, strlen("[Error]:plug-ins/"), "[Error]:plug-ins/")) << err;
    if (*r.source) {
      EXPECT_NE(std::string::npos,
                err.find("[Error]:plug-ins/pelora_dorn/weir/loom/src/" + std::string(r.source) + ":"))
          << err;
    }
    EXPECT_EQ(0, toy_live_ops());
    // The process goes on and the next file loads.
    _parade_t *g = load(good);
    EXPECT_TRUE(g);
    parade_free(g);
  }
}

// Boundary rows that have to be accepted: the exact fits of the rejections above.
TEST_F(LoomGraphFile, ExactFits) {
  const std::string copy_x = R"({"typecode": 1, "inputs": ["x"], "outputs": ["y"]})";
  // With x in slot 0 and y in slot 1, a table of 2 is just enough, and 1 is the highest valid
  // reference. The last row has 2^31 * 2^31 * 2 = 2^63 bytes, which still fits an unsigned 64-bit
  // count; it can load only because input storage is not allocated from the shape at that point.
  const std::string rows[] = {
      ops_on_x(copy_x, R"(, "tensor_table": 2)"),
      ops_on_x(R"({"typecode": 1, "inputs": [0], "outputs": ["y"]})",
               R"(, "outputs": [{"tensor": 1}], "share": [[1, 0]])"),
      ops_on_x(R"({"typecode": 3, "inputs": [)" + [] {
        // Builds 255 references to slot 0, one first and 254 more, the most inputs an op may have.
        std::string refs = "0";
        for (int i = 1; i < 255; ++i) refs += ",0";
        return refs;
      }() + R"(], "outputs": ["y"]})"),
      R"({"constants": [{"dtype": "INT32", "dims": [3], "data": [1, 2, 3]}]})",
      R"({"inputs": [{"dtype": "INT8", "dims": [1,1,1,1,1,1,1,1]}]})",
      R"({"inputs": [{"dtype": "INT8", "dims": [2147483648, 2147483648, 2]}]})",  // 2^63 bytes
  };
  const std::vector<graph_tool_result> files =
      run_graph_tool(std::vector<std::string>(std::begin(rows), std::end(rows)), true);
  for (size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_TRUE(files[i].ok) << files[i].error;
    _parade_t *g = load(files[i].bytes);
    EXPECT_TRUE(g) << rows[i];
    parade_free(g);
  }
}

TEST_F(LoomGraphFile, EveryCutIsRefused) {
  const std::vector<uint8_t> file = graph_file(every_section(
      2, R"(, "transform": {"mode": 1, "matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9]})"));
  // Tries each shorter prefix, the empty file included. None may load, since even empty sections
  // at the end have counts that must be read.
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + n);
    CaptureStderr();
    _parade_t *g = load(cut);
    // Collected before the assertions: one that returned early would leave the capture open, and a
    // second capture cannot start while one is active.
    const std::string err = GetCapturedStderr();
    ASSERT_EQ(nullptr, g) << "cut at " << n;
    ASSERT_NE(std::string::npos, err.find("\tCheck failed: (")) << "cut at " << n;
    ASSERT_EQ(0, toy_live_ops()) << "cut at " << n;
  }
  // The uncut file loads, so the refusals above come from the cuts and not from the description.
  _parade_t *g = load(file);
  EXPECT_TRUE(g);
  parade_free(g);
}

TEST_F(LoomGraphFile, TrailingBytesAreIgnored) {
  std::vector<uint8_t> file = graph_file(every_section(1));
  // One byte after the last section. The reader stops once that section is read and does not
  // require the source to end there.
  file.push_back(0x42);
  _parade_t *g = load(file);
  EXPECT_TRUE(g);
  parade_free(g);
}

}  // namespace
