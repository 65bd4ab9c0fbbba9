// Textline records and their document forms: reading both forms, writing them back, the value
// conversions, the record's value semantics and the text conversions.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "textline.h"
#include "textline_test_support.h"

namespace {

using Pelora::TANSY::Textline;
using pelora::testing::LogCapture;
using textline_test::Compact;
using textline_test::Json;
using textline_test::Rect;

// Checks that text line records survive the trip to and from pelon documents in both shapes: a
// nested object that keeps the whole tree, and a flat array whose items refer to each other by id.
// Most tests build a document from JSON, read it into a Textline, compare the fields and then
// compare the compact print of what is written back, so member order counts too. The rest cover
// the pieces the records rely on: point, area and wide text conversion, copy, move and swap, UTF-8
// and UTF-16, and rectangle arithmetic at the int32 limits.
class TextlineDocument : public textline_test::KitTest {};

TEST_F(TextlineDocument, FromPelonDispatchesByKind) {
  struct Row {
    const char *json;
    // Whether the unsupported-kind message is expected: null and an empty array give a default
    // record silently, a number and a string give the same record with a message.
    bool message;
  } rows[] = {{"null", false}, {"7", true}, {"\"s\"", true}, {"[]", false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.json);
    LogCapture log;
    // The message is a debug record, so the level must let it through before the conversion runs.
    pelora_log_set_level(PELORA_LOG_TRC);
    pelon::Document doc = Json(r.json);
    Textline t = Textline::FromPelon(doc.Root());
    EXPECT_TRUE(t.childs.empty());
    EXPECT_EQ(t.name, "");
    EXPECT_TRUE(t.flag);
    // Comparing has() with the flag also proves that the silent kinds log nothing.
    EXPECT_EQ(log.has(PELORA_LOG_DBG, std::string("converting from unsupported pelon[") + r.json +
                                          "] to Textline failed.\n"),
              r.message);
  }
  LogCapture log;
  pelora_log_set_level(PELORA_LOG_TRC);
  // A node that refers to nothing prints as empty text, hence the empty brackets in the expected
  // message.
  Textline missing = Textline::FromPelon(pelon::Node());
  EXPECT_TRUE(log.has(PELORA_LOG_DBG, "converting from unsupported pelon[] to Textline failed.\n"));
  EXPECT_EQ(log.lines()[0].tag, "");
}

TEST_F(TextlineDocument, ObjectWithTextAndScoreReadsAndWritesBack) {
  pelon::Document doc = Json(R"({"content": "abc", "score": 0.5})");
  Textline t(doc.Root());
  // Text given as a JSON string lands in the UTF-8 field only; the wide field stays empty until a
  // wide item is read.
  EXPECT_EQ(t.content_utf8, "abc");
  EXPECT_TRUE(t.content.empty());
  EXPECT_FLOAT_EQ(t.score, 0.5f);
  EXPECT_TRUE(t.childs.empty());
  EXPECT_EQ(Compact(t.ToPelon(1)),
            "{\"roi\":" + Rect(0, 0, 0, 0) + R"(,"score":0.5,"content":"abc","name":""})");
  // ToPelon(1) also stores the chosen form in the record.
  EXPECT_EQ(t.as_tree, 1);
}

TEST_F(TextlineDocument, PlainLineArrayReadsAsRootAndWritesFlat) {
  pelon::Document doc = Json(R"([{"content": "abc", "score": 1.0}])");
  Textline t = Textline::FromPelon(doc.Root());
  // The array has no place for the root's own fields, so the root is a default record with the
  // lines as its children.
  EXPECT_EQ(t.name, "");
  EXPECT_EQ(t.score, 0.0f);
  ASSERT_EQ(t.childs.size(), 1u);
  EXPECT_EQ(t.childs[0].content_utf8, "abc");
  EXPECT_EQ(t.childs[0].score, 1.0f);
  // The flat form numbers its items, so an id appears that the input did not have.
  EXPECT_EQ(Compact(t.ToPelon(0)),
            "[{\"id\":0,\"roi\":" + Rect(0, 0, 0, 0) + R"(,"score":1,"content":"abc","name":""}])");
}

TEST_F(TextlineDocument, MissingScoreReadsAsZero) {
  pelon::Document doc = Json(R"([{"content": "abc"}])");
  EXPECT_EQ(Textline::FromPelon(doc.Root()).childs.at(0).score, 0.0f);
}

TEST_F(TextlineDocument, RoiForms) {
  // An area fills both rectangle fields: right is 10 + 30 = 40 and bottom is 20 + 40 = 60. No
  // points are stored for it.
  pelon::Document rect = Json(R"({"roi": )" + Rect(10, 20, 30, 40) + "}");
  Textline a(rect.Root());
  EXPECT_EQ(a.roi.left, 10);
  EXPECT_EQ(a.roi.height, 40);
  EXPECT_EQ(a.box.left, 10);
  EXPECT_EQ(a.box.top, 20);
  EXPECT_EQ(a.box.right, 40);
  EXPECT_EQ(a.box.bottom, 60);
  EXPECT_TRUE(a.roi_points.empty());

  // Points may be objects or pairs. Malformed entries still take a slot, so four entries give four
  // points and the later ones keep their index.
  pelon::Document poly = Json(R"({"roi": [{"x": 1.5, "y": 2}, [3, 4], "junk", {"y": 9}]})");
  Textline b(poly.Root());
  ASSERT_EQ(b.roi_points.size(), 4u);
  EXPECT_EQ(b.roi_points[0].x, 1.5f);
  EXPECT_EQ(b.roi_points[0].y, 2.0f);
  EXPECT_EQ(b.roi_points[1].x, 3.0f);
  EXPECT_EQ(b.roi_points[1].y, 4.0f);
  EXPECT_EQ(b.roi_points[2].x, 0.0f);  // neither an array nor an object with "x"
  EXPECT_EQ(b.roi_points[3].x, 0.0f);
  // A polygon does not set the rectangle; roi and box stay zero.
  EXPECT_EQ(b.roi.width, 0);
  EXPECT_EQ(b.box.right, 0);
  // Written back as objects of "x" and "y".
  EXPECT_EQ(Compact(Pelora::TANSY::PointsToPelon({b.roi_points[0]})), R"([{"x":1.5,"y":2}])");

  // A roi that is neither an area nor an array is ignored and leaves the defaults.
  pelon::Document other = Json(R"({"roi": "x"})");
  Textline c(other.Root());
  EXPECT_TRUE(c.roi_points.empty());
  EXPECT_EQ(c.box.right, 0);
}

TEST_F(TextlineDocument, AreaCornersAndMalformedAreaBlocks) {
  pelon::Document rect = Json(Rect(1, 2, 3, 4));
  const auto corners = Pelora::TANSY::PointsFromPelon(rect.Root());
  ASSERT_EQ(corners.size(), 4u);
  // Clockwise from the top left: x runs from 1 to 1 + 3 = 4 and y from 2 to 2 + 4 = 6.
  const float want[4][2] = {{1, 2}, {4, 2}, {4, 6}, {1, 6}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].x, want[i][0]);
    EXPECT_EQ(corners[i].y, want[i][1]);
  }
  // A block of the area's code but not of its size (text can make one) reads as zeros.
  const int32_t eight[2] = {5, 6};
  // Two of the area's four integers. They must not show up as left and top, which is why both are
  // compared with 0 and not with 5 and 6.
  pelon::Document shorter(pelon_create_binary(PELON_AREA2D, eight, sizeof eight));
  const pelora_area2d_t a = Pelora::TANSY::AreaFromPelon(shorter.Root());
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.top, 0);
  EXPECT_TRUE(Pelora::TANSY::PointsFromPelon(Json("3").Root()).empty());
}

