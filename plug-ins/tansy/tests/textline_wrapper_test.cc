// pelon::Document and pelon::Node as tansy uses them: lookups, typed reads, iteration, editing,
// ownership and the misuse messages under the plug-in's tag.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pelora/pelon_document.h"
#include "testing/log_capture.h"

namespace {

using pelon::Document;
using pelon::Node;
using pelora::testing::LogCapture;

// Unformatted output lets the tests compare whole trees as short strings.
std::string Compact(const Node &n) { return n.Print(false); }
std::string Compact(const Document &d) { return d.Print(false); }

// The parent tells two failures apart: a key lookup on an array is the wrong kind of lookup and
// leaves parent null, while an index out of range in an array keeps the array as parent. Both
// nodes are invalid, and reads from them return the caller's default.
TEST(PelonDocument, LookupsOnTheWrongKindGiveNodesWithoutItemOrParent) {
  Document doc = Document::Parse("[1, 2]");
  Node x = doc["x"];
  EXPECT_FALSE(x.IsValid());
  EXPECT_EQ(x.item, nullptr);
  EXPECT_EQ(x.parent, nullptr);
  EXPECT_EQ(x.GetInt(7), 7);
  EXPECT_EQ(x.GetString(), "");
  EXPECT_EQ(doc[1].GetInt(0), 2);
  EXPECT_EQ(doc[1].parent, doc.Item());
  EXPECT_FALSE(doc[2].IsValid());
  EXPECT_FALSE(doc[-1].IsValid());
  EXPECT_EQ(doc[-1].parent, doc.Item());  // found nothing in an array
  EXPECT_FALSE(Document::Parse("{\"a\": 1}")[0].IsValid());
}

// Lookup is case-sensitive. A root has no key and reports an empty string.
TEST(PelonDocument, KeysMatchExactly) {
  Document doc = Document::Parse("{\"Key\": 1}");
  EXPECT_TRUE(doc.HasMember("Key"));
  EXPECT_FALSE(doc.HasMember("key"));
  EXPECT_FALSE(doc["key"].IsValid());
  EXPECT_EQ(doc["Key"].Key(), "Key");
  EXPECT_EQ(doc.Key(), "");
}

// Typed reads: with an item the value (0 or "" for the wrong kind), without one the default.
TEST(PelonDocument, TypedReadsTable) {
  // The value of u is 2^64 - 2048, the largest double below 2^64, and h is 2^63, one more than a
  // signed 64-bit integer can hold. Both fit uint64 and must be read without passing through a
  // signed type.
  Document doc = Document::Parse(
      R"({"s": "text", "d": 2.9, "n": -2.9, "i": 42, "t": true, "f": false, "big": 1e300,
          "small": -1e300, "u": 18446744073709549568.0, "h": 9223372036854775808.0})");
  // The defaults passed below (5, "dflt", true) differ from the results for a wrong kind (0, "",
  // false), so a default returned for an item that exists would fail the row. Fractions are cut
  // toward zero: 2.9 gives 2 and -2.9 gives -2.
  struct Row {
    const char *key;
    int as_int;
    std::string as_string;
    bool as_bool;
  } rows[] = {
      {"s", 0, "text", false},   {"d", 2, "", false},    {"n", -2, "", false},
      {"i", 42, "", false},      {"t", 0, "", true},     {"f", 0, "", false},
      {"missing", 5, "dflt", true},
      {"big", std::numeric_limits<int>::max(), "", false},
      {"small", std::numeric_limits<int>::min(), "", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(doc[r.key].GetInt(5), r.as_int);
    EXPECT_EQ(doc[r.key].GetString("dflt"), r.as_string);
    EXPECT_EQ(doc[r.key].GetBool(true), r.as_bool);
  }
  EXPECT_EQ(doc["missing"].GetString(), "");
  EXPECT_FLOAT_EQ(doc["d"].GetFloat(1.0f), 2.9f);
  EXPECT_DOUBLE_EQ(doc["n"].GetDouble(1.0), -2.9);
  EXPECT_EQ(doc["missing"].GetDouble(1.5), 1.5);
  // A float read of 1e300 overflows to infinity, while the integer reads stop at the limits of
  // their type.
  EXPECT_TRUE(std::isinf(doc["big"].GetFloat(0.0f)));
  EXPECT_EQ(doc["i"].GetUInt64(1), 42u);
  EXPECT_EQ(doc["h"].GetUInt64(1), uint64_t{1} << 63);
  EXPECT_EQ(doc["u"].GetUInt64(1), 18446744073709549568ull);
  EXPECT_EQ(doc["big"].GetUInt64(1), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(doc["small"].GetUInt64(1), 0u);
  EXPECT_EQ(doc["missing"].GetUInt64(9), 9u);

  // NaN has no integer value and reads as 0. The default of 5 is not used, because the item
  // exists.
  Document nan(pelon_create_double(std::nan("")));
  EXPECT_EQ(nan.GetInt(5), 0);
  EXPECT_EQ(nan.GetUInt64(5), 0u);
}

// Members come in document order, b, a, c, not sorted by key, and each node carries the container
// as its parent.
TEST(PelonDocument, IterationYieldsMembersInOrderWithTheirKeys) {
  Document doc = Document::Parse(R"({"b": 1, "a": 2, "c": 3})");
  std::vector<std::pair<std::string, int>> seen;
  for (Node n : doc) {
    EXPECT_EQ(n.parent, doc.Item());
    seen.emplace_back(n.Key(), n.GetInt(0));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"b", 1}, {"a", 2}, {"c", 3}}));

  // A null value and a missing member both give an empty range, so a loop over an optional member
  // needs no check first.
  Document null(pelon::kNull);
  EXPECT_TRUE(null.begin() == null.end());
  Node missing = doc["zz"];
  EXPECT_TRUE(missing.begin() == missing.end());
  EXPECT_TRUE(null.Empty());
  EXPECT_TRUE(missing.Empty());
  EXPECT_FALSE(doc.Empty());
}

