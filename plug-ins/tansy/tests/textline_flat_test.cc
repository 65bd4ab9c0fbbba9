// Linking of the flat form and the depth limit: well-formed arrays link into their tree, and
// arrays whose ids do not form one, or trees too deep to walk, are refused with a log line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "textline.h"
#include "textline_test_support.h"

namespace {

using Pelora::TANSY::Textline;
using pelora::testing::LogCapture;
using textline_test::Json;

class TextlineFlat : public textline_test::KitTest {};

// The tree as text: name(child child ...), children of the root separated by spaces.
std::string Shape(const Textline &t) {
  std::string out;
  for (size_t i = 0; i < t.childs.size(); ++i) {
    const Textline &c = t.childs[i];
    if (i) out += ' ';
    out += c.name;
    if (!c.childs.empty()) out += "(" + Shape(c) + ")";
  }
  return out;
}

TEST_F(TextlineFlat, WellFormedArraysLink) {
  struct Row {
    const char *label;
    const char *json;
    const char *shape;
  } rows[] = {
      {"empty", "[]", ""},
      {"plain lines without ids", R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])", "a b c"},
      {"plain lines with any ids", R"([{"name": "a", "id": 9}, {"name": "b", "id": 9}])", "a b"},
      {"empty child lists", R"([{"name": "a", "child_id": []}, {"name": "b", "id": 5}])", "a b"},
      {"the example", R"([{"name": "A1", "id": 1, "parent_id": 0},
           {"name": "A", "child_id": [1], "id": 0}, {"name": "B", "id": 2}])",
       "A(A1) B"},
      {"ids in any order, children in child_id order",
       R"([{"name": "c", "id": 2}, {"name": "r", "id": 0, "child_id": [2, 3, 1]},
           {"name": "a", "id": 1}, {"name": "b", "id": 3, "child_id": [4]},
           {"name": "d", "id": 4}])",
       "r(c b(d) a)"},
      {"chain", R"([{"name": "x", "id": 0, "child_id": [1]}, {"name": "y", "id": 1,
           "child_id": [2]}, {"name": "z", "id": 2}])",
       "x(y(z))"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    LogCapture log;
    pelon::Document doc = Json(r.json);
    Textline t;
    EXPECT_TRUE(Textline::TryFromPelon(doc.Root(), &t));
    EXPECT_EQ(Shape(t), r.shape);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(TextlineFlat, MalformedArraysAreRefused) {
  struct Row {
    const char *label;
    const char *json;
    const char *message;
  } rows[] = {
      {"missing id", R"([{"id": 0, "child_id": [1]}, {"id": 2}])",
       "textline refused: item 1 has id 2, not 0 to 1\n"},
      {"negative id", R"([{"id": 0, "child_id": [1]}, {"id": -1}])",
       "textline refused: item 1 has id -1, not 0 to 1\n"},
      {"repeated id", R"([{"id": 0, "child_id": [1]}, {"id": 1}, {"id": 1}])",
       "textline refused: id 1 repeats\n"},
      {"ids left out", R"([{"child_id": [1]}, {}])", "textline refused: id 0 repeats\n"},
      {"child id -1", R"([{"id": 0, "child_id": [-1]}, {"id": 1}])",
       "textline refused: child_id -1 of id 0 names no item\n"},
      {"child id n", R"([{"id": 0, "child_id": [2]}, {"id": 1}])",
       "textline refused: child_id 2 of id 0 names no item\n"},
      {"self", R"([{"id": 0, "child_id": [0]}])",
       "textline refused: id 0 lists itself as a child\n"},
      {"cycle of 2", R"([{"id": 0, "child_id": [1]}, {"id": 1, "child_id": [0]}])",
       "textline refused: child_id links form a cycle\n"},
      {"cycle of 3 beside a tree",
       R"([{"id": 3}, {"id": 0, "child_id": [1]}, {"id": 1, "child_id": [2]},
           {"id": 2, "child_id": [0]}])",
       "textline refused: child_id links form a cycle\n"},
      {"two parents", R"([{"id": 0, "child_id": [2]}, {"id": 1, "child_id": [2]}, {"id": 2}])",
       "textline refused: id 2 is listed as a child twice\n"},
      {"one parent twice", R"([{"id": 0, "child_id": [1, 1]}, {"id": 1}])",
       "textline refused: id 1 is listed as a child twice\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    LogCapture log;
    pelon::Document doc = Json(r.json);
    Textline t;
    t.name = "stale";
    EXPECT_FALSE(Textline::TryFromPelon(doc.Root(), &t));
    EXPECT_EQ(t.name, "");
    EXPECT_TRUE(t.childs.empty());
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, r.message)) << ::testing::PrintToString(log.texts());
    // The unchecked readers give a default record for the same value.
    EXPECT_TRUE(Textline::FromPelon(doc.Root()).childs.empty());
    EXPECT_TRUE(Textline::FromPelonArray(doc.Root()).childs.empty());
  }
}

