// weir: configuration parsing over a table of configurations, the registry's module ids, the
// pool's ownership and release order, and workspaces made from setting bytes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "weir.h"

namespace dorn::weir {
namespace {

using names = std::vector<std::string>;

// Workspace names with their counters taken off ("default:3" -> "default").
names modules_of(const std::vector<workspace_t *> &list) {
  // The closing null is kept as "NULL", so a comparison also shows whether a list was ended. A
  // name without a colon is kept whole, because find then returns npos.
  names out;
  for (workspace_t *ws : list) {
    if (!ws) {
      out.push_back("NULL");
      continue;
    }
    std::string n = workspace_get_name(ws);
    out.push_back(n.substr(0, n.find(':')));
  }
  return out;
}

// Counters stay on here, unlike in modules_of, so two workspaces of one module can be told apart
// when the order is checked. An entry without a workspace shows as "-".
names pool_names(const weir_pool_t &pool) {
  names out;
  for (const weir_pool_entry_t &e : pool) out.push_back(e.ws ? workspace_get_name(e.ws) : "-");
  return out;
}

TEST(WeirParse, ConfigurationsAsATable) {
  struct Case {
    const char *text;
    names list;        // module of each workspace, "NULL" for the end
    bool flags;        // both flags
    bool mem;          // an input memory type ("cpu_mem")
    // When this is set, only the exception's text and standard error are compared; list, flags and
    // mem are not looked at.
    const char *thrown;  // the exception's text, or NULL
    const char *err;   // standard error
  };
  const char *kNone = "at least one workspace should be specified.";
  const Case cases[] = {
      {R"({"workspaces": {"yew3": {}, "default": {}}})", {"yew3", "default", "NULL"}, true, true,
       nullptr, ""},
      {R"({"workspaces": {"yew": {}}, "input_workspace": "yew"})", {"yew", "NULL"}, true, true,
       nullptr, ""},
      {R"({"workspaces": {}})", {"NULL"}, true, true, nullptr, ""},
      {R"({"workspaces": {"cuda": {}}})", {}, false, false, nullptr,
       "pelora_dorn not built with CUDA support, which is required from model config file\n"},
      // Workspaces made before the missing module stay, without the NULL end.
      {R"({"workspaces": {"default": {}, "hi_nnie": {"core_id": 1}}})", {"default"}, false, false,
       nullptr,
       "pelora_dorn not built with HI_NNIE support, which is required from model config file\n"},
      {R"({"workspaces": {"default": {}}, "input_workspace": "yew"})", {}, true, true,
       "invalid input_workspace", ""},
      {R"({"workspaces": {"default": {}}, "input_workspace": 3})", {}, true, true,
       "invalid input_workspace", ""},
      {R"({"input_workspace": "default"})", {}, true, true, kNone, ""},
      {R"([{"workspaces": {}}])", {}, true, true, kNone, ""},
      {R"({"workspaces": ["default"]})", {}, true, true, kNone, ""},
      {"", {}, true, true, kNone, ""},
      {"{\"workspaces\": {", {}, true, true, kNone, ""},
      {nullptr, {}, true, true, kNone, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // A new pool per case lets the size check at the end count this case's workspaces alone:
    // {"yew3", "default", "NULL"} wants 2 entries, {"default"} wants 1 and an empty list wants 0.
    weir_pool_t pool;
    ::testing::internal::CaptureStderr();
    if (c.thrown) {
      try {
        weir_parse_workspaces(pool, c.text, nullptr);
        // This records a failure without throwing, so the captured output is still collected
        // below.
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), c.thrown);
      }
      // The capture has to be ended on this path as well, since gtest allows only one stderr
      // capture at a time and the next case starts another.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
      continue;
    }
    weir_config_t config = weir_parse_workspaces(pool, c.text, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(modules_of(config.workspaces), c.list);
    EXPECT_EQ(config.flag_a, c.flags);
    EXPECT_EQ(config.flag_b, c.flags);
    if (c.mem) {
      ASSERT_NE(config.input_mem_type, nullptr);
      EXPECT_STREQ(config.input_mem_type->name, "cpu_mem");
    } else {
      EXPECT_EQ(config.input_mem_type, nullptr);
    }
    // Every workspace made is the pool's.
    EXPECT_EQ(pool.size(), c.list.size() - (c.list.empty() || c.list.back() != "NULL" ? 0 : 1));
  }
}

// Both parses use one pool and the same text, so a parser that reused a pooled workspace would
// return the same name twice. Each list has size 2: the workspace and the null end.
TEST(WeirParse, EveryConfigurationGetsNewWorkspaces) {
  weir_pool_t pool;
  const char *text = R"({"workspaces": {"yew": {}}})";
  weir_config_t a = weir_parse_workspaces(pool, text, nullptr);
  weir_config_t b = weir_parse_workspaces(pool, text, nullptr);
  ASSERT_EQ(a.workspaces.size(), 2u);
  ASSERT_EQ(b.workspaces.size(), 2u);
  const std::string na = workspace_get_name(a.workspaces[0]);
  const std::string nb = workspace_get_name(b.workspaces[0]);
  // substr(4) skips "yew:", so a first name of "yew:6" requires "yew:7" for the second. This holds
  // only while no other yew workspace is created between the two parses.
  EXPECT_EQ("yew:" + std::to_string(std::stoi(na.substr(4)) + 1), nb);
}

TEST(WeirRegistry, ModuleIdsByName) {
  EXPECT_EQ(weir_module_id("default"), 0u);
  EXPECT_EQ(weir_module_id("yew"), 10u);
  EXPECT_EQ(weir_module_id("yew3"), 23u);
  // Unknown, empty and null names share one "not found" value, which cannot be mistaken for
  // default's id 0.
  EXPECT_EQ(weir_module_id("cuda"), 0xFFFFFFFFu);
  EXPECT_EQ(weir_module_id(""), 0xFFFFFFFFu);
  EXPECT_EQ(weir_module_id(nullptr), 0xFFFFFFFFu);
  names registered;
  for (auto &e : weir_registry()) registered.push_back(e.first);
  // Comparing vectors fixes the order of iteration as well as the set of names, so registering
  // another module means updating this list.
  EXPECT_EQ(registered, (names{"default", "yew", "yew3"}));
}

TEST(WeirPool, ReleaseDeletesOneNetworksWorkspacesAndKeepsTheOthersInOrder) {
  weir_pool_t pool;
  weir_config_t a = weir_parse_workspaces(pool, R"({"workspaces": {"default": {}, "yew": {}}})",
                                          nullptr);
  weir_config_t b = weir_parse_workspaces(pool, R"({"workspaces": {"yew3": {}, "yew": {}}})",
                                          nullptr);
  weir_config_t c = weir_parse_workspaces(pool, R"({"workspaces": {"default": {}}})", nullptr);
  // The pool holds a's workspaces at 0 and 1, b's at 2 and 3, and c's at 4. The names are saved
  // now because the released workspaces cannot be asked for theirs later.
  const names before = pool_names(pool);
  ASSERT_EQ(before.size(), 5u);
  // Only a pointer is passed, without a length, so the list's null end is what marks where it
  // stops.
  EXPECT_TRUE(weir_release_workspaces(pool, b.workspaces.data()));
  EXPECT_EQ(pool_names(pool), (names{before[0], before[1], before[4]}));
  // A second release finds nothing of b's and leaves the pool alone.
  EXPECT_TRUE(weir_release_workspaces(pool, b.workspaces.data()));
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_TRUE(weir_release_workspaces(pool, a.workspaces.data()));
  EXPECT_EQ(pool_names(pool), (names{before[4]}));
  // A null list counts as success and removes nothing.
  EXPECT_TRUE(weir_release_workspaces(pool, nullptr));
  EXPECT_EQ(pool.size(), 1u);
  // Removing entries ahead of it shifts c's entry to the front, but the workspace itself keeps its
  // address, so pointers held by a network stay valid.
  EXPECT_EQ(pool[0].ws, c.workspaces[0]);
}

// The deleter is a plain function without a context argument, so its count has to live outside the
// test. The test resets it before use.
int deleted;
void count_delete(workspace_t *ws) {
  ++deleted;
  workspace_destroy(ws);
}
unsigned toy_counter;
// Declared ahead because toy_module stores this function while its body needs the address of
// toy_module.
workspace_t *toy_new(const setting_entry_t *);
const module_type_t toy_module = {77, workspace_get_name, nullptr, toy_new, count_delete, nullptr};
workspace_t *toy_new(const setting_entry_t *) {
  return workspace_create(&toy_module, "toy:%d", &toy_counter);
}

// Two workspaces are made and the first travels from a to b to c. The assignment deletes the one c
// held (count 1), and leaving the scope deletes the first through c (count 2). The moved-from
// entries must be null, or their destructors would delete it again.
TEST(WeirPool, EntriesMoveTheirWorkspaceAndDeleteItOnce) {
  deleted = 0;
  {
    weir_pool_entry_t a(count_delete, toy_new(nullptr));
    weir_pool_entry_t b(std::move(a));
    EXPECT_EQ(a.ws, nullptr);
    weir_pool_entry_t c(count_delete, toy_new(nullptr));
    c = std::move(b);  // c's own workspace goes
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(b.ws, nullptr);
  }
  EXPECT_EQ(deleted, 2);
}

// With the last argument true a new workspace is made even if the module already has one; with
// false the pool is searched first. The pool then holds modules 10, 23 and 10, so the lookup must
// return the earlier of two matches.
TEST(WeirPool, AcquireReusesTheFirstOfItsModuleUnlessAskedForANewOne) {
  weir_pool_t pool;
  workspace_t *first = weir_acquire_by_module_id(pool, 10, nullptr, true);
  workspace_t *other = weir_acquire_by_module_id(pool, 23, nullptr, true);
  workspace_t *second = weir_acquire_by_module_id(pool, 10, nullptr, true);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(weir_acquire_by_module_id(pool, 10, nullptr, false), first);
  EXPECT_EQ(pool.size(), 3u);
  // No registered module has id 99, so the result is null and the pool must not gain an empty
  // entry.
  EXPECT_EQ(weir_acquire_by_module_id(pool, 99, nullptr, false), nullptr);
  EXPECT_EQ(pool.size(), 3u);
}

// A module id, a count and the setting records, as a module configured from bytes gets them.
std::vector<uint8_t> setting_bytes(int32_t id, const std::vector<std::vector<int32_t>> &records,
                                   int32_t count = INT32_MIN) {
  // The buffer's writer appends each chunk to this vector through the context pointer, so the
  // vector must outlive the buffer and is complete only after the flush.
  std::vector<uint8_t> out;
  buffer_t *buf = buffer_new(1024);
  buffer_set_writer(
      buf,
      [](uint64_t n, const void *data, void *ctx) -> uint64_t {
        auto *o = static_cast<std::vector<uint8_t> *>(ctx);
        o->insert(o->end(), static_cast<const uint8_t *>(data),
                  static_cast<const uint8_t *>(data) + n);
        // Returning n reports the whole chunk as taken.
        return n;
      },
      &out);
  write_int32(buf, id);
  // INT32_MIN stands for "use the real number of records", which leaves other values, such as -2
  // or a count that is too high, free for malformed input.
  write_int32(buf, count == INT32_MIN ? static_cast<int32_t>(records.size()) : count);
  // Each record: repeated flag, item, dtype, then (repeated) the count and raw 32-bit values.
  for (const auto &r : records) {
    write_int32(buf, r[0]);
    write_int32(buf, r[1]);
    write_int32(buf, r[2]);
    size_t i = 3;
    // For {1, 2, LOOM_DT_FLOAT32, 2, 0, 0} this writes the count 2 and the loop below writes two
    // zero words. A single record such as {0, 1, LOOM_DT_INT32, 5} has no count and goes straight
    // to its value.
    if (r[0] && i < r.size()) write_int32(buf, r[i++]);
    for (; i < r.size(); ++i) buffer_write(buf, 4, &r[i]);
  }
  // Bytes still held in the buffer reach the vector only here, so this has to come before the
  // buffer is freed and the vector returned.
  buffer_flush(buf);
  buffer_free(buf);
  return out;
}

TEST(WeirSettings, WorkspacesFromSettingBytes) {
  weir_pool_t pool;
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *module;  // NULL: refused
  };
  std::vector<uint8_t> cut = setting_bytes(10, {{0, 1, LOOM_DT_INT32, 5}});
  // The value 5 is the last four raw bytes, so dropping one leaves a record that promises an int32
  // with only three bytes to read.
  cut.pop_back();
  const Case cases[] = {
      {"no settings", setting_bytes(23, {}), "yew3"},
      {"an int32 and a repeated float pair",
       setting_bytes(10, {{0, 1, LOOM_DT_INT32, 5}, {1, 2, LOOM_DT_FLOAT32, 2, 0, 0}}), "yew"},
      {"single pointer", setting_bytes(10, {{0, 1, LOOM_DT_PTR, 5, 0}}), nullptr},
      {"cut short", cut, nullptr},
      {"count above the records", setting_bytes(0, {{0, 1, LOOM_DT_INT32, 5}}, 2), nullptr},
      {"negative count", setting_bytes(0, {}, -2), nullptr},
      {"repeated count past the bytes", setting_bytes(0, {{1, 2, LOOM_DT_FLOAT32, 1000}}),
       nullptr},
      {"unknown module", setting_bytes(5, {}), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    workspace_t *ws = weir_create_from_buffer(pool, c.bytes.data(), c.bytes.size(), true);
    // Both captures are ended before the cases branch, so the next case can start its own
    // whichever way this one goes.
    const std::string said = ::testing::internal::GetCapturedStdout() +
                             ::testing::internal::GetCapturedStderr();
    if (!c.module) {
      EXPECT_EQ(ws, nullptr);
      // Of the refused cases only this one has its message checked; for the others the null result
      // is enough.
      if (std::string(c.what) == "single pointer") {
        EXPECT_NE(said.find("(false)"), std::string::npos) << said;
      }
      continue;
    }
    // Stops the whole test on null, since the name is read from the workspace next.
    ASSERT_NE(ws, nullptr);
    std::string n = workspace_get_name(ws);
    EXPECT_EQ(n.substr(0, n.find(':')), c.module);
  }
}

}  // namespace
}  // namespace dorn::weir
