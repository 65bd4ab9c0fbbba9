// Schemas: building with "$ref" inlining (and its guards against hostile text), and validation
// of every keyword with its precedence and messages.
#include "pelora/pelon_schema.h"

#include <math.h>

#include <string>
#include <vector>

#include "testing/pelon_test_support.h"
#include "testing/log_capture.h"

namespace {

using pelon_testing::Counted;
using pelon_testing::PelonTest;
using pelora::testing::LogCapture;

// Stand-ins for kit types carried by value: {"v": n} in text, 8 bytes in the block.
template <uint8_t kCode>
pelon_t *value_create(void *value) {
  // The block is 8 bytes, the same size value_get and value_to_pelon copy back out, so all three
  // must change together. A null value gives no item.
  return value ? pelon_create_binary(kCode, value, 8) : nullptr;
}
int value_get(const pelon_t *item, void **data) {
  // The caller brings the destination: *data must already point at 8 writable bytes, and a null
  // one is refused with -1 instead of being allocated here.
  if (!pelon_is_ext_object(item) || !*data) return -1;
  memcpy(*data, pelon_get_binary_data(item), 8);
  return 0;
}
int value_to_pelon(const pelon_t *item, pelon_t **out) {
  int64_t v;
  // The payload is copied out with memcpy, so the block needs no particular alignment for an
  // int64_t.
  memcpy(&v, pelon_get_binary_data(item), 8);
  *out = pelon_create_object();
  // With no object to fill, *out is already null when -3 goes back, so the caller is not left with
  // a stale pointer.
  if (!*out) return -3;
  pelon_add_item_to_object(*out, "v", pelon_create_int(v));
  return 0;
}
template <uint8_t kCode>
int value_from_pelon(const pelon_t *object, pelon_t **out) {
  // Reads the member that value_to_pelon writes, so {"v":1} turns back into a block holding the
  // 64-bit integer 1.
  int64_t v = pelon_get_int(pelon_get_object_item(object, "v"));
  *out = value_create<kCode>(&v);
  return *out ? 0 : -3;
}
template <uint8_t kCode>
pelon_extend_handle_t value_handle(const char *tag) {
  // The initialiser is positional, so its entries must follow the field order of
  // pelon_extend_handle_t. Only value_create and value_from_pelon depend on kCode, as they make
  // items; value_get and value_to_pelon serve every code.
  return pelon_extend_handle_t{kCode,   tag,     value_create<kCode>, value_get,
                               nullptr, nullptr, value_to_pelon,      value_from_pelon<kCode>};
}

// Keeps the logged order and drops other levels, so comparing the result with an expected list
// checks content, number and order of the errors, while warnings or traces cannot fail a case.
std::vector<std::string> errors(const LogCapture &log) {
  std::vector<std::string> out;
  for (const auto &line : log.lines())
    if (line.level == PELORA_LOG_ERR) out.push_back(line.text);
  return out;
}

// Integral Double items become Int items, to check both kinds of number.
void doubles_to_ints(pelon_t *item) {
  // Siblings are walked by the loop and children by recursion, so the call depth grows with
  // nesting only, not with the length of an array. A null child ends its call at once.
  for (; item; item = item->next) {
    // The magnitude bound keeps the cast below defined: 1e300 also equals its own trunc but does
    // not fit 64 bits. So 3.0 becomes the Int 3, while 3.5 and 1e300 stay Double.
    if (pelon_is_double(item) && fabs(item->value.dbl) < 1e15 &&
        item->value.dbl == trunc(item->value.dbl)) {
      // Only the type bits are exchanged; flags kept beside them in the same field survive.
      item->type = (item->type & ~PELON_TYPE_MASK) | PELON_TYPE_INT;
      item->value.i64 = static_cast<int64_t>(item->value.dbl);
    }
    doubles_to_ints(item->child);
  }
}

class SchemaTest : public PelonTest {
 protected:
  void SetUp() override {
    PelonTest::SetUp();
    // The codes must be the ones the validator connects with the kit names: PELON_FRAME accepts an
    // FRM item and refuses a TSR one. KitTypeReferenceAcceptsOnlyThatType also creates its items
    // by the bare numbers 4 and 5.
    ASSERT_EQ(pelon_register_extend_type(value_handle<4>("FRM")), 0);
    ASSERT_EQ(pelon_register_extend_type(value_handle<5>("TSR")), 0);
  }
};

// A match is expected as 0 and a mismatch as -4. The last field has a default, so a row that
// leaves it out validates its numbers just as they were parsed.
struct ValidateCase {
  const char *schema;
  const char *item;
  int expected;
  std::vector<std::string> errors;  // every ERR line, in order
  bool ints = false;                // integral numbers of the item as Int items
};

// Rows that break two rules at once pin down which one is reported: with maximum 1 and minimum 5
// the number 3 breaks both, and only the maximum message may appear. Likewise an absent required
// field hides the type mismatch of another property.
TEST_F(SchemaTest, ValidatesEveryKeywordWithItsMessages) {
  // Common tail of the message for an undeclared member. Each row puts the quoted name in front,
  // which gives "Property 'b' has not been defined and ..." for an extra b.
  const std::string kNoExtra =
      "has not been defined and the schema does not allow additional properties.\n";
  // Limits outside the 32-bit int range are covered too: maxItems 1e10 must still accept three
  // elements and minItems -1e10 an empty array, so a limit may not wrap round when it is
  // converted.
  const std::vector<ValidateCase> cases = {
      // string and enum: mismatches log nothing
      {R"({"type":"string","enum":["a","b"]})", R"("b")", 0, {}},
      {R"({"type":"string","enum":["a","b"]})", R"("c")", -4, {}},
      {R"({"type":"string","enum":["a","b"]})", "1", -4, {}},
      {R"({"type":"string","enum":[1,"1"]})", R"("1")", 0, {}},
      {R"({"type":"string","enum":[1]})", R"("1")", -4, {}},
      {R"({"type":"string","enum":"a"})", R"("z")", 0, {}},
      {R"({"type":"string"})", "null", -4, {}},
      // without a usable "type" an Object is required
      {"{}", "{}", 0, {}},
      {"{}", "[]", -4, {}},
      {R"({"type":5})", R"("x")", -4, {}},
      // numbers
      {R"({"type":"number"})", "1.5", 0, {}},
      {R"({"type":"number"})", "2", 0, {}, true},
      {R"({"type":"number"})", R"("1")", -4, {}},
      {R"({"type":"number"})", "true", -4, {}},
      {R"({"type":"integer"})", "3.0", 0, {}},
      {R"({"type":"integer"})", "3", 0, {}, true},
      {R"({"type":"integer"})", "3.5", -4, {}},
      {R"({"type":"integer"})", "1e300", -4, {}},
      {R"({"type":"integer"})", R"("3")", -4, {}},
      {R"({"type":"number","maximum":10})", "10", 0, {}},
      {R"({"type":"number","maximum":10})", "10.5", -4,
       {"Given number 10.5000 is greater than maximum 10.0000.\n"}},
      {R"({"type":"number","minimum":-1})", "-1", 0, {}},
      {R"({"type":"number","minimum":-1})", "-2", -4,
       {"Given number -2.0000 is less than minimum -1.0000.\n"}},
      {R"({"type":"integer","minimum":0})", "-1", -4,
       {"Given number -1.0000 is less than minimum 0.0000.\n"}, true},
      {R"({"type":"number","maximum":1,"minimum":5})", "3", -4,
       {"Given number 3.0000 is greater than maximum 1.0000.\n"}},
      // booleans
      {R"({"type":"boolean"})", "true", 0, {}},
      {R"({"type":"boolean"})", "false", 0, {}},
      {R"({"type":"boolean"})", "0", -4, {}},
      // required: names ignore case, non-String entries count as missing
      {R"({"required":["ID"]})", R"({"id":1})", 0, {}},
      {R"({"required":["a","b"]})", R"({"a":1})", -4, {"Required field missing: [b].\n"}},
      {R"({"required":[1]})", R"({"a":1})", -4, {"Required field missing: [(null)].\n"}},
      {R"({"required":"a"})", "{}", 0, {}},
      {R"({"type":"object","required":["a"]})", R"(["a"])", -4, {}},
      // properties: exact keys, absent members are not checked, nested reasons come first
      {R"({"properties":{"a":{"type":"string"}}})", R"({"a":1})", -4, {"Schema not match: a!\n"}},
      {R"({"properties":{"a":{"type":"string"}}})", R"({"A":1})", 0, {}},
      {R"({"properties":{"a":{"type":"string"}}})", "{}", 0, {}},
      {R"({"properties":{"a":{"properties":{"b":{"type":"integer","maximum":1}}}}})",
       R"({"a":{"b":2}})",
       -4,
       {"Given number 2.0000 is greater than maximum 1.0000.\n", "Schema not match: b!\n",
        "Schema not match: a!\n"}},
      {R"({"required":["x"],"properties":{"a":{"type":"string"}}})", R"({"a":1})", -4,
       {"Required field missing: [x].\n"}},
      // additionalProperties
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":{},"b":2})", -4,
       {"Property 'b' " + kNoExtra}},
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"A":{}})", -4,
       {"Property 'A' " + kNoExtra}},
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":{}})", 0, {}},
      {R"({"additionalProperties":false})", R"({"a":1})", -4, {"Property 'a' " + kNoExtra}},
      {R"({"properties":[],"additionalProperties":false})", R"({"a":1})", -4,
       {"Property 'a' " + kNoExtra}},
      {R"({"additionalProperties":false})", "{}", 0, {}},
      {R"({"additionalProperties":true})", R"({"a":1})", 0, {}},
      {R"({"additionalProperties":1})", "{}", -4,
       {"additionalProperties field of schema must be a bool value.\n"}},
      {R"({"properties":{"a":{"type":"string"}},"additionalProperties":1})", R"({"a":1})", -4,
       {"Schema not match: a!\n"}},
      // arrays
      {R"({"type":"array","maxItems":2})", "[1,2]", 0, {}},
      {R"({"type":"array","maxItems":2})", "[1,2,3]", -4,
       {"Given array size is greater than max_items: [3 vs 2].\n"}},
      {R"({"type":"array","minItems":2})", "[1,2]", 0, {}},
      {R"({"type":"array","minItems":2})", "[1]", -4,
       {"Given array size is less than min_items: [1 vs 2].\n"}},
      {R"({"type":"array","maxItems":1,"minItems":5})", "[1,2]", -4,
       {"Given array size is greater than max_items: [2 vs 1].\n"}},
      {R"({"type":"array","maxItems":1e10})", "[1,2,3]", 0, {}},
      {R"({"type":"array","minItems":-1e10})", "[]", 0, {}},
      {R"({"type":"array","items":{"type":"number"}})", R"([1,"x"])", -4, {}},
      {R"({"type":"array","items":{"type":"number"}})", "[1,2]", 0, {}},
      {R"({"type":"array","items":{"type":"integer","minimum":0}})", "[1,-1,-2]", -4,
       {"Given number -1.0000 is less than minimum 0.0000.\n"}},
      {R"({"type":"array"})", "{}", -4, {}},
      // kit types: an extension item of the named code
      {R"({"type":"PELON_FRAME"})", R"({"v":1,"#pelon_code":"FRM"})", 0, {}},
      {R"({"type":"PELON_FRAME"})", R"({"v":1,"#pelon_code":"TSR"})", -4, {}},
      {R"({"type":"PELON_TENSOR"})", R"({"v":1,"#pelon_code":"TSR"})", 0, {}},
      {R"({"type":"PELON_FRAME"})", R"("#pelon_bin 0 0 ")", -4, {}},
      {R"({"type":"PELON_FRAME"})", R"({"v":1})", -4, {}},
      {R"({"type":"PELON_PLUGIN"})", R"("#pelon_bin 7 0 ")", 0, {}},
      {R"({"type":"PELON_WSTRING"})", R"("#pelon_bin 13 2 AAA=")", -4,
       {"Unsupported pelon_schema type: PELON_WSTRING!\n"}},
      {R"({"type":"Object"})", "{}", -4, {"Unsupported pelon_schema type: Object!\n"}},
      // combinators: one decides alone, allOf before anyOf before oneOf
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "1", -4, {}},
      {R"({"oneOf":[{"type":"number"},{"type":"string"}]})", "1", 0, {}},
      {R"({"oneOf":[]})", "1", -4, {}},
      {R"({"anyOf":[{"type":"number"},{"type":"integer"}]})", "1", 0, {}},
      {R"({"anyOf":[{"type":"string"},{"type":"boolean"}]})", "1", -4, {}},
      {R"({"anyOf":[]})", "1", -4, {}},
      {R"({"allOf":[]})", "1", 0, {}},
      {R"({"allOf":[{"type":"number"},{"type":"integer"}]})", "1", 0, {}},
      {R"({"allOf":[{"type":"number"},{"type":"integer"}]})", "1.5", -4, {}},
      {R"({"allOf":[{"type":"string"}],"anyOf":[{"type":"number"}]})", "1", -4, {}},
      {R"({"anyOf":[{"type":"number"},{"type":"integer"}],"oneOf":[{}]})", "1", 0, {}},
      {R"({"anyOf":[{"type":"number"}],"type":"string"})", "1", 0, {}},
      {R"({"allOf":5,"anyOf":[{"type":"string"}],"type":"number"})", "1", 0, {}},
      {R"({"allOf":{"type":"string"},"type":"number"})", "1", 0, {}},
      // every alternative is tried, and logs its own reasons
      {R"({"anyOf":[{"required":["a"]},{"required":["b"]}]})", R"({"b":1})", 0,
       {"Required field missing: [a].\n"}},
      {R"({"allOf":[{"required":["a"]},{"required":["b"]}]})", "{}", -4,
       {"Required field missing: [a].\n", "Required field missing: [b].\n"}},
  };
  for (const ValidateCase &c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " against " + c.item);
    // Made anew for each row and before the build, so lines from an earlier row are not counted in
    // this one.
    LogCapture log;
    pelon_t *schema = pelon_schema_build(c.schema);
    // A failure here ends the whole test, not just the row, since without a schema the -4 for a
    // null argument could pass for a real mismatch.
    ASSERT_NE(schema, nullptr);
    pelon_t *item = pelon_parse(c.item);
    ASSERT_NE(item, nullptr);
    // The conversion is done in place after parsing, so a row can reach the handling of Int items
    // although its item is given as text.
    if (c.ints) doubles_to_ints(item);
    // The log has to be empty at this point, otherwise a line from building would be counted among
    // the validation errors compared below.
    EXPECT_EQ(errors(log), std::vector<std::string>{}) << "while building";
    EXPECT_EQ(pelon_schema_validate(schema, item), c.expected);
    // Compares the whole list, so a message too many or out of order fails the row even when the
    // result is right. For the nested properties row the limit broken by b comes first, then b,
    // then the enclosing a.
    EXPECT_EQ(errors(log), c.errors);
    pelon_deep_delete(&item);
    pelon_deep_delete(&schema);
  }
}

TEST_F(SchemaTest, NullArgumentsDoNotMatch) {
  pelon_t *schema = pelon_schema_build("{}");
  pelon_t *item = pelon_create_object();
  // The valid pair goes first, to show that the -4 results below come from the null argument and
  // not from this schema or item.
  EXPECT_EQ(pelon_schema_validate(schema, item), 0);
  EXPECT_EQ(pelon_schema_validate(nullptr, item), -4);
  EXPECT_EQ(pelon_schema_validate(schema, nullptr), -4);
  pelon_deep_delete(&item);
  pelon_deep_delete(&schema);
}

struct BuildCase {
  const char *text;
  const char *built;                // unformatted print; nullptr when the build must fail
  std::vector<std::string> errors;  // every ERR line, in order
};

TEST_F(SchemaTest, BuildInlinesReferences) {
  // Closes the list of each failing row whose text parses. It is expected once, after the specific
  // cause, however deep in the definitions that cause was found.
  const std::string kFailed = "Build pelon validator failed!\n";
  // In the row with three linked definitions a refers to b and b to c, yet a, b and items must all
  // end up as {"type":"integer"}. References are therefore replaced inside the definitions as
  // well, not only where a definition is used.
  const std::vector<BuildCase> cases = {
      // a definition's members replace the "$ref", at the end of the referring object
      {R"({"definitions":{"d":{"type":"object","required":["a"]}},"properties":{"p":{"$ref":"#/definitions/d"}}})",
       R"({"definitions":{"d":{"type":"object","required":["a"]}},"properties":{"p":{"type":"object","required":["a"]}}})",
       {}},
      {R"({"title":1,"$ref":"#/definitions/d","definitions":{"d":{"type":"string"}}})",
       R"({"title":1,"definitions":{"d":{"type":"string"}},"type":"string"})", {}},
      // kit type names become "type"; the prefix wins over a definition of that name
      {R"({"$ref":"#/definitions/PELON_FRAME"})", R"({"type":"PELON_FRAME"})", {}},
      {R"({"definitions":{"PELON_X":{"type":"string"}},"$ref":"#/definitions/PELON_X"})",
       R"({"definitions":{"PELON_X":{"type":"string"}},"type":"PELON_X"})", {}},
      // the key "$ref" ignores case; a text without '/' is a name as a whole
      {R"({"$REF":"#/definitions/d","definitions":{"d":{"type":"string"}}})",
       R"({"definitions":{"d":{"type":"string"}},"type":"string"})", {}},
      {R"({"$ref":"d","definitions":{"d":{"type":"string"}}})",
       R"({"definitions":{"d":{"type":"string"}},"type":"string"})", {}},
      {R"({"$ref":"PELON_TENSOR"})", R"({"type":"PELON_TENSOR"})", {}},
      // references inside definitions are resolved whatever the order of the text
      {R"({"properties":{"p":{"$ref":"#/definitions/a"}},"definitions":{"a":{"properties":{"q":{"$ref":"#/definitions/b"}}},"b":{"type":"string"}}})",
       R"({"properties":{"p":{"properties":{"q":{"type":"string"}}}},"definitions":{"a":{"properties":{"q":{"type":"string"}}},"b":{"type":"string"}}})",
       {}},
      {R"({"items":{"$ref":"#/definitions/a"},"definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/c"},"c":{"type":"integer"}}})",
       R"({"items":{"type":"integer"},"definitions":{"a":{"type":"integer"},"b":{"type":"integer"},"c":{"type":"integer"}}})",
       {}},
      // siblings of a "$ref" are resolved too
      {R"({"$ref":"#/definitions/a","items":{"$ref":"#/definitions/a"},"definitions":{"a":{"type":"array"}}})",
       R"({"items":{"type":"array"},"definitions":{"a":{"type":"array"}},"type":"array"})", {}},
      // the first definition of a name counts
      {R"({"$ref":"d","definitions":{"d":{"type":"string"},"d":{"type":"number"}}})",
       R"({"definitions":{"d":{"type":"string"},"d":{"type":"number"}},"type":"string"})", {}},
      // failures
      {R"({"$ref":"#/definitions/nope"})", nullptr, {"No definition for nope!\n", kFailed}},
      {R"({"definitions":{"a":{"items":{"$ref":"#/definitions/nope"}}}})", nullptr,
       {"No definition for nope!\n", kFailed}},
      {R"({"$ref":"#/definitions/","definitions":{"d":{}}})", nullptr,
       {"No definition for !\n", kFailed}},
      {R"({"definitions":{"s":"string"},"$ref":"#/definitions/s"})", nullptr,
       {"No definition for s!\n", kFailed}},
      {R"({"$ref":"#/definitions/d"})", nullptr, {"No definition for d!\n", kFailed}},
      {R"({"$ref":7})", nullptr, {"Reference is not a string!\n", kFailed}},
      // cycles fail instead of looping or unrolling
      {R"({"definitions":{"a":{"$ref":"#/definitions/a"}}})", nullptr,
       {"Circular definition for a!\n", kFailed}},
      {R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#/definitions/b"},"b":{"items":{"$ref":"#/definitions/a"}}}})",
       nullptr,
       {"Circular definition for a!\n", kFailed}},
      {R"({"definitions":{"node":{"properties":{"children":{"type":"array","items":{"$ref":"#/definitions/node"}}}}}})",
       nullptr,
       {"Circular definition for node!\n", kFailed}},
      // text that does not parse fails without a message
      {"{\"$ref\":", nullptr, {}},
  };
  for (const BuildCase &c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    pelon_t *schema = pelon_schema_build(c.text);
    if (c.built) {
      ASSERT_NE(schema, nullptr);
      // The comparison is on printed text, so the order of members counts: an inlined "type" has
      // to appear after "definitions" when the reference stood in front of it.
      EXPECT_EQ(print(schema), c.built);
    } else {
      EXPECT_EQ(schema, nullptr) << print(schema);
    }
    // Also compared for rows that build, where the list is empty, so a build that succeeds but
    // logs an error is caught.
    EXPECT_EQ(errors(log), c.errors);
    // Failing rows arrive here with a null schema, so the delete has to accept a pointer to null.
    pelon_deep_delete(&schema);
  }
  EXPECT_EQ(pelon_schema_build(nullptr), nullptr);
}

TEST_F(SchemaTest, KitTypeReferenceAcceptsOnlyThatType) {
  // No "definitions" member is needed, because a name with the kit prefix turns into a "type"
  // without being looked up.
  pelon_t *schema = pelon_schema_build(
      R"({"properties":{"image":{"$ref":"#/definitions/PELON_FRAME"}},"required":["image"]})");
  ASSERT_NE(schema, nullptr);
  // Both items carry the same payload, so nothing but the extension code, 4 against 5, can make
  // the two validations differ.
  int64_t v = 9;
  pelon_t *frame = pelon_create_object();
  pelon_add_item_to_object(frame, "image", pelon_create_ext_object(4, &v));
  pelon_t *tensor = pelon_create_object();
  pelon_add_item_to_object(tensor, "image", pelon_create_ext_object(5, &v));
  LogCapture log;
  EXPECT_EQ(pelon_schema_validate(schema, frame), 0);
  EXPECT_EQ(pelon_schema_validate(schema, tensor), -4);
  // One line for two validations: the frame logs nothing, and for the tensor the wrong code gives
  // no reason of its own, so only the enclosing property is named.
  EXPECT_EQ(errors(log), std::vector<std::string>{"Schema not match: image!\n"});
  pelon_deep_delete(&frame);
  pelon_deep_delete(&tensor);
  pelon_deep_delete(&schema);
}

// Definitions referring to each other in a long chain, used after them. Resolving one while
// resolving another nests, as deep as the limit allows; definitions whose references were
// resolved before them do not nest at all.
std::string chain(int n, bool reversed) {
  std::string defs;
  for (int k = 0; k < n; ++k) {
    // Only the order of listing changes, never the links. For n = 3 the reversed text lists d2,
    // d1, d0, while d0 still refers to d1 and d1 to d2.
    int i = reversed ? n - 1 - k : k;
    if (!defs.empty()) defs += ",";
    defs += "\"d" + std::to_string(i) + "\":";
    // The last link is a plain string type, so a chain of any length resolves to that, and an
    // array holding "x" matches the finished schema.
    defs += i + 1 < n ? "{\"$ref\":\"#/definitions/d" + std::to_string(i + 1) + "\"}"
                      : std::string("{\"type\":\"string\"}");
  }
  return "{\"type\":\"array\",\"definitions\":{" + defs + "},\"items\":{\"$ref\":\"#/definitions/d0\"}}";
}

TEST_F(SchemaTest, LongReferenceChainsAreBounded) {
  LogCapture log;
  pelon_t *array = pelon_parse("[\"x\"]");
  // A chain of 128 ends at d127, one link before the d128 at which the longer chain below is
  // refused, so the two builds fix the limit from both sides.
  pelon_t *schema = pelon_schema_build(chain(128, false).c_str());
  EXPECT_EQ(pelon_schema_validate(schema, array), 0);
  pelon_deep_delete(&schema);

  // The chain goes on to d4999, but the message must name d128: resolving has to stop at the limit
  // instead of descending to the end first.
  EXPECT_EQ(pelon_schema_build(chain(5000, false).c_str()), nullptr);
  // The capture has been running since the start of the test, so this also shows that the 128-link
  // build logged no error. The extra parentheses keep the commas of the list from splitting the
  // macro's arguments.
  EXPECT_EQ(errors(log), (std::vector<std::string>{"Definitions nested too deeply at d128!\n",
                                                   "Build pelon validator failed!\n"}));

  // Listed last link first, each definition finds the next one resolved already.
  schema = pelon_schema_build(chain(5000, true).c_str());
  // These are the same 5000 links that were refused above, so the limit applies to nesting while
  // resolving and not to the length of a chain. A failed build would show here as well, since a
  // null schema gives -4.
  EXPECT_EQ(pelon_schema_validate(schema, array), 0);
  pelon_deep_delete(&schema);
  pelon_deep_delete(&array);
}

// d0 is a string; every further definition uses the one before twice, doubling its size.
std::string doubling(int n) {
  std::string defs = "\"d0\":{\"type\":\"string\"}";
  for (int i = 1; i < n; ++i) {
    std::string prev = "{\"$ref\":\"#/definitions/d" + std::to_string(i - 1) + "\"}";
    // Each level holds two references to the one before, so once inlined dk contains 2^k copies of
    // d0: two in d1, four in d2 and 128 in d7.
    defs += ",\"d" + std::to_string(i) + "\":{\"allOf\":[" + prev + "," + prev + "]}";
  }
  // The root refers to the last and therefore largest definition, and does so ahead of
  // "definitions" in the text.
  return "{\"$ref\":\"#/definitions/d" + std::to_string(n - 1) + "\",\"definitions\":{" + defs +
         "}}";
}

TEST_F(SchemaTest, ExponentialInliningIsRefused) {
  LogCapture log;
  // Eight definitions end at d7, which puts 2^7 = 128 copies of d0 below the root. That is
  // repetitive but must still build.
  pelon_t *schema = pelon_schema_build(doubling(8).c_str());
  ASSERT_NE(schema, nullptr);
  pelon_t *text = pelon_create_string("x");
  pelon_t *number = pelon_create_int(1);
  EXPECT_EQ(pelon_schema_validate(schema, text), 0);
  EXPECT_EQ(pelon_schema_validate(schema, number), -4);
  pelon_deep_delete(&schema);
  pelon_deep_delete(&text);
  pelon_deep_delete(&number);
  // The number was refused under seven levels of allOf without an error line, as a plain type
  // mismatch gives no message and allOf adds none.
  EXPECT_EQ(errors(log), std::vector<std::string>{});

  // The text has only 64 short definitions, but inlining d63 in full would take 2^63 copies of d0.
  // The refusal therefore has to come while the tree is growing, not after it is complete.
  EXPECT_EQ(pelon_schema_build(doubling(64).c_str()), nullptr);
  std::vector<std::string> lines = errors(log);
  ASSERT_EQ(lines.size(), 2u);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. The number of the definition where the size limit strikes is left open.
  EXPECT_EQ(lines[0].rfind("Schema too large after inlining d", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Build pelon validator failed!\n");
}

// {"type":"array","items":{"type":"array","items":...}} n deep, and n nested arrays.
void nested_arrays(int n, pelon_t **schema, pelon_t **item) {
  *schema = pelon_create_object();
  *item = pelon_create_array();
  // s and a move down to the innermost level while *schema and *item keep the roots. Working in a
  // loop and without the parser allows depths such as 100000, far beyond what the parser accepts
  // as text.
  pelon_t *s = *schema;
  pelon_t *a = *item;
  for (int i = 0; i < n; ++i) {
    pelon_add_item_to_object(s, "type", pelon_create_string("array"));
    // The innermost schema gets a type but no "items", to go with the innermost array, which stays
    // empty. For n = 1 the result is {"type":"array"} and [].
    if (i + 1 == n) break;
    pelon_t *inner = pelon_create_object();
    // The new object is attached first and filled in the next round, which relies on the parent
    // keeping this very item and not a copy of it.
    pelon_add_item_to_object(s, "items", inner);
    s = inner;
    pelon_t *inner_array = pelon_create_array();
    pelon_add_item_to_array(a, inner_array);
    a = inner_array;
  }
}

TEST_F(SchemaTest, DeepSchemasFailCleanly) {
  LogCapture log;
  pelon_t *schema, *item;
  nested_arrays(1000, &schema, &item);
  EXPECT_EQ(pelon_schema_validate(schema, item), 0);
  pelon_deep_delete(&schema);
  pelon_deep_delete(&item);

  nested_arrays(100000, &schema, &item);
  // Far too deep a schema must end as an ordinary mismatch instead of exhausting the stack. The
  // single message expected below also means that the levels above add nothing as the failure
  // travels back up.
  EXPECT_EQ(pelon_schema_validate(schema, item), -4);
  EXPECT_EQ(errors(log), std::vector<std::string>{"Schema nested too deeply!\n"});
  // Deleting has to cope with the same 100000 levels, so this line and the next are part of what
  // is tested.
  pelon_deep_delete(&schema);
  pelon_deep_delete(&item);

  // Text at the parser's nesting limit with a reference at the bottom builds.
  std::string text;
  // The 998 wrappers and the object with the reference make 999 nested objects. The definition
  // adds its own two levels directly below the root, so it does not make the text any deeper.
  for (int i = 0; i < 998; ++i) text += "{\"items\":";
  text += "{\"$ref\":\"#/definitions/d\"}";
  for (int i = 0; i < 998; ++i) text += "}";
  // Inserts in front of the last brace, which closes the outermost object. "definitions" thus
  // becomes a member of the root and comes after the reference that needs it.
  text.insert(text.size() - 1, ",\"definitions\":{\"d\":{\"type\":\"string\"}}");
  schema = pelon_schema_build(text.c_str());
  ASSERT_NE(schema, nullptr);
  const pelon_t *bottom = schema;
  // Follows the 998 "items" members down to the object that held the reference. A null on the way
  // would show up as a failed comparison of "type".
  for (int i = 0; i < 998; ++i) bottom = pelon_get_object_item(bottom, "items");
  EXPECT_STREQ(pelon_get_string(pelon_get_object_item(bottom, "type")), "string");
  EXPECT_EQ(pelon_get_object_item(bottom, "$ref"), nullptr);
  pelon_deep_delete(&schema);
}

TEST_F(SchemaTest, InlinedExtensionItemsHoldTheirOwnReference) {
  ASSERT_EQ(pelon_register_extend_type(pelon_testing::counted_handle()), 0);
  Counted counted{3, 0};
  // The slot number, the 3 in counted and the "id" in the text belong together; they tie the
  // parsed item to this counter, which starts at 0.
  pelon_testing::counted_slot(3) = &counted;
  const char *text =
      R"({"properties":{"a":{"$ref":"#/definitions/d"},"b":{"$ref":"#/definitions/d"}},)"
      R"("definitions":{"d":{"default":{"id":3,"#pelon_code":"CNT"}}}})";
  pelon_t *schema = pelon_schema_build(text);
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(counted.refs, 3);  // the definition's and one for each copy
  pelon_deep_delete(&schema);
  // Exactly zero is required: deleting the tree has to give back the definition's reference and
  // those of both copies.
  EXPECT_EQ(counted.refs, 0);

  // Whichever allocation fails, nothing is left behind and the build reports failure.
  LogCapture log;
  pelon_testing::fail_each_allocation("build", [&] {
    pelon_t *built = pelon_schema_build(text);
    // Noted before the delete, because afterwards the pointer no longer tells whether the build
    // succeeded.
    bool ok = built != nullptr;
    pelon_deep_delete(&built);
    // Holds for both outcomes. After a success the delete above has dropped the references; after
    // a failure the build itself must have released whatever it had already copied.
    EXPECT_EQ(counted.refs, 0);
    return ok;
  });
  // counted lives in this function's frame, so the slot must not go on pointing to it after the
  // test returns.
  pelon_testing::counted_slot(3) = nullptr;
}

}  // namespace