TEST(PelonDocument, KindsAndTheUnsupportedKindMessage) {
  LogCapture log;
  EXPECT_EQ(Compact(Document(pelon::kObject)), "{}");
  EXPECT_EQ(Compact(Document(pelon::kArray)), "[]");
  EXPECT_EQ(Compact(Document(pelon::kNull)), "null");
  EXPECT_TRUE(log.lines().empty());
  // The value 3 is none of the kinds built above. The result is an invalid Document and one error
  // line; since the log was empty until here, that line can only come from this constructor.
  Document bad(static_cast<pelon::kValueType>(3));
  EXPECT_FALSE(bad.IsValid());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, PELORA_LOG_ERR);
  EXPECT_EQ(log.lines()[0].tag, "tansy");
  EXPECT_EQ(log.lines()[0].text, "Unsupported kValueType Type!\n");
}

TEST(PelonDocument, ParsePrintReleaseAndMove) {
  EXPECT_FALSE(Document::Parse("{oops").IsValid());
  // The cast selects the const char * overload, where a null pointer gives an invalid Document.
  EXPECT_FALSE(Document::Parse(static_cast<const char *>(nullptr)).IsValid());
  EXPECT_EQ(Document().Print(false), "");
  Document doc = Document::Parse(std::string("{\"a\": [1, 2]}"));
  EXPECT_EQ(Compact(doc), "{\"a\":[1,2]}");
  EXPECT_NE(doc.Print(true).find('\n'), std::string::npos);

  Document moved(std::move(doc));
  // The moved-from Document is read on purpose: a move has to leave it empty, so that two
  // Documents never own one tree.
  EXPECT_FALSE(doc.IsValid());
  EXPECT_EQ(Compact(moved["a"]), "[1,2]");
  Document assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved.IsValid());

  // Release hands the tree to the caller and empties the Document, so the test must delete the
  // tree itself.
  pelon_t *root = assigned.Release();
  EXPECT_FALSE(assigned.IsValid());
  pelon_deep_delete(&root);
}