// An array of n items, each the only child of the one before.
pelon::Document Chain(int n) {
  pelon::Document array(pelon::kArray);
  for (int i = 0; i < n; ++i) {
    pelon::Document item(pelon::kObject);
    item.SetMember("id", i);
    if (i + 1 < n) {
      pelon::Document ids(pelon::kArray);
      pelon_add_item_to_array(ids.Item(), pelon_create_int(i + 1));
      item.AddMember("child_id", ids);
    }
    pelon_add_item_to_array(array.Item(), item.Release());
  }
  return array;
}

// n records nested through "childs", built in memory (the parser would stop at its limit).
pelon::Document Nested(int n) {
  pelon::Document top(pelon::kObject);
  pelon_t *at = top.Item();
  for (int i = 1; i < n + 1; ++i) {
    pelon_t *list = pelon_create_array();
    pelon_t *child = pelon_create_object();
    pelon_add_item_to_object(child, "name", pelon_create_string("n"));
    pelon_add_item_to_array(list, child);
    pelon_add_item_to_object(at, "childs", list);
    at = child;
  }
  return top;
}

size_t Depth(const Textline &t) {
  size_t d = 0;
  for (const Textline *p = &t; !p->childs.empty(); p = &p->childs[0]) ++d;
  return d;
}

// Records below the root: the flat chain of n items puts its last at depth n, the nested form
// of n levels under its top record likewise.
TEST_F(TextlineFlat, DepthLimitTable) {
  struct Row {
    const char *label;
    int levels;
    bool accepted;
  } rows[] = {
      {"shallow", 3, true},
      {"exact fit", Textline::kMaxDepth, true},
      {"one past", Textline::kMaxDepth + 1, false},
      {"a hundred thousand", 100000, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    for (bool flat : {true, false}) {
      SCOPED_TRACE(flat ? "flat" : "nested");
      LogCapture log;
      pelon::Document doc = flat ? Chain(r.levels) : Nested(r.levels);
      Textline t;
      EXPECT_EQ(Textline::TryFromPelon(doc.Root(), &t), r.accepted);
      if (r.accepted) {
        EXPECT_EQ(Depth(t), static_cast<size_t>(r.levels));
        EXPECT_TRUE(log.lines().empty());
        // The walks over an accepted tree stay within the stack: write both forms and read
        // them back.
        Textline again;
        EXPECT_TRUE(Textline::TryFromPelon(t.ToPelon(0).Root(), &again));
        EXPECT_EQ(Depth(again), static_cast<size_t>(r.levels));
        EXPECT_TRUE(Textline::TryFromPelon(t.ToPelon(1).Root(), &again));
        EXPECT_EQ(Depth(again), static_cast<size_t>(r.levels));
      } else {
        EXPECT_TRUE(t.childs.empty());
        EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                            "textline refused: records nested deeper than 1000 levels\n"));
      }
    }
  }
}

}  // namespace
