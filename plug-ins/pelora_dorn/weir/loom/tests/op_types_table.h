// The operator catalogue written out by hand, independently of src/op_types.cc, so that a typo
// in either shows up as a difference. Counts: 0xFFFF is unbounded.
#ifndef LOOM_TESTS_OP_TYPES_TABLE_H
#define LOOM_TESTS_OP_TYPES_TABLE_H

#include <stdint.h>
#include <string.h>

#include <vector>

namespace loom_test {

// One expected setting of an operator. The test compares settings by position, so their order in a
// row has to match the order in the catalogue record, not the order of item numbers.
struct WantSetting {
  int item;
  // Holds one of the plain numbers from the enum below and is compared directly with the record's
  // dtype.
  int dtype;
  int kind;       // 1 required, 2 optional, 3 repeated
  // Values narrower than 64 bits must leave the upper bits zero, because the test masks only the
  // record's side. A 32-bit -1 is therefore written 0xFFFFFFFF and not as a 64-bit -1.
  uint64_t bits;  // default, compared in the dtype's width
};

// One expected operator. The typecode is the lookup key, and the remaining fields are compared
// with the record found under it.
struct WantType {
  uint64_t typecode;
  const char *name;
  // Both bounds are inclusive: 2, 3 means two or three tensors, and 1, 1 means exactly one. A
  // minimum of 0 allows none, as for the outputs of lstm.
  uint16_t min_in, max_in, min_out, max_out;
  // Left empty for an operator without settings; the record's end entry must then be its very
  // first entry.
  std::vector<WantSetting> settings;
};

// Gives the bit pattern of a float, widened with zeros to 64 bits, so float defaults can share the
// integer field. For example f32(1.0f) is 0x3F800000. Converting the value with a cast would give
// 1 instead, and the comparison would fail. memcpy reads the bits without breaking the aliasing
// rules.
inline uint64_t f32(float v) {
  uint32_t b;
  memcpy(&b, &v, 4);
  return b;
}

// These numbers are spelled out instead of being taken from loom.h, so renumbering a dtype there
// shows up as a test failure rather than changing both sides together.
enum : int { I32 = 3, U8 = 5, U32 = 7, F32 = 10, STR = 12, CPTR = 14, BOOL = 15 };
// The kinds are written as numbers for the same reason; the test casts them to uint32_t before
// comparing.
enum : int { REQ = 1, OPT = 2, REP = 3 };
constexpr uint16_t MANY = 0xFFFF;

// Shared by the six reduce rows: a repeated item 1, which has no default and so compares as 0, and
// an optional item 2 that defaults to 1.
inline std::vector<WantSetting> reduce_settings() { return {{1, I32, REP, 0}, {2, I32, OPT, 1}}; }
// Serves roialignpooling and podroialignpooling. A change here alters what is expected of both.
inline std::vector<WantSetting> roialign_settings() {
  return {{1, F32, OPT, f32(1.0f)}, {2, U32, REQ, 0}, {3, U32, REQ, 0}, {4, U32, OPT, 1}};
}
// Serves psroipooling and psroialignpooling. The content equals the list above at present, but the
// separate function lets one pair change without the other.
inline std::vector<WantSetting> psroi_settings() {
  return {{1, F32, OPT, f32(1.0f)}, {2, U32, REQ, 0}, {3, U32, REQ, 0}, {4, U32, OPT, 1}};
}

// Builds the expected catalogue afresh on each call. Adding an operator means adding a row here, a
// record in the catalogue, and raising the fixed count that the test asserts.
inline std::vector<WantType> want_types() {
  const uint64_t ONE = 1;
  // Rows are in ascending typecode order, which makes gaps such as 0x115 and 0x131 easy to see;
  // the test checks that these ids have no record. The settings inside a row may look unordered,
  // as in conv_2d, where items 1, 4 and 5 come before 2 and 3, because they follow the record. The
  // last two rows have bit 31 set, which marks an op specific to a module.
  return {
      {0x1, "sqrt", 1, 1, 1, 1, {}},
      {0x2, "log", 1, 1, 1, 1, {}},
      {0x3, "exp", 1, 1, 1, 1, {}},
      {0x11, "add", 2, 2, 1, 1, {}},
      {0x12, "sub", 2, 2, 1, 1, {}},
      {0x13, "mul", 2, 2, 1, 1, {}},
      {0x14, "div", 2, 2, 1, 1, {}},
      {0x15, "matmul", 2, 3, 1, 1, {{1, BOOL, OPT, 0}}},
      {0x16, "pow", 2, 2, 1, 1, {}},
      {0x100, "conv_2d", 2, 3, 1, 1,
       {{1, U32, REQ, 0}, {4, U32, REQ, 0}, {5, U32, REQ, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
        {6, U32, OPT, ONE}, {7, U32, OPT, ONE}, {11, U32, OPT, ONE}, {12, U32, OPT, ONE},
        {8, U32, OPT, ONE}, {9, BOOL, OPT, 0}}},
      {0x101, "relu", 1, 1, 1, 1, {}},
      {0x102, "pool", 1, 1, 1, 1,
       {{4, U32, REQ, 0}, {5, U32, REQ, 0}, {1, U32, OPT, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
        {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, BOOL, OPT, 1}}},
      {0x103, "lrn", 1, 1, 1, 1,
       {{1, U32, REQ, 0}, {2, F32, REQ, 0}, {3, F32, REQ, 0}, {4, F32, REQ, 0}, {5, U32, REQ, 0}}},
      {0x104, "ip", 2, 3, 1, 1, {{1, U32, REQ, 0}, {2, BOOL, OPT, 0}, {3, I32, OPT, 1}}},
      {0x105, "bn", 3, 5, 1, 1, {{1, F32, REQ, 0}}},
      {0x106, "concat", 2, MANY, 1, 1, {{1, U32, REQ, 0}}},
      {0x107, "slice", 1, 1, 1, MANY, {{1, U32, REQ, 0}, {2, U32, REP, 0}}},
      {0x108, "deconv_2d", 2, 3, 1, 1,
       {{1, U32, REQ, 0}, {4, U32, REQ, 0}, {5, U32, REQ, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
        {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, U32, OPT, 1}}},
      {0x109, "interp", 1, 2, 1, 1,
       {{1, U32, OPT, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0}, {4, U32, OPT, 0}, {5, U32, OPT, 0},
        {6, U32, OPT, 0}, {7, U32, OPT, 1}}},
      {0x10A, "sigmoid", 1, 1, 1, 1, {}},
      {0x10B, "softmax", 1, 1, 1, 1, {{1, U32, OPT, 1}}},
      {0x10C, "eltwise", 2, MANY, 1, 1, {{1, U32, OPT, 1}, {2, F32, REP, 0}}},
      {0x10D, "scale", 2, 3, 1, 1, {{1, BOOL, OPT, 0}}},
      {0x10E, "reshape", 1, 1, 1, 1,
       {{1, I32, REP, 0}, {3, I32, OPT, 0}, {4, I32, OPT, 0xFFFFFFFFu}}},
      {0x10F, "subpixel", 1, 1, 1, 1, {{1, U8, REQ, 0}, {2, U32, REQ, 0}}},
      {0x110, "prelu", 2, 2, 1, 1, {{1, BOOL, REQ, 0}}},
      {0x111, "psroipooling", 2, 2, 1, 1, psroi_settings()},
      {0x112, "roialignpooling", 2, 2, 1, 1, roialign_settings()},
      {0x113, "tanh", 1, 1, 1, 1, {}},
      {0x114, "transpose", 1, 1, 1, 1, {{1, I32, REP, 0}, {2, BOOL, OPT, 0}}},
      {0x116, "heatmap2coord", 1, 1, 1, 1, {{1, U32, OPT, 0}, {2, U32, OPT, 0}, {3, BOOL, OPT, 0}}},
      {0x117, "exchange", 1, 1, 1, 1, {}},
      {0x118, "correlation", 2, 2, 1, 1, {{1, U32, OPT, 1}}},
      {0x119, "roipooling", 2, 2, 1, 1,
       {{1, F32, OPT, f32(1.0f)}, {2, U32, REQ, 0}, {3, U32, REQ, 0}}},
      {0x11A, "psroimaskpooling", 2, 2, 1, 1,
       {{1, F32, OPT, f32(1.0f)}, {2, F32, OPT, f32(1.0f)}, {3, F32, OPT, f32(1.0f)},
        {5, U32, REQ, 0}, {4, U32, REQ, 0}}},
      {0x11B, "bilateralslice", 3, 3, 1, 1, {{1, U32, OPT, 12}, {2, BOOL, OPT, 1}}},
      {0x11C, "deform_conv_2d", 3, 3, 1, 1,
       {{1, U32, REQ, 0}, {4, U32, REQ, 0}, {5, U32, REQ, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
        {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, U32, OPT, 1}, {10, U32, OPT, 1}, {11, U32, OPT, 1},
        {12, U32, OPT, 1}}},
      {0x11D, "shufflechannel", 1, 1, 1, 1, {{1, U32, OPT, 1}}},
      {0x11E, "relu6", 1, 1, 1, 1, {}},
      {0x11F, "batchnorm", 1, 3, 1, 1, {{1, F32, REQ, 0}}},
      {0x120, "psroialignpooling", 2, 2, 1, 1, psroi_settings()},
      {0x121, "quant_dequant", 2, 2, 1, 1, {{1, I32, REP, 0}, {2, I32, REP, 0}, {3, F32, REP, 0}}},
      {0x122, "quant_dequant_nnie", 2, 2, 1, 1, {}},
      {0x123, "pad", 1, 1, 1, 1, {{1, U32, OPT, 1}, {2, F32, OPT, f32(0.0f)}, {3, I32, REP, 0}}},
      {0x124, "podroialignpooling", 2, 2, 1, 1, roialign_settings()},
      {0x125, "instancenorm", 3, 3, 1, 1, {{1, F32, OPT, f32(0.00001f)}}},
      {0x126, "reducemin", 1, 1, 1, 1, reduce_settings()},
      {0x127, "reducemax", 1, 1, 1, 1, reduce_settings()},
      {0x128, "reducemean", 1, 1, 1, 1, reduce_settings()},
      {0x129, "reduceprod", 1, 1, 1, 1, reduce_settings()},
      {0x12A, "correlation1d", 2, 2, 1, 1,
       {{1, I32, REQ, 0}, {2, I32, REQ, 0}, {3, I32, OPT, 0}, {4, I32, OPT, 0}}},
      {0x12B, "lpnormalization", 1, 1, 1, 1, {{1, I32, OPT, 2}, {2, I32, OPT, 0xFFFFFFFFu}}},
      {0x12C, "gather", 2, 2, 1, 1, {{1, I32, OPT, 0}}},
      {0x12D, "argmax", 1, 1, 1, 1, {{1, I32, OPT, 0}, {2, I32, OPT, 1}, {3, I32, OPT, 0}}},
      {0x12E, "gridsample", 2, 2, 1, 1, {{1, I32, OPT, 1}, {2, I32, OPT, 1}, {3, BOOL, OPT, 0}}},
      {0x12F, "unfold", 1, 1, 1, 1,
       {{3, U32, REQ, 0}, {4, U32, REQ, 0}, {1, U32, OPT, 0}, {2, U32, OPT, 0}, {5, U32, OPT, 1},
        {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, U32, OPT, 1}}},
      {0x130, "reducesum", 1, 1, 1, 1, reduce_settings()},
      {0x132, "reducel2", 1, 1, 1, 1, reduce_settings()},
      {0x133, "topk", 1, 2, 2, 2, {{1, I32, OPT, 0xFFFFFFFFu}, {2, I32, REQ, 0}}},
      {0x134, "abs", 1, 1, 1, 1, {}},
      {0x135, "floor", 1, 1, 1, 1, {}},
      {0x136, "lstm", 3, 5, 0, 3,
       {{1, I32, REQ, 0}, {2, I32, OPT, 1}, {3, I32, OPT, 0}, {4, F32, OPT, f32(0.0f)},
        {5, I32, OPT, 0}, {6, I32, OPT, 3}, {9, F32, OPT, f32(0.0f)}, {12, F32, OPT, f32(0.0f)},
        {7, I32, OPT, 2}, {10, F32, OPT, f32(0.0f)}, {13, F32, OPT, f32(0.0f)}, {8, I32, OPT, 2},
        {11, F32, OPT, f32(0.0f)}, {14, F32, OPT, f32(0.0f)}, {15, I32, OPT, 3}}},
      {0x137, "hardsigmoid", 1, 1, 1, 1, {{1, F32, OPT, f32(0.2f)}, {2, F32, OPT, f32(0.5f)}}},
      {0x138, "erf", 1, 1, 1, 1, {}},
      {0x80000000, "write_input", 1, MANY, 1, MANY, {{1, STR, REQ, 0}}},
      {0x80000001, "read_output", 0, 0, 1, MANY,
       {{1, STR, REQ, 0}, {2, U32, REQ, 0}, {3, U32, REQ, 0}, {4, CPTR, OPT, 0}}},
  };
}

}  // namespace loom_test

#endif