TEST_F(TextlineDocument, WideTextBlocksOfEveryLength) {
  // Units "ab" and a zero unit, cut at each length: the last unit is always dropped.
  const char16_t units[] = {u'a', u'b', 0, u'c'};
  // Bytes are cut down to whole units and then one unit is dropped: 7 bytes hold 3 units and give
  // "ab", while 8 bytes hold 4 and give "ab" plus the zero unit. Fewer than two units give empty
  // text.
  struct Row {
    size_t bytes;
    std::u16string text;
  } rows[] = {{0, u""}, {1, u""}, {2, u""}, {4, u"a"}, {6, u"ab"}, {7, u"ab"}, {8, u"ab\0"}};
  // The literal in the table stops at its zero unit when it becomes a string, so the expected text
  // is set again with an explicit length of 3.
  rows[6].text = std::u16string(units, 3);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.bytes);
    pelon::Document doc(pelon_create_binary(PELON_WSTRING, units, r.bytes));
    EXPECT_EQ(Pelora::TANSY::WstringFromPelon(doc.Root()), r.text);
  }
  // The same bytes under another code are not text, whatever they contain.
  pelon::Document other(pelon_create_binary(PELON_AREA2D, units, 6));
  EXPECT_TRUE(Pelora::TANSY::WstringFromPelon(other.Root()).empty());

  pelon::Document doc(pelon_create_object());
  // Six bytes are "ab" and its zero unit, the length that reads back as exactly "ab".
  pelon::Document wide(pelon_create_binary(PELON_WSTRING, units, 6));
  doc.AddMember("content", wide);
  Textline t(doc.Root());
  EXPECT_EQ(t.content, u"ab");
  EXPECT_TRUE(t.content_utf8.empty());
  // Written back as a wide item, since there is no UTF-8 text.
  EXPECT_EQ(Compact(t.ToPelonTree()),
            "{\"roi\":" + Rect(0, 0, 0, 0) +
                R"(,"score":0,"content":{"utf8":"ab","#pelon_code":"UTF"},"name":""})");
}

