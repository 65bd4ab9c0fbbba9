// The network front end over the test backends (plugins/backend_plugin.cc), with the recording
// aspect asp_a installed so that every pointcut shows up in order beside the backend's own calls.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "testing/aspect_test_support.h"
#include "pelora.h"

namespace {

using pelora::testing::aspect_records;
using pelora::testing::LogCapture;
using pelora::testing::set_aspect_variables;
using Strings = std::vector<std::string>;

constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

// The plug-in file of the recording aspect; aspect_records takes this path to fetch the pointcuts
// recorded so far.
std::string recorder_file() { return std::string(PELORA_TEST_PLUGIN_DIR) + "/asp_a.plp"; }

// Formats a pointer with %p, since the expected traces are compared as text with the addresses the
// backend logs.
std::string ptr(const void *p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

class Network : public ::testing::Test {
 protected:
  // The aspect is named before pelora_init and withdrawn only after pelora_deinit, so it is in
  // place for the library's whole life. The model comes last, because loading needs the library
  // and the finished meta.json.
  void SetUp() override {
    set_aspect_variables("asp_a", nullptr);
    ASSERT_EQ(pelora_init("nntest"), 0);
    // A one-file package in a folder of the build tree, one folder per test process.
    folder_ = std::string(NN_TEST_TMP_DIR) + "/nn_model_" + std::to_string(getpid());
    mkdir(folder_.c_str(), 0755);
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete when the model is loaded.
    std::ofstream(folder_ + "/meta.json")
        << R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "net"})";
    ASSERT_EQ(pelora_model_load(("folder://" + folder_).c_str(), &model_), 0);
    // Drops the lines of the start-up, so traces begin with the test's own calls.
    log.clear();
  }
  // Undoes SetUp in reverse. The file has to go first, since rmdir removes only an empty folder.
  void TearDown() override {
    pelora_model_unload(&model_);
    pelora_deinit();
    set_aspect_variables(nullptr, nullptr);
    unlink((folder_ + "/meta.json").c_str());
    rmdir(folder_.c_str());
  }
  // Clears the log after creating, so trace() starts empty. The aspect's records are not cleared:
  // tests that count them find two more for this create.
  pelora_nn_t *create(const char *backend = "tb_net", const char *network = "net.a",
                      const char *config = "cfg") {
    pelora_nn_t *nn = pelora_nn_create(backend, model_, network, config);
    log.clear();
    return nn;
  }
  // The pointcuts ("asp_a <name>.<operation> <phase>") and the backend's calls, in order.
  Strings trace() const {
    // Keeps two tags: "tb" lines as they are and "asp" lines without their leading "handle ". The
    // rest, such as the front end's own lines, is left out.
    Strings out;
    for (const auto &l : log.lines()) {
      if (l.tag == "tb") out.push_back(l.text);
      if (l.tag == "asp") out.push_back(l.text.substr(strlen("handle ")));
    }
    return out;
  }

  std::string folder_;
  pelora_model_t *model_ = nullptr;
  // A member, so it already captures while SetUp runs.
  LogCapture log;
};

// The backend's call must stand between the B and E pointcuts of its operation. A null config
// reaches the backend as null and is printed as (null).
TEST_F(Network, CreateAndDestroyRunBetweenPointcutsOnTheHandle) {
  pelora_nn_t *nn = pelora_nn_create("tb_net", model_, "net.a", nullptr);
  ASSERT_NE(nn, nullptr);
  // Destroy clears nn, so the address is kept for comparison with the records; it is not
  // dereferenced.
  pelora_nn_t *kept = nn;
  pelora_nn_destroy(&nn);
  EXPECT_EQ(nn, nullptr);
  EXPECT_EQ(trace(), (Strings{"asp_a tb_net.create B\n",
                              "create tb_net [net.a] [(null)] model " + ptr(model_) + "\n",
                              "asp_a tb_net.create E\n", "asp_a tb_net.destroy B\n",
                              "destroy tb_net net1\n", "asp_a tb_net.destroy E\n"}));
  std::vector<pelora_pointcut_t> records = aspect_records(recorder_file());
  ASSERT_EQ(records.size(), 4u);
  const char *phases = "BEBE";
  for (size_t i = 0; i < records.size(); ++i) {
    // Also true for the very first record: the handle exists before the backend's create runs, and
    // the pointcut already names it.
    EXPECT_EQ(records[i].object, reinterpret_cast<uintptr_t>(kept));
    EXPECT_EQ(records[i].kind, 't');
    // Records 0 and 1 are the begin and end of create, 2 and 3 those of destroy.
    EXPECT_EQ(records[i].phase, phases[i]);
    EXPECT_STREQ(records[i].name, "tb_net");
    EXPECT_STREQ(records[i].operation, i < 2 ? "create" : "destroy");
  }
  pelora_nn_destroy(&nn);  // already cleared: nothing
  pelora_nn_destroy(nullptr);
  // Still the six lines from above, so neither call reached the backend or the aspect.
  EXPECT_EQ(trace().size(), 6u);
}

