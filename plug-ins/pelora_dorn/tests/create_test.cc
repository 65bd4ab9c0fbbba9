// Network creation: configurations and graph files that make or refuse a network, the ERR texts,
// the device ids written into the configuration (seen in the text handed to weir), and graphs
// refused with the process going on.
#include "dorn_fixture.h"
#include "graph_tool.h"
#include "testing/log_capture.h"

namespace dorn_test {
namespace {

using pelora::testing::LogCapture;

// Checks which configurations and graphs make a network and what a refusal leaves in the log.
// Create packs the chain graph with a configuration and creates the network by plug-in name;
// Device reuses it with a device bound beforehand. LogCapture supplies the "dorn" lines, from
// which the tests compare ERR texts and the logged configuration. Console output is captured
// around the refusals, and two tests then make another network to show that a refusal does no
// lasting harm.
constexpr char kDefault[] = R"({"workspaces": {"default": {}}})";
// Compared as a whole string, so the odd ".," and the newline are part of the expectation.
constexpr char kCreateFailed[] = "Create net failed, please check the given model.,\n";

class Create : public DornTest {
 protected:
  // A package of the chain graph with this configuration; the network made from it, or NULL.
  pelora_nn_t *create(const std::string &config, const char *args = nullptr) {
    pelora_model_t *model =
        folder_model(package_files("net", config, graph_file(chain_description())));
    // Without a model no creation is tried and the caller sees NULL as well.
    return model ? pelora_nn_create("pelora_dorn", model, "net", args) : nullptr;
  }
  // The "dorn" lines of a capture.
  static std::vector<std::string> dorn_lines(const LogCapture &log, int level) {
    std::vector<std::string> out;
    for (const auto &l : log.lines())
      if (l.tag == "dorn" && l.level == level) out.push_back(l.text);
    return out;
  }
  static std::string config_seen(const LogCapture &log) {
    for (const std::string &t : dorn_lines(log, PELORA_LOG_TRC))
      if (t.rfind("workspace configuration of net: ", 0) == 0) return t.substr(32);
    return "(none)";
  }
};

TEST_F(Create, ConfigurationsThatMakeANetwork) {
  // One workspace, two workspaces, and a second workspace chosen through input_workspace.
  const char *configs[] = {
      kDefault,
      R"({"workspaces": {"yew": {}, "default": {}}})",
      R"({"workspaces": {"default": {}, "yew3": {}}, "input_workspace": "yew3"})",
  };
  for (const char *config : configs) {
    SCOPED_TRACE(config);
    // The argument string must make no difference: absent, empty and arbitrary text lead to the
    // same network.
    for (const char *args : {static_cast<const char *>(nullptr), "", "anything"}) {
      pelora_nn_t *nn = create(config, args);
      ASSERT_NE(nn, nullptr);
      pelora_nn_properties_t p{};
      EXPECT_EQ(pelora_nn_get_properties(nn, &p), 0);
      EXPECT_EQ(p.flag_a, 1);
      // Read before pelora_nn_prepare runs, hence still 0.
      EXPECT_EQ(p.prepared, 0);
      EXPECT_EQ(pelora_nn_prepare(nn), 0);
      EXPECT_EQ(pelora_nn_forward(nn), 0);
      pelora_nn_destroy(&nn);
    }
  }
}

TEST_F(Create, RefusedConfigurationsAndFilesWithTheirMessages) {
  const std::vector<uint8_t> graph = graph_file(chain_description());
  // Taken from a complete package so that the first two cases can leave out one file and still
  // have valid metadata.
  const std::string meta = package_files("net", "", graph).at("meta.json");
  struct Case {
    const char *what;
    files content;
    // The expected lines in order. An empty list means that creation fails without logging an ERR
    // line, as when the configuration file is absent.
    std::vector<std::string> errors;  // "dorn" ERR lines
  };
  // A configuration that is no object and one that does not parse end in the same message, since
  // neither yields a workspace. An unbuilt module is reported differently from a built one that
  // lacks the graph's ops.
  const Case cases[] = {
      {"no configuration file", {{"meta.json", meta}, {"net", bytes_text(graph)}}, {}},
      {"no graph file",
       {{"meta.json", meta}, {"net.json", kDefault}},
       {"Create net net failed: its graph file cannot be read\n"}},
      {"configuration not an object",
       package_files("net", "[1, 2]", graph),
       {"Create net net failed: at least one workspace should be specified.\n"}},
      {"configuration that does not parse",
       package_files("net", "{\"workspaces\": ", graph),
       {"Create net net failed: at least one workspace should be specified.\n"}},
      {"input_workspace not configured",
       package_files("net", R"({"workspaces": {"default": {}}, "input_workspace": "yew"})", graph),
       {"Create net net failed: invalid input_workspace\n"}},
      {"module not built", package_files("net", R"({"workspaces": {"cuda": {}}})", graph),
       {kCreateFailed}},
      {"ops in no configured module", package_files("net", R"({"workspaces": {"yew": {}}})", graph),
       {"Create net net failed: its graph file is refused\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pelora_model_t *model = folder_model(c.content);
    // Makes sure that the NULL expected below comes from creating the network and not from a
    // broken package.
    ASSERT_NE(model, nullptr);
    // Opened after the model is made, so the list holds lines from the creation alone.
    LogCapture log;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pelora_nn_create("pelora_dorn", model, "net", nullptr), nullptr);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Whole lists are compared, so an additional ERR line fails the case just as a missing one
    // does.
    EXPECT_EQ(dorn_lines(log, PELORA_LOG_ERR), c.errors);
    // The text about the missing module goes to stderr rather than through the log, so it is
    // looked for there.
    if (std::string(c.what) == "module not built") {
      EXPECT_NE(err.find("pelora_dorn not built with CUDA support, which is required from model "
                         "config file\n"),
                std::string::npos);
    }
    if (std::string(c.what) == "ops in no configured module") {
      // The failed condition is printed with the null pointer in its expanded C form, so the match
      // depends on that spelling.
      EXPECT_NE(err.find("(ws != ((void *)0))"), std::string::npos) << err;
    }
  }
  // The process goes on: the next network is made as ever.
  pelora_nn_t *nn = create(kDefault);
  EXPECT_NE(nn, nullptr);
  pelora_nn_destroy(&nn);
}

TEST_F(Create, RefusedGraphsFailTheCreationAndTheNextOneWorks) {
  const std::vector<uint8_t> good = graph_file(chain_description());
  // The first half of a good file, so it begins correctly and ends in the middle.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  // Descriptions that the tool can turn into files although creation has to refuse the result: a
  // version, an op code, and an add whose first axes are 2 and 4.
  const std::vector<std::string> unchecked = {
      R"({"version": 3})",
      R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [2]}],
          "ops": [{"typecode": "0x7777", "inputs": ["x"], "outputs": ["t"]}],
          "outputs": [{"tensor": "t", "name": "y"}]})",
      R"({"inputs": [{"name": "a", "dtype": "FLOAT32", "dims": [2, 3]},
                     {"name": "b", "dtype": "FLOAT32", "dims": [4, 3]}],
          "ops": [{"typecode": "0x11", "inputs": ["a", "b"], "outputs": ["t"]}],
          "outputs": [{"tensor": "t", "name": "y"}]})",
  };
  // The truncated file goes first and the tool's results follow in order; the labels in what
  // depend on this order.
  std::vector<std::vector<uint8_t>> graphs = {truncated};
  for (const auto &r : run_graph_tool(unchecked, true)) {
    ASSERT_TRUE(r.ok) << r.error;
    graphs.push_back(r.bytes);
  }
  const char *what[] = {"truncated", "version 3", "unknown typecode", "add of [2, 3] and [4, 3]"};
  for (size_t i = 0; i < graphs.size(); ++i) {
    SCOPED_TRACE(what[i]);
    pelora_model_t *model = folder_model(package_files("net", kDefault, graphs[i]));
    ASSERT_NE(model, nullptr);
    LogCapture log;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pelora_nn_create("pelora_dorn", model, "net", nullptr), nullptr);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // The four kinds of damage share one message: the log says that the graph is refused, not why.
    EXPECT_EQ(dorn_lines(log, PELORA_LOG_ERR),
              std::vector<std::string>{"Create net net failed: its graph file is refused\n"});
    // And through the buffer export.
    create_from_buffer_fn from_buffer = create_from_buffer();
    ASSERT_NE(from_buffer, nullptr);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The same bytes go in directly, without a package or a model, and must be refused there too.
    EXPECT_EQ(from_buffer(nullptr, graphs[i].data(), graphs[i].size(), kDefault), nullptr);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // Made and run after each refusal, inside the loop, so a failure here points at the graph that
    // caused it.
    pelora_nn_t *nn = create(kDefault);
    ASSERT_NE(nn, nullptr);
    EXPECT_EQ(pelora_nn_prepare(nn), 0);
    EXPECT_EQ(pelora_nn_forward(nn), 0);
    pelora_nn_destroy(&nn);
  }
}

