// Shared by the Textline tests: the kit's extension types registered around each case, and
// short ways to build and print documents.
#ifndef PELORA_TANSY_TESTS_TEXTLINE_TEST_SUPPORT_H
#define PELORA_TANSY_TESTS_TEXTLINE_TEST_SUPPORT_H

#include <string>

#include <gtest/gtest.h>

#include "pelora/pelora_lib.h"
#include "textline.h"

namespace textline_test {

// PELON_AREA2D and PELON_WSTRING items exist only while the kit is up.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_init("tansy_textline"), 0); }
  void TearDown() override { pelora_deinit(); }
};

inline pelon::Document Json(const std::string &text) {
  pelon::Document doc = pelon::Document::Parse(text);
  EXPECT_TRUE(doc.IsValid()) << text;
  return doc;
}

inline std::string Compact(const pelon::Document &doc) { return doc.Print(false); }

inline std::string Rect(int l, int t, int w, int h) {
  return "{\"left\":" + std::to_string(l) + ",\"top\":" + std::to_string(t) +
         ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
         ",\"#pelon_code\":\"RCT\"}";
}

inline Pelora::TANSY::Textline Leaf(const std::string &name, pelora_area2d_t roi) {
  Pelora::TANSY::Textline t;
  t.name = name;
  t.roi = roi;
  t.box = Pelora::TANSY::BoxFromRoi(roi);
  return t;
}

}  // namespace textline_test

#endif