// The statuses 101 to 111 come from the test backend and must come back as they are. The addresses
// in the traces show that arguments are handed on and not copied. Only prepare, preprocess and
// forward are framed by pointcuts; the other rows expect the backend's line alone.
TEST_F(Network, EveryCallReachesItsSlotUnchanged) {
  pelora_nn_t *nn = create();
  ASSERT_NE(nn, nullptr);
  pelora_transform_param_t param{};
  // This count and the 8 below reappear in the traces as "count 3" and "batch 8", so the backend
  // really reads the caller's structures.
  param.count = 3;
  pelora_tensor_shape_t shape{};
  shape.dims[0] = 8;
  pelora_tensor_shape_t info{};
  pelora_tensor_t *tensor = nullptr;
  pelora_nn_properties_t props{};
  char async_arg[] = "async", await_arg[] = "await";
  struct Case {
    const char *what;
    std::function<int()> run;
    int status;
    Strings trace;
  };
  const Case cases[] = {
      {"prepare", [&] { return pelora_nn_prepare(nn); }, 102,
       {"asp_a tb_net.prepare B\n", "prepare tb_net net1\n", "asp_a tb_net.prepare E\n"}},
      {"preprocess", [&] { return pelora_nn_preprocess(nn, &param); }, 103,
       {"asp_a tb_net.preprocess B\n", "preprocess tb_net net1 " + ptr(&param) + " count 3\n",
        "asp_a tb_net.preprocess E\n"}},
      {"forward", [&] { return pelora_nn_forward(nn); }, 109,
       {"asp_a tb_net.forward B\n", "forward tb_net net1\n", "asp_a tb_net.forward E\n"}},
      {"extend_output", [&] { return pelora_nn_extend_output(nn, "prob"); }, 101,
       {"extend_output tb_net net1 prob\n"}},
      {"reshape", [&] { return pelora_nn_reshape(nn, "data", &shape); }, 105,
       {"reshape tb_net net1 data " + ptr(&shape) + " batch 8\n"}},
      {"tensor_info", [&] { return pelora_nn_tensor_info(nn, "prob", &info); }, 104,
       {"tensor_info tb_net net1 prob\n"}},
      {"get_tensor", [&] { return pelora_nn_get_tensor(nn, "prob", &tensor); }, 106,
       {"get_tensor tb_net net1 prob\n"}},
      {"get_properties", [&] { return pelora_nn_get_properties(nn, &props); }, 108,
       {"get_properties tb_net net1\n"}},
      {"forward_async", [&] { return pelora_nn_forward_async(nn, async_arg); }, 110,
       {"forward_async tb_net net1 " + ptr(async_arg) + "\n"}},
      {"forward_await", [&] { return pelora_nn_forward_await(nn, await_arg); }, 111,
       {"forward_await tb_net net1 " + ptr(await_arg) + "\n"}},
  };
  size_t pointcuts = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_EQ(c.run(), c.status);
    EXPECT_EQ(trace(), c.trace);
    // A trace of three lines is one backend call between two pointcuts. Three rows have that form,
    // so with the two records of create the total is 2 + 6 = 8.
    if (c.trace.size() == 3) pointcuts += 2;
  }
  EXPECT_EQ(aspect_records(recorder_file()).size(), 2 + pointcuts);  // with create's two
  // What the backend filled reached the caller.
  EXPECT_EQ(info.elem_type, PELORA_DATA_FLOAT32);
  EXPECT_EQ(info.strides[0], 1000u);
  ASSERT_NE(tensor, nullptr);
  EXPECT_STREQ(tensor->name, "prob");
  // The tensor handed out belongs to the caller, who frees it.
  pelora_tensor_free(&tensor);
  EXPECT_EQ(props.max_batch, -1);
  EXPECT_EQ(props.batch, 8);
  pelora_nn_destroy(&nn);
}

