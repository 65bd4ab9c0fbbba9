// The trace-file handler installed through the environment variables, and its operations called
// directly. Every case is its own process in its own folder.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <regex>

#include "frontend_test_support.h"
#include "profiler_test_support.h"

namespace {

using namespace pelora::testing;
using Strings = std::vector<std::string>;

const char kStartupFailed[] = "aspect plugin startup failed.\n";
const char kNoPath[] = "no binary output path found\n";
const char kOpenFailed[] = "open path failed\n";

using Profiler = ProfilerCase;

TEST_F(Profiler, RecordAndIdentityExports) {
  start_direct();
  std::string file = std::string(PELORA_TEST_PLUGIN_DIR) + "/profiler.plp";
  // RTLD_NOLOAD only finds a library that is already mapped, so a non-null handle shows that
  // start_direct loaded this very file. It also takes a reference, which dlclose returns at the
  // end.
  void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  using text_fn = const char *(*)();
  using register_fn = pelora_plugin_t *(*)();
  auto meta = reinterpret_cast<text_fn>(dlsym(lib, "profiler_meta"));
  auto reg = reinterpret_cast<register_fn>(dlsym(lib, "register_plugin_profiler"));
  ASSERT_TRUE(meta && reg);
  EXPECT_NE(std::string(meta()).find("\n  Component    : profiler 1.5.14\n"), std::string::npos);
  EXPECT_STREQ(pelora_plugin_version("profiler"), "1.5.14");
  EXPECT_TRUE(std::regex_match(pelora_plugin_revision("profiler"),
                               std::regex("[0-9a-f]{40}(-nogit)?")));
  pelora_plugin_t *record = reg();
  // Each call fills the record afresh.
  memset(record->name + 8, 'x', sizeof record->name - 8);
  record->type = 0;
  // The memset began at index 8, the terminating zero of the 8-letter name, so the checks below
  // pass only if the second call rewrote the name, its zero tail and the type in the same static
  // record.
  ASSERT_EQ(reg(), record);
  EXPECT_STREQ(record->name, "profiler");
  EXPECT_TRUE(zero_after_nul(record->name, sizeof record->name));
  EXPECT_EQ(record->type, PELORA_PLUGIN_ASPECT);
  EXPECT_EQ(instance_, reinterpret_cast<void *>(1));
  const auto *ops = static_cast<const pelora_aspect_ops_t *>(record->ops);
  EXPECT_TRUE(ops->startup && ops->handle && ops->terminate);
  dlclose(lib);
}

TEST_F(Profiler, ListedHandlerTruncatesTheDefaultFileInTheWorkingDirectory) {
  // Stale content longer than the two records, 1000 bytes against 432, would show if startup did
  // not truncate.
  write_bytes(path("pelora_tracing.dat"), std::string(1000, 'x'));
  start_listed();
  EXPECT_EQ(pelora_plugin_exist("profiler"), 1);
  EXPECT_EQ(file_size(path("pelora_tracing.dat")), 0);
  pelora_pointcut('B', 't', "p", 9, "op");
  pelora_pointcut('E', 't', "p", 9, "op");
  // Records wait in the stream's buffer until shut-down terminates the handler, so they are read
  // back only after this.
  pelora_deinit();
  EXPECT_EQ(err_lines(log), Strings{});
  std::vector<pelora_pointcut_t> r = read_records(path("pelora_tracing.dat"));
  ASSERT_EQ(file_size(path("pelora_tracing.dat")), 2 * 216);
  EXPECT_STREQ(r[0].name, "p");
  EXPECT_EQ(r[0].phase, 'B');
  EXPECT_EQ(r[1].phase, 'E');
}

TEST_F(Profiler, UnparseableConfigUsesTheDefaultFile) {
  start_direct();
  // The text breaks off after the key, so parsing yields no document and startup treats it like a
  // missing config.
  EXPECT_EQ(startup(R"({"output": )"), 0);
  handle(patterned_record(0));
  terminate();
  EXPECT_EQ(err_lines(log), Strings{});
  EXPECT_EQ(read_bytes(path("pelora_tracing.dat")), bytes_of(patterned_record(0)));
}

TEST_F(Profiler, OutputMemberNamesTheFile) {
  start_configured(output_entry("trace.bin"));
  EXPECT_EQ(pelora_plugin_exist("profiler"), 1);
  pelora_pointcut('B', 't', "p", 9, "op");
  pelora_deinit();
  EXPECT_EQ(err_lines(log), Strings{});
  EXPECT_EQ(file_size(path("trace.bin")), 216);
  EXPECT_FALSE(exists(path("pelora_tracing.dat")));
}

struct Refusal {
  const char *label;
  const char *config;  // "@DIR@" stands for the case's folder
  const char *message;
};

// Keeps the case names short in the test list.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.label; }

class ProfilerRefusal : public ProfilerCase, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProfilerRefusal, StartupFailsWithItsMessageAndCreatesNothing) {
  std::string config = GetParam().config;
  size_t at = config.find("@DIR@");
  // The folder is known only at run time, so the table carries a placeholder, five characters
  // long, that is swapped here.
  if (at != std::string::npos) config.replace(at, 5, dir_);
  start_configured(R"({"aspect": "profiler", "config": )" + config + "}");
  EXPECT_EQ(err_lines(log), (Strings{GetParam().message, kStartupFailed}));
  EXPECT_EQ(system(("test -z \"$(ls -A '" + dir_ + "')\"").c_str()), 0) << "files created";
  // Not installed: pointcuts reach nobody, shut-down terminates nothing.
  pelora_pointcut('B', 't', "p", 9, "op");
  pelora_deinit();
  EXPECT_EQ(err_lines(log), (Strings{GetParam().message, kStartupFailed}));
}

