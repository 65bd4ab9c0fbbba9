/*
 * Opens the plugin from a model package and answers detection requests with it. Opening reads the
 * keyword list, the dictionary and the parameters from the package, builds the engine, then starts
 * a nested annotator on a model unpacked to a temporary file and installs it as the engine's
 * scorer. Processing runs each target's content through the engine and turns the hits and the
 * confidence into one result per target. The engine is the state the two share, so process refuses
 * to work until open has created it.
 */
#include "wordguard_class.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "log.h"
#include "pelora/pelora_base.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_wrapper.h"
#include "wide_text.h"

namespace wordguard {

namespace {

constexpr int32_t kInternal = PELORA_E_PLUGIN_INTERNAL;
const char kOpen[] = "wordguard_class::open";

// The nested tansy annotator as the engine's scorer.
class annotator_scorer : public text_scorer {
 public:
  explicit annotator_scorer(Pelora::Annotator annotator) : annotator_(std::move(annotator)) {}
  int32_t process(const std::string &request, float *score) override {
    // The text is parsed back into a document so that both forms of the request end in the same
    // call. The parsed temporary lives until that call returns.
    return process_document(Pelora::PelonDoc::Parse(request).Item(), score);
  }
  int32_t process_document(const pelon_t *request, float *score) override {
    Pelora::PelonDoc response = annotator_.Process(request);
    // The score is written only on status 0; after a failed call the caller's value stands.
    if (annotator_.Status() == 0) *score = read_tansy_score(response.Item());
    return annotator_.Status();
  }