TEST_F(Network, MissingHandleOrSlotIsAnInternalError) {
  // tb_bare can create a network but leaves the slots tried here empty, so the handle is valid and
  // the calls still have nowhere to go.
  pelora_nn_t *bare = create("tb_bare");
  ASSERT_NE(bare, nullptr);
  pelora_transform_param_t param{};
  pelora_tensor_shape_t shape{};
  pelora_tensor_t *tensor = nullptr;
  pelora_nn_properties_t props{};
  struct Case {
    const char *what;
    // The handle is a parameter, so that each row can run once with null and once with the bare
    // network.
    std::function<int(pelora_nn_t *)> run;
    int missing;
  };
  // Nine calls report the internal plug-in error; get_properties alone answers PELORA_E_FAIL.
  const Case cases[] = {
      {"prepare", [](pelora_nn_t *n) { return pelora_nn_prepare(n); }, kInternal},
      {"preprocess", [&](pelora_nn_t *n) { return pelora_nn_preprocess(n, &param); }, kInternal},
      {"forward", [](pelora_nn_t *n) { return pelora_nn_forward(n); }, kInternal},
      {"extend_output", [](pelora_nn_t *n) { return pelora_nn_extend_output(n, "x"); }, kInternal},
      {"reshape", [&](pelora_nn_t *n) { return pelora_nn_reshape(n, "x", &shape); }, kInternal},
      {"tensor_info", [&](pelora_nn_t *n) { return pelora_nn_tensor_info(n, "x", &shape); },
       kInternal},
      {"get_tensor", [&](pelora_nn_t *n) { return pelora_nn_get_tensor(n, "x", &tensor); },
       kInternal},
      {"forward_async", [](pelora_nn_t *n) { return pelora_nn_forward_async(n, nullptr); },
       kInternal},
      {"forward_await", [](pelora_nn_t *n) { return pelora_nn_forward_await(n, nullptr); },
       kInternal},
      {"get_properties", [&](pelora_nn_t *n) { return pelora_nn_get_properties(n, &props); },
       PELORA_E_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(nullptr), c.missing);
    EXPECT_EQ(c.run(bare), c.missing);
  }
  // The failed calls must leave the output pointer as it was.
  EXPECT_EQ(tensor, nullptr);
  // A backend without destroy: the handle goes silently, without pointcuts.
  pelora_nn_destroy(&bare);
  EXPECT_EQ(bare, nullptr);
  // create() cleared the log, so the empty trace covers the loop as well: prepare, preprocess and
  // forward run no pointcuts when their slot is missing.
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(aspect_records(recorder_file()).size(), 2u);  // create's only
}

// The rows follow the path through create: a missing argument fails without a line, a plug-in that
// is unknown or unfit gives an error, and last the backend itself refuses. Only that last row
// reaches the pointcuts, and the end pointcut runs although the create failed.
TEST_F(Network, CreateFailures) {
  struct Case {
    const char *what;
    const char *backend;
    bool model;
    const char *network;
    std::string error;  // the ERR line, if any
    Strings trace;
    // A failed create does not unload the plug-in it looked up, even one of the wrong kind.
    const char *stays_loaded;  // a plug-in that is registered afterwards, if any
  };
  const Case cases[] = {
      {"no network name", "tb_net", true, nullptr, "", {}, nullptr},
      {"no model", "tb_net", false, "net.a", "", {}, nullptr},
      {"no backend name", nullptr, true, "net.a", "", {}, nullptr},
      {"unknown plug-in", "no_such_backend", true, "net.a",
       "[pelora_nn_create] Can not find plugin [no_such_backend.plp]!\n", {}, nullptr},
      {"an annotator", "ta_echo", true, "net.a",
       "[pelora_nn_create] Plugin [ta_echo] is not a backend!\n", {}, "ta_echo"},
      {"a backend without table", "tb_notable", true, "net.a",
       "[pelora_nn_create] Plugin [tb_notable] not provide a create API!\n", {}, "tb_notable"},
      {"the backend refuses", "tb_net", true, "fail", "",
       {"asp_a tb_net.create B\n", "create tb_net [fail] [x] model MODEL\n",
        "asp_a tb_net.create E\n"},
       "tb_net"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_EQ(pelora_nn_create(c.backend, c.model ? model_ : nullptr, c.network, "x"), nullptr);
    Strings expected = c.trace;
    for (auto &line : expected) {
      // MODEL stands for the model's address and is replaced by it here; 5 is the length of the
      // word.
      size_t at = line.find("MODEL");
      if (at != std::string::npos) line.replace(at, 5, ptr(model_));
    }
    EXPECT_EQ(trace(), expected);
    bool has_error = false;
    // Lines of the front end carry no tag, so an error logged under a plug-in's tag does not
    // count.
    for (const auto &l : log.lines()) has_error |= l.level == PELORA_LOG_ERR && l.tag.empty();
    if (c.error.empty()) {
      EXPECT_FALSE(has_error);
    } else {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.error));
    }
    if (c.stays_loaded) {
      EXPECT_EQ(pelora_plugin_exist(c.stays_loaded), 1);
    }
  }
  // The refusals before the look-up loaded nothing.
  pelora_plugin_unload("tb_net");
  EXPECT_EQ(pelora_nn_create("tb_net", model_, nullptr, nullptr), nullptr);
  EXPECT_EQ(pelora_nn_create("tb_net", nullptr, "net.a", nullptr), nullptr);
  EXPECT_EQ(pelora_plugin_exist("tb_net"), 0);
}

