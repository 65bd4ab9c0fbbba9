// The pieces of the console dialogue that do not need the kit running: reading the typed lines,
// the request built from them, the stopwatch and its time line.
#ifndef WORDGUARD_DEMO_DIALOGUE_H
#define WORDGUARD_DEMO_DIALOGUE_H

#include <istream>
#include <string>
#include <vector>

#include "pelora/pelon_document.h"

namespace wordguard_demo {

// Lines up to the first empty one or the end of input; a last line without a line break counts.
// A line ends at LF or CR LF (a blank CR LF line is an empty line); other bytes pass through as
// typed.
std::vector<std::string> read_lines(std::istream &in);

// {"id": 0, "targets": [{"content": <line>, "content_id": <index>}, ...]}
pelon::Document build_request(const std::vector<std::string> &lines);

// Wall-clock milliseconds with microsecond resolution.
double wall_clock_ms();

// "<label> time is <ms> ms" with the number in the stream's default format (six significant
// digits), without the line break.
std::string time_line(const std::string &label, double elapsed_ms);

}  // namespace wordguard_demo

#endif