TEST_F(TextlineDocument, EveryFieldOfTheNestedForm) {
  // Mixes good and bad values in every list: a number among the styles, a fractional position, a
  // missing score and a child that is not an object.
  pelon::Document doc = Json(R"({"name": "page", "id": 3, "model_name": "m",
      "format_style": ["bold", 7, "it"], "chars": [{"pos": 3, "score": 0.5}, {"pos": 2.9}],
      "childs": [{"name": "line", "roi": )" + Rect(1, 2, 3, 4) + R"(}, 5]})");
  LogCapture log;
  pelora_log_set_level(PELORA_LOG_TRC);
  Textline t(doc.Root());
  EXPECT_EQ(t.name, "page");
  EXPECT_EQ(t.id, 3);
  EXPECT_EQ(t.model_name, "m");
  // A style that is not a string becomes an empty one, so the others keep their places.
  EXPECT_EQ(t.format_style, (std::vector<std::string>{"bold", "", "it"}));
  // The position 2.9 is cut to 2, not rounded to 3.
  EXPECT_EQ(t.char_positions, (std::vector<int32_t>{3, 2}));
  // The missing score is filled with 0, which keeps scores and positions the same length.
  EXPECT_EQ(t.char_scores, (std::vector<float>{0.5f, 0.0f}));
  ASSERT_EQ(t.childs.size(), 2u);
  EXPECT_EQ(t.childs[0].name, "line");
  EXPECT_EQ(t.childs[0].box.bottom, 6);
  EXPECT_EQ(t.childs[1].name, "");  // not an object: a default record in its place
  EXPECT_TRUE(log.has(PELORA_LOG_DBG,
                      "converting from pelon[5] to Textline failed, pelon is not an object.\n"));

  // Removes the placeholder child, then one score, so that two positions face a single score when
  // the record is written.
  t.childs.pop_back();
  t.char_scores.pop_back();
  log.clear();
  // The character without a score is still written with its position alone. The id 3 read above
  // does not appear, as this form does not write it.
  EXPECT_EQ(Compact(t.ToPelon(1)),
            "{\"roi\":" + Rect(0, 0, 0, 0) +
                R"(,"score":0,"content":{"utf8":"","#pelon_code":"UTF"},"name":"page",)"
                R"("model_name":"m","chars":[{"score":0.5,"pos":3},{"pos":2}],)"
                R"("format_style":["bold","","it"],"childs":[{"roi":)" +
                Rect(1, 2, 3, 4) +
                R"(,"score":0,"content":{"utf8":"","#pelon_code":"UTF"},"name":"line"}]})");
  // The second position has no score any more.
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "add textline scoree failed\n"));
}

TEST_F(TextlineDocument, BoxDecidesAtOutput) {
  Textline t;
  // Only roi is set and box stays zero. The output shows zeros, so code that moves a record must
  // update box, not just roi.
  t.roi = {5, 5, 5, 5};
  t.content_utf8 = "x";
  EXPECT_EQ(Compact(t.ToPelon(1)), "{\"roi\":" + Rect(0, 0, 0, 0) +
                                       R"(,"score":0,"content":"x","name":""})");
}

TEST_F(TextlineDocument, MultilineMarkTable) {
  // A record is multiline when its children are leaves that share one name, and there are at least
  // two of them or the single one is unnamed. One grandchild is enough to undo it.
  struct Row {
    std::vector<std::string> names;
    bool grandchild;
    bool multiline;
  } rows[] = {
      {{}, false, false},
      {{"line", "line"}, false, true},
      {{"line", "word"}, false, false},
      {{""}, false, true},
      {{""}, true, false},
      {{"line"}, false, false},
  };
  for (const Row &r : rows) {
    Textline t;
    for (const std::string &n : r.names) {
      t.childs.emplace_back();
      t.childs.back().name = n;
    }
    if (r.grandchild) t.childs[0].childs.emplace_back();
    EXPECT_EQ(t.IsMultiline(), r.multiline) << ::testing::PrintToString(r.names);
    // The member is written only when the mark holds; otherwise it is absent, not false.
    EXPECT_EQ(t.ToPelonTree()["multiline"].IsValid(), r.multiline);
  }
  Textline longer;
  longer.childs.resize(2);
  longer.childs[0].name = "line";
  // Five characters with a trailing zero: names are compared over their full length, so this
  // differs from "line".
  longer.childs[1].name = std::string("line\0", 5);
  EXPECT_FALSE(longer.IsMultiline());
}