// The first five stop in the search for a string member named exactly "output"; the last two get
// past it and fail in fopen, which creates no missing folders.
const Refusal kRefusals[] = {
    {"EmptyObject", "{}", kNoPath},
    {"NumberOutput", R"({"output": 5})", kNoPath},
    {"KeyLetterCase", R"({"Output": "x.dat"})", kNoPath},
    {"Array", R"(["x.dat"])", kNoPath},
    {"String", R"("x.dat")", kNoPath},
    {"MissingFolder", R"({"output": "@DIR@/missing/x.dat"})", kOpenFailed},
    {"EmptyPath", R"({"output": ""})", kOpenFailed},
};

// googletest builds the case name from the label, so labels must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Configs, ProfilerRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(Profiler, RecordsAreAppendedByteForByte) {
  start_direct();
  ASSERT_EQ(startup((R"({"output": ")" + path("t.dat") + R"("})").c_str()), 0);
  std::string expected;
  // The pattern tells records apart: byte 0 is 1 in record 0, 14 in record 1 and 53 in record 4.
  // No byte is zero, so a handler that cleared the reserved bytes would be caught.
  for (int k = 0; k < 5; ++k) {
    handle(patterned_record(k));
    expected += bytes_of(patterned_record(k));
  }
  terminate();
  EXPECT_EQ(read_bytes(path("t.dat")), expected);
}

TEST_F(Profiler, HandleOutsideAnOpenStreamWritesNothing) {
  start_direct();
  handle(patterned_record(0));  // before any startup
  ASSERT_EQ(startup((R"({"output": ")" + path("t.dat") + R"("})").c_str()), 0);
  handle(patterned_record(1));
  terminate();
  handle(patterned_record(2));
  terminate();
  EXPECT_EQ(read_bytes(path("t.dat")), bytes_of(patterned_record(1)));
  EXPECT_FALSE(exists(path("pelora_tracing.dat")));
  EXPECT_EQ(err_lines(log), Strings{});
  // Closed again, the handler starts a new stream.
  ASSERT_EQ(startup((R"({"output": ")" + path("u.dat") + R"("})").c_str()), 0);
  handle(patterned_record(3));
  terminate();
  EXPECT_EQ(read_bytes(path("u.dat")), bytes_of(patterned_record(3)));
}

TEST_F(Profiler, LongestNamesKeepTheirTerminatingZero) {
  start_configured(output_entry("t.dat"));
  // Both texts exceed their fields: the name keeps 127 characters plus a zero in 128 bytes, the
  // operation 63 plus a zero in the next 64.
  std::string name(200, 'n'), operation(200, 'o');
  pelora_pointcut('B', 't', name.c_str(), 1, operation.c_str());
  pelora_deinit();
  std::string bytes = read_bytes(path("t.dat"));
  ASSERT_EQ(bytes.size(), 216u);
  EXPECT_EQ(bytes.substr(0, 127), std::string(127, 'n'));
  EXPECT_EQ(bytes[127], '\0');
  EXPECT_EQ(bytes.substr(128, 63), std::string(63, 'o'));
  EXPECT_EQ(bytes[191], '\0');
}

TEST_F(Profiler, SecondStartupIsRefusedAndKeepsTheFirstStream) {
  // Two entries start the same handler twice. The second is refused before fopen, so b.dat is
  // never created and the single pointcut lands once in a.dat.
  start_configured(output_entry("a.dat") + "," + output_entry("b.dat"));
  EXPECT_EQ(err_lines(log), (Strings{"profiler already started\n", kStartupFailed}));
  pelora_pointcut('B', 't', "p", 9, "op");
  pelora_deinit();
  EXPECT_EQ(file_size(path("a.dat")), 216);
  EXPECT_FALSE(exists(path("b.dat")));
}

