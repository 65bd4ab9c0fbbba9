// The network layer and the windowed forward over the recording backend: the input tensors of
// the worked examples, the classifier rows, tag truncation, and every failure message.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forward.h"
#include "tansy_test_support.h"

namespace {

using Pelora::TANSY::ClassifierInput;
using Pelora::TANSY::ClassifierNet;
using Pelora::TANSY::LayoutNet;
using Pelora::TANSY::LayoutSettings;
using Pelora::TANSY::TokenWindowizer;
using Pelora::TANSY::WindowRecord;
using tansy_test::Backend;
using tansy_test::MetaCapture;
using tansy_test::Package;
using Floats = std::vector<float>;
constexpr int kCls = 2, kSep = 3, kPad = 0;
const char kForward[] = "plug-ins/tansy/src/Forward";

// A windowizer as Windowize leaves it: the window records and the pad count.
TokenWindowizer Windows(std::vector<WindowRecord> windows, unsigned pad) {
  // Four tokens a window, step four. The records are set by hand, so a test can give keep ranges
  // of its choice; each is first token, end, keep start, keep end, with the ends exclusive.
  TokenWindowizer w(4, 4);
  w.windows = std::move(windows);
  w.pad_count = pad;
  return w;
}

// Loads a model package for the recording backend and lets each test script what the networks
// answer. SetUp clears the shared backend state, so scripted outputs, injected failures and
// recorded calls do not leak between tests. A typical test calls Load, installs a handler in
// state().on_forward, runs the net and then reads the recorded inputs.
class Forward : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pelora_init("tansytest"), 0);
    ASSERT_NE(Backend::Get().state, nullptr) << "recording backend not loaded";
    Backend::Get().state->Reset();
  }
  void TearDown() override {
    // Unload comes before the package is removed, and both before pelora_deinit: the reverse of
    // the set-up order.
    pelora_model_unload(&model_);
    package_.reset();
    pelora_deinit();
  }
  void Load(const std::string &model_files) {
    package_.reset(new Package("fwd", {{"parameters.json", "{" + model_files + "}"}}));
    ASSERT_EQ(pelora_model_load(package_->location().c_str(), &model_), 0);
  }
  rec::State &state() { return *Backend::Get().state; }
  // Inputs of the newest run of the named net. Nets are searched from the last created, and ones
  // that never ran are skipped. With no run at all the empty map comes back, on which at() throws
  // and fails the test. The reference points into the recorded state, so read it before the next
  // Reset.
  const std::map<std::string, rec::Values> &LastForward(const std::string &net) {
    for (auto it = state().nets.rbegin(); it != state().nets.rend(); ++it)
      if ((*it)->name == net && !(*it)->forwards.empty()) return (*it)->forwards.back();
    static std::map<std::string, rec::Values> none;
    return none;
  }
  // The layout output: value w * 1000 + s * 10 + f at window w, position s, feature f.
  void LayoutAnswers(int64_t window_size, int64_t feature_length) {
    // Captured by value, because the handler runs after LayoutAnswers has returned. Window,
    // position and feature can be read off a value: window 1, position 2, feature 0 is 1020. W
    // comes from the reshaped ids tensor, so the output has as many windows as the run.
    state().on_forward["layout"] = [=](rec::Net &net) {
      const uint64_t W = net.tensors["ids"]->meta.dims[0];
      Floats v;
      for (uint64_t w = 0; w < W; ++w)
        for (int64_t s = 0; s < window_size; ++s)
          for (int64_t f = 0; f < feature_length; ++f) v.push_back(w * 1000 + s * 10 + f);
      Backend::Output(net, "feat", {W, uint64_t(window_size), uint64_t(feature_length)}, v);
    };
  }
  // A window of 6 is 4 token ids with kCls and kSep around them. classifier_batch is the number of
  // positions in a classifier row, and max_windows the most windows given to one run.
  std::unique_ptr<LayoutNet> Layout(int64_t window_size = 6, int64_t feature_length = 2,
                                    int64_t classifier_batch = 8,
                                    int64_t max_windows = Pelora::TANSY::kDefaultWindows) {
    return std::unique_ptr<LayoutNet>(new LayoutNet(
        model_,
        LayoutSettings{window_size, feature_length, kCls, kSep, classifier_batch, max_windows}));
  }

  std::unique_ptr<Package> package_;
  pelora_model_t *model_ = nullptr;
};

