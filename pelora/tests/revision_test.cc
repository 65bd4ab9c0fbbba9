// The revision both libraries report is the commit they were built from: git's HEAD of the source
// tree when it is a checkout, the "-nogit" form otherwise (here: an exported copy of the tree).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pelora.h"

namespace {

const char kNoGit[] = "0000000000000000000000000000000000000000-nogit";

// Standard output of a shell command, and whether it exited with 0.
bool run(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p) == 0;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// HEAD of the source tree when the tree is the top of a git checkout, else "".
std::string source_head() {
  std::string out;
  if (!run("git -C " + quoted(PELORA_TEST_SOURCE_DIR) + " rev-parse --show-toplevel HEAD 2>/dev/null",
           &out)) {
    return "";
  }
  std::istringstream lines(out);
  std::string top, head;
  std::getline(lines, top);
  std::getline(lines, head);
  std::error_code ec;
  if (std::filesystem::canonical(top, ec) != std::filesystem::canonical(PELORA_TEST_SOURCE_DIR, ec)) {
    return "";
  }
  return head;
}

// The revision cmake/build_info.cmake of tree writes for tree.
std::string scripted_revision(const std::string &tree, const std::string &header) {
  std::string out;
  std::string cmd = quoted(PELORA_TEST_CMAKE) + " -DSOURCE_DIR=" + quoted(tree) + " -DOUTPUT=" +
                    quoted(header) + " -DVERSION=0 -P " + quoted(tree + "/cmake/build_info.cmake");
  if (!run(cmd + " 2>&1", &out)) return "cmake failed: " + out;
  std::ifstream in(header);
  std::string line;
  const std::string key = "#define PELORA_REVISION \"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size(), line.size() - key.size() - 1);
  }
  return "no PELORA_REVISION in " + header;
}

TEST(Revision, BothLibrariesCarryTheBuiltCommit) {
  std::string head = source_head();
  const std::string expected = head.empty() ? kNoGit : head;
  EXPECT_EQ(pelora_revision(), expected) << "rebuild after a commit: the revision is taken at build time";
  EXPECT_EQ(pelora_core_revision(), expected);
}

TEST(Revision, ExportedCopyOfTheTreeIsNoGit) {
  std::string head = source_head();
  if (head.empty()) GTEST_SKIP() << PELORA_TEST_SOURCE_DIR << " is not a git checkout";
  // Only the build scripts are needed; the copy lies inside the checkout on purpose, so that it
  // shows the script does not take the enclosing repository's commit.
  const std::string copy = std::string(PELORA_TEST_TMP_DIR) + "/revision_copy";
  std::filesystem::remove_all(copy);
  std::filesystem::create_directories(copy);
  std::string out;
  ASSERT_TRUE(run("git -C " + quoted(PELORA_TEST_SOURCE_DIR) + " archive HEAD cmake | tar -x -C " +
                      quoted(copy),
                  &out));
  EXPECT_EQ(scripted_revision(copy, copy + "/info.h"), kNoGit);
  EXPECT_EQ(scripted_revision(PELORA_TEST_SOURCE_DIR, copy + "/info_git.h"), head);
  std::filesystem::remove_all(copy);
}

}  // namespace
