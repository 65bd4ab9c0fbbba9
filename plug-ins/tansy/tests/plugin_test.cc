// tansy.plp through its operations table over the recording backend: record and schemas, open's
// settings and refusals, both result paths, batching and the failure statuses.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tansy_test_support.h"

namespace {

using tansy_test::Backend;
using tansy_test::MetaCapture;
using tansy_test::Package;
using tansy_test::Record;
// The status process gives when it turns a request down itself: a missing argument, a wrong shape,
// bad text. A failing network run gives 75 instead, so the two kinds stay distinguishable.
constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;
// The source tag handed to has_check. The bracketed messages in the tables below spell out the
// same path, so a change here has to be made there too.
const char kPath[] = "plug-ins/tansy/src/tansy";
// Ids 0 to 4 cover one entity type, X. SegmentPathGivesFlatTextlines relies on id 4 being S-X and
// on X being the sole type.
const char kLabels[] = R"({"0": "O", "1": "B-X", "2": "I-X", "3": "E-X", "4": "S-X"})";

// The extra text is pasted straight after feature_length, so it must be empty or begin with a
// comma. Cases that need another window_size or feature_length write out their whole JSON instead,
// which spares them a duplicate key.
std::string Params(const std::string &extra) {
  return "{" + tansy_test::ModelFiles() + R"(, "window_size": 6, "feature_length": 1)" + extra +
         "}";
}
// has_postprocess false selects the score path, where lines gain a tansy_score. Leaving the key
// out selects the segment path.
const char kScoreParams[] = R"(, "window_step": 4, "classifier_batch": 8, "has_postprocess": false)";

// A null result from the printer becomes an empty string, since building a std::string from null
// is undefined. The printed buffer belongs to the caller and is freed here.
std::string Print(const pelon_t *doc) {
  char *text = pelon_print(doc, 0);
  std::string out = text ? text : "";
  pelon_free_string(&text);
  return out;
}

// A test normally calls Make for a package and its configuration, Open for the handle, Scores for
// predictable classifier output, then Process. The hooks look tensors up by name and are consulted
// when a network runs, so they may be replaced between requests on one handle.
class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pelora_init("tansytest"), 0);
    ASSERT_NE(Backend::Get().state, nullptr) << "recording backend not loaded";
    // The recording state is reached through a shared accessor, so it is reset before this test's
    // hooks go in; resetting later would risk losing them.
    Backend::Get().state->Reset();
    // The layout answers one feature per position: window w, position s give w * 10 + s.
    state().on_forward["layout"] = [](rec::Net &net) {
      // The window count comes from the request, but the 6 positions below are fixed and must
      // agree with window_size in Params. Two windows give 0 to 5 and then 10 to 15, shaped 2x6x1.
      const uint64_t W = net.tensors["ids"]->meta.dims[0];
      std::vector<float> v;
      for (uint64_t w = 0; w < W; ++w)
        for (int s = 0; s < 6; ++s) v.push_back(w * 10 + s);
      Backend::Output(net, "feat", {W, 6, 1}, v);
    };
    record_ = pelora_plugin_find_if_not_exist_try_load("tansy", &instance_);
    ASSERT_NE(record_, nullptr);
    ops_ = static_cast<const pelora_annotator_ops_t *>(record_->ops);
  }
  void TearDown() override {
    // TearDown also runs when SetUp or Open stopped at a failed assertion, hence the null check.
    // The handle goes first, while the package and the host library are still there.
    if (handle_) ops_->close(handle_);
    package_.reset();
    pelora_deinit();
  }
  // A package with the given parameters.json (vocab and labels unless left out) and the
  // configuration text that names it.
  std::string Make(const std::string &params, const std::string &config_extra = "",
                   bool vocab = true, const std::string &vocab_text = tansy_test::Vocab()) {
    std::map<std::string, std::string> files = {{"parameters.json", params},
                                                {"public/labels.json", kLabels}};
    if (vocab) files["public/vocab.txt"] = vocab_text;
    // Every package has the name "plug", so the old one is destroyed before the next is built. A
    // lone reset(new Package) would construct the new one first and run the old destructor after
    // it.
    package_.reset();
    package_.reset(new Package("plug", files));
    // config_extra lands after the model value inside the same object, so it too must be empty or
    // start with a comma.
    return R"({"model": ")" + package_->location() + "\"" + config_extra + "}";
  }
  // The assertion leaves just this helper, not the calling test. An earlier handle is overwritten
  // without being closed, so a test that opens twice closes the first one itself.
  void Open(const std::string &config) {
    handle_ = ops_->open(instance_, config.c_str());
    ASSERT_NE(handle_, nullptr);
  }
  // The classifier answers row r of run k with the score k * 10 + r + 0.5.
  void Scores() {
    // The hook reads runs_ when the network runs, not when it is installed, so setting runs_ back
    // to 0 restarts the scores. Run 0 gives 0.5, 1.5 and so on; the first row of run 2 gives 20.5.
    state().on_forward["classifier"] = [this](rec::Net &net) {
      const uint64_t rows = net.tensors["feature_blob"]->meta.dims[0];
      std::vector<float> v;
      for (uint64_t r = 0; r < rows; ++r) v.push_back(runs_ * 10 + r + 0.5f);
      ++runs_;
      Backend::Output(net, "logits", {rows, 1, 1, 1}, v);
    };
  }
  // Returns the plugin's status and fills response just on success; after a failure it still holds
  // the text of an earlier request. A successful result belongs to the caller and is deleted here.
  int Process(const std::string &request, std::string *response) {
    pelon_t *req = pelon_parse(request.c_str());
    // A non-null marker that is never dereferenced. Starting from null would hide a plugin that
    // clears the result pointer on failure.
    pelon_t *res = reinterpret_cast<pelon_t *>(0x1);
    // The request is compared by its printed text, so a changed value, an added key or a new key
    // order would all show.
    const std::string before = Print(req);
    int status = ops_->process(handle_, req, &res);
    EXPECT_EQ(Print(req), before);  // the caller's request is never changed
    if (status == 0) {
      *response = Print(res);
      pelon_deep_delete(&res);
    } else {
      EXPECT_EQ(res, reinterpret_cast<pelon_t *>(0x1));  // left untouched
    }
    pelon_deep_delete(&req);
    return status;
  }
  // Keeps the recorded order, so the result can be compared with a list of expected runs as well
  // as counted.
  std::vector<std::string> Calls(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &c : state().calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  rec::State &state() { return *Backend::Get().state; }

  pelora_plugin_t *record_ = nullptr;
  void *instance_ = nullptr;
  const pelora_annotator_ops_t *ops_ = nullptr;
  void *handle_ = nullptr;
  std::unique_ptr<Package> package_;
  // Counts the classifier runs answered by the Scores hook. GoogleTest builds a new fixture for
  // each test, so it starts at 0.
  int runs_ = 0;
};