// A shallow copy keeps the kind of the item but drops its children, so an object with a member
// becomes {}.
TEST(PelonDocument, DuplicateCopiesShallowOrDeep) {
  Document doc = Document::Parse(R"({"a": {"b": 1}})");
  EXPECT_EQ(Compact(doc["a"].Duplicate(true)), "{\"b\":1}");
  EXPECT_EQ(Compact(doc["a"].Duplicate(false)), "{}");
  EXPECT_FALSE(doc["zz"].Duplicate(true).IsValid());
}

TEST(PelonDocument, DetachMovesAMemberOut) {
  LogCapture log;
  Document doc = Document::Parse(R"({"id": 1, "targets": [1, 2]})");
  Node targets = doc["targets"];
  Document out = targets.DetachNode();
  EXPECT_EQ(Compact(out), "[1,2]");
  // The item itself is moved, not copied. The Node still points at it, so from here on the Node
  // depends on the lifetime of out, no longer on doc.
  EXPECT_EQ(targets.item, out.Item());
  EXPECT_FALSE(doc["targets"].IsValid());
  EXPECT_EQ(Compact(doc), "{\"id\":1}");
  // The item is no longer in the old parent: a second detach must not unlink it again.
  EXPECT_FALSE(targets.DetachNode().IsValid());
  EXPECT_FALSE(doc["zz"].DetachNode().IsValid());
  EXPECT_TRUE(log.lines().empty());
}

// A root has no parent to be unlinked from, so the caller gets a separate copy and a warning, and
// the original keeps its tree.
TEST(PelonDocument, DetachOfARootWarnsAndCopies) {
  LogCapture log;
  Document doc = Document::Parse(R"({"a": 1})");
  Document copy = doc.DetachNode();
  EXPECT_EQ(Compact(copy), "{\"a\":1}");
  EXPECT_NE(copy.Item(), doc.Item());
  EXPECT_EQ(Compact(doc), "{\"a\":1}");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, PELORA_LOG_WRN);
  EXPECT_EQ(log.lines()[0].tag, "tansy");
  EXPECT_EQ(log.lines()[0].text,
            "DetachNode() for root has no meaning, return a copy of refed node.\n");
  EXPECT_FALSE(Document().DetachNode().IsValid());
}

// With take true the tree moves out of value and leaves it empty; with take false value keeps its
// own tree. Either way the new member stands between a and b under the old key.
TEST(PelonDocument, ReplaceMemberKeepsPlaceAndKey) {
  for (bool take : {true, false}) {
    SCOPED_TRACE(take ? "take" : "copy");
    Document doc = Document::Parse(R"({"a": 1, "textline": [1], "b": 2})");
    Document value = Document::Parse(R"([{"content": "x"}])");
    EXPECT_TRUE(doc.ReplaceMember("textline", value, take));
    EXPECT_EQ(Compact(doc), R"({"a":1,"textline":[{"content":"x"}],"b":2})");
    EXPECT_EQ(value.IsValid(), !take);
  }
  Document doc = Document::Parse(R"({"textline": 1})");
  // An empty replacement is refused and the existing member survives.
  Document empty;
  EXPECT_FALSE(doc.ReplaceMember("textline", empty, true));
  EXPECT_EQ(Compact(doc), R"({"textline":1})");
}