 private:
  Pelora::Annotator annotator_;
};

// Members of an object or elements of an array, in order.
void add_keywords(wordguard_engine &engine, const Pelora::PelonDoc &list) {
  // Entries that are not objects are skipped, and the rest of the list is still added.
  for (Pelora::PelonRef entry : list["wordguard"]) {
    if (!pelon_is_object(entry.item)) continue;
    engine.add_keyword(entry["keyword"].GetString(), pelon_get_string(entry["type"].item),
                       pelon_get_string(entry["sub_type"].item));
  }
}

}  // namespace

// Returns the path of a new file for bytes, or an empty string when none could be created. The
// caller has to unlink it.
std::string write_temporary_file(const std::string &bytes) {
  const char *folder = getenv("TMPDIR");
  // mkstemp replaces the six X in place, so path holds the real name afterwards. An empty TMPDIR
  // counts as unset.
  std::string path = std::string(folder && *folder ? folder : "/tmp") + "/wordguard_XXXXXX";
  // mkstemp creates the file exclusively, with mode 0600.
  const int fd = mkstemp(&path[0]);
  if (fd < 0) return std::string();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that arrives before a byte is written is no failure, so the write is tried again. A
    // short write only moves done forward, and the next round sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

int32_t wordguard_class::open(const std::string &config) {
  const Pelora::PelonDoc doc = Pelora::PelonDoc::Parse(config);
  if (!doc.IsValid()) {
    log_line(PELORA_LOG_ERR, __LINE__, "%s err config!\n", kOpen);
    return kInternal;
  }
  // The presence test ignores letter case and the fetch does not: "Model" fails here too.
  if (!pelon_is_object(doc.Item()) || !pelon_has_child(doc.Item(), "model") ||
      !doc["model"].IsValid()) {
    log_line(PELORA_LOG_ERR, __LINE__, "%s err config no **model** key\n", kOpen);
    return kInternal;
  }
  const std::string location = doc["model"].GetString();
  const Pelora::ModelRef model(location);
  if (!model) {
    log_line(PELORA_LOG_ERR, __LINE__, "Can not open model [%s]!\n", location.c_str());
    return kInternal;
  }
  const std::string keyword_list = model.ReadFile("public/wordguard.json");
  const std::string dict_text = model.ReadFile("public/dict.txt");
  const std::string parameters = model.ReadFile("parameters.json");

  engine_ = std::make_unique<wordguard_engine>(dict_text);
  add_keywords(*engine_, Pelora::PelonDoc::Parse(keyword_list));
  engine_->build();

  if (pelon_has_child(doc.Item(), "max_batch_size")) {
    // The value keeps its low 32 bits before the test: 0 and -1 are refused, and so is 2147483648,
    // which turns negative.
    const int32_t max_batch_size = static_cast<int32_t>(
        static_cast<uint32_t>(pelon_get_int(doc["max_batch_size"].item)));
    if (max_batch_size < 1) {
      log_line(PELORA_LOG_ERR, __LINE__, "max_batch_size error: [%d]!\n", max_batch_size);
      return kInternal;
    }
  }

  // The front end loads the file itself below when this did not.
  Pelora::LoadPlugin("tansy.plp", "");

  // parameters.json names the package entry that holds the nested model. The annotator is given a
  // path, not bytes, so the entry goes through a temporary file.
  const std::string entry = Pelora::PelonDoc::Parse(parameters)["tansy_model"].GetString();
  const std::string nested = model.ReadFile(entry);
  const std::string path = write_temporary_file(nested);
  if (path.empty()) {
    log_line(PELORA_LOG_ERR, __LINE__, "Can not create a temporary file for the tansy model!\n");
    return Pelora::Annotator::kNotOpened;
  }
  std::vector<std::pair<std::string, Pelora::PelonDoc>> members;
  members.emplace_back("model", Pelora::PelonDoc(pelon_create_string(path.c_str())));
  members.emplace_back("max_batch_size", Pelora::PelonDoc(pelon_create_int(1)));
  Pelora::Annotator tansy("tansy", pelon::ObjectFromPairs(members).Print(false));
  // Removed straight after construction and before the status is tested, so a failed open leaves
  // no file behind either.
  unlink(path.c_str());
  if (tansy.Status() != 0) {
    // The core names the temporary file; the user knows the package and its entry.
    log_line(PELORA_LOG_ERR, __LINE__, "Can not open the tansy model [entry %s of %s]!\n",
             entry.c_str(), location.c_str());
    return tansy.Status();
  }
  // Reached only with an opened annotator. It is moved into the scorer, so tansy must not be used
  // after this line.
  engine_->set_scorer(std::make_shared<annotator_scorer>(std::move(tansy)));
  return 0;
}

// Answers one request. *response is written only on success, so with kInternal the caller gets no
// document to delete.
int32_t wordguard_class::process(const pelon_t *request, pelon_t **response) {
  if (!request || !response || !engine_) return kInternal;
  // A deep copy owned by this call. The content and id pointers gathered below point into it, so
  // it has to live until the loop over them ends.
  const Pelora::PelonDoc copy(pelon_duplicate(request, 1));
  const pelon_t *targets = pelon_get_object_item(copy.Item(), "targets");
  if (!pelon_is_object(copy.Item()) || !pelon_has_child(copy.Item(), "targets") ||
      !pelon_is_array(targets)) {
    log_line(PELORA_LOG_ERR, __LINE__, "input is error\n");
    return kInternal;
  }
  Pelora::PelonDoc out(pelon::kObject);
  if (const pelon_t *id = pelon_get_object_item(copy.Item(), "id"))
    pelon_add_item_to_object(out.Item(), "id", pelon_duplicate(id, 1));
  pelon_t *results = pelon_create_array();
  // out owns the array from here on, while results is still used to append to it; releasing out at
  // the end hands over the whole tree.
  pelon_add_item_to_object(out.Item(), "targets", results);

  // One walk along the list (looking each target up by index would be quadratic), right after
  // the copy is made: between two targets the scoring runs push the copy out of the caches.
  struct fields {
    const char *content;
    const pelon_t *id;  // read in turn unless an Int: reading a Double is logged
    bool is_int;
    int64_t id_value;
  };
  std::vector<fields> listed;
  for (const pelon_t *target = targets->child; target; target = target->next) {
    const pelon_t *id = pelon_get_object_item(target, "content_id");
    const bool is_int = pelon_is_int(id) != 0;
    listed.push_back({pelon_get_string(pelon_get_object_item(target, "content")), id, is_int,
                      is_int ? pelon_get_int(id) : 0});
  }
  for (const fields &field : listed) {
    const char *content = field.content;
    // Non-numbers read as 0; larger values keep their low 32 bits.
    const int64_t id = field.is_int ? field.id_value : pelon_get_int(field.id);
    // An id of 4294967298 comes out as 2, and -1 stays -1.
    const int32_t content_id = static_cast<int32_t>(static_cast<uint32_t>(id));
    float confidence = 1.0f;
    // A target without content is scanned as an empty string instead of being skipped, so the
    // results match the targets in number and order.
    const std::vector<keyword_hit> hits = engine_->detect(content ? content : "", &confidence);

    pelon_t *data = pelon_create_array();
    for (const keyword_hit &hit : hits) {
      std::string text = wide_to_utf8(hit.text);
      // An empty conversion of a non-empty hit means that it failed, for example on an unpaired
      // surrogate. The hit is still reported, with empty text and its positions.
      if (text.empty() && !hit.text.empty())
        log_line(PELORA_LOG_ERR, __LINE__, "pelora_wsting_to_u8 failed\n");
      pelon_t *item = pelon_create_object();
      pelon_add_item_to_object(item, "text", pelon_create_string(text.c_str()));
      pelon_add_item_to_object(item, "type", pelon_create_int(hit.type));
      pelon_add_item_to_object(item, "subtype", pelon_create_int(hit.subtype));
      pelon_add_item_to_object(item, "start", pelon_create_int(hit.start));
      pelon_add_item_to_object(item, "end", pelon_create_int(hit.end));
      // Each hit carries the constant 1; the value that detect set goes on the target's result
      // below.
      pelon_add_item_to_object(item, "confidence", pelon_create_int(1));
      pelon_add_item_to_array(data, item);
    }
    pelon_t *result = pelon_create_object();
    pelon_add_item_to_object(result, "content_id", pelon_create_int(content_id));
    pelon_add_item_to_object(result, "confidence", pelon_create_double(confidence));
    pelon_add_item_to_object(result, "data", data);
    pelon_add_item_to_array(results, result);
  }
  *response = out.Release();
  return 0;
}

}  // namespace wordguard