TEST_F(Create, FromBufferRefusals) {
  create_from_buffer_fn from_buffer = create_from_buffer();
  ASSERT_NE(from_buffer, nullptr);
  const std::vector<uint8_t> graph = graph_file(chain_description());
  LogCapture log;
  ::testing::internal::CaptureStderr();
  // No configuration at all, and one naming only a module that is not built: no memory type
  // for the inputs.
  EXPECT_EQ(from_buffer(nullptr, graph.data(), graph.size(), nullptr), nullptr);
  EXPECT_EQ(from_buffer(nullptr, graph.data(), graph.size(), R"({"workspaces": {"cuda": {}}})"),
            nullptr);
  // A null graph pointer with a non-zero size is refused silently: the list below has entries for
  // the two configuration failures and none for this call.
  EXPECT_EQ(from_buffer(nullptr, nullptr, 10, kDefault), nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(dorn_lines(log, PELORA_LOG_ERR),
            (std::vector<std::string>{
                "Create net from buffer failed: at least one workspace should be specified.\n",
                "Create net from buffer failed: no module of its configuration is built in\n"}));
  // A graph without inputs keeps max_batch 1 (reported as -1 while flag_a is set) and runs.
  const std::vector<uint8_t> empty = graph_file("{}");
  // An empty workspaces object is enough here, because no input needs a memory type.
  void *net = from_buffer(nullptr, empty.data(), empty.size(), R"({"workspaces": {}})");
  ASSERT_NE(net, nullptr);
  // The export returns an untyped network, so it is driven and destroyed through the plug-in's own
  // table and not through the pelora_nn calls.
  EXPECT_EQ(dorn_ops()->prepare(net), 0);
  EXPECT_EQ(dorn_ops()->forward(net), 0);
  dorn_ops()->destroy(net);
}

// Adds nothing to Create; it gives the tests with a bound device a suite name of their own.
class Device : public Create {};

TEST_F(Device, IdsWrittenIntoTheConfigurationOfTheBoundDevice) {
  struct Case {
    const char *device;
    const char *args;
    const char *config;
    // Written without spaces, because the logged text is the configuration serialised again and
    // not the original string.
    const char *seen;  // the text handed to weir
    // True for the default workspace alone; the other rows name modules that are not built, yet
    // their rewritten text is logged before creation fails.
    bool made;
  };
  // The id goes only into the section belonging to the bound device: dev_id for cuda, core_id for
  // hi_nnie, mlu_id for cambricon. An existing id is replaced (0 becomes 2), a missing one is
  // added, and neighbours such as "x" or the number under tensorrt stay. A configuration without
  // that section is left alone.
  const Case cases[] = {
      {"cuda", "2", R"({"workspaces": {"cuda": {"dev_id": 0}, "yew": {}}})",
       R"({"workspaces":{"cuda":{"dev_id":2},"yew":{}}})", false},
      {"cuda", "2", R"({"workspaces": {"tensorrt": 5, "cuda": {}}})",
       R"({"workspaces":{"tensorrt":5,"cuda":{"dev_id":2}}})", false},
      {"cuda", "3", kDefault, R"({"workspaces":{"default":{}}})", true},
      {"hidevice", "3", R"({"workspaces": {"hi_nnie": {"core_id": 0, "x": 1}}})",
       R"({"workspaces":{"hi_nnie":{"core_id":3,"x":1}}})", false},
      {"hidevice", "3", kDefault, R"({"workspaces":{"default":{}}})", true},
      {"cambricon", "4", R"({"workspaces": {"cambricon": {}, "cuda": {}}})",
       R"({"workspaces":{"cambricon":{"mlu_id":4},"cuda":{}}})", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.config);
    ASSERT_EQ(pelora_device_bind(c.device, c.args), 0);
    ASSERT_STREQ(pelora_device_get_name(), c.device);
    LogCapture log;
    // Has to precede create, or the configuration line would not be captured and config_seen would
    // return "(none)".
    pelora_log_set_level(PELORA_LOG_TRC);
    ::testing::internal::CaptureStderr();
    pelora_nn_t *nn = create(c.config);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(config_seen(log), std::string(c.seen) + "\n");
    EXPECT_EQ(nn != nullptr, c.made);
    if (!c.made) {
      EXPECT_EQ(dorn_lines(log, PELORA_LOG_ERR), std::vector<std::string>{kCreateFailed});
    }
    pelora_nn_destroy(&nn);
    // Undoes the binding after the network is gone, so the next row can bind another device.
    pelora_device_unbind();
  }
}

TEST_F(Device, TheHostWritesNothing) {
  LogCapture log;
  pelora_log_set_level(PELORA_LOG_TRC);
  ::testing::internal::CaptureStderr();
  pelora_nn_t *nn = create(R"({"workspaces": {"cuda": {"dev_id": 7}, "hi_nnie": {}}})");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nn, nullptr);
  // With no device bound the existing dev_id of 7 stays and hi_nnie gains no core_id.
  EXPECT_EQ(config_seen(log), "{\"workspaces\":{\"cuda\":{\"dev_id\":7},\"hi_nnie\":{}}}\n");
}

}  // namespace
}  // namespace dorn_test
