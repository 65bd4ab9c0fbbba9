#include "dialogue.h"

#include <sys/time.h>

#include <sstream>

namespace wordguard_demo {

std::vector<std::string> read_lines(std::istream &in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // A CR LF line end is a line end: its CR is no part of the line. A last line that the end
    // of input cut (no LF) keeps its bytes as typed.
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

pelon::Document build_request(const std::vector<std::string> &lines) {
  pelon::Document targets(pelon::kArray);
  for (size_t i = 0; i < lines.size(); ++i) {
    pelon::Document target(pelon::kObject);
    target.SetMember("content", lines[i]);
    target.SetMember("content_id", static_cast<int64_t>(i));
    pelon_t *item = target.Release();
    if (item && !pelon_add_item_to_array(targets.Item(), item)) pelon_deep_delete(&item);
  }
  pelon::Document request(pelon::kObject);
  request.SetMember("id", 0);
  request.AddMember("targets", targets);
  return request;
}

double wall_clock_ms() {
  timeval now;
  gettimeofday(&now, nullptr);
  const long long us = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
  return static_cast<double>(us) / 1000.0;
}

std::string time_line(const std::string &label, double elapsed_ms) {
  std::ostringstream out;
  out << label << " time is " << elapsed_ms << " ms";
  return out.str();
}

}  // namespace wordguard_demo