// glibc's setvbuf keeps a 4096-byte buffer when asked to allocate a larger one itself.
TEST_F(Profiler, BufferHoldsOneMebibyte) {
  start_direct();
  ASSERT_EQ(startup((R"({"output": ")" + path("t.dat") + R"("})").c_str()), 0);
  const pelora_pointcut_t r = patterned_record(0);
  for (int k = 0; k < 4800; ++k) handle(r);  // 1,036,800 bytes
  EXPECT_EQ(file_size(path("t.dat")), 0);
  // The buffer holds 1,048,576 bytes, so it overflows in the 4855th record: 4854 take 1,048,464
  // bytes, and 216 more do not fit. These 100 bring the total to 1,058,400 and force a write
  // before terminate.
  for (int k = 0; k < 100; ++k) handle(r);
  EXPECT_GT(file_size(path("t.dat")), 0);
  terminate();
  EXPECT_EQ(file_size(path("t.dat")), 4900 * 216);
}

// The child can write 10.5 records; SIGXFSZ ignored, the write fails with EFBIG instead.
TEST_F(Profiler, FullDiskLeavesOnlyWholeRecords) {
  std::string file = path("t.dat");
  // The size limit is set in a child because it applies to the whole process, and a lowered hard
  // limit cannot in general be raised again.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {216 * 10 + 108, 216 * 10 + 108};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    start_direct();
    if (startup((R"({"output": ")" + file + R"("})").c_str()) != 0) _exit(11);
    // All 4,320 bytes fit in the buffer, so each handle succeeds and the failure appears in
    // terminate's flush: 2,268 bytes reach the file, and the cut removes 2,268 % 216 = 108 of
    // them, leaving 2,160.
    for (int k = 0; k < 20; ++k) handle(patterned_record(k));
    terminate();
    // _exit skips the exit handlers and the rest of the test, which belong to the parent process.
    _exit(err_lines(log) == Strings{"trace write failed\n"} ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit, 11: startup, 12: log lines";
  std::string expected;
  for (int k = 0; k < 10; ++k) expected += bytes_of(patterned_record(k));
  EXPECT_EQ(read_bytes(file), expected);
}

// ta_echo opened, N single requests, closed: 2N + 4 records, as the front end raised them.
TEST_F(Profiler, RoundTripThroughTheAnnotatorFrontEnd) {
  const int n = 1000;
  start_configured(output_entry("t.dat"));
  uint64_t before = now_us();
  pelora_annotator_t *h = pelora_annotator_open("ta_echo", "cfg");
  ASSERT_NE(h, nullptr);
  // Kept as a number, since the handle is closed before the records are compared with it.
  const uint64_t object = reinterpret_cast<uintptr_t>(h);
  Doc request(R"({"id": 1, "value": "v"})");
  for (int k = 0; k < n; ++k) {
    Doc response;
    ASSERT_EQ(pelora_annotator_process(h, request.get(), response.out()), 0);
  }
  pelora_annotator_close(&h);
  pelora_deinit();
  uint64_t after = now_us();
  EXPECT_EQ(err_lines(log), Strings{});

  ASSERT_EQ(file_size(path("t.dat")), (2 * n + 4) * 216);
  std::vector<pelora_pointcut_t> r = read_records(path("t.dat"));
  std::string golden;
  uint64_t last = before;
  for (size_t k = 0; k < r.size(); ++k) {
    SCOPED_TRACE(k);
    // With 2,004 records, 0 and 1 are open, 2 to 2001 process, 2002 and 2003 close. Adding 2 to k
    // avoids subtracting from an unsigned size, which would wrap on fewer than two records.
    const char *op = k < 2 ? "open" : k + 2 >= r.size() ? "close" : "process";
    // One thread makes the calls one after another, so B and E records strictly alternate, B on
    // even positions.
    const char phase = k % 2 ? 'E' : 'B';
    EXPECT_STREQ(r[k].name, "ta_echo");
    EXPECT_STREQ(r[k].operation, op);
    EXPECT_TRUE(zero_after_nul(r[k].name, sizeof r[k].name));
    EXPECT_TRUE(zero_after_nul(r[k].operation, sizeof r[k].operation));
    EXPECT_EQ(r[k].phase, phase);
    EXPECT_EQ(r[k].kind, 't');
    EXPECT_EQ(r[k].object, object);
    EXPECT_EQ(r[k].thread_id, os_tid());
    // Times may repeat but not run backwards, and the first is bounded by the moment before the
    // open.
    EXPECT_GE(r[k].time_us, last);
    EXPECT_LE(r[k].time_us, after);
    EXPECT_EQ(r[k].reserved[0] | r[k].reserved[1], 0);
    last = r[k].time_us;
    char line[256];
    snprintf(line, sizeof line, "%llu %c ta_echo.%s object=0x%llx thread=%u\n",
             static_cast<unsigned long long>(r[k].time_us), phase, op,
             static_cast<unsigned long long>(object), os_tid());
    golden += line;
    // Stops at the first bad record, or one mistake could be reported up to 2,004 times.
    if (HasFailure()) break;
  }

  // The reader prints the same trace line for line.
  std::string command = std::string(PROFILER_PYTHON) + " " + PROFILER_TRACE_TOOL + " text '" +
                        path("t.dat") + "' > '" + path("t.txt") + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_EQ(read_bytes(path("t.txt")), golden);
}

}  // namespace