// Unlike SetMember, ReplaceMember does not add a missing key. Although take is true, the failed
// call leaves value with its tree, so the caller can still use it.
TEST(PelonDocument, ReplaceMemberOnAMissingKeyChangesNothing) {
  LogCapture log;
  Document doc = Document::Parse(R"({"a": 1})");
  Document value = Document::Parse("[2]");
  EXPECT_FALSE(doc.ReplaceMember("textline", value, true));
  EXPECT_EQ(Compact(doc), R"({"a":1})");
  EXPECT_EQ(Compact(value), "[2]");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, PELORA_LOG_ERR);
  EXPECT_EQ(log.lines()[0].tag, "tansy");
  EXPECT_EQ(log.lines()[0].text, "Key not exists: textline!\n");
}

TEST(PelonDocument, SetMemberReplacesOrAdds) {
  Document doc = Document::Parse(R"({"n": "old", "keep": 1})");
  // The old string gives way to a number at the same position, while new keys are appended.
  doc.SetMember("n", 7);
  doc.SetMember("d", 0.5);
  doc.SetMember("b", true);
  // A string literal converts to bool in preference to std::string, so without a const char *
  // overload this would store true.
  doc.SetMember("s", "text");
  doc.SetMember("t", std::string("more"));
  EXPECT_EQ(Compact(doc), R"({"n":7,"keep":1,"d":0.5,"b":true,"s":"text","t":"more"})");
  Document array = Document::Parse("[]");
  // An array has no keys, so the call changes nothing.
  array.SetMember("n", 1);
  EXPECT_EQ(Compact(array), "[]");
}

// AddMember does not look for the key first, so a repeated one leaves two members, and lookup
// returns the first: 0.25, not the 0.5 just added. Use SetMember to change a value.
TEST(PelonDocument, AddMemberAppendsEvenUnderAnExistingKey) {
  Document doc = Document::Parse(R"({"tansy_score": 0.25})");
  Document score(pelon_create_double(0.5));
  doc.AddMember("tansy_score", score);
  // A successful add takes the tree out of the argument.
  EXPECT_FALSE(score.IsValid());
  EXPECT_EQ(Compact(doc), R"({"tansy_score":0.25,"tansy_score":0.5})");
  EXPECT_EQ(doc["tansy_score"].GetDouble(0), 0.25);

  Document array(pelon::kArray);
  Document kept(pelon_create_int(1));
  array.AddMember("x", kept);
  EXPECT_TRUE(kept.IsValid());  // not an object: the document keeps its tree
  Document empty;
  doc.AddMember("e", empty);
  EXPECT_FALSE(doc.HasMember("e"));
}

// The three builders skip empty Documents but differ in ownership and order: the map and vector
// forms copy their input, the pair form moves it in. The map form follows the sorted keys of
// std::map, a before b, while the pair form keeps the order given, z before a.
TEST(PelonDocument, ContainerBuilders) {
  std::map<std::string, Document> entries;
  entries["b"] = Document::Parse("[2]");
  entries["a"] = Document::Parse("1");
  entries["empty"] = Document();
  Document object = pelon::ObjectFromMap(entries);
  EXPECT_EQ(Compact(object), R"({"a":1,"b":[2]})");
  EXPECT_TRUE(entries["b"].IsValid());  // copied

  std::vector<std::pair<std::string, Document>> pairs;
  pairs.emplace_back("z", Document::Parse("true"));
  pairs.emplace_back("skip", Document());
  pairs.emplace_back("a", Document::Parse("\"x\""));
  EXPECT_EQ(Compact(pelon::ObjectFromPairs(pairs)), R"({"z":true,"a":"x"})");
  EXPECT_FALSE(pairs[0].second.IsValid());  // moved in
  EXPECT_FALSE(pairs[2].second.IsValid());

  std::vector<Document> docs;
  docs.push_back(Document::Parse("1"));
  docs.push_back(Document());
  docs.push_back(Document::Parse("{}"));
  // Skipping closes the gap, so docs[2] ends up at index 1; positions in the array need not match
  // those in the vector.
  EXPECT_EQ(Compact(pelon::ArrayFromVector(docs)), "[1,{}]");
  EXPECT_TRUE(docs[0].IsValid());
}

}  // namespace
