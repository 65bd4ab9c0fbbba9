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
};

// The status detection reports when no scorer is installed: the nested annotator did not open.
constexpr int32_t no_scorer_status = 75;

// {"id":0,"targets":[{"textline":[{"content":<content>,"score":1.0}]}]}
std::string scoring_request(const std::string &content);

// The number at targets[0].textline[0].tansy_score, 0 when a step of that path is missing or
// not a number.
float read_tansy_score(const pelon_t *response);

}  // namespace wordguard

#endif
