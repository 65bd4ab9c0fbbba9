// Shared by the kit type tests: the text of a reference item and the reference kinds over
// pelora's own objects.
#ifndef PELORA_TESTS_KIT_TYPES_TEST_SUPPORT_H
#define PELORA_TESTS_KIT_TYPES_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "pelora.h"

namespace kit_testing {

// Builds the expected text of a reference item and gives tests a table of six object kinds to loop
// over. An address runs through the base64 encoder into the document string. The table hides each
// object type behind void pointers, so a test can make, wrap, print, parse and compare objects
// without knowing their type. What an entry makes must be dropped through that same entry.
inline std::string base64(const void *data, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto *p = static_cast<const uint8_t *>(data);
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    // Missing input bytes stay zero and become padding: the single byte 0x4D gives v = 0x4D0000,
    // sextets 19 and 16, so "TQ==".
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Encodes the bytes of the pointer variable itself, in the machine's byte order; the object behind
// it is not read.
inline std::string ptr_text(const void *address) { return base64(&address, sizeof address); }

inline std::string print(const pelon_t *item) {
  char *text = pelon_print(item, 0);
  // A std::string must not be built from null, so a failed print yields a marker text.
  if (!text) return "<print failed>";
  std::string s(text);
  pelon_free_string(&text);
  return s;
}

// {"v": item}
inline pelon_t *doc_with(pelon_t *item) {
  pelon_t *doc = pelon_create_object();
  // The document owns the item from here on; deleting it also releases the reference the item
  // holds.
  pelon_add_item_to_object(doc, "v", item);
  return doc;
}

// Key order and the lack of spaces count in an exact comparison: tag BUF gives
// {"v":{"ptr":"...","#pelon_code":"BUF"}}.
inline std::string ref_text(const void *address, const char *tag) {
  return std::string(R"({"v":{"ptr":")") + ptr_text(address) + R"(","#pelon_code":")" + tag +
         "\"}}";
}

inline void *payload(const pelon_t *item) {
  void *p = nullptr;
  // Non-fatal, so after a failure the caller still runs on and may get null.
  EXPECT_EQ(pelon_get_ext_data(item, &p), 0);
  return p;
}

// One reference kind over pelora's own objects: how to make one, read the references on its
// storage, name that storage and let it go.
struct RefKind {
  uint8_t code;
  const char *tag;
  std::function<void *()> make;
  std::function<int(void *)> refs;
  // Compared instead of object addresses, since a parsed item may carry a different record over
  // the same buffer.
  std::function<pelora_buffer_t *(void *)> storage;
  std::function<void(void *)> drop;
  bool own_record;  // an item holds a record of its own (frames, tensors)
};

// Each lambda must cast back to the type its own make returned; nothing checks a mismatch.
inline std::vector<RefKind> ref_kinds() {
  return {
      {PELON_FEATURE, "FTR", [] { return static_cast<void *>(pelora_feature_alloc(4)); },
       [](void *o) {
         return pelora_buffer_get_ref_cnt(static_cast<pelora_feature_t *>(o)->buffer);
       },
       [](void *o) { return static_cast<pelora_feature_t *>(o)->buffer; },
       [](void *o) {
         // The free call wants the address of a pointer, so it gets a local one; the caller's
         // pointer keeps its old value.
         auto *f = static_cast<pelora_feature_t *>(o);
         pelora_feature_free(&f);
       },
       false},
      {PELON_BUFFER, "BUF", [] { return static_cast<void *>(pelora_buffer_alloc(32, 0)); },
       [](void *o) { return pelora_buffer_get_ref_cnt(static_cast<pelora_buffer_t *>(o)); },
       [](void *o) { return static_cast<pelora_buffer_t *>(o); },
       [](void *o) {
         auto *b = static_cast<pelora_buffer_t *>(o);
         pelora_buffer_free(&b);
       },
       false},
      {PELON_PACKET, "PKT", [] { return static_cast<void *>(pelora_packet_alloc(16, 1, 2, 3, 4)); },
       [](void *o) { return pelora_packet_get_ref_cnt(static_cast<pelora_packet_t *>(o)); },
       [](void *o) { return static_cast<pelora_packet_t *>(o)->buffer; },
       [](void *o) {
         auto *p = static_cast<pelora_packet_t *>(o);
         pelora_packet_free(&p);
       },
       false},
      {PELON_FRAME, "FRM",
       [] {
         return static_cast<void *>(pelora_frame_alloc(0, PELORA_PIXFMT_GRAY, 4, 2, nullptr, 7));
       },
       [](void *o) { return pelora_frame_get_ref_cnt(static_cast<pelora_frame_t *>(o)); },
       [](void *o) { return static_cast<pelora_frame_t *>(o)->buffer; },
       [](void *o) {
         auto *f = static_cast<pelora_frame_t *>(o);
         pelora_frame_free(&f);
       },
       true},
      {PELON_TENSOR, "TSR",
       [] {
         pelora_tensor_shape_t shape;
         const uint64_t dims[] = {2, 3};
         // The rank passed here must match the length of dims: 2 for a 2 by 3 shape.
         pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 2, dims);
         return static_cast<void *>(pelora_tensor_alloc("t", &shape, 0));
       },
       [](void *o) { return pelora_buffer_get_ref_cnt(static_cast<pelora_tensor_t *>(o)->buffer); },
       [](void *o) { return static_cast<pelora_tensor_t *>(o)->buffer; },
       [](void *o) {
         auto *t = static_cast<pelora_tensor_t *>(o);
         pelora_tensor_free(&t);
       },
       true},
      {PELON_ARRAY, "ARR", [] { return static_cast<void *>(pelora_array_alloc(3, 4, 5)); },
       [](void *o) { return pelora_buffer_get_ref_cnt(static_cast<pelora_array_t *>(o)->buffer); },
       [](void *o) { return static_cast<pelora_array_t *>(o)->buffer; },
       [](void *o) {
         auto *a = static_cast<pelora_array_t *>(o);
         pelora_array_free(&a);
       },
       false},
  };
}

}  // namespace kit_testing

#endif