TEST_F(Forward, InputsOfOneLineWithPadsAndOfAFullLine) {
  Load(tansy_test::ModelFiles());
  auto layout = Layout();
  LayoutAnswers(6, 2);
  // a..f are 11..16, p the pad id.
  struct Case {
    std::vector<int32_t> ids;
    unsigned pad;
    Floats id, mask;
  } cases[] = {
      {{11, 12, 13, 14, 15, 16, kPad, kPad}, 2,
       {kCls, 11, 12, 13, 14, kSep, kCls, 15, 16, kSep, kPad, kPad},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
      {{11, 12, 13, 14, 15, 16, 17, 18}, 0,
       {kCls, 11, 12, 13, 14, kSep, kCls, 15, 16, 17, 18, kSep},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    // Both cases are two windows of four ids. With a pad count of 2 the last window holds 15 and
    // 16, kSep directly after them and two pads with mask 0; with none, kSep stays in the last
    // position.
    std::vector<TokenWindowizer> w = {Windows({{0, 4, 0, 4}, {4, 8, 4, 8}}, c.pad)};
    ClassifierInput in = layout->Forward({c.ids}, w);
    ASSERT_TRUE(in.token_tensor);
    const auto &seen = LastForward("layout");
    EXPECT_EQ(seen.at("ids").dims, (std::vector<uint64_t>{2, 6, 1, 1}));
    EXPECT_EQ(seen.at("ids").data, c.id);
    EXPECT_EQ(seen.at("mask_blob").data, c.mask);
    // Positions restart at 0 in each window, and tt is 0 for all 2 x 6 positions.
    EXPECT_EQ(seen.at("pos").data, (Floats{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(seen.at("tt").data, Floats(12, 0.0f));
  }
}

// In one run over every window of the batch.
TEST_F(Forward, TwoLinesShareTheBatchAndEmptyLinesGetZeroRows) {
  Load(tansy_test::ModelFiles());
  auto layout = Layout(6, 1, 4, Pelora::TANSY::kWholeBatch);
  LayoutAnswers(6, 1);
  std::vector<TokenWindowizer> w = {Windows({{0, 3, 0, 3}}, 1), Windows({}, 0),
                                    Windows({{0, 4, 0, 4}, {4, 6, 4, 6}}, 2)};
  ClassifierInput in = layout->Forward({{11, 12, 13, kPad}, {}, {21, 22, 23, 24, 25, 26, kPad, kPad}}, w);
  ASSERT_TRUE(in.token_tensor);
  const auto &seen = LastForward("layout");
  EXPECT_EQ(seen.at("ids").data,
            (Floats{kCls, 11, 12, 13, kSep, kPad, kCls, 21, 22, 23, 24, kSep, kCls, 25, 26, kSep,
                    kPad, kPad}));
  EXPECT_EQ(seen.at("mask_blob").data,
            (Floats{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
  // Rows of 4 positions: line 0 keeps window 0 positions 1..3; line 1 nothing; line 2 window 1
  // positions 1..4 then window 2 is cut.
  EXPECT_EQ(in.valid_lengths, (std::vector<int32_t>{3, 0, 4}));
  const float *t = static_cast<const float *>(in.token_tensor->data);
  EXPECT_EQ(Floats(t, t + 12), (Floats{10, 20, 30, 0, 0, 0, 0, 0, 1010, 1020, 1030, 1040}));

  MetaCapture log;
  // w still holds records, yet two empty id lists make the window count zero, and the call fails
  // without giving a tensor.
  EXPECT_FALSE(layout->Forward({{}, {}}, w).token_tensor);
  EXPECT_TRUE(log.has_check("", kForward, "window_count > 0\n"));
}

// The features of a position as a network that sees each window on its own gives them: a
// function of the position's id, mask and position inputs, and of the window's first id.
void ContentAnswers(rec::State &state, int64_t window_size, int64_t feature_length) {
  state.on_forward["layout"] = [=](rec::Net &net) {
    const uint64_t W = net.tensors["ids"]->meta.dims[0], S = uint64_t(window_size);
    const float *id = static_cast<const float *>(net.tensors["ids"]->data);
    const float *mask = static_cast<const float *>(net.tensors["mask_blob"]->data);
    const float *pos = static_cast<const float *>(net.tensors["pos"]->data);
    Floats v;
    // Each value depends on its own window alone, so splitting a batch into runs cannot change it.
    // With first id 11, position 1, mask 1 and feature 0 it is 11000 + 5.5 + 100 + 10 = 11115.5.
    for (uint64_t w = 0; w < W; ++w)
      for (uint64_t s = 0; s < S; ++s)
        for (int64_t f = 0; f < feature_length; ++f)
          v.push_back(id[w * S + s] * 1000 + id[w * S + 1] * 0.5f + mask[w * S + s] * 100 +
                      pos[w * S + s] * 10 + f);
    Backend::Output(net, "feat", {W, S, uint64_t(feature_length)}, v);
  };
}

// A run of at most so many windows at a time, over only the windows whose features reach a row,
// gives the rows of one run over all windows, bit for bit.
TEST_F(Forward, BoundedRunsGiveTheRowsOfOneRun) {
  Load(tansy_test::ModelFiles());
  constexpr int64_t kSize = 6, kP = 4, kFeatures = 3, kBatch = 12;
  // Token counts per line: none, one, P, P + 1, and lines of many windows (step 2, so the rows
  // are cut at classifier_batch after some windows).
  const std::vector<std::vector<size_t>> requests = {
      {1}, {kP}, {kP + 1}, {0, 1, kP, kP + 1}, {40}, {3, 40, 0, 17, 9}};
  for (const auto &lengths : requests) {
    std::vector<std::vector<int32_t>> ids;
    std::vector<TokenWindowizer> windowizers;
    for (size_t n : lengths) {
      std::vector<Pelora::TANSY::Token> tokens;
      // Ids stay in 5 to 30, clear of kPad, kCls and kSep. A step of 7 modulo 26 makes neighbours
      // differ, and n shifts the pattern per line: i = 0 and 1 with n = 4 give 9 and 16.
      for (size_t i = 0; i < n; ++i)
        tokens.push_back({0, int32_t(i), int32_t(5 + (i * 7 + n) % 26)});
      windowizers.emplace_back(kP, 2);
      // Windowize fills the records of this windowizer and returns the padded ids; Forward needs
      // the two at the same index.
      ids.push_back(windowizers.back().Windowize(tokens, kPad));
    }
    SCOPED_TRACE(::testing::PrintToString(lengths));
    ContentAnswers(state(), kSize, kFeatures);
    ClassifierInput whole =
        Layout(kSize, kFeatures, kBatch, Pelora::TANSY::kWholeBatch)->Forward(ids, windowizers);
    ASSERT_TRUE(whole.token_tensor);
    const size_t all = state().nets.back()->forwards.back().at("ids").dims[0];
    // The windows the rows read: run once with room for all of them.
    state().Reset();
    ContentAnswers(state(), kSize, kFeatures);
    ASSERT_TRUE(Layout(kSize, kFeatures, kBatch, 1 << 20)->Forward(ids, windowizers).token_tensor);
    // A limit above the window count still gives one run, but of only the windows some row reads.
    const uint64_t read = state().nets.back()->forwards.back().at("ids").dims[0];
    EXPECT_LE(read, all);
    const uint64_t count = pelora_tensor_count(&whole.token_tensor->meta);
    const float *want = static_cast<const float *>(whole.token_tensor->data);
    // One window a run, two, exactly as many as are read, and one more than that.
    for (uint64_t per_run : {uint64_t(1), uint64_t(2), read, read + 1}) {
      SCOPED_TRACE(per_run);
      state().Reset();
      ContentAnswers(state(), kSize, kFeatures);
      auto layout = Layout(kSize, kFeatures, kBatch, int64_t(per_run));
      ClassifierInput got = layout->Forward(ids, windowizers);
      ASSERT_TRUE(got.token_tensor);
      EXPECT_EQ(got.valid_lengths, whole.valid_lengths);
      ASSERT_EQ(pelora_tensor_count(&got.token_tensor->meta), count);
      // Bytes, not a float comparison, so that even a differing sign of zero would show.
      EXPECT_EQ(std::memcmp(got.token_tensor->data, want, count * sizeof(float)), 0);
      uint64_t windows = 0, runs = 0;
      for (const auto &f : state().nets.back()->forwards) {
        EXPECT_LE(f.at("ids").dims[0], per_run);
        windows += f.at("ids").dims[0];
        ++runs;
      }
      EXPECT_EQ(windows, read);
      // Rounded up: 6 windows read at 2 a run are 3 runs, and at 7 a run (6 + 7 - 1) / 7 = 1.
      EXPECT_EQ(runs, (read + per_run - 1) / per_run);
    }
  }
  // A line of 40 tokens has 19 windows keeping 3, 2, 2, ... tokens: rows of 12 read 6 of them.
  std::vector<Pelora::TANSY::Token> tokens(40, Pelora::TANSY::Token{0, 0, 7});
  std::vector<TokenWindowizer> w = {TokenWindowizer(kP, 2)};
  const std::vector<int32_t> line = w[0].Windowize(tokens, kPad);
  // (40 - 4) / 2 + 1 = 19 windows of 4 ids, with no padding.
  ASSERT_EQ(line.size(), 19u * kP);
  state().Reset();
  ContentAnswers(state(), kSize, kFeatures);
  ASSERT_TRUE(Layout(kSize, kFeatures, kBatch)->Forward({line}, w).token_tensor);
  // Five windows keep 3 + 2 + 2 + 2 + 2 = 11 tokens, one short of the row of 12; the sixth fills
  // it.
  EXPECT_EQ(state().nets.back()->forwards.back().at("ids").dims[0], 6u);
}

TEST_F(Forward, ANetworkWithoutPositionAndTokenTypeRunsOnIdsAndMask) {
  // false leaves pos and tt out of the model's inputs; they must then be skipped, not treated as
  // an error.
  Load(tansy_test::ModelFiles(false));
  auto layout = Layout();
  LayoutAnswers(6, 2);
  std::vector<TokenWindowizer> w = {Windows({{0, 4, 0, 4}}, 0)};
  ASSERT_TRUE(layout->Forward({{11, 12, 13, 14}}, w).token_tensor);
  const auto &seen = LastForward("layout");
  EXPECT_EQ(seen.count("pos") + seen.count("tt"), 0u);
  EXPECT_EQ(seen.at("ids").data, (Floats{kCls, 11, 12, 13, 14, kSep}));
  // Reshape and prepare come before every forward.
  std::vector<std::string> calls = state().calls;
  // Only the last six calls, as creating the net records others before them. Each input is looked
  // up and then reshaped, and prepare follows the last reshape.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 6, calls.end()),
            (std::vector<std::string>{"tensor_info layout ids", "reshape layout ids 1x6x1x1",
                                      "tensor_info layout mask_blob",
                                      "reshape layout mask_blob 1x6x1x1", "prepare layout",
                                      "forward layout"}));
}

TEST_F(Forward, ClassifierRowsTakeTheKeepRangesUpToClassifierBatch) {
  Load(tansy_test::ModelFiles());
  // P = 4; each window's keep range in token positions, start 0, 4, 8.
  struct Case {
    // A kept token k of a window starting at b is read at position k - b + 1, past kCls. In {2, 6,
    // 3, 7} tokens 3 to 6 are positions 2 to 5, hence 12 to 15. The third window of the first case
    // keeps four tokens, but 3 + 4 leave one free position of 8, so only 22 is taken.
    std::vector<WindowRecord> windows;
    int32_t valid;
    std::vector<int> positions;  // (window, position) pairs as w * 10 + s, then zeros
  } cases[] = {
      {{{0, 4, 0, 3}, {2, 6, 3, 7}, {6, 10, 7, 11}}, 8, {1, 2, 3, 12, 13, 14, 15, 22}},
      {{{0, 4, 0, 2}, {2, 6, 2, 5}}, 5, {1, 2, 11, 12, 13, -1, -1, -1}},
  };
  for (const auto &c : cases) {
    auto layout = Layout(6, 1, 8);
    std::vector<int32_t> ids(c.windows.size() * 4, 11);
    std::vector<TokenWindowizer> w = {Windows(c.windows, 0)};
    // The layout output value w * 10 + s at window w, position s.
    Floats out;
    for (size_t k = 0; k < c.windows.size(); ++k)
      for (int s = 0; s < 6; ++s) out.push_back(k * 10 + s);
    // Captures out and c by reference, which holds because Forward runs within this iteration and
    // the next one replaces the handler.
    state().on_forward["layout"] = [&](rec::Net &net) {
      Backend::Output(net, "feat", {c.windows.size(), 6, 1}, out);
    };
    ClassifierInput in = layout->Forward({ids}, w);
    ASSERT_TRUE(in.token_tensor);
    EXPECT_EQ(in.valid_lengths, (std::vector<int32_t>{c.valid}));
    const float *t = static_cast<const float *>(in.token_tensor->data);
    Floats want;
    for (int p : c.positions) want.push_back(p < 0 ? 0.0f : float(p));
    EXPECT_EQ(Floats(t, t + 8), want);
  }
}

TEST_F(Forward, AShortLayoutOutputFailsInsteadOfBeingReadPast) {
  Load(tansy_test::ModelFiles());
  auto layout = Layout(6, 2);
  state().on_forward["layout"] = [](rec::Net &net) {
    Backend::Output(net, "feat", {1, 6, 1}, Floats(6, 1.0f));  // F 1 where 2 are needed
  };
  std::vector<TokenWindowizer> w = {Windows({{0, 4, 0, 4}}, 0)};
  MetaCapture log;
  // Six floats came back, while 1 x 6 x 2 asks for twelve: the run is refused with a logged check
  // and the result has no tensor.
  EXPECT_FALSE(layout->Forward({{11, 12, 13, 14}}, w).token_tensor);
  EXPECT_TRUE(log.has_check("", kForward, "layout output does not hold 1 windows of 6 x 2\n"))
      << ::testing::PrintToString(log.errors());
}

TEST_F(Forward, TagsAreTruncatedTowardZeroAndScoresReadPerRow) {
  Load(tansy_test::ModelFiles());
  ClassifierNet classifier(model_);
  state().on_forward["classifier"] = [](rec::Net &net) {
    Backend::Output(net, "logits", {1, 3, 1, 1}, Floats{2.9f, -0.7f, 7.0f});
  };
  ClassifierInput in;
  pelora_tensor_shape_t s = Pelora::TANSY::MakeShape(PELORA_DATA_FLOAT32, {1, 3, 2, 1}, {});
  in.token_tensor = Pelora::TANSY::AllocTensor("tokens", s, PELORA_MEM_HOST);
  in.valid_lengths = {2};
  // valid_lengths is 2, so the third score is dropped. Truncation gives 2 and 0, where rounding
  // would give 3 and -1.
  EXPECT_EQ(classifier.PredictTags(in), (std::vector<std::vector<int32_t>>{{2, 0}}));
  EXPECT_EQ(LastForward("classifier").at("feature_blob").dims,
            (std::vector<uint64_t>{1, 3, 2, 1}));

  MetaCapture log;
  // The handle from the successful run is held to show that a failed Forward leaves the output
  // alone; an input without a tensor fails at the reshape.
  Pelora::TANSY::TensorHandle before = classifier.GetOutput();
  EXPECT_FALSE(classifier.Forward(ClassifierInput()));
  EXPECT_TRUE(log.has_check("", kForward, "_network->Reshape(_net_key.input1, shape)\n"));
  EXPECT_EQ(classifier.GetOutput(), before);
  EXPECT_TRUE(classifier.PredictTags(ClassifierInput()).empty());
  EXPECT_TRUE(log.has_check("", kForward, "Forward(input)\n"));
}

TEST_F(Forward, FailuresOfTheLayoutRun) {
  Load(tansy_test::ModelFiles());
  auto layout = Layout();
  LayoutAnswers(6, 2);
  std::vector<TokenWindowizer> w = {Windows({{0, 4, 0, 4}}, 0)};
  struct Case {
    // fail names the backend call to break; an empty string breaks none and lets the id count fail
    // instead, 5 not being a multiple of the 4 tokens a window holds.
    const char *fail;
    std::vector<int32_t> ids;
    const char *message;
  } cases[] = {
      {"", {1, 2, 3, 4, 5}, "it.size() % (preprocess_window_size) == 0\n"},
      {"reshape layout", {1, 2, 3, 4}, "_network->Reshape(blob_name, input_meta)\n"},
      {"tensor_info layout", {1, 2, 3, 4}, "_network->Reshape(blob_name, input_meta)\n"},
      {"prepare layout", {1, 2, 3, 4}, "_network->Prepare()\n"},
      {"forward layout", {1, 2, 3, 4}, "this->_network->Forward()\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail);
    state().fail.clear();
    if (*c.fail) state().fail[c.fail] = -4;
    const size_t calls = state().calls.size();
    MetaCapture log;
    EXPECT_FALSE(layout->Forward({c.ids}, w).token_tensor);
    EXPECT_TRUE(log.has_check("", kForward, c.message)) << log.errors().size();
    if (!*c.fail) { EXPECT_EQ(state().calls.size(), calls); }  // before any network call
  }
}

TEST_F(Forward, ClassifierFailures) {
  Load(tansy_test::ModelFiles());
  ClassifierNet classifier(model_);
  ClassifierInput in;
  in.token_tensor = Pelora::TANSY::AllocTensor(
      "tokens", Pelora::TANSY::MakeShape(PELORA_DATA_FLOAT32, {1, 2, 2, 1}, {}), PELORA_MEM_HOST);
  in.valid_lengths = {2};
  struct Case {
    // A failing get_tensor is not reported under its own name: it shows up as the CopyTo check.
    const char *fail;
    const char *message;
  } cases[] = {
      {"reshape classifier", "_network->Reshape(_net_key.input1, shape)\n"},
      {"prepare classifier", "_network->Prepare()\n"},
      {"get_tensor classifier", "input.token_tensor.CopyTo(&host_tensor) == PELORA_OK\n"},
      {"forward classifier", "this->_network->Forward()\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail);
    state().fail.clear();
    state().fail[c.fail] = -4;
    MetaCapture log;
    EXPECT_FALSE(classifier.Forward(in));
    EXPECT_TRUE(log.has_check("", kForward, c.message));
  }
}

TEST_F(Forward, NetworkConfigurationAndItsFailures) {
  struct Case {
    std::string params;
    // Messages that must appear, in any order and with others allowed. create is compared only for
    // valid configurations, as the first call after the list is cleared.
    std::vector<std::pair<int, std::string>> logs;
    // net and backend decide validity. A blob name that is empty or not a string only draws a
    // warning and is left out.
    bool valid;
    std::string create;
  } cases[] = {
      {"", {{PELORA_LOG_ERR, "Model config parameters.json is missing or empty!\n"},
            {PELORA_LOG_ERR, "Malfromed model file, net and backend not set!\n"}}, false, ""},
      {"{", {{PELORA_LOG_ERR, "Model config parse failed!\n"}}, false, ""},
      {R"({"model_files": {}})",
       {{PELORA_LOG_ERR, "Model config layout key is not exist!\n"},
        {PELORA_LOG_ERR, "Malfromed model file, net and backend not set!\n"}}, false, ""},
      {R"({"model_files": {"layout": {"net": "layout"}}})",
       {{PELORA_LOG_ERR, "Malfromed model file, net and backend not set!\n"}}, false, ""},
      {R"({"model_files": {"layout": {"net": "layout", "backend": "rec_backend",
          "max_batch_size": 32, "input": {"id": 5, "mask": ""}}}})",
       {{PELORA_LOG_WRN, "Empty tensor name key: id !\n"},
        {PELORA_LOG_WRN, "Empty tensor name key: mask !\n"}}, true,
       "create layout [{\"max_batch_size\":32}]"},
      {R"({"model_files": {"layout": {"net": "layout", "backend": "rec_backend"}}})", {}, true,
       "create layout []"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    // The old package goes first: reset(new Package) alone would build the new one, under the same
    // name, before destroying the old.
    package_.reset();
    package_.reset(new Package("cfg", {{"parameters.json", c.params}}));
    ASSERT_EQ(pelora_model_load(package_->location().c_str(), &model_), 0);
    state().calls.clear();
    MetaCapture log;
    Pelora::TANSY::Network net(model_, "layout");
    for (const auto &l : c.logs) EXPECT_TRUE(log.has({l.first, "", 0, l.second}) ||
                                             log.has_text(l.first, l.second)) << l.second;
    EXPECT_EQ(net.IsValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(state().calls.at(0), c.create);
      EXPECT_FALSE(net.HasBlob("id"));
    }
    pelora_model_unload(&model_);
  }
}

TEST_F(Forward, KeysInTwoSectionsTakeTheLaterOneAndMarkedOutputsAreAskedFor) {
  Load(R"("model_files": {"layout": {"net": "layout", "backend": "rec_backend",
          "input": {"x": "in_x"}, "output": {"x": "out_x"}, "marked_output": {"m": "blob_m"}}})");
  state().calls.clear();
  Pelora::TANSY::Network net(model_, "layout");
  // input and output share one name table, so x keeps the value from output, the later section.
  // marked_output adds its name too and is requested through extend_output after create.
  EXPECT_EQ(net.blob_names.at("x"), "out_x");
  EXPECT_EQ(net.blob_names.at("m"), "blob_m");
  EXPECT_EQ(state().calls, (std::vector<std::string>{"create layout []",
                                                     "extend_output layout blob_m"}));
}

TEST(ForwardShapes, MakeShapeCutsAndWarns) {
  MetaCapture log;
  pelora_tensor_shape_t s = Pelora::TANSY::MakeShape(PELORA_DATA_FLOAT32, {1, 2, 3, 4, 5, 6, 7}, {});
  EXPECT_EQ(s.ndims, 6u);
  EXPECT_TRUE(log.has_text(PELORA_LOG_WRN, "too many dimension configura, reset to 6!\n"));
  // For 2 x 3 a dense first stride is 3. The smaller 1 is kept as given and only warned about.
  s = Pelora::TANSY::MakeShape(PELORA_DATA_FLOAT32, {2, 3}, {1, 1});
  EXPECT_EQ(s.strides[0], 1u);
  EXPECT_EQ(s.strides[1], 1u);
  size_t warned = 0;
  for (const auto &r : tansy_test::records()) warned += r.text == "impertinent stride configura!\n";
  // One warning for the whole call, and none from the earlier call, whose strides were empty.
  EXPECT_EQ(warned, 1u);
}

}  // namespace
