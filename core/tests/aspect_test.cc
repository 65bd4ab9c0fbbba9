// Aspect handlers named by the environment variables, and the pointcut record they receive.
// Every case is its own process, so the variables set here reach only its own start-up.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/aspect_test_support.h"
#include "pelora.h"

namespace {

using pelora::testing::aspect_lines;
using pelora::testing::aspect_records;
using pelora::testing::LogCapture;
using pelora::testing::set_aspect_variables;
using Strings = std::vector<std::string>;

// Top and bottom line of a banner, 51 '#' characters without a newline; banner_logged adds it
// before comparing.
const std::string kHashes(51, '#');
const char kInstalling[] = "###     Installing Pelora Aspect Handlers      ###\n";
const char kNoUsable[] = "###      No Usable Handler, Aspect Disable      ###\n";

// Path of a test plug-in, as aspect_records needs it: "asp_a" gives
// PELORA_TEST_PLUGIN_DIR/asp_a.plp.
std::string plugin_file(const std::string &name) {
  return std::string(PELORA_TEST_PLUGIN_DIR) + "/" + name + ".plp";
}

// Expected start-up line of a handler. A handler without configuration shows "[(null)]", which
// keeps it apart from one whose JSON config is null and shows "[null]".
std::string startup(const std::string &plugin, const char *config = nullptr) {
  return "startup " + plugin + " [" + (config ? config : "(null)") + "]\n";
}
// The default matches pelora_pointcut('B', 't', "p", 1, "op"): name, dot, operation, then the
// phase.
std::string handle(const std::string &plugin, const std::string &what = "p.op B") {
  return "handle " + plugin + " " + what + "\n";
}
std::string terminate(const std::string &plugin) { return "terminate " + plugin + "\n"; }

// The lines of the core's own messages at one level.
Strings core_lines(const LogCapture &log, int level) {
  Strings out;
  for (const auto &l : log.lines()) {
    if (l.tag.empty() && l.level == level) out.push_back(l.text);
  }
  return out;
}

// The three lines must directly follow each other among the core's messages at this level;
// messages at other levels are filtered out first and can not break up a banner. Writing the bound
// as i + 2 < size keeps logs of fewer than three lines from wrapping below zero.
bool banner_logged(const LogCapture &log, int level, const char *middle) {
  Strings lines = core_lines(log, level);
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] == kHashes + "\n" && lines[i + 1] == middle && lines[i + 2] == kHashes + "\n") {
      return true;
    }
  }
  return false;
}