// A backend unloaded under a live network only leaves the registry: its code stays for the
// network and goes with its destroy.
TEST_F(Network, UnloadUnderALiveNetworkWaitsForItsDestroy) {
  // The path tells whether the plug-in's code is still in the process, a separate question from
  // pelora_plugin_exist, which asks the registry.
  const std::string file = std::string(PELORA_TEST_PLUGIN_DIR) + "/tb_net.plp";
  pelora_nn_t *nn = create();
  ASSERT_NE(nn, nullptr);
  pelora_plugin_unload("tb_net");
  EXPECT_EQ(pelora_plugin_exist("tb_net"), 0);
  // The call still reaches the backend after the unload, because the network keeps using its
  // table.
  EXPECT_EQ(pelora_nn_prepare(nn), 102);
  EXPECT_TRUE(pelora::testing::plugin_file_loaded(file));
  pelora_nn_destroy(&nn);
  // The network was the last user, so its destroy lets the file go.
  EXPECT_FALSE(pelora::testing::plugin_file_loaded(file));
}

// Code that reads the handle as documented calls the backend's table with its network; the
// record stays readable while the network lives, also after an unload.
TEST_F(Network, HandleBeginsWithTheRecordAndTheBackendsNetwork) {
  pelora_nn_t *nn = create();
  ASSERT_NE(nn, nullptr);
  const pelora::testing::FrontEndHandle *fe = pelora::testing::front_end(nn);
  // The handle refers to the registry's own record, not to a copy.
  EXPECT_EQ(fe->plugin, pelora_plugin_find("tb_net", nullptr));
  const auto *ops = static_cast<const pelora_nn_ops_t *>(fe->plugin->ops);
  // Called straight through the table, so no pointcuts run: the trace below has bare forward and
  // prepare lines, and only destroy is framed.
  EXPECT_EQ(ops->forward(fe->handle), 109);
  pelora_plugin_unload("tb_net");
  // The name is read after the unload; the live network keeps the record. fe and ops must not be
  // used once the network is destroyed.
  EXPECT_STREQ(fe->plugin->name, "tb_net");
  EXPECT_EQ(ops->prepare(fe->handle), 102);
  // The front end's destroy reaches the same network.
  pelora_nn_destroy(&nn);
  EXPECT_EQ(trace(), (Strings{"forward tb_net net1\n", "prepare tb_net net1\n",
                              "asp_a tb_net.destroy B\n", "destroy tb_net net1\n",
                              "asp_a tb_net.destroy E\n"}));
}

// The backend numbers its networks, a being net1 and b net2. b runs first, so a mix-up of the two
// handles would change the trace.
TEST_F(Network, TwoNetworksOfOneModelKeepTheirOwnHandles) {
  pelora_nn_t *a = create();
  pelora_nn_t *b = create("tb_net", "net.b", nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(pelora_nn_forward(b), 109);
  EXPECT_EQ(pelora_nn_forward(a), 109);
  EXPECT_EQ(trace(), (Strings{"asp_a tb_net.forward B\n", "forward tb_net net2\n",
                              "asp_a tb_net.forward E\n", "asp_a tb_net.forward B\n",
                              "forward tb_net net1\n", "asp_a tb_net.forward E\n"}));
  std::vector<pelora_pointcut_t> records = aspect_records(recorder_file());
  // Two records for each create and two for each forward: a, b, then b, a.
  ASSERT_EQ(records.size(), 8u);
  const uintptr_t objects[] = {uintptr_t(a), uintptr_t(a), uintptr_t(b), uintptr_t(b),
                               uintptr_t(b), uintptr_t(b), uintptr_t(a), uintptr_t(a)};
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].object, objects[i]) << i;
  pelora_nn_destroy(&a);
  pelora_nn_destroy(&b);
}

}  // namespace
