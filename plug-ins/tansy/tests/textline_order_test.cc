// Reading order, line grouping and tree printing of a Textline's children.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textline.h"
#include "textline_test_support.h"

namespace {

using Pelora::TANSY::LineGroup;
using Pelora::TANSY::Textline;

// Each rectangle is left, top, width, height. A child's place in childs equals its place in the
// table row, so the expected orders can be written as plain indices.
Textline WithRois(const std::vector<pelora_area2d_t> &rois) {
  Textline t;
  for (const pelora_area2d_t &r : rois) t.childs.push_back(textline_test::Leaf("", r));
  return t;
}

// The first child of a row is its seed. Another child joins when its vertical centre is no lower
// than the seed's bottom edge: with a seed bottom of 10, top 6 and height 8 give centre 10 and
// join, while top 7 gives 11 and does not. The horizontal gap matters too: from a right edge of 10
// and width 10, left 20 is taken at once, but left 21 is passed over and comes after the tall
// child at left 0.
TEST(TextlineReadingOrder, Table) {
  struct Row {
    const char *label;
    std::vector<pelora_area2d_t> rois;
    // In the last row, child 2 has its centre at 13, below the seed's bottom of 10 though above
    // child 1's bottom of 14. Had child 1 extended the row, child 2 at left -20 would have sorted
    // first and given 2, 0, 1.
    std::vector<int32_t> order;
  } rows[] = {
      {"no children", {}, {}},
      {"one child, wherever it lies", {{-5, 7, 0, 0}}, {0}},
      {"shared row, gap exactly the width",
       {{0, 0, 10, 10}, {20, 2, 10, 10}, {0, 30, 10, 10}},
       {0, 1, 2}},
      {"gap one past the width: next pass", {{0, 0, 10, 10}, {25, 0, 10, 10}}, {0, 1}},
      {"centre exactly on the seed's bottom edge joins", {{10, 0, 10, 10}, {0, 6, 10, 8}}, {1, 0}},
      {"centre one past the bottom edge", {{10, 0, 10, 10}, {0, 7, 10, 8}}, {0, 1}},
      {"gap exactly the width is taken",
       {{0, 0, 10, 20}, {20, 10, 10, 10}, {0, 5, 10, 40}},
       {0, 1, 2}},
      {"gap one past the width waits for a later pass",
       {{0, 0, 10, 20}, {21, 10, 10, 10}, {0, 5, 10, 40}},
       {0, 2, 1}},
      {"row sorted left to right", {{30, 1, 10, 10}, {20, 0, 10, 10}, {10, 2, 10, 10}},
       {2, 1, 0}},
      {"rows top to bottom", {{0, 50, 10, 10}, {0, 0, 10, 10}, {0, 25, 10, 10}}, {1, 2, 0}},
      {"only the seed decides the row",
       {{0, 0, 10, 10}, {10, 4, 10, 10}, {-20, 8, 10, 10}},
       {0, 1, 2}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    const std::vector<LineGroup> groups = WithRois(r.rois).ReadingOrder();
    // Even a Textline without children yields one group, with an empty index list. The assertion
    // also guards the groups[0] reads below.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].indices, r.order);
    // Reading order is returned in a LineGroup just for its indices; top and height stay 0
    // whatever the rectangles are.
    EXPECT_EQ(groups[0].top, 0);
    EXPECT_EQ(groups[0].height, 0);
  }
}

// Children of equal keys (all-zero rectangles, as a polygon roi leaves them) are each taken once.
TEST(TextlineReadingOrder, EveryChildExactlyOnce) {
  // Sums such as left + width leave the int32 range with these limits: big + big is 4294967294.
  // Negative widths and heights are covered as well.
  const int32_t big = std::numeric_limits<int32_t>::max();
  const int32_t small = std::numeric_limits<int32_t>::min();
  Textline t = WithRois({{0, 0, 0, 0}, {0, 0, 0, 0}, {big, big, big, big}, {small, small, big, big},
                         {0, 0, 0, 0}, {small, 0, small, small}, {5, 5, -3, 7}});
  std::vector<int32_t> order = t.ReadingOrder()[0].indices;
  // Sorting removes the order, so the test asks only that each index from 0 to 6 appears once,
  // with none lost or repeated.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// Only box is set and roi keeps its default, so grouping has to work from the boxes. A box holds
// left, top, right, bottom, unlike the rectangles above.
Textline WithBoxes(const std::vector<Pelora::TANSY::Box> &boxes) {
  Textline t;
  for (const auto &b : boxes) {
    t.childs.emplace_back();
    t.childs.back().box = b;
  }
  return t;
}

// Grouping looks at vertical extent: the boxes at 0 to 10 and 4 to 14 share 6 of 10 units, a ratio
// of 0.6, and are linked at threshold 0.5 although they are apart horizontally. The comparison is
// strict, so 0.6 does not link at 0.6.
TEST(TextlineGroupLines, Table) {
  struct Row {
    const char *label;
    std::vector<Pelora::TANSY::Box> boxes;
    float threshold;
    // Links carry over: boxes 0 and 3 share only 1 unit (0.1, under 0.3), but box 2 overlaps them
    // by 5 and 6, so the three form one group from 0 to 19. A box of zero height has no usable
    // ratio; it is linked if it lies inside the other, even at threshold 100, and not if it merely
    // touches the edge, even at -100.
    std::vector<LineGroup> groups;
  } rows[] = {
      {"no children", {}, 0.5f, {}},
      {"overlap 0.6 above 0.5", {{0, 0, 10, 10}, {20, 4, 30, 14}}, 0.5f, {{{0, 1}, 0, 14}}},
      {"overlap 0.6 not above 0.6",
       {{0, 0, 10, 10}, {20, 4, 30, 14}},
       0.6f,
       {{{0}, 0, 10}, {{1}, 4, 10}}},
      {"sorted by top", {{0, 50, 5, 60}, {0, 0, 5, 10}}, 0.5f, {{{1}, 0, 10}, {{0}, 50, 10}}},
      {"linked through a third",
       {{0, 0, 10, 10}, {0, 100, 10, 110}, {0, 5, 10, 15}, {0, 9, 10, 19}},
       0.3f,
       {{{0, 2, 3}, 0, 19}, {{1}, 100, 10}}},
      {"zero height with overlap is linked", {{0, 0, 10, 10}, {0, 5, 10, 5}}, 100.0f,
       {{{0, 1}, 0, 10}}},
      {"zero height without overlap is not", {{0, 0, 10, 10}, {0, 10, 10, 10}}, -100.0f,
       {{{0}, 0, 10}, {{1}, 10, 0}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    const std::vector<LineGroup> got = WithBoxes(r.boxes).GroupLines(r.threshold);
    ASSERT_EQ(got.size(), r.groups.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].indices, r.groups[i].indices) << i;
      EXPECT_EQ(got[i].top, r.groups[i].top) << i;
      EXPECT_EQ(got[i].height, r.groups[i].height) << i;
    }
  }
}

std::string Printed(const Textline &t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

// These prefixes are raw bytes, so the expected output does not depend on the encoding of the
// source. kBar continues an ancestor that has later siblings, kLast starts a last child and
// kBranch any other.
const std::string kBar = "\xA9\xA6   ";
const std::string kLast = "\xA9\xB8\xA9\xA4\xA9\xA4 ";
const std::string kBranch = "\xA9\xC0\xA9\xA4\xA9\xA4 ";

TEST(TextlinePrint, ThreeLineExampleBytes) {
  Textline root;
  root.name = "page";
  root.score = 1;
  // The rectangle prints as corners, so left 10 and width 100 become 110, and top 20 and height 20
  // become 40.
  Textline a = textline_test::Leaf("line", {10, 20, 100, 20});
  a.score = 0.9f;
  a.content_utf8 = "ab";
  Textline b;
  b.name = "line";
  b.score = 0.8f;
  // With points present, they are printed in place of the rectangle. This record also has only
  // wide text, which must come out as narrow text.
  b.roi_points = {{1.5f, 2.0f}, {3.0f, 4.0f}};
  b.content = u"cd";
  root.childs = {a, b};
  const std::string want =
      "\xA9\xB8\xA9\xA4\xA9\xA4\x20? page {1}\n"
      "    \xA9\xC0\xA9\xA4\xA9\xA4\x20? line {0.9}: ab [10, 20, 110, 40]\n"
      "    \xA9\xB8\xA9\xA4\xA9\xA4\x20? line {0.8}: cd [(1,2),(3,4)]\n";
  EXPECT_EQ(Printed(root), want);
  std::ostringstream os;
  root.Print(os);
  EXPECT_EQ(os.str(), want);
}

TEST(TextlinePrint, ShapesTable) {
  Textline lone;
  lone.name = "x";
  lone.content_utf8 = "t";
  Textline one_child;
  one_child.name = "r";
  one_child.childs.push_back(lone);
  Textline inner;  // not last at depth 1: its children are drawn under a bar
  inner.name = "i";
  inner.childs.push_back(lone);
  Textline bars;
  bars.name = "r";
  // The list holds copies, so inner needs its own child before this line; one added later would
  // not show up in bars.
  bars.childs = {inner, lone};
  struct Row {
    const char *label;
    const Textline *tree;
    std::string want;
  } rows[] = {
      {"no children: one leaf line", &lone, kLast + "? x {0}: t [0, 0, 0, 0]\n"},
      {"one child is the last", &one_child,
       kLast + "? r {0}\n" + "    " + kLast + "? x {0}: t [0, 0, 0, 0]\n"},
      {"bar below a child that is not last", &bars,
       kLast + "? r {0}\n" + "    " + kBranch + "? i {0}\n" + "    " + kBar + kLast +
           "? x {0}: t [0, 0, 0, 0]\n" + "    " + kLast + "? x {0}: t [0, 0, 0, 0]\n"},
  };
  for (const Row &r : rows) EXPECT_EQ(Printed(*r.tree), r.want) << r.label;
}

// Points are truncated toward zero; values no int32 holds must not reach a plain cast.
TEST(TextlinePrint, PointsTruncateWithinInt32) {
  Textline t;
  const float inf = std::numeric_limits<float>::infinity();
  t.roi_points = {{-1.9f, 2.9f}, {std::nanf(""), 1e30f}, {-inf, inf}};
  // An empty name and empty text still leave their separators, hence the doubled spaces. NaN
  // prints as 0 and values out of range as the nearest int32 limit.
  EXPECT_EQ(Printed(t), kLast + "? " + " {0}: " +
                            " [(-1,2),(0,2147483647),(-2147483648,2147483647)]\n");
}

// The flags hold ten levels: a node at depth 9 shows a marker line for what lies below it.
TEST(TextlinePrint, DeepTreesStopAtTheLastLevel) {
  for (int levels : {Textline::kPrintLevels - 1, Textline::kPrintLevels, 1000}) {
    SCOPED_TRACE(levels);
    Textline root;
    root.name = "d";
    Textline *at = &root;
    for (int i = 0; i < levels; ++i) {
      at->childs.emplace_back();
      // The pointer stays good because every childs list in this chain gets exactly one element
      // and so never reallocates.
      at = &at->childs.back();
      at->name = "d";
    }
    std::string out = Printed(root);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (levels < Textline::kPrintLevels) {
      EXPECT_EQ(lines.size(), static_cast<size_t>(levels + 1));
      // Only a node without children prints a colon after its score, so this shows that the real
      // leaf was reached and not a marker.
      EXPECT_NE(lines.back().find(": "), std::string::npos);
    } else {
      // Depths 0 to 9 give ten lines and the marker is the eleventh, whether one level or hundreds
      // lie below. Each node is an only child, so the marker is indented by blanks with no bars.
      ASSERT_EQ(lines.size(), static_cast<size_t>(Textline::kPrintLevels + 1));
      std::string marker;
      for (int i = 0; i < Textline::kPrintLevels; ++i) marker += "    ";
      EXPECT_EQ(lines.back(), marker + kLast + "...");
    }
  }
  // Depths outside the flags print nothing.
  bool flags[Textline::kPrintLevels] = {true};
  std::ostringstream os;
  Textline t;
  // Depths -1 and kPrintLevels would both index outside flags, so they must be turned away before
  // the array is touched.
  Textline::PrintTree(&t, flags, -1, os);
  Textline::PrintTree(&t, flags, Textline::kPrintLevels, os);
  Textline::PrintTree(nullptr, flags, 0, os);
  EXPECT_EQ(os.str(), "");
}

TEST(TextlinePrint, BadWideTextFailsAsAConversion) {
  Textline t;
  // A lone high surrogate has no UTF-8 form. The exception has to pass through operator<< to the
  // caller.
  t.content = std::u16string(1, u'\xD800');
  std::ostringstream os;
  EXPECT_THROW(os << t, std::range_error);
}

}  // namespace
