// The tansy annotator: plug-in record, operations table and schemas, open, process and close.
#include <stdarg.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fennel/bert_tokenizer.h"
#include "forward.h"
#include "identity.h"
#include "plugin_record.h"
#include "pelora/pelon_document.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_plugin.h"
#include "post_processer.h"
#include "textline.h"
#include "token_windowizer.h"
#include "tokenizer.h"

#include "schemas.inc"

// Labels running text with tags or scores it with one number per target, through a tokenizer and
// two networks. The operations table at the end leads the host to thin wrappers that turn
// exceptions into null or an error code. Opening reads the model package once, checks its settings
// and builds a handle holding the tokenizer, both networks and the post-processing. A request then
// goes through that handle in batches of lines: tokens, windows, layout features, classifier.
// Depending on has_postprocess, the result replaces each target's text lines or is added to them
// as a score. Opening must succeed before processing, and closing frees the handle.
PELORA_DEFINE_IDENTITY_LABEL_BANNER(tansy, "1.5.14")

namespace {

const char kPath[] = "plug-ins/tansy/src/tansy";
// Returned when a network, the post-processing or the building of the reply gives no usable
// result; a malformed request gets PELORA_E_PLUGIN_INTERNAL instead.
const int kRunFailed = 75;
// Bounds a window so that its pads and tensors stay a sane allocation.
const int32_t kMaxWindowSize = 1 << 16;
// With window_size and feature_length both at their limit of 65536, one window has 2^32 elements,
// more than an int32 can count, so such products need the int64_t fields of LayoutSettings.
const int32_t kMaxFeatureLength = 1 << 16;
const int32_t kMaxClassifierBatch = 1 << 16;

void Log(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Log(int line, const char *format, ...) {
  pelora_log_meta_t meta = {PELORA_LOG_ERR, "tansy", line};
  va_list args;
  va_start(args, format);
  pelora_log_va(&meta, format, args);
  va_end(args);
}

// A failed check: "[path][line] text".
#define TANSY_CHECK_FAILED(line, text) Log(line, "[%s][%d] " text "\n", kPath, line)
// A check of our own, at this source line.
#define TANSY_FAILED_HERE(format, ...)                                  \
  do {                                                                 \
    const int line_ = __LINE__;                                        \
    Log(line_, "[%s][%d] " format, kPath, line_, ##__VA_ARGS__);       \
  } while (0)
// The text is joined to its neighbours at compile time, so it has to be a string literal, and a
// percent sign in it would be read as a format directive.
#define TANSY_CHECK_FAILED_CODE(line, text, code) \
  Log(line, "[%s][%d] " text " errcode: %d\n", kPath, line, code)

}  // namespace

// Everything that lives from open to close. Process writes to windowizers and ids, so two requests
// must not run on one handle at the same time.
struct tansy_handle {
  int32_t window_size = 0;
  int32_t window_step = 0;
  int32_t feature_length = 0;
  // Stays 0 when the package does not set it, which SettingsUsable then refuses.
  int32_t classifier_batch = 0;
  // Comes from the configuration given to open, with 32 when absent, not from the package's
  // parameters.json.
  int32_t max_batch_size = 0;
  // The default of 0 remains only when the package has no layout_max_windows. Open raises a given
  // value to at least 1, so 0 or -1 in the package means one window per run, not kDefaultWindows
  // or kWholeBatch.
  int64_t layout_max_windows = Pelora::TANSY::kDefaultWindows;
  float tokenize_min_score = Pelora::TANSY::Tokenizer::kDefaultMinScore;
  bool has_postprocess = true;
  std::unique_ptr<Pelora::TANSY::Tokenizer> tokenizer;
  std::unique_ptr<Pelora::TANSY::LayoutNet> layout;
  std::unique_ptr<Pelora::TANSY::ClassifierNet> classifier;
  std::unique_ptr<Pelora::TANSY::PostProcesser> postprocesser;
  // Per-request working memory kept for the next request (trimmed after each, see Trim).
  std::vector<Pelora::TANSY::TokenWindowizer> windowizers;
  std::vector<std::vector<int32_t>> ids;

  // The resets fix the teardown order, tokenizer last, whatever order the fields are declared in.
  // Resetting a null pointer does nothing, so a handle abandoned half built in Open goes the same
  // way.
  ~tansy_handle() {
    postprocesser.reset();
    classifier.reset();
    layout.reset();
    tokenizer.reset();
  }
};

namespace {

using Pelora::TANSY::ReadModelFile;

// Clamps before narrowing, so an oversized value cannot wrap into a plausible small one:
// 4294967301 would keep only its low 32 bits, 5, but becomes 2147483647 here and then fails the
// range checks that have an upper limit.
int32_t ToInt32(const pelon::Node &node) {
  int64_t v = pelon_get_int(node.Item());
  v = std::max<int64_t>(v, std::numeric_limits<int32_t>::min());
  v = std::min<int64_t>(v, std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(v);
}

// The facade would throw out of GetClsId for a vocabulary without its special pieces; check them
// on a tokenizer of our own first.
bool VocabHasSpecials(const std::string &vocab) {
  std::unique_ptr<fennel::TextTokenizer> probe(
      fennel::CreateTextTokenizer(fennel::BertTokenizer::kClassName));
  if (!probe || !probe->LoadVocab(vocab)) return false;
  try {
    // The padding piece has to be id 0 exactly; the others only need to exist. A lookup that
    // throws std::out_of_range counts as a missing piece.
    return probe->GetPadId() == 0 && probe->GetClsId() >= 0 && probe->GetSepId() >= 0 &&
           probe->GetUnkId() >= 0;
  } catch (const std::out_of_range &) {
    return false;
  }
}

// Settings that make no valid window, row or batch are refused here rather than at process.
bool SettingsUsable(const tansy_handle &h) {
  // Two positions of a window go to the [CLS] and [SEP] ids, so 3 is the smallest size that leaves
  // room for a token.
  if (h.window_size < 3 || h.window_size > kMaxWindowSize) {
    TANSY_FAILED_HERE("window_size %d outside 3..%d\n", h.window_size,
        kMaxWindowSize);
    return false;
  }
  // A step longer than the window_size - 2 tokens a window carries would leave tokens between
  // windows that none covers. For a window_size of 512 the step may be 1 to 510.
  if (h.window_step < 1 || h.window_step > h.window_size - 2) {
    TANSY_FAILED_HERE("window_step %d outside 1..%d\n", h.window_step,
        h.window_size - 2);
    return false;
  }
  if (h.feature_length < 1 || h.feature_length > kMaxFeatureLength) {
    TANSY_FAILED_HERE("feature_length %d outside 1..%d\n", h.feature_length, kMaxFeatureLength);
    return false;
  }
  if (h.classifier_batch < 1 || h.classifier_batch > kMaxClassifierBatch) {
    TANSY_FAILED_HERE("classifier_batch %d outside 1..%d\n", h.classifier_batch, kMaxClassifierBatch);
    return false;
  }
  // Process advances by the smaller of this and the number of lines, and its loop does not run for
  // a batch below 1, so no line would reach the networks.
  if (h.max_batch_size < 1) {
    TANSY_FAILED_HERE("max_batch_size %d below 1\n", h.max_batch_size);
    return false;
  }
  // Keep ranges skip a token at each window boundary for an odd step, while tags map to tokens
  // one to one.
  if (h.has_postprocess && h.window_step % 2 != 0) {
    TANSY_FAILED_HERE("window_step %d must be even with post-processing\n", h.window_step);
    return false;
  }
  return true;
}

// Builds the handle in order of need: model, vocabulary, settings, checks, then tokenizer, whose
// ids the layout settings take, and last the networks and labels. The handle is owned by a
// unique_ptr until release, so each early return or exception frees what was built; afterwards the
// caller owns it and ends it with tansy_close.
tansy_handle *Open(const char *config) {
  if (!config) {
    TANSY_CHECK_FAILED(37, "config");
    return nullptr;
  }
  pelon::Document cfg = pelon::Document::Parse(config);
  if (!cfg.IsValid()) {
    TANSY_CHECK_FAILED(40, "cfg.IsValid()");
    return nullptr;
  }
  // Only this local pointer owns the model, and the parts below get the raw pointer, so the model
  // is unloaded when Open returns. Whatever they need from it must be taken in their constructors.
  std::shared_ptr<pelora_model_t> model;
  if (cfg.Root().HasMember("model")) {
    std::string location = cfg.Root()["model"].GetString();
    pelora_model_t *loaded = nullptr;
    if (!location.empty() && pelora_model_load(location.c_str(), &loaded) == PELORA_OK && loaded)
      model.reset(loaded, [](pelora_model_t *m) { pelora_model_unload(&m); });
  }
  if (!model) {
    Log(86, "input model invalid!\n");
    return nullptr;
  }
  std::unique_ptr<tansy_handle> handle(new tansy_handle());
  const std::string content = ReadModelFile(model.get(), "public/vocab.txt");
  if (content.empty()) {
    TANSY_CHECK_FAILED_CODE(93, "!content.empty()", 0);
    return nullptr;
  }
  {
    pelon::Document params = pelon::Document::Parse(ReadModelFile(model.get(), "parameters.json"));
    pelon::Node p = params.Root();
    if (!pelon_is_object(p.Item()) || !p.HasMember("window_size")) {
      TANSY_CHECK_FAILED(48, "cfg.HasMember(\"window_size\")");
      return nullptr;
    }
    if (!p.HasMember("window_step")) {
      TANSY_CHECK_FAILED(52, "cfg.HasMember(\"window_step\")");
      return nullptr;
    }
    if (!p.HasMember("feature_length")) {
      TANSY_CHECK_FAILED(55, "cfg.HasMember(\"feature_length\")");
      return nullptr;
    }
    handle->window_size = ToInt32(p["window_size"]);
    handle->window_step = ToInt32(p["window_step"]);
    handle->feature_length = ToInt32(p["feature_length"]);
    if (p.HasMember("classifier_batch")) handle->classifier_batch = ToInt32(p["classifier_batch"]);
    // Windows per run of the layout network; the default keeps its memory near 4 MB.
    if (p.HasMember("layout_max_windows"))
      handle->layout_max_windows = std::max<int64_t>(1, pelon_get_int(p["layout_max_windows"].Item()));
    if (p.HasMember("tokenize_min_score")) {
      handle->tokenize_min_score =
          pelon::detail::NarrowToFloat(pelon_get_double(p["tokenize_min_score"].Item()));
    }
    if (p.HasMember("has_postprocess"))
      handle->has_postprocess = pelon_is_true(p["has_postprocess"].Item()) != 0;
  }
  handle->max_batch_size =
      cfg.Root().HasMember("max_batch_size") ? ToInt32(cfg.Root()["max_batch_size"]) : 32;
  // Has to come after max_batch_size is set above, and before anything is sized by these values.
  if (!SettingsUsable(*handle)) return nullptr;
  if (!VocabHasSpecials(content)) {
    TANSY_FAILED_HERE("vocabulary lacks [PAD] at 0, [CLS], [SEP] or [UNK]\n");
    return nullptr;
  }
  handle->tokenizer.reset(new Pelora::TANSY::Tokenizer(content, handle->tokenize_min_score));
  Pelora::TANSY::LayoutSettings settings = {handle->window_size, handle->feature_length,
                                            handle->tokenizer->GetClsId(),
                                            handle->tokenizer->GetSepId(),
                                            handle->classifier_batch,
                                            handle->layout_max_windows};
  handle->layout.reset(new Pelora::TANSY::LayoutNet(model.get(), settings));
  handle->classifier.reset(new Pelora::TANSY::ClassifierNet(model.get()));
  handle->postprocesser.reset(
      new Pelora::TANSY::PostProcesser(ReadModelFile(model.get(), "public/labels.json")));
  return handle.release();
}

// Text that is not UTF-8 throws "bad conversion" here, which refuses the request as malformed
// before any network runs.
void CheckText(const Pelora::TANSY::Textline &line) {
  // The converted text is dropped; the call is made for its exception, which leaves Process and
  // becomes an error code in tansy_process.
  if (!line.content_utf8.empty()) Pelora::TANSY::Utf8ToUtf16(line.content_utf8);
  for (const auto &child : line.childs) CheckText(child);
}

// What a request's working memory keeps for the next one: the lists of this many lines, each
// of at most this many elements (a few MB at most).
constexpr size_t kKeptLines = 64;
// For ids this bounds what is kept at 64 lines of 4096 four-byte elements, 1 MB.
constexpr size_t kKeptElements = size_t(1) << 12;

// A list of more elements than most is given back whole (what it holds is no longer read).
template <typename T>
void Trim(std::vector<T> *v, size_t most) {
  // Looks at capacity, not size, since a short list may still hold a large block. Swapping with an
  // empty vector gives the block back, which clear() would not do.
  if (v->capacity() > most) std::vector<T>().swap(*v);
}

// Gives back, at the end of a request, what the next one should not keep.
struct ScratchTrim {
  tansy_handle *h;
  // As a destructor it also runs on early returns and exceptions, so a failed request does not
  // leave its large buffers behind.
  ~ScratchTrim() {
    if (h->windowizers.size() > kKeptLines) {
      // Unlike resize with a count alone, erase needs no default-constructed TokenWindowizer.
      h->windowizers.erase(h->windowizers.begin() + kKeptLines, h->windowizers.end());
      h->windowizers.shrink_to_fit();
    }
    for (Pelora::TANSY::TokenWindowizer &w : h->windowizers) {
      Trim(&w.windows, kKeptElements);
      Trim(&w.window_tokens, kKeptElements);
      Trim(&w.ids, kKeptElements);
    }
    if (h->ids.size() > kKeptLines) {
      h->ids.resize(kKeptLines);
      h->ids.shrink_to_fit();
    }
    for (std::vector<int32_t> &line : h->ids) Trim(&line, kKeptElements);
  }
};

// The loops over targets in Process share this filter, which keeps the running index into
// textlines, tokens, tags and scores in step. Targets it rejects go back in the reply unchanged.
bool IsWorkTarget(pelon::Node target) {
  return pelon_is_object(target.Item()) && target.HasMember("textline");
}

// Collects the text lines, runs them through the networks in batches, writes the results into a
// copy of the request and hands that copy's targets to the reply. Entry i of textlines, tokens and
// tags or scores belongs to the i-th work target. The response is set only on success.
int Process(tansy_handle *handle, const pelon_t *request, pelon_t **response) {
  using namespace Pelora::TANSY;
  // A deep copy, because the targets are edited in place and then detached, while the caller's
  // request is const.
  pelon::Document copy(pelon_duplicate(request, 1));
  pelon::Node root = copy.Root();
  if (!pelon_is_object(root.Item()) || !pelon_is_array(root["targets"].Item())) {
    Log(158, "input is error\n");
    return PELORA_E_PLUGIN_INTERNAL;
  }
  pelon::Node targets = root["targets"];
  std::vector<Textline> textlines;
  for (pelon::Node target : targets) {
    if (!IsWorkTarget(target)) continue;
    Textline line;
    if (!Textline::TryFromPelon(target["textline"], &line)) {
      TANSY_FAILED_HERE("textline of target %zu is malformed\n", textlines.size());
      return PELORA_E_PLUGIN_INTERNAL;
    }
    CheckText(line);
    textlines.push_back(std::move(line));
  }
  const int32_t n = static_cast<int32_t>(textlines.size());
  const int32_t b = std::min(handle->max_batch_size, n);
  const ScratchTrim trim{handle};
  std::vector<TokenWindowizer> &windowizers = handle->windowizers;
  // Only newly added elements take the given sizes. Kept ones already have them, since the
  // settings do not change after open.
  windowizers.resize(size_t(std::max(b, 0)), TokenWindowizer(unsigned(handle->window_size - 2),
                                                           unsigned(handle->window_step)));
  std::vector<std::vector<Token>> tokens = handle->tokenizer->EncodeBatchTextline(textlines);
  std::vector<float> scores;
  std::vector<std::vector<int32_t>> tags;
  const int32_t pad_id = handle->tokenizer->GetPadId();
  std::vector<std::vector<int32_t>> &ids = handle->ids;
  for (int32_t start = 0; b > 0 && start < n; start += b) {
    // The last batch may be shorter: 70 lines in batches of 32 give 32, 32 and 6. ids then has 6
    // entries while windowizers still has 32, so the size of ids tells how many lines count.
    ids.resize(size_t(std::min(b, n - start)));
    for (int32_t j = 0; j < b && start + j < n; ++j) {
      windowizers[j].Reset();
      const std::vector<int32_t> &line_ids = windowizers[j].Windowize(tokens[start + j], pad_id);
      ids[size_t(j)].assign(line_ids.begin(), line_ids.end());
    }
    const size_t rows = ids.size();
    // Text lines without tokens (blank ones) leave the networks nothing to read: a run of only
    // such lines gives empty tags and no score, without a network run.
    const auto blank = [](const std::vector<int32_t> &line_ids) { return line_ids.empty(); };
    if (std::all_of(ids.begin(), ids.end(), blank)) {
      if (handle->has_postprocess) {
        // Empty entries hold the places of these lines, so the tags of later batches still line up
        // with their tokens.
        tags.resize(tags.size() + rows);
      } else {
        scores.resize(scores.size() + rows);  // not given out: see below
      }
      continue;
    }
    ClassifierInput layout = handle->layout->Forward(ids, windowizers);
    if (handle->has_postprocess) {
      std::vector<std::vector<int32_t>> run = handle->classifier->PredictTags(std::move(layout));
      if (run.empty()) return kRunFailed;
      // Rows beyond the lines of this batch are cut off; otherwise the next batch's tags would
      // start at the wrong index. With 6 lines and 8 rows returned, 6 are kept.
      run.resize(std::min(run.size(), rows));
      for (auto &row : run) tags.push_back(std::move(row));
    } else {
      if (!handle->classifier->Forward(std::move(layout))) {
        TANSY_CHECK_FAILED_CODE(239, "handle->classifier->Forward(std::move(layout))", kRunFailed);
        return kRunFailed;
      }
      TensorHandle out = handle->classifier->GetOutput();
      // An output of another type adds no scores, and the request then fails at the count check
      // below.
      if (out && out->meta.elem_type == PELORA_DATA_FLOAT32 && out->data) {
        const uint64_t count = std::min<uint64_t>(out->meta.dims[0], rows);
        for (uint64_t i = 0; i < count; ++i)
          scores.push_back(*static_cast<const float *>(pelora_tensor_data_at(out.get(), i, 0, 0, 0)));
      }
    }
  }
  if (handle->has_postprocess) {
    std::vector<Textline> outputs(n);
    for (size_t i = 0; i < tags.size() && i < size_t(n); ++i) {
      bool ret = handle->postprocesser->Process(tags[i], tokens[i], handle->tokenizer.get(),
                                                &textlines[i], &outputs[i]);
      if (!ret) {
        TANSY_CHECK_FAILED_CODE(275, "ret", kRunFailed);
        return kRunFailed;
      }
    }
    size_t k = 0;
    for (pelon::Node target : targets) {
      if (!IsWorkTarget(target)) continue;
      pelon::Document flat = outputs[k++].ToPelon(0);
      target.ReplaceMember("textline", flat, true);
    }
  } else {
    // One score per target: its lines were tokenised as one sequence, so each gets it. A target
    // without tokens was not scored and gets none.
    size_t idx = 0;
    for (pelon::Node target : targets) {
      if (!IsWorkTarget(target)) continue;
      if (!(idx < scores.size())) {
        TANSY_CHECK_FAILED_CODE(294, "idx < (int)scores.size()", kRunFailed);
        return kRunFailed;
      }
      const size_t k = idx++;
      // The index has already moved on, so skipping a blank target does not shift the scores after
      // it. This also drops the zeros stored for blank batches.
      if (tokens[k].empty()) continue;
      const double score = scores[k];
      pelon::Node lines = target["textline"];
      // textline may be a single object or a list of them; in a list every object gets the same
      // score.
      if (pelon_is_object(lines.Item())) {
        pelon_add_item_to_object(lines.Item(), "tansy_score", pelon_create_double(score));
        continue;
      }
      for (pelon::Node line : lines) {
        if (pelon_is_object(line.Item()))
          pelon_add_item_to_object(line.Item(), "tansy_score", pelon_create_double(score));
      }
    }
  }
  pelon::Document result(pelon_create_object());
  if (!result.IsValid()) return kRunFailed;
  if (root.HasMember("id")) result.Root().AddMember("id", root["id"].Duplicate(true));
  // Detaching moves the edited targets out of the copy, so it must come after the last use of them
  // through root. The id is duplicated instead, as the copy keeps its own.
  result.Root().AddMember("targets", targets.DetachNode());
  result.Root().AddMember("failures", pelon::Document(pelon_create_array()));
  *response = result.Release();
  return 0;
}

void *tansy_open(void *, const char *config) {
  try {
    return Open(config);
  } catch (const std::exception &e) {
    TANSY_FAILED_HERE("open failed: %s\n", e.what());
  } catch (...) {
    TANSY_FAILED_HERE("open failed\n");
  }
  return nullptr;
}

// Null arguments are refused before the cast. Exceptions, such as the one for text that is not
// UTF-8, are logged and end here as an error code.
int tansy_process(void *handle, const pelon_t *request, pelon_t **response) {
  if (!handle || !request || !response) return PELORA_E_PLUGIN_INTERNAL;
  try {
    return Process(static_cast<tansy_handle *>(handle), request, response);
  } catch (const std::exception &e) {
    TANSY_FAILED_HERE("request refused: %s\n", e.what());
  } catch (...) {
    TANSY_FAILED_HERE("request refused\n");
  }
  return PELORA_E_PLUGIN_INTERNAL;
}

// Deleting null does nothing, so closing after a failed open is harmless.
void tansy_close(void *handle) {
  try {
    delete static_cast<tansy_handle *>(handle);
  } catch (...) {
  }
}

int tansy_startup(void *, const pelon_t *, pelon_t **) { return 0; }
int tansy_terminate(void *, const pelon_t *, pelon_t **) { return 0; }

// Only makes the instance pointer non-null. It points to no object and must not be dereferenced;
// tansy_open ignores its first argument and uninstall has nothing to free.
int g_instance_value = 1;
void *tansy_install(pelora_env_t *) {
  return reinterpret_cast<void *>(static_cast<intptr_t>(g_instance_value));
}
void tansy_uninstall(void *) {}

// Filled by position, so the order must follow the fields of pelora_annotator_ops_t.
const pelora_annotator_ops_t g_ops = {kConfigSchema, kParamsSchema, kResultSchema, tansy_open,
                                      tansy_startup, tansy_process, tansy_terminate, tansy_close};

}  // namespace

PELORA_DEFINE_PLUGIN_RECORD(tansy, PELORA_PLUGIN_ANNOTATOR, tansy_install, tansy_uninstall, &g_ops)