// A configuration file of this test, in the build folder; each case writes its own.
std::string write_config(const std::string &text) {
  // Suite and case name go into the file name, so cases running as parallel processes do not
  // overwrite each other's file. A second call within one case replaces the text, which the
  // table-driven cases rely on.
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string path = std::string(PELORA_TEST_TMP_DIR) + "/aspect_" + info->test_suite_name() +
                     "_" + info->name() + ".json";
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

// Both variables are cleared on either side of a case, so values from the caller's environment can
// not leak in. TearDown also shuts down after a case that stopped early; where the case already
// did so, the second call does nothing. The capture is a member and so exists before start() runs.
class Aspects : public ::testing::Test {
 protected:
  void SetUp() override { set_aspect_variables(nullptr, nullptr); }
  void TearDown() override {
    pelora_env_deinit();
    set_aspect_variables(nullptr, nullptr);
  }
  // Starts the environment with the variables set as given; the capture sees the installation.
  void start(const char *list, const char *cfg) {
    // The variables have to be in place before the environment starts, because the handlers are
    // installed during pelora_env_init.
    set_aspect_variables(list, cfg);
    ASSERT_EQ(pelora_env_init("aspects"), 0);
  }
  LogCapture log;
};

TEST_F(Aspects, NoVariablePrintsNothingAndPointcutsReachNobody) {
  start(nullptr, nullptr);
  pelora_pointcut('B', 't', "p", 1, "op");
  // "###" occurs in the '#' lines and in both banner texts, so its absence rules out either
  // banner.
  for (const auto &l : log.lines()) EXPECT_EQ(l.text.find("###"), std::string::npos) << l.text;
  EXPECT_TRUE(aspect_lines(log).empty());
  EXPECT_EQ(pelora_plugin_exist("asp_a"), 0);
}

TEST_F(Aspects, ListInstallsEveryNonEmptyNameInOrderAndShutDownTerminatesThem) {
  // Splits into "asp_a", "", "asp_b" and ""; the two empty names are dropped without a warning.
  start("asp_a;;asp_b;", nullptr);
  EXPECT_TRUE(banner_logged(log, PELORA_LOG_INF, kInstalling));
  EXPECT_TRUE(core_lines(log, PELORA_LOG_WRN).empty());
  pelora_pointcut('B', 't', "p", 1, "op");
  pelora_env_deinit();
  // Termination runs in the order of installation, not in reverse.
  EXPECT_EQ(aspect_lines(log), (Strings{startup("asp_a"), startup("asp_b"), handle("asp_a"),
                                        handle("asp_b"), terminate("asp_a"), terminate("asp_b")}));
  // Forgotten with the environment.
  log.clear();
  pelora_pointcut('B', 't', "p", 1, "op");
  EXPECT_TRUE(aspect_lines(log).empty());
}

TEST_F(Aspects, OnlySeparatorsGiveTheNoUsableHandlerBanner) {
  // The variable is set but holds no name, so the installation banner still comes, followed by the
  // one saying that no handler is usable.
  start(";;", nullptr);
  EXPECT_TRUE(banner_logged(log, PELORA_LOG_INF, kInstalling));
  EXPECT_TRUE(banner_logged(log, PELORA_LOG_WRN, kNoUsable));
}

TEST_F(Aspects, OneHandlerNamedTwiceRunsTwiceWithTheSameInstance) {
  // Names are not merged: each mention takes a slot of its own, so start-up, handling and
  // termination all happen twice for the one plug-in.
  start("asp_a;asp_a", nullptr);
  pelora_pointcut('E', 't', "p", 1, "op");
  pelora_env_deinit();
  // The plug-in logs a foreign instance in any line where the core passed another one.
  EXPECT_EQ(aspect_lines(log),
            (Strings{startup("asp_a"), startup("asp_a"), handle("asp_a", "p.op E"),
                     handle("asp_a", "p.op E"), terminate("asp_a"), terminate("asp_a")}));
}

TEST_F(Aspects, NinthHandlerIsSkippedBeforeItIsLoaded) {
  // Repeated names count towards the limit: eight times asp_a fills the slots, and asp_b is the
  // ninth.
  start("asp_a;asp_a;asp_a;asp_a;asp_a;asp_a;asp_a;asp_a;asp_b", nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN,
                      "Skip aspact [asp_b], Too many aspect handler added, 8 handler at most!\n"));
  EXPECT_EQ(pelora_plugin_exist("asp_b"), 0);
  log.clear();
  pelora_pointcut('B', 't', "p", 1, "op");
  // The eight installed handlers keep working after the refusal, each adding one line for the
  // single pointcut.
  EXPECT_EQ(aspect_lines(log), Strings(8, handle("asp_a")));
}