// A root with children A and B, where A has a child A1. A carries only a box, B only points and A1
// the characters, so each way of writing a position occurs once and the tree is deep enough to
// need parent and child ids.
Textline ExampleTree() {
  Textline root;
  root.name = "root";
  root.score = 0.75f;
  Textline a, a1, b;
  a.name = "A";
  a.content_utf8 = "a";
  a.box = {1, 2, 11, 12};
  a1.name = "A1";
  a1.content_utf8 = "a1";
  a1.char_positions = {0, 1};
  a1.char_scores = {0.5f, 0.25f};
  b.name = "B";
  b.roi_points = {{1.5f, 2.0f}};
  a.childs.push_back(a1);
  root.childs.push_back(a);
  root.childs.push_back(b);
  return root;
}

TEST_F(TextlineDocument, FlatFormOfTheExampleTree) {
  Textline root = ExampleTree();
  pelon::Document flat = root.ToPelon(0);
  const std::string empty_wide = R"("content":{"utf8":"","#pelon_code":"UTF"})";
  // Ids follow the tree from the top, A 0, A1 1, B 2, but a child is written before its parent, so
  // A1 comes first with parent_id 0 and A follows with child_id [1]. A's box 1,2,11,12 becomes
  // width and height 10.
  EXPECT_EQ(Compact(flat),
            "[{\"id\":1,\"roi\":" + Rect(0, 0, 0, 0) +
                R"(,"score":0,"content":"a1","name":"A1","chars":[{"score":0.5,"pos":0},)"
                R"({"score":0.25,"pos":1}],"parent_id":0},)"
                R"({"child_id":[1],"id":0,"roi":)" +
                Rect(1, 2, 10, 10) + R"(,"score":0,"content":"a","name":"A"},)" +
                R"({"id":2,"roi":[{"x":1.5,"y":2}],"score":0,)" + empty_wide +
                R"(,"name":"B"}])");

  // Read back: the same tree under a default root (the root's own fields are not carried).
  Textline back = Textline::FromPelon(flat.Root());
  EXPECT_EQ(back.name, "");
  EXPECT_EQ(back.score, 0.0f);
  // Only A and B return to the top level; A1 must be found under A through its ids, although it
  // stood first in the array.
  ASSERT_EQ(back.childs.size(), 2u);
  EXPECT_EQ(back.childs[0].name, "A");
  EXPECT_EQ(back.childs[0].id, 0);
  EXPECT_EQ(back.childs[0].box.right, 11);
  ASSERT_EQ(back.childs[0].childs.size(), 1u);
  EXPECT_EQ(back.childs[0].childs[0].name, "A1");
  EXPECT_EQ(back.childs[0].childs[0].char_scores, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(back.childs[1].name, "B");
  EXPECT_EQ(back.childs[1].roi_points.size(), 1u);
  // Written again, the array is the same.
  EXPECT_EQ(Compact(back.ToPelon(0)), Compact(flat));
}

TEST_F(TextlineDocument, NestedFormRoundTrip) {
  Textline root = ExampleTree();
  pelon::Document tree = root.ToPelon(1);
  Textline back(tree.Root());
  // Unlike the flat form, the nested one carries the root's own name and score.
  EXPECT_EQ(back.name, "root");
  EXPECT_EQ(back.score, 0.75f);
  EXPECT_EQ(Compact(back.ToPelon(1)), Compact(tree));
  // Both forms from text: the printed extension objects parse back into items.
  pelon::Document reparsed = pelon::Document::Parse(tree.Print(true));
  // Printing and parsing again adds a text stage, which the area items have to survive as well.
  EXPECT_EQ(Compact(Textline(reparsed.Root()).ToPelon(1)), Compact(tree));
}

TEST_F(TextlineDocument, ValueSemantics) {
  Textline a = ExampleTree();
  // Sets the fields the documents above do not show to values other than the defaults, so the swap
  // below can prove that they move too.
  a.flag = false;
  a.as_tree = 1;
  a.id = 4;
  Textline copy(a);
  EXPECT_EQ(Compact(copy.MakePelon()), Compact(a.MakePelon()));

  Textline b;
  b.name = "other";
  // After this a holds what b had, a name and defaults otherwise, and b holds the tree.
  Pelora::TANSY::swap(a, b);
  EXPECT_EQ(a.name, "other");
  EXPECT_TRUE(a.flag);
  EXPECT_EQ(a.as_tree, 0);
  EXPECT_EQ(a.id, 0);
  EXPECT_TRUE(a.childs.empty());
  EXPECT_EQ(b.name, "root");
  EXPECT_FALSE(b.flag);
  EXPECT_EQ(b.as_tree, 1);
  EXPECT_EQ(b.id, 4);
  EXPECT_EQ(b.childs.size(), 2u);

  Textline moved(std::move(b));
  // The source is left empty, not merely valid, and the tests rely on that for its name and
  // children.
  EXPECT_TRUE(b.name.empty());
  EXPECT_TRUE(b.childs.empty());
  EXPECT_EQ(moved.childs.size(), 2u);
  EXPECT_FALSE(moved.flag);

  Textline &self = moved;
  // Moving a record onto itself must keep its contents, children included.
  moved = std::move(self);
  EXPECT_EQ(moved.name, "root");
  EXPECT_EQ(moved.childs.size(), 2u);

  // From one of its own descendants: the old children go only after the source is read.
  moved = std::move(moved.childs[0]);
  EXPECT_EQ(moved.name, "A");
  ASSERT_EQ(moved.childs.size(), 1u);
  EXPECT_EQ(moved.childs[0].name, "A1");

  Textline assigned;
  assigned = copy;
  // The copy was made before a was swapped away and its tree taken apart, so a match shows that it
  // shares nothing with the original.
  EXPECT_EQ(Compact(assigned.MakePelon()), Compact(copy.MakePelon()));
}

// Each row is converted both ways. The last one is built with explicit lengths, since a plain
// literal would end at the embedded zero and hide a conversion that stops there.
TEST(TextlineText, Utf8AndUtf16Table) {
  struct Row {
    std::string utf8;
    std::u16string utf16;
  } rows[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(Pelora::TANSY::Utf8ToUtf16(r.utf8), r.utf16) << r.utf8;
    EXPECT_EQ(Pelora::TANSY::Utf16ToUtf8(r.utf16), r.utf8) << r.utf8;
  }
  EXPECT_EQ(Pelora::TANSY::Utf8ToAnsi("\xE4\xB8\xAD x"), "\xE4\xB8\xAD x");
  EXPECT_EQ(Pelora::TANSY::IntToString(-42), "-42");
}

TEST(TextlineText, InvalidTextIsARangeError) {
  // In order: a byte that never occurs in UTF-8, a two-byte sequence cut short, a surrogate
  // encoded as three bytes, and a continuation byte without a lead.
  for (const std::string bad : {"\xFF", "\xC3", "\xED\xA0\x80", "a\x80"}) {
    try {
      Pelora::TANSY::Utf8ToUtf16(bad);
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << "converted";
    } catch (const std::range_error &e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
  // A high surrogate at the end, a low one alone, and a high one followed by an ordinary letter.
  for (const std::u16string &bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                    std::u16string(u"\xD800x")}) {
    EXPECT_THROW(Pelora::TANSY::Utf16ToUtf8(bad), std::range_error);
  }
}

TEST(TextlineText, RectangleConversionsWrap) {
  const pelora_area2d_t roi{10, 20, 30, 40};
  const Pelora::TANSY::Box box = Pelora::TANSY::BoxFromRoi(roi);
  EXPECT_EQ(box.right, 40);
  EXPECT_EQ(box.bottom, 60);
  const pelora_area2d_t back = Pelora::TANSY::RoiFromBox(box);
  EXPECT_EQ(back.width, 30);
  EXPECT_EQ(back.height, 40);
  // Request values at the ends of int32 wrap instead of overflowing.
  const Pelora::TANSY::Box edge = Pelora::TANSY::BoxFromRoi({INT32_MAX, 0, 1, 0});
  // INT32_MAX + 1 wraps to INT32_MIN.
  EXPECT_EQ(edge.right, INT32_MIN);
  // The true width is 4294967295, which wraps to -1 in 32 bits.
  EXPECT_EQ(Pelora::TANSY::RoiFromBox({INT32_MIN, 0, INT32_MAX, 0}).width, -1);
}

}  // namespace