TEST_F(Plugin, RecordIdentityAndSchemas) {
  auto reg = reinterpret_cast<pelora_plugin_t *(*)()>(
      dlsym(dlopen(TANSY_PLUGIN_FILE, RTLD_NOW), "register_plugin_tansy"));
  ASSERT_NE(reg, nullptr);
  pelora_plugin_t *a = reg();
  // The copy is taken before the second reg() call, so the byte comparison catches a repeated
  // registration that rewrites the record, even if it returns the same address.
  pelora_plugin_t copy = *a;
  EXPECT_EQ(reg(), a);
  EXPECT_EQ(std::memcmp(&copy, a, sizeof copy), 0);
  EXPECT_STREQ(a->name, "tansy");
  EXPECT_EQ(a->type, PELORA_PLUGIN_ANNOTATOR);
  EXPECT_STREQ(a->version(), "1.5.14");
  EXPECT_EQ(std::strlen(a->revision()) >= 40, true);
  EXPECT_EQ(a->install(nullptr), reinterpret_cast<void *>(1));
  auto meta = reinterpret_cast<const char *(*)()>(
      dlsym(dlopen(TANSY_PLUGIN_FILE, RTLD_NOW), "tansy_meta"));
  const std::string banner = meta();
  EXPECT_NE(banner.find("\n\nComponent    : tansy 1.5.14\nRevision     : "), std::string::npos);
  EXPECT_NE(banner.find("\nBuild Config : "), std::string::npos);
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");

  // EXPECT_EQ on C strings compares addresses, not text: the host must hand out the very schema
  // strings in the operations table.
  EXPECT_EQ(pelora_annotator_get_config_schema("tansy"), ops_->config_schema);
  EXPECT_EQ(pelora_annotator_get_params_schema("tansy"), ops_->params_schema);
  EXPECT_EQ(pelora_annotator_get_result_schema("tansy"), ops_->result_schema);
  const std::string config = ops_->config_schema, params = ops_->params_schema,
                    result = ops_->result_schema;
  EXPECT_EQ(config.substr(0, 24), "{\n    \"definitions\": {\n ");
  // The default of 10 stated here is what lets three targets share one run in
  // DefaultBatchIsOneRunAndEmptyTargetsRunNothing.
  EXPECT_NE(config.find("\"max_batch_size\": {\n            \"type\": \"integer\",\n"
                        "            \"minimum\": 1,\n            \"default\": 10\n        },"),
            std::string::npos);
  EXPECT_NE(config.find("\"additionalProperties\": false\n            }\n        }\n    },\n"
                        "    \"required\": []\n}\n"),
            std::string::npos);
  // GBK bytes of the Chinese descriptions.
  EXPECT_NE(params.find("\"description\": \"pelpi\xd0\xad\xd2\xe9\xce\xa8\xd2\xbb\xb1\xea\xca\xbe"
                        "\xb7\xfb\"\n"),
            std::string::npos);
  EXPECT_NE(result.find("\"description\": \"pelpi \xc7\xeb\xc7\xf3\xb4\xed\xce\xf3\xca\xb1\xba\xf2"
                        "\xa3\xac\xca\xe4\xb3\xf6\xb4\xcb\xd7\xd6\xb6\xce\"\n"),
            std::string::npos);
  EXPECT_EQ(params.substr(0, 24), "{\n    \"type\": \"object\",\n");
  EXPECT_EQ(result.substr(result.size() - 8), "    }\n}\n");

  pelon_t *doc = pelon_create_object();
  // Set to the same document before terminate, so the check after it shows that the pointer was
  // neither replaced nor cleared. The document stays the test's to delete.
  pelon_t *out = doc;
  EXPECT_EQ(ops_->startup(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ops_->terminate(nullptr, doc, &out), 0);
  EXPECT_EQ(out, doc);
  pelon_deep_delete(&doc);
  // Closing a null handle has to be harmless; there is no result to check, the call just has to
  // return.
  ops_->close(nullptr);
}

TEST_F(Plugin, OpenRefusalsWithTheirMessages) {
  // An empty config string stands for a null pointer passed to open. Text that does not parse and
  // a top-level array both end in the same refusal as a missing window_size.
  struct Case {
    const char *name;
    const char *config;  // NULL: a package of params (and vocab when asked)
    std::string params;
    bool vocab;
    // Part of the exact record expected, and repeated inside the bracketed texts. A row whose
    // message moves to another line needs both changed.
    int line;
    std::string text;
  } cases[] = {
      {"NULL", "", "", true, 37, "[plug-ins/tansy/src/tansy][37] config\n"},
      {"parse", "{", "", true, 40, "[plug-ins/tansy/src/tansy][40] cfg.IsValid()\n"},
      {"no model", "{}", "", true, 86, "input model invalid!\n"},
      {"model number", R"({"model": 5})", "", true, 86, "input model invalid!\n"},
      {"no vocab", nullptr, Params(kScoreParams), false, 93,
       "[plug-ins/tansy/src/tansy][93] !content.empty() errcode: 0\n"},
      {"empty params", nullptr, "", true, 48,
       "[plug-ins/tansy/src/tansy][48] cfg.HasMember(\"window_size\")\n"},
      {"params array", nullptr, "[1]", true, 48,
       "[plug-ins/tansy/src/tansy][48] cfg.HasMember(\"window_size\")\n"},
      {"no step", nullptr, Params(""), true, 52,
       "[plug-ins/tansy/src/tansy][52] cfg.HasMember(\"window_step\")\n"},
      {"no feature", nullptr, "{\"window_size\": 6, \"window_step\": 4}", true, 55,
       "[plug-ins/tansy/src/tansy][55] cfg.HasMember(\"feature_length\")\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = c.config ? c.config : Make(c.params, "", c.vocab);
    // Created after Make, so the capture spans the open call and not the building of the package.
    MetaCapture log;
    EXPECT_EQ(ops_->open(instance_, c.config && !*c.config ? nullptr : config.c_str()), nullptr);
    EXPECT_TRUE(log.has(Record{PELORA_LOG_ERR, "tansy", c.line, c.text}))
        << ::testing::PrintToString(log.errors());
  }
  // Has [PAD] first as well as [CLS] and [SEP], so the missing [UNK] alone causes the refusal.
  const std::string vocab_no_unk = "[PAD]\n[CLS]\n[SEP]\na\n";
  // Rows that leave vocab out get the complete vocabulary. With a window of 6 the step may be 1 to
  // 4, so 0 and 5 probe both ends. A missing classifier_batch is reported as 0. The odd step row
  // omits has_postprocess and is refused, so post-processing is the default.
  struct Refusal {
    const char *name;
    std::string params, config_extra, text;
    std::string vocab = tansy_test::Vocab();
  } refusals[] = {
      {"window 2", "{\"window_size\": 2, \"window_step\": 1, \"feature_length\": 1, \"classifier_batch\": 8}",
       "", "window_size 2 outside 3..65536\n"},
      {"window past", "{\"window_size\": 65537, \"window_step\": 2, \"feature_length\": 1, \"classifier_batch\": 8}",
       "", "window_size 65537 outside 3..65536\n"},
      {"step 0", Params(R"(, "window_step": 0, "classifier_batch": 8)"), "", "window_step 0 outside 1..4\n"},
      {"step 5", Params(R"(, "window_step": 5, "classifier_batch": 8)"), "", "window_step 5 outside 1..4\n"},
      {"feature 0", "{\"window_size\": 6, \"window_step\": 4, \"feature_length\": 0, \"classifier_batch\": 8}",
       "", "feature_length 0 outside 1..65536\n"},
      {"no classifier_batch", Params(R"(, "window_step": 4)"), "", "classifier_batch 0 outside 1..65536\n"},
      {"batch 0", Params(kScoreParams), R"(, "max_batch_size": 0)", "max_batch_size 0 below 1\n"},
      {"odd step", Params(R"(, "window_step": 3, "classifier_batch": 8)"), "",
       "window_step 3 must be even with post-processing\n"},
      {"no [UNK]", Params(kScoreParams), "", "vocabulary lacks [PAD] at 0, [CLS], [SEP] or [UNK]\n",
       vocab_no_unk},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.name);
    const std::string config = Make(r.params, r.config_extra, true, r.vocab);
    MetaCapture log;
    EXPECT_EQ(ops_->open(instance_, config.c_str()), nullptr);
    // These messages are matched by path and text without a line number, unlike the exact records
    // of the first table.
    EXPECT_TRUE(log.has_check("tansy", kPath, r.text)) << ::testing::PrintToString(log.errors());
  }
  // The odd step is fine on the score path.
  Open(Make(Params(R"(, "window_step": 3, "classifier_batch": 8, "has_postprocess": 1)")));
}

TEST_F(Plugin, ScorePathBatchesAndScoresEveryLineOfATarget) {
  // The fraction is cut off, not rounded: 2.9 acts as 2, which the reshapes below confirm.
  Open(Make(Params(kScoreParams), R"(, "max_batch_size": 2.9)"));
  Scores();
  // Drops whatever opening the handle recorded, so the lists below hold this request's calls
  // alone.
  state().calls.clear();
  std::string response;
  ASSERT_EQ(Process(R"({"id": 7, "extra": 1, "targets": [
      {"textline": [{"content": "ab", "score": 1.0}]},
      5,
      {"textline": [{"content": "c", "score": 1.0, "tansy_score": 9}, 3]},
      {"image_id": 2},
      {"textline": [{"content": "d", "score": 1.0}, {"content": "e", "score": 1.0}]},
      {"textline": [{"content": "f", "score": 1.0}]},
      {"textline": [{"content": "g", "score": 1.0}]}]})",
                    &response),
            0);
  // The number 5 and the target without textline pass through and use up no row. That leaves ab
  // and c in run 0, d/e and f in run 1, g in run 2. Both d and e get 10.5 because a row stands for
  // a target, not a line. An existing tansy_score stays and the new one is appended as a second
  // key; "extra" is not carried over.
  EXPECT_EQ(response,
            "{\"id\":7,\"targets\":["
            "{\"textline\":[{\"content\":\"ab\",\"score\":1,\"tansy_score\":0.5}]},5,"
            "{\"textline\":[{\"content\":\"c\",\"score\":1,\"tansy_score\":9,\"tansy_score\":1.5},3]},"
            "{\"image_id\":2},"
            "{\"textline\":[{\"content\":\"d\",\"score\":1,\"tansy_score\":10.5},"
            "{\"content\":\"e\",\"score\":1,\"tansy_score\":10.5}]},"
            "{\"textline\":[{\"content\":\"f\",\"score\":1,\"tansy_score\":11.5}]},"
            "{\"textline\":[{\"content\":\"g\",\"score\":1,\"tansy_score\":20.5}]}],"
            "\"failures\":[]}");
  // Five targets with text lines, at most two per run, give runs of 2, 2 and 1. The last run is
  // shaped to its real size, not padded to the limit.
  EXPECT_EQ(Calls("reshape classifier"),
            (std::vector<std::string>{"reshape classifier feature_blob 2x8x1x1",
                                      "reshape classifier feature_blob 2x8x1x1",
                                      "reshape classifier feature_blob 1x8x1x1"}));
  // Each run reshapes and prepares both networks before their forwards.
  std::vector<std::string> order;
  // rfind with position 0 tests for a prefix without searching further. Reshape entries are left
  // out, so this list fixes the order of prepare and forward.
  for (const auto &c : state().calls)
    if (c.rfind("prepare", 0) == 0 || c.rfind("forward", 0) == 0) order.push_back(c);
  std::vector<std::string> run = {"prepare layout", "forward layout", "prepare classifier",
                                  "forward classifier"};
  std::vector<std::string> want;
  for (int k = 0; k < 3; ++k) want.insert(want.end(), run.begin(), run.end());
  EXPECT_EQ(order, want);
}