// Each refused handler leaves its slot to the next name, which then takes slot 0.
TEST_F(Aspects, RefusedHandlersAreSkippedWithTheirMessage) {
  struct Case {
    const char *list;
    int level;
    const char *message;
    bool registered;  // the refused plug-in stays registered
  };
  // The refusals happen at different stages. A failed start-up, a wrong plug-in type and a lacking
  // handle operation are found only after loading, so those plug-ins stay registered. A name
  // without a file and a name with a path in it fail in the loading itself and leave nothing
  // registered.
  const Case cases[] = {
      {"asp_refuse;asp_a", PELORA_LOG_ERR, "aspect plugin startup failed.\n", true},
      {"no_such_aspect;asp_a", PELORA_LOG_ERR, "load plugin [no_such_aspect.plp] failed.\n", false},
      {"../asp_a;asp_a", PELORA_LOG_ERR, "load plugin [../asp_a.plp] failed.\n", false},
      {"tp_annotator;asp_a", PELORA_LOG_ERR, "plugin [tp_annotator] is not an aspect handler (type 3).\n",
       true},
      {"tp_aspect;asp_a", PELORA_LOG_ERR, "aspect plugin [tp_aspect] has no handle operation.\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    log.clear();
    start(c.list, nullptr);
    EXPECT_TRUE(log.has(c.level, c.message));
    // Takes the text before the separator: "../asp_a;asp_a" gives "../asp_a".
    std::string refused(c.list, strchr(c.list, ';'));
    EXPECT_EQ(pelora_plugin_exist(refused.c_str()), c.registered ? 1 : 0);
    EXPECT_FALSE(banner_logged(log, PELORA_LOG_WRN, kNoUsable));
    pelora_pointcut('B', 't', "p", 1, "op");
    // The next round needs a fresh start: initializing again under the same product name while the
    // environment is up would change nothing, and the new list would not be read.
    pelora_env_deinit();
    Strings expected{startup("asp_a"), handle("asp_a"), terminate("asp_a")};
    // Of the refused plug-ins only asp_refuse gets as far as its start-up, so its line comes
    // first. It has no terminate line, since a handler that failed to start is not terminated.
    if (strncmp(c.list, "asp_refuse", 10) == 0) expected.insert(expected.begin(), startup("asp_refuse"));
    EXPECT_EQ(aspect_lines(log), expected);
  }
}

TEST_F(Aspects, FileWinsOverTheListAndPassesConfigAsFormattedText) {
  std::string path = write_config(
      R"([{"aspect": "asp_a", "config": {"level": 2, "path": "x"}},
          {"aspect": "asp_b"},
          {"aspect": "asp_c", "config": "text"}])");
  // The list names only asp_b, so the start-ups of asp_a and asp_c can come from nowhere but the
  // file.
  start("asp_b", path.c_str());
  EXPECT_TRUE(banner_logged(log, PELORA_LOG_INF, kInstalling));
  EXPECT_TRUE(log.has(PELORA_LOG_WRN,
                      "Both PELORA_ASPECT and PELORA_ASPECT_CFG environment set, use "
                      "PELORA_ASPECT_CFG [" + path + "]!\n"));
  // The config reaches the handler as re-printed JSON, with tabs and newlines the file did not
  // have. An element without config passes a null pointer, and a string config keeps its JSON
  // quotes.
  EXPECT_EQ(aspect_lines(log),
            (Strings{startup("asp_a", "{\n\t\"level\":\t2,\n\t\"path\":\t\"x\"\n}"), startup("asp_b"),
                     startup("asp_c", "\"text\"")}));
}

// A missing "aspect" ends the walk, while one of the wrong type costs only its own element. In the
// first case asp_b is never started, because {"config": 1} stands before it.
TEST_F(Aspects, FileElementsAreReadUpToTheFirstWithoutAspect) {
  struct Case {
    const char *text;
    Strings startups;
    const char *error;  // an extra ERR line, or NULL
  };
  const Case cases[] = {
      {R"([{"aspect": "asp_a"}, {"config": 1}, {"aspect": "asp_b"}])", {startup("asp_a")}, nullptr},
      // Letter case counts in the member name.
      {R"([{"aspect": "asp_a"}, {"Aspect": "asp_b"}, {"aspect": "asp_c"}])", {startup("asp_a")},
       nullptr},
      // An element that is not an object has no "aspect" either.
      {R"([{"aspect": "asp_a"}, "asp_b", {"aspect": "asp_c"}])", {startup("asp_a")}, nullptr},
      // A name that is not a string is skipped; the walk goes on.
      {R"([{"aspect": 5}, {"aspect": "asp_b", "config": [1, 2]}])", {startup("asp_b", "[1, 2]")},
       "aspect config element 0: \"aspect\" is not a string, skipped.\n"},
      {R"([{"aspect": "asp_a", "config": null}])", {startup("asp_a", "null")}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    // The temporary string from write_config lives until the end of this statement, long enough
    // for start() to use the pointer.
    start(nullptr, write_config(c.text).c_str());
    EXPECT_EQ(aspect_lines(log), c.startups);
    if (c.error) {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.error));
    }
    EXPECT_FALSE(banner_logged(log, PELORA_LOG_WRN, kNoUsable));
    // The walk ends early without any warning.
    EXPECT_TRUE(core_lines(log, PELORA_LOG_WRN).empty());
    pelora_env_deinit();
  }
}

