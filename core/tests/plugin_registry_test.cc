/*
 * Exercises the plug-in registry through its public C functions and checks what loads, lookups and
 * unloads return, log and leave behind. Fixture cases run between pelora_env_init and
 * pelora_env_deinit, so they start from a registry holding just the host record; the last case
 * deliberately has no environment. Calls into the test plug-ins are seen through the lines those
 * plug-ins log, so captures are cleared or created right before the step whose lines are compared
 * in full. Whether a library is really gone is asked of the dynamic loader by library_loaded,
 * apart from what the registry says.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_support.h"

namespace {

using pelora::testing::EnvTest;
using pelora::testing::lifecycle_lines;
using pelora::testing::library_loaded;
using pelora::testing::LogCapture;
using pelora::testing::plugin_path;
using pelora::testing::registry_names;
using Strings = std::vector<std::string>;

// Compares whole texts, so the caller must include the trailing newline. Each equal line adds 1,
// which lets a test tell one install or register call from two, where has() shows just that there
// was one.
size_t count_lines(const LogCapture &log, const std::string &text) {
  size_t n = 0;
  for (const auto &t : log.texts()) n += t == text;
  return n;
}

using Registry = EnvTest;

TEST_F(Registry, StartsWithTheHostDeviceAlone) {
  EXPECT_EQ(registry_names(), Strings{"host"});
  void *instance = nullptr;
  pelora_plugin_t *host = pelora_plugin_find("host", &instance);
  ASSERT_NE(host, nullptr);
  EXPECT_NE(instance, nullptr);
  EXPECT_EQ(pelora_plugin_get_next(nullptr, nullptr), host);
  EXPECT_EQ(pelora_plugin_get_next("host", nullptr), nullptr);
  EXPECT_EQ(pelora_plugin_get_type("host"), PELORA_PLUGIN_DEVICE);
  EXPECT_EQ(pelora_plugin_exist("host"), 1);
  EXPECT_STREQ(pelora_plugin_version("host"), "1.5.14");
  EXPECT_STREQ(pelora_plugin_revision("host"), pelora_core_revision());

  // Registered from start-up: no file is looked for, nothing is logged.
  LogCapture log;
  // Set before the lookup, so that the empty-log check below covers messages of this level too.
  pelora_log_set_level(PELORA_LOG_TRC);
  void *again = nullptr;
  EXPECT_EQ(pelora_plugin_find_if_not_exist_try_load("host", &again), host);
  EXPECT_EQ(again, instance);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Registry, LoadsEachTypeByBareNameAndWalksInOrderOfRegistration) {
  struct Case {
    const char *name;
    int type;
  };
  // The order matters: the names are appended to the expected list as they load, and the walk must
  // return them in that same order after host.
  const Case cases[] = {{"tp_device", PELORA_PLUGIN_DEVICE},
                        {"tp_backend", PELORA_PLUGIN_BACKEND},
                        {"tp_annotator", PELORA_PLUGIN_ANNOTATOR},
                        {"tp_aspect", PELORA_PLUGIN_ASPECT}};
  LogCapture log;
  Strings expected{"host"};
  for (const Case &c : cases) {
    void *instance = nullptr;
    pelora_plugin_t *p = pelora_plugin_find_if_not_exist_try_load(c.name, &instance);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_STREQ(p->name, c.name);
    EXPECT_NE(instance, nullptr);
    EXPECT_EQ(pelora_plugin_get_type(c.name), c.type);
    EXPECT_EQ(pelora_plugin_exist(c.name), 1);
    EXPECT_TRUE(log.has(PELORA_LOG_INF, "Load plug-in [" + std::string(c.name) + "] OK!\n"));
    // install receives the environment, which begins with the product name.
    EXPECT_TRUE(log.has(PELORA_LOG_INF, "install " + std::string(c.name) + " for [plugtest]\n"));
    // A second request must find the registered record and hand back the same pointer. A null
    // instance address is allowed.
    EXPECT_EQ(pelora_plugin_find_if_not_exist_try_load(c.name, nullptr), p);
    expected.push_back(c.name);
  }
  EXPECT_EQ(registry_names(), expected);

  // The walk hands out the same instances as find.
  for (size_t i = 1; i < expected.size(); ++i) {
    void *walked = nullptr, *found = nullptr;
    // Each step asks for the successor of the previous name: i = 1 passes "host" and must get
    // tp_device. Starting at 1 leaves out host, which has no predecessor.
    pelora_plugin_t *p = pelora_plugin_get_next(expected[i - 1].c_str(), &walked);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pelora_plugin_find(p->name, &found), p);
    EXPECT_EQ(walked, found);
  }

  EXPECT_STREQ(pelora_plugin_version("tp_backend"), "0.0.1");
  EXPECT_STREQ(pelora_plugin_revision("tp_backend"), "test-revision");
  EXPECT_EQ(pelora_plugin_version("tp_aspect"), nullptr);  // the record has no version function
  EXPECT_STREQ(pelora_plugin_revision("tp_aspect"), "test-revision");
}

TEST_F(Registry, AbsentNamesGiveTheEmptyAnswers) {
  // The variable holds its own address, a non-null marker that no plug-in would supply. An
  // instance that was overwritten, even with null, can thus be told from one that was never
  // written.
  void *instance = &instance;
  // "tp_backend" exists as a file but has not been loaded, so plain queries must not load it.
  // "hos" is a prefix of "host" and shows that names are matched whole.
  for (const char *name : {static_cast<const char *>(nullptr), "", "tp_backend", "hos"}) {
    EXPECT_EQ(pelora_plugin_find(name, &instance), nullptr);
    EXPECT_EQ(instance, &instance) << "instance address left alone";
    EXPECT_EQ(pelora_plugin_exist(name), 0);
    EXPECT_EQ(pelora_plugin_get_type(name), -1);
    EXPECT_EQ(pelora_plugin_version(name), nullptr);
    EXPECT_EQ(pelora_plugin_revision(name), nullptr);
    // Null is left out because for get_next it means the start of the walk and would return host.
    if (name) {
      EXPECT_EQ(pelora_plugin_get_next(name, nullptr), nullptr);
    }
  }
  LogCapture log;
  pelora_plugin_unload(nullptr);
  pelora_plugin_unload("tp_backend");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(registry_names(), Strings{"host"});
}

TEST_F(Registry, LoadByPathAndUnloadCloseTheLibraryAfterUninstall) {
  const std::string path = plugin_path("tp_backend.plp");
  LogCapture log;
  pelora_plugin_t *p = pelora_plugin_load(path.c_str(), "");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "tp_backend");
  EXPECT_EQ(pelora_plugin_find("tp_backend", nullptr), p);
  EXPECT_TRUE(library_loaded(path));

  // Drops the lines of the load, since the next check compares the complete list of lifecycle
  // lines.
  log.clear();
  pelora_plugin_unload("tp_backend");
  // The order is the point: uninstall is code inside the library, so it has to run while the
  // library is still mapped, and success is reported after it.
  EXPECT_EQ(lifecycle_lines(log),
            (Strings{"uninstall tp_backend\n", "Unload extension plugin [tp_backend] OK!\n"}));
  EXPECT_FALSE(library_loaded(path));
  EXPECT_EQ(pelora_plugin_find("tp_backend", nullptr), nullptr);
  EXPECT_EQ(registry_names(), Strings{"host"});
}

TEST_F(Registry, FailedLoadsReportAndLeaveNothingOpenOrRegistered) {
  struct Case {
    std::string path;
    int level;
    std::string line_start;  // the first characters of the expected line
    std::string fragment;    // and some text inside it
  };
  const std::string no_register = plugin_path("tp_no_register.plp");
  const std::string install_fails = plugin_path("tp_install_fails.plp");
  // The cases fail at successively later stages: the file cannot be opened, the library opens but
  // lacks its register function, and install returns null. The first three are warnings, the last
  // an error.
  const Case cases[] = {
      {"tp_missing.plp", PELORA_LOG_WRN, "[tp_missing.plp]: ", "tp_missing.plp"},
      {plugin_path("tp_missing.plp"), PELORA_LOG_WRN, "[" + plugin_path("tp_missing.plp") + "]: ",
       "No such file"},
      {no_register, PELORA_LOG_WRN, "[" + no_register + "]: ", "register_plugin_tp_no_register"},
      {install_fails, PELORA_LOG_ERR, "Load [tp_install_fails] failed! [Install error]!\n", ""},
  };
  for (const Case &c : cases) {
    LogCapture log;
    EXPECT_EQ(pelora_plugin_load(c.path.c_str(), nullptr), nullptr) << c.path;
    bool found = false;
    for (const auto &l : log.lines()) {
      // One matching line is enough. It must have the level, start with line_start, contain
      // fragment (an empty one matches anywhere) and hold a single newline, at its end. The prefix
      // test comes before back(), and as no line_start is empty, back() is never reached for an
      // empty text.
      found |= l.level == c.level && l.text.rfind(c.line_start, 0) == 0 &&
               l.text.find(c.fragment) != std::string::npos && l.text.back() == '\n' &&
               l.text.find('\n') == l.text.size() - 1;
    }
    EXPECT_TRUE(found) << c.path;
    // Matters most for the last two cases, whose libraries exist and had to be opened before the
    // failure showed; a handle left open would keep them mapped.
    EXPECT_FALSE(library_loaded(c.path)) << c.path;
    EXPECT_EQ(registry_names(), Strings{"host"});
  }
  LogCapture log;
  EXPECT_EQ(pelora_plugin_load(nullptr, nullptr), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Registry, AFileWhosePluginNameDiffersFromItsFileNameIsNotFoundByTheFileName) {
  LogCapture log;
  // The requested name picks the file, but the answer depends on the name the plug-in registers.
  // The caller gets null here although the load itself succeeded and stays in effect.
  EXPECT_EQ(pelora_plugin_find_if_not_exist_try_load("tp_misnamed", nullptr), nullptr);
  // The file was loaded and registered under its own name.
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "Load plug-in [tp_other] OK!\n"));
  EXPECT_NE(pelora_plugin_find("tp_other", nullptr), nullptr);
  EXPECT_EQ(pelora_plugin_find("tp_misnamed", nullptr), nullptr);
}

TEST_F(Registry, ASecondFileWithARegisteredNameYieldsTheRegisteredRecord) {
  const std::string a = plugin_path("tp_dup_a.plp"), b = plugin_path("tp_dup_b.plp");
  LogCapture log;
  pelora_plugin_t *first = pelora_plugin_load(a.c_str(), nullptr);
  ASSERT_NE(first, nullptr);
  // The caller gets the record that is already live, not null, so loading a duplicate still yields
  // a usable plug-in; the second library is closed again.
  EXPECT_EQ(pelora_plugin_load(b.c_str(), nullptr), first);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Load [tp_dup] ingored, since it already exist!\n"));
  EXPECT_FALSE(library_loaded(b));
  EXPECT_EQ(count_lines(log, "install tp_dup for [plugtest]\n"), 1u);

  // The same file once more: the second open shares the first one's mapping, which must survive.
  EXPECT_EQ(pelora_plugin_load(a.c_str(), nullptr), first);
  // One warning came from the second file and one from loading the first file again.
  EXPECT_EQ(count_lines(log, "Load [tp_dup] ingored, since it already exist!\n"), 2u);
  EXPECT_TRUE(library_loaded(a));
  EXPECT_STREQ(first->name, "tp_dup");
  // Neither second load called a register function: the live record was never cleared.
  EXPECT_EQ(count_lines(log, "register tp_dup\n"), 1u);
  EXPECT_EQ(registry_names(), (Strings{"host", "tp_dup"}));

  pelora_plugin_unload("tp_dup");
  // A single unload must be enough. The loader counts opens, so a handle kept by the refused
  // repeat load would leave the library mapped here.
  EXPECT_FALSE(library_loaded(a));
}

// Holders of an unloaded plug-in still read its record: loading the same library again while
// they live registers that record as it is, without calling the register function under them.
TEST_F(Registry, ReloadUnderAHoldRegistersTheHeldRecordAsItIs) {
  const std::string path = plugin_path("tp_backend.plp");
  LogCapture log;
  // A non-null marker, never dereferenced: it proves that a failed find_held writes null to the
  // hold, whereas a failed find leaves the instance address alone.
  pelora_plugin_hold_t *hold = reinterpret_cast<pelora_plugin_hold_t *>(1);
  EXPECT_EQ(pelora_plugin_find_held("tp_missing", nullptr, &hold), nullptr);
  EXPECT_EQ(hold, nullptr);
  // Nothing has loaded tp_backend yet, so this call loads it as well as taking the hold.
  pelora_plugin_t *first = pelora_plugin_find_held("tp_backend", nullptr, &hold);
  ASSERT_NE(hold, nullptr);
  pelora_plugin_unload("tp_backend");
  // The name leaves the registry at once, even though the hold keeps the record readable.
  EXPECT_EQ(pelora_plugin_exist("tp_backend"), 0);
  EXPECT_EQ(pelora_plugin_load(path.c_str(), nullptr), first);
  EXPECT_EQ(count_lines(log, "register tp_backend\n"), 1u);
  // Each registration has its own install, so there are two, although the register function ran
  // just once.
  EXPECT_EQ(count_lines(log, "install tp_backend for [plugtest]\n"), 2u);
  EXPECT_EQ(first->type, PELORA_PLUGIN_BACKEND);
  // The old registration goes with its hold; the library stays for the new one.
  pelora_plugin_hold_free(&hold);
  // Only one of the two installs has been undone so far; the second registration is still live and
  // needs its own unload below.
  EXPECT_EQ(count_lines(log, "uninstall tp_backend\n"), 1u);
  EXPECT_TRUE(library_loaded(path));
  pelora_plugin_unload("tp_backend");
  EXPECT_FALSE(library_loaded(path));
}

TEST_F(Registry, UnsafeNamesAreRefusedBeforeAnyFileIsOpened) {
  const std::string too_long(128, 'x');
  const std::string far_too_long(4000, 'y');
  // Covers the empty name, any slash, ".." even in the middle of a name, and names over the limit:
  // 128 characters is the first refused length, since 127 is accepted below.
  const char *names[] = {"", "a/b", "/tmp/tp_backend", "..", "../tp_backend", "tp..backend",
                         too_long.c_str(), far_too_long.c_str()};
  for (const char *name : names) {
    LogCapture log;
    void *instance = &instance;
    EXPECT_EQ(pelora_plugin_find_if_not_exist_try_load(name, &instance), nullptr) << name;
    EXPECT_EQ(instance, &instance);
    auto lines = log.lines();
    // Stops the case if the count is wrong, because the checks below index the first line.
    ASSERT_EQ(lines.size(), 1u) << name;  // the refusal, and no loader report
    EXPECT_EQ(lines[0].level, PELORA_LOG_ERR);
    EXPECT_EQ(lines[0].text.rfind("Refuse to load", 0), 0u) << lines[0].text;
    // The 4000-character name cannot appear in full within this bound, so the message has to cut
    // it.
    EXPECT_LE(lines[0].text.size(), 250u);
    EXPECT_EQ(registry_names(), Strings{"host"});
  }
  // The longest allowed name is looked for under its full file name.
  const std::string longest(127, 'z');
  LogCapture log;
  EXPECT_EQ(pelora_plugin_find_if_not_exist_try_load(longest.c_str(), nullptr), nullptr);
  EXPECT_TRUE(log.contains("[" + longest + ".plp]: "));
  EXPECT_FALSE(log.contains("Refuse"));
}

// Records living in the test program itself.
int g_builtin_uninstalls = 0;
// Filled by builtin_uninstall, so that a test can check that teardown passes back the very pointer
// install returned, the address of g_builtin_token.
void *g_builtin_instance_seen = nullptr;
int g_builtin_token;
void *builtin_install(pelora_env_t *) { return &g_builtin_token; }
// Returning null is how install reports failure; a record with no install function at all is a
// different case and registers.
void *builtin_install_fails(pelora_env_t *) { return nullptr; }
void builtin_uninstall(void *instance) {
  ++g_builtin_uninstalls;
  g_builtin_instance_seen = instance;
}
// Value-initialised, so the version, revision and ops fields stay null. snprintf cuts an overlong
// name and always terminates it; a test that needs an unterminated name must overwrite the field
// afterwards.
pelora_plugin_t make_record(const char *name, void *(*install)(pelora_env_t *)) {
  pelora_plugin_t r{};
  snprintf(r.name, sizeof r.name, "%s", name);
  r.type = PELORA_PLUGIN_ANNOTATOR;
  r.install = install;
  r.uninstall = builtin_uninstall;
  return r;
}

TEST_F(Registry, BuiltInRecordsRegisterAndTearDownWithoutALibrary) {
  // Registered records must outlive the environment, which unloads them at shut-down.
  static pelora_plugin_t good = make_record("tp_builtin", builtin_install);
  static pelora_plugin_t same_name = make_record("tp_builtin", builtin_install);
  static pelora_plugin_t no_install = make_record("tp_builtin_plain", nullptr);
  LogCapture log;
  EXPECT_EQ(pelora_plugin_setup_builtin(&good, nullptr), 0);
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "Load plug-in [tp_builtin] OK!\n"));
  void *instance = nullptr;
  EXPECT_EQ(pelora_plugin_find("tp_builtin", &instance), &good);
  EXPECT_EQ(instance, &g_builtin_token);

  // The two records differ only in address, so the lookup below shows that the first one was kept.
  EXPECT_EQ(pelora_plugin_setup_builtin(&same_name, nullptr), -39);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Load [tp_builtin] ingored, since it already exist!\n"));
  EXPECT_EQ(pelora_plugin_find("tp_builtin", nullptr), &good);

  EXPECT_EQ(pelora_plugin_setup_builtin(&no_install, nullptr), 0);
  // Set to a non-null marker again, because the expected answer is null: find must actually write
  // the null instance of a record without install.
  instance = &instance;
  EXPECT_EQ(pelora_plugin_find("tp_builtin_plain", &instance), &no_install);
  EXPECT_EQ(instance, nullptr);

  log.clear();
  // The counter is shared by the whole process, so it is reset just before the unload it measures.
  g_builtin_uninstalls = 0;
  pelora_plugin_unload("tp_builtin");
  EXPECT_EQ(g_builtin_uninstalls, 1);
  EXPECT_EQ(g_builtin_instance_seen, &g_builtin_token);
  EXPECT_EQ(log.texts(), Strings{"Teardown built-in plugin [tp_builtin] OK!\n"});
  // tp_builtin_plain is left registered on purpose or not at all is irrelevant to the check; it is
  // still there when TearDown shuts the environment down.
  EXPECT_EQ(registry_names(), (Strings{"host", "tp_builtin_plain"}));
}

TEST_F(Registry, BuiltInRecordsThatCannotRegister) {
  // These records can live on the stack because none of them gets registered, so the registry
  // keeps no pointer to them after the case ends.
  pelora_plugin_t fails = make_record("tp_builtin_fails", builtin_install_fails);
  pelora_plugin_t empty = make_record("", builtin_install);
  pelora_plugin_t unterminated = make_record("", builtin_install);
  // Fills the whole array, leaving no terminator. Code that treated the name as a C string would
  // read past the field, so the length has to be bounded when the name is checked.
  memset(unterminated.name, 'u', sizeof unterminated.name);
  struct Case {
    pelora_plugin_t *record;
    int rc;
    int level;
    const char *line;
  };
  const Case cases[] = {
      {nullptr, -1, -1, nullptr},
      {&fails, -4, PELORA_LOG_ERR, "Load [tp_builtin_fails] failed! [Install error]!\n"},
      {&empty, -4, PELORA_LOG_ERR, "Load plug-in failed! [Invalid name]!\n"},
      {&unterminated, -4, PELORA_LOG_ERR, "Load plug-in failed! [Invalid name]!\n"},
  };
  for (const Case &c : cases) {
    LogCapture log;
    EXPECT_EQ(pelora_plugin_setup_builtin(c.record, nullptr), c.rc);
    // The null record has only its return code checked; its level of -1 is a filler that is never
    // compared.
    if (c.line) {
      EXPECT_TRUE(log.has(c.level, c.line)) << c.line;
    }
    EXPECT_EQ(registry_names(), Strings{"host"});
  }
}

TEST_F(Registry, ShutDownUnloadsNonDevicesThenBindingsThenDevicesWithHostLast) {
  // Devices and other types are loaded alternately, so the expected shut-down order cannot come
  // from simply reversing the load order. Within each group it is reversed: annotator before
  // backend, then tp_device2 before tp_device.
  for (const char *name : {"tp_device", "tp_backend", "tp_device2", "tp_annotator"}) {
    ASSERT_NE(pelora_plugin_find_if_not_exist_try_load(name, nullptr), nullptr) << name;
  }
  // The test device turns its argument text into its id, so "8" comes back as the 8 in the
  // expected unbind line.
  ASSERT_EQ(pelora_device_bind("tp_device2", "8"), 0);
  const std::string tid = std::to_string(pelora::testing::os_tid());
  LogCapture log;
  // Called here to capture its lines; TearDown calls it a second time, with the environment
  // already gone.
  pelora_env_deinit();
  EXPECT_EQ(lifecycle_lines(log), (Strings{
                                      "uninstall tp_annotator\n",
                                      "Unload extension plugin [tp_annotator] OK!\n",
                                      "uninstall tp_backend\n",
                                      "Unload extension plugin [tp_backend] OK!\n",
                                      "unbind tp_device2 8 on thread " + tid + "\n",
                                      "Unbind device [tp_device2]!\n",
                                      "Unbind device [host]!\n",
                                      "uninstall tp_device2\n",
                                      "Unload extension plugin [tp_device2] OK!\n",
                                      "uninstall tp_device\n",
                                      "Unload extension plugin [tp_device] OK!\n",
                                      "Teardown built-in plugin [host] OK!\n",
                                  }));
  ASSERT_FALSE(log.texts().empty());
  // lifecycle_lines filters this message out, so it is checked on the full log, where it must come
  // last.
  EXPECT_EQ(log.texts().back(), "Deinitialized for product [plugtest]!\n");
  EXPECT_FALSE(library_loaded(plugin_path("tp_device.plp")));
}

// Uses plain TEST, so no fixture starts an environment; it relies on earlier cases having shut
// theirs down.
TEST(RegistryWithoutEnvironment, EveryCallAnswersEmptyAndNothingCrashes) {
  LogCapture log;
  pelora_plugin_t record = make_record("tp_builtin", builtin_install);
  const std::string path = plugin_path("tp_backend.plp");
  void *instance = &instance;
  EXPECT_EQ(pelora_plugin_find("host", &instance), nullptr);
  EXPECT_EQ(pelora_plugin_find_if_not_exist_try_load("tp_backend", &instance), nullptr);
  EXPECT_EQ(pelora_plugin_get_next(nullptr, &instance), nullptr);
  EXPECT_EQ(instance, &instance);
  EXPECT_EQ(pelora_plugin_load(path.c_str(), nullptr), nullptr);
  EXPECT_FALSE(library_loaded(path));
  EXPECT_EQ(pelora_plugin_setup_builtin(&record, nullptr), -1);
  EXPECT_EQ(pelora_plugin_exist("host"), 0);
  EXPECT_EQ(pelora_plugin_get_type("host"), -1);
  EXPECT_EQ(pelora_plugin_version("host"), nullptr);
  pelora_plugin_unload("host");
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "pelora env not init\n"));
  // Together with the check above, which rules out an empty log, this shows that the calls logged
  // nothing except the missing-environment message.
  for (const auto &l : log.lines()) EXPECT_EQ(l.text, "pelora env not init\n");
}

}  // namespace