TEST_F(Plugin, DefaultBatchIsOneRunAndEmptyTargetsRunNothing) {
  Open(Make(Params(kScoreParams)));
  Scores();
  std::string response;
  ASSERT_EQ(Process(R"({"id": "x", "targets": [{"textline": [{"content": "a", "score": 1}]},
      {"textline": [{"content": "b", "score": 1}]}, {"textline": [{"content": "c", "score": 1}]}]})",
                    &response),
            0);
  EXPECT_EQ(Calls("reshape classifier"),
            (std::vector<std::string>{"reshape classifier feature_blob 3x8x1x1"}));
  state().calls.clear();
  // With no id in the request the response has none either, while failures is still present and
  // empty.
  ASSERT_EQ(Process(R"({"targets": []})", &response), 0);
  EXPECT_EQ(response, "{\"targets\":[],\"failures\":[]}");
  EXPECT_TRUE(state().calls.empty());
}

// Text lines without tokens are ordinary input: no network runs for them, no error, no score;
// the other lines of the request are scored as before.
TEST_F(Plugin, BlankLinesAreAnsweredWithoutNetworksOrScores) {
  // Installed once for all rows; the hook outlives the reopening of the handle, and runs_ is reset
  // per row instead.
  Scores();
  auto target = [](const char *content) {
    return std::string(R"({"textline": [{"content": ")") + content + R"(", "score": 1}]})";
  };
  // The expected answer for a line without tokens: printed without spaces and with no tansy_score.
  // Doubled backslashes in the contents reach the parser as JSON escapes, so "\\r" is a carriage
  // return.
  auto blank = [](const char *content) {
    return std::string(R"({"textline":[{"content":")") + content + R"(","score":1}]})";
  };
  struct Row {
    const char *what;
    int batch;  // max_batch_size
    std::vector<const char *> contents;
    std::string response_targets;
    size_t classifier_runs;
  };
  // In the second row the blank run never reaches the hook, so b is scored by run 1 and gets 10.5,
  // not 20.5. In the third the blank line takes row 1, so b gets 2.5 from row 2.
  const Row rows[] = {
      {"only blank lines", 32, {"   ", "\\r", "\\t\\t", ""},
       blank("   ") + "," + blank("\\r") + "," + blank("\\t\\t") + "," + blank(""), 0},
      // One line per run: the blank run between the other two runs nothing.
      {"a blank run between two others", 1, {"a", " \\r\\n", "b"},
       R"({"textline":[{"content":"a","score":1,"tansy_score":0.5}]},)" + blank(" \\r\\n") +
           R"(,{"textline":[{"content":"b","score":1,"tansy_score":10.5}]})",
       2},
      // The blank line's row is run with the others, its score not given out.
      {"a blank line in a run", 3, {"a", "  ", "b"},
       R"({"textline":[{"content":"a","score":1,"tansy_score":0.5}]},)" + blank("  ") +
           R"(,{"textline":[{"content":"b","score":1,"tansy_score":2.5}]})",
       1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Make, called for the next Open, destroys the current package, so the handle using it is
    // closed first. On the first row there is no handle yet.
    if (handle_) ops_->close(handle_);
    Open(Make(Params(kScoreParams), ", \"max_batch_size\": " + std::to_string(row.batch)));
    runs_ = 0;
    state().calls.clear();
    std::string request = R"({"id": 3, "targets": [)";
    for (size_t i = 0; i < row.contents.size(); ++i)
      request += (i ? "," : "") + target(row.contents[i]);
    request += "]}";
    MetaCapture log;
    std::string response;
    ASSERT_EQ(Process(request, &response), 0);
    EXPECT_EQ(response, "{\"id\":3,\"targets\":[" + row.response_targets + "],\"failures\":[]}");
    EXPECT_EQ(log.errors(), std::vector<std::string>{});
    EXPECT_EQ(Calls("forward classifier").size(), row.classifier_runs);
    EXPECT_EQ(Calls("forward layout").size(), row.classifier_runs);
  }
}

TEST_F(Plugin, RequestShapesAndFailingRuns) {
  Open(Make(Params(kScoreParams)));
  Scores();
  pelon_t *req = pelon_parse("{\"targets\": []}");
  {
    // A missing result pointer or handle is turned down silently: the status is the sole sign, and
    // no log record may appear.
    MetaCapture log;
    EXPECT_EQ(ops_->process(handle_, req, nullptr), kInternal);
    EXPECT_EQ(ops_->process(nullptr, req, nullptr), kInternal);
    EXPECT_TRUE(tansy_test::records().empty());
  }
  pelon_deep_delete(&req);
  std::string response;
  // An array at the top, no targets at all, and targets that is an object: the three shapes share
  // one message and status.
  for (const char *bad : {"[{\"targets\": []}]", "{\"id\": 1}", "{\"targets\": {}}"}) {
    SCOPED_TRACE(bad);
    MetaCapture log;
    EXPECT_EQ(Process(bad, &response), kInternal);
    EXPECT_TRUE(log.has(Record{PELORA_LOG_ERR, "tansy", 158, "input is error\n"}));
  }
  const char one[] = R"({"id": 1, "targets": [{"textline": [{"content": "a", "score": 1}]}]})";
  {
    // The backend's own -4 does not reach the caller; the plugin reports 75 in both the status and
    // the log.
    state().fail["forward classifier"] = -4;
    MetaCapture log;
    EXPECT_EQ(Process(one, &response), 75);
    EXPECT_TRUE(log.has(Record{PELORA_LOG_ERR, "tansy", 239,
                               "[plug-ins/tansy/src/tansy][239] handle->classifier->Forward(std::move(layout)) errcode: 75\n"}));
    state().fail.clear();
  }
  {
    // A classifier answering no row leaves the target without a score.
    state().on_forward["classifier"] = [](rec::Net &net) {
      // Output is given one row with its value, then the row count is overwritten with 0, so the
      // forward succeeds but offers no score for the target. That fails the whole request, unlike
      // a blank line, which is answered without a score.
      Backend::Output(net, "logits", {1, 1, 1, 1}, {0.5f});
      net.tensors["logits"]->meta.dims[0] = 0;
    };
    MetaCapture log;
    EXPECT_EQ(Process(one, &response), 75);
    EXPECT_TRUE(log.has(Record{PELORA_LOG_ERR, "tansy", 294,
                               "[plug-ins/tansy/src/tansy][294] idx < (int)scores.size() errcode: 75\n"}));
  }
  // Puts the scoring hook back; with the one above still installed the last request of this test
  // would fail as well.
  Scores();
  {
    // Content that is not UTF-8 is refused; the handle goes on working.
    MetaCapture log;
    EXPECT_EQ(Process("{\"id\": 1, \"targets\": [{\"textline\": [{\"content\": \"a\xff\", \"score\": 1}]}]}",
                      &response),
              kInternal);
    EXPECT_TRUE(log.has_check("tansy", kPath, "request refused: bad conversion\n"));
  }
  {
    // A flat textline whose ids do not link into a tree is a malformed request too.
    MetaCapture log;
    EXPECT_EQ(Process(R"({"id": 1, "targets": [{"textline": [{"id": 0, "content": "a",
        "score": 1, "child_id": [0]}]}]})", &response), kInternal);
    EXPECT_TRUE(log.has_check("tansy", kPath, "textline of target 0 is malformed\n"));
  }
  // The same handle after all the failures above. The score's value depends on how many runs came
  // before, so just its presence is checked.
  EXPECT_EQ(Process(one, &response), 0);
  EXPECT_NE(response.find("tansy_score"), std::string::npos);
}