TEST_F(Aspects, UnusableFilesDisableAspects) {
  struct Case {
    const char *text;  // NULL: no file at all
    Strings errors;
  };
  std::string missing = std::string(PELORA_TEST_TMP_DIR) + "/no_such_aspect_config.json";
  // The expected errors are the full list at that level, in order. The last file is a valid array
  // whose first element lacks "aspect": this is no error, but the walk ends at once with no
  // handler, so only the banner tells of it.
  const Case cases[] = {
      {nullptr, {"Not found " + missing + "!\n", "cannot parse aspect_config file\n"}},
      {"", {"cannot parse aspect_config file\n"}},
      {"[{\"aspect\": ", {"cannot parse aspect_config file\n"}},
      {R"({"aspect": "asp_a"})", {"invalid aspect config\n"}},
      {"[]", {"invalid aspect config\n"}},
      {R"([{"config": 1}, {"aspect": "asp_a"}])", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    log.clear();
    std::string path = c.text ? write_config(c.text) : missing;
    // The list is set too: it is not used, and the "both set" warning needs a handler.
    start("asp_a", path.c_str());
    EXPECT_EQ(core_lines(log, PELORA_LOG_ERR), c.errors);
    EXPECT_TRUE(banner_logged(log, PELORA_LOG_WRN, kNoUsable));
    EXPECT_FALSE(log.contains("Both PELORA_ASPECT"));
    // The name in the list was not even loaded: an unusable file does not fall back to
    // PELORA_ASPECT.
    EXPECT_EQ(pelora_plugin_exist("asp_a"), 0);
    pelora_env_deinit();
  }
}

// Wall-clock time in whole microseconds, for bounds around the record's time_us. For example, 2 s
// and 5999 ns give 2000005.
uint64_t now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The kernel's thread id, which differs between threads of one process; getpid() would not.
unsigned os_tid() { return static_cast<unsigned>(syscall(SYS_gettid)); }

// Bytes [from, to) of the record are all zero.
bool zero_bytes(const pelora_pointcut_t &r, size_t from, size_t to) {
  // Reading the record as raw bytes covers the unused tail of the text fields and the padding as
  // well, which no member access would show.
  const auto *b = reinterpret_cast<const unsigned char *>(&r);
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST_F(Aspects, RecordCarriesEveryFieldAtItsPlace) {
  start("asp_a", nullptr);
  uint64_t before = now_us();
  pelora_pointcut('B', 't', "annot", 0x1122334455667788u, "process");
  uint64_t after = now_us();
  // Both are longer than their fields of 128 and 64 bytes, to force a cut.
  std::string long_name(200, 'n'), long_op(200, 'o');
  pelora_pointcut('E', 'x', long_name.c_str(), 0, long_op.c_str());
  pelora_pointcut('B', 't', nullptr, 2, nullptr);

  std::vector<pelora_pointcut_t> r = aspect_records(plugin_file("asp_a"));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_STREQ(r[0].name, "annot");
  // "annot" fills bytes 0 to 4; everything from its terminator to the end of the field at 128 must
  // be zero, so no stale memory gets into a record.
  EXPECT_TRUE(zero_bytes(r[0], 5, 128));
  EXPECT_STREQ(r[0].operation, "process");
  EXPECT_TRUE(zero_bytes(r[0], 128 + 7, 192));
  EXPECT_GE(r[0].time_us, before);
  EXPECT_LE(r[0].time_us, after);
  EXPECT_EQ(r[0].object, 0x1122334455667788u);
  EXPECT_EQ(r[0].thread_id, os_tid());
  EXPECT_EQ(r[0].phase, 'B');
  EXPECT_EQ(r[0].kind, 't');
  // The two bytes after kind, at 213, pad the record to offset 216.
  EXPECT_TRUE(zero_bytes(r[0], 214, 216));
  // Little-endian at the fixed offsets, as trace files hold it.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&r[0]);
  // The object's eight bytes start at 200: the lowest, 0x88, comes first and the highest, 0x11,
  // last at 207.
  EXPECT_EQ(bytes[200], 0x88);
  EXPECT_EQ(bytes[207], 0x11);
  EXPECT_EQ(bytes[212], 'B');
  EXPECT_EQ(bytes[213], 't');

  // One byte of each field is kept for the terminator, leaving 127 and 63 characters.
  EXPECT_EQ(std::string(r[1].name), long_name.substr(0, 127));
  EXPECT_EQ(std::string(r[1].operation), long_op.substr(0, 63));
  EXPECT_EQ(r[1].phase, 'E');
  EXPECT_EQ(r[1].kind, 'x');
  EXPECT_EQ(r[1].object, 0u);

  // Null texts are accepted: the record is still delivered, with both fields all zero.
  EXPECT_TRUE(zero_bytes(r[2], 0, 192));
  EXPECT_EQ(r[2].object, 2u);
}

TEST_F(Aspects, HandlersRunOnTheThreadThatRaisesThePointcut) {
  start("asp_a", nullptr);
  unsigned tid = 0;
  // join() comes before tid is read, so the plain variable needs no lock.
  std::thread([&] {
    tid = os_tid();
    pelora_pointcut('B', 't', "p", 1, "op");
  }).join();
  std::vector<pelora_pointcut_t> r = aspect_records(plugin_file("asp_a"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].thread_id, tid);
  // Rules out that the record was handed over to the test's own thread.
  EXPECT_NE(r[0].thread_id, os_tid());
}

// Guards against a thread id remembered by the parent and carried into the child by fork().
TEST_F(Aspects, ForkedChildRecordsItsOwnThreadId) {
  start("asp_a", nullptr);
  pelora_pointcut('B', 't', "p", 1, "op");  // the parent's id is known from here on
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pelora_pointcut('E', 't', "p", 1, "op");
    std::vector<pelora_pointcut_t> r = aspect_records(plugin_file("asp_a"));
    // The child inherits the parent's record and adds its own, hence two. Its only thread has the
    // process id as thread id. It leaves through _exit so that the rest of the test program does
    // not run twice, and reports by exit status.
    _exit(r.size() == 2 && r[1].thread_id == static_cast<uint32_t>(getpid()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Aspects, RefusedShutDownOnAnotherThreadStillTerminatesTheHandlers) {
  start("asp_a", nullptr);
  std::thread([] { pelora_env_deinit(); }).join();
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Calling pelora_env_deinit() in a non-primary thread!\n"));
  // The environment itself survives the refused call; only the handlers are gone.
  EXPECT_STREQ(pelora_env_product_name(), "aspects");
  pelora_pointcut('B', 't', "p", 1, "op");
  pelora_env_deinit();
  // No handle line for the pointcut raised in between, and no second terminate from the shut-down
  // that succeeds.
  EXPECT_EQ(aspect_lines(log), (Strings{startup("asp_a"), terminate("asp_a")}));
}

}  // namespace
