// The nested scoring call of detection: one request per text, answered with a score.
#ifndef WORDGUARD_TEXT_SCORER_H
#define WORDGUARD_TEXT_SCORER_H

#include <cstdint>
#include <string>

#include "pelora/pelon.h"

namespace wordguard {

class text_scorer {
 public:
  virtual ~text_scorer() = default;
  // Sends the scoring request (JSON text); returns the call's status, and on 0 the score.
  virtual int32_t process(const std::string &request, float *score) = 0;
  // The same for the request as a document (scoring_document); by default sent as its text.
  virtual int32_t process_document(const pelon_t *request, float *score);
};

// The status detection reports when no scorer is installed: the nested annotator did not open.
constexpr int32_t no_scorer_status = 75;

// {"id":0,"targets":[{"textline":[{"content":<content>,"score":1.0}]}]}, its numbers Doubles as
// a parse of its text gives them; the caller deletes it.
pelon_t *scoring_document(const std::string &content);
// Its text.
std::string scoring_request(const std::string &content);

// The scoring document of one engine, built once: each detection points its content at the
// text it scores instead of building a document per text.
class scoring_slot {
 public:
  scoring_slot();
  ~scoring_slot();
  scoring_slot(const scoring_slot &) = delete;
  scoring_slot &operator=(const scoring_slot &) = delete;
  // The document with content as its text, valid while content lives unchanged; NULL when it
  // could not be built.
  const pelon_t *with_content(const std::string &content);

 private:
  pelon_t *doc_;
  pelon_t *content_ = nullptr;  // a const string item: its text is never freed through it
};

// The number at targets[0].textline[0].tansy_score, 0 when a step of that path is missing or
// not a number.
float read_tansy_score(const pelon_t *response);

}  // namespace wordguard

#endif