TEST_F(Plugin, SegmentPathGivesFlatTextlines) {
  // No has_postprocess, so segments are produced. One target per run puts the tree and the list
  // form of textline through separate runs.
  Open(Make(Params(R"(, "window_step": 4, "classifier_batch": 8)"), R"(, "max_batch_size": 1)"));
  // Every position tagged S-X: one segment per token.
  state().on_forward["classifier"] = [](rec::Net &net) {
    // The classifier answers one label id per position, as a float: 4.0 is S-X in kLabels.
    const auto &d = net.tensors["feature_blob"]->meta.dims;
    Backend::Output(net, "logits", {d[0], d[1], 1, 1}, std::vector<float>(d[0] * d[1], 4.0f));
  };
  std::string response;
  ASSERT_EQ(Process(R"({"id": 3, "targets": [{"textline": {"content": "", "score": 1,
      "childs": [{"content": "a b", "score": 1, "roi": [[0, 0], [20, 0], [20, 10], [0, 10]]}]}},
      {"textline": [{"content": "c", "score": 1}]}]})",
                    &response),
            0);
  pelon_t *doc = pelon_parse(response.c_str());
  pelon_t *targets = pelon_get_object_item(doc, "targets");
  ASSERT_EQ(pelon_array_size(targets), 2);
  for (int k = 0; k < 2; ++k) {
    pelon_t *lines = pelon_get_object_item(pelon_get_array_item(targets, k), "textline");
    ASSERT_TRUE(pelon_is_array(lines)) << response;
    std::vector<int64_t> ids, want;
    for (int i = 0; i < pelon_array_size(lines); ++i) {
      ids.push_back(pelon_get_int(pelon_get_object_item(pelon_get_array_item(lines, i), "id")));
      want.push_back(i);
    }
    // The ids must be 0 to n-1 without gap or repeat, in whatever order the lines appear: 0, 2, 1
    // passes, 0, 1, 1 does not.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, want);
  }
  // One segment per token under the entity type.
  EXPECT_NE(response.find(R"("content":{"utf8":"a","#pelon_code":"UTF"},"name":"","parent_id":0})"),
            std::string::npos) << response;
  // "a b" yields two segments, ids 1 and 2, listed as children of the entity line with id 0.
  EXPECT_NE(response.find(R"("child_id":[1,2],"id":0,)"), std::string::npos) << response;
  pelon_deep_delete(&doc);
  // Blank lines alone run no network: their textline holds the entity type without segments.
  state().calls.clear();
  MetaCapture log;
  ASSERT_EQ(Process(R"({"id": 4, "targets": [{"textline": [{"content": " \t", "score": 1}]}]})",
                    &response),
            0);
  EXPECT_TRUE(state().calls.empty());
  EXPECT_EQ(log.errors(), std::vector<std::string>{});
  // The one type in kLabels still gets its line, with an empty box, score 0, empty content and no
  // child_id. The original blank line is not carried over.
  EXPECT_EQ(response,
            R"({"id":4,"targets":[{"textline":[{"id":0,"roi":{"left":0,"top":0,"width":0,)"
            R"("height":0,"#pelon_code":"RCT"},"score":0,"content":{"utf8":"","#pelon_code":)"
            R"("UTF"},"name":"X"}]}],"failures":[]})");
}

}  // namespace
