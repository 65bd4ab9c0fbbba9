// Runs wordguard_demo with piped input and splits what it printed.
#ifndef WORDGUARD_DEMO_TESTS_DEMO_RUN_H
#define WORDGUARD_DEMO_TESTS_DEMO_RUN_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>
#include <string>

#include "testing/package_fixtures.h"

namespace wordguard_demo::testing {

struct DemoRun {
  int exit_status = -1;
  std::string out;
  std::string err;

  // The text between the time line and the trace line that repeats it: the printed response.
  std::string response() const {
    std::smatch m;
    static const std::regex time_line("process time is [^\n]* ms\n");
    if (!std::regex_search(out, m, time_line)) return "<no time line>";
    const size_t from = m.position(0) + m.length(0);
    const size_t trace = out.find("outout : ", from);
    if (trace == std::string::npos) return "<no trace line>";
    const size_t line_start = out.rfind('\n', trace);
    if (line_start == std::string::npos || line_start < from) return "<no response>";
    return out.substr(from, line_start - from);
  }
};

// Runs the program in folder `cwd` with `input` on standard input.
inline DemoRun run_demo(const std::string &cwd, const std::string &input) {
  pelora::testing::TempDir io;
  io.write("in", input);
  using pelora::testing::shell_quote;
  const std::string cmd = "cd " + shell_quote(cwd) + " && " + shell_quote(WORDGUARD_DEMO_PROGRAM) +
                          " <" + shell_quote(io.at("in")) + " >" + shell_quote(io.at("out")) +
                          " 2>" + shell_quote(io.at("err"));
  DemoRun run;
  const int status = system(cmd.c_str());
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = pelora::testing::slurp(io.at("out"));
  run.err = pelora::testing::slurp(io.at("err"));
  return run;
}

// Runs the program in the build folder, where the default package is.
inline DemoRun run_demo_in_build(const std::string &input) {
  return run_demo(WORDGUARD_DEMO_BUILD_DIR, input);
}

}  // namespace wordguard_demo::testing

#endif
