/*
 * Builds the JSON document that asks a nested scorer about one text, and reads the score back from
 * the answer. One helper wraps a content item in the fixed request shape, both for documents built
 * per call and for the slot, which keeps a single document and repoints its content string. A
 * scorer that overrides only the text form gets the same document printed.
 */
#include "text_scorer.h"

namespace wordguard {

int32_t text_scorer::process_document(const pelon_t *request, float *score) {
  char *text = pelon_print(request, 0);
  // A failed print is sent on as an empty request, so the status still comes from process.
  const std::string out = text ? text : "";
  pelon_free_string(&text);
  return process(out, score);
}

namespace {

// The scoring request around a content item.
pelon_t *scoring_document_of(pelon_t *content) {
  pelon_t *line = pelon_create_object();
  pelon_add_item_to_object_with_const_name(line, "content", content);
  pelon_add_item_to_object_with_const_name(line, "score", pelon_create_double(1.0));
  pelon_t *lines = pelon_create_array();
  pelon_add_item_to_array(lines, line);
  pelon_t *target = pelon_create_object();
  pelon_add_item_to_object_with_const_name(target, "textline", lines);
  pelon_t *targets = pelon_create_array();
  pelon_add_item_to_array(targets, target);
  pelon_t *request = pelon_create_object();
  pelon_add_item_to_object_with_const_name(request, "id", pelon_create_double(0));
  pelon_add_item_to_object_with_const_name(request, "targets", targets);
  return request;
}

}  // namespace

pelon_t *scoring_document(const std::string &content) {
  return scoring_document_of(pelon_create_string(content.c_str()));
}

scoring_slot::scoring_slot() : doc_(nullptr) {
  pelon_t *content = pelon_create_const_string("");
  if (!content) return;
  doc_ = scoring_document_of(content);
  // Kept only when built whole (memory ran out otherwise); detection then builds its own.
  const pelon_t *targets = pelon_get_object_item(doc_, "targets");
  const pelon_t *lines = pelon_get_object_item(pelon_get_array_item(targets, 0), "textline");
  const pelon_t *line = pelon_get_array_item(lines, 0);
  // Compared by identity: finding this very item at the end of the path shows that each container
  // on the way was attached.
  if (pelon_get_object_item(line, "content") == content &&
      pelon_get_object_item(line, "score") && pelon_get_object_item(doc_, "id")) {
    content_ = content;
  } else {
    // content_ stays null here, which is how with_content knows to return NULL.
    pelon_deep_delete(&doc_);
  }
}

scoring_slot::~scoring_slot() { pelon_deep_delete(&doc_); }

const pelon_t *scoring_slot::with_content(const std::string &content) {
  if (!content_) return nullptr;
  // Only the pointer is stored, so content must outlive the use of the document, and the next call
  // redirects the document returned earlier.
  content_->value.str = const_cast<char *>(content.c_str());
  return doc_;
}

std::string scoring_request(const std::string &content) {
  pelon_t *request = scoring_document(content);
  char *text = pelon_print(request, 0);
  std::string out = text ? text : "";
  pelon_free_string(&text);
  pelon_deep_delete(&request);
  return out;
}

float read_tansy_score(const pelon_t *response) {
  const pelon_t *targets = pelon_get_object_item(response, "targets");
  const pelon_t *lines = pelon_get_object_item(pelon_get_array_item(targets, 0), "textline");
  const pelon_t *score =
      pelon_get_object_item(pelon_get_array_item(lines, 0), "tansy_score");
  return static_cast<float>(pelon_is_number(score) ? pelon_get_double(score) : 0.0);
}

}  // namespace wordguard
