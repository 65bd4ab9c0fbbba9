/*
 * Runs read_whole_file on real files in a temporary folder and checks its result code, its log
 * lines and who owns the buffer afterwards. The fixture makes a new folder for each test and
 * deletes it at the end; the tests put files there and call the reader with no buffer address, a
 * null buffer or a buffer of their own. In the last case the size is the capacity going in and the
 * file length coming out.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "env.h"
#include "testing/log_capture.h"

namespace {

using pelora::core::read_whole_file;
using pelora::testing::LogCapture;

class FileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelora_reader_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array, and
    // dir_ may copy it only after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)!system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string &name, const std::string &bytes) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are on disk before a test reads the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(FileReader, MissingFileIsNotFound) {
  LogCapture log;
  std::string path = dir_ + "/absent";
  size_t size = 0;
  void *buf = nullptr;
  EXPECT_EQ(read_whole_file(path.c_str(), &buf, &size), -7);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Not found " + path + "!\n"));
  EXPECT_EQ(buf, nullptr);
}

TEST_F(FileReader, EmptyFileIsMalformedAndSilent) {
  LogCapture log;
  std::string path = write("empty", "");
  size_t size = 0;
  void *buf = nullptr;
  const char *why = nullptr;
  EXPECT_EQ(read_whole_file(path.c_str(), &buf, &size), -8);
  // A null buffer address asks for the size alone. The reason for the refusal comes back through
  // the fourth argument, not through the log.
  EXPECT_EQ(read_whole_file(path.c_str(), nullptr, &size, &why), -8);
  EXPECT_STREQ(why, "it is empty");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(buf, nullptr);
}

// A FIFO (or a folder) is refused at once: opening a FIFO for reading would block until a writer
// comes, and reading it would never see an end.
TEST_F(FileReader, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  std::string fifo = dir_ + "/p.tar";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &path : {fifo, dir_}) {
    SCOPED_TRACE(path);
    LogCapture log;
    size_t size = 0;
    void *buf = nullptr;
    EXPECT_EQ(read_whole_file(path.c_str(), &buf, &size), -7);
    EXPECT_EQ(read_whole_file(path.c_str(), nullptr, &size), -7);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Refused " + path + ": it is not a regular file!\n"));
    EXPECT_EQ(buf, nullptr);
  }
}

TEST_F(FileReader, SizeQueryOnlyReportsTheLength) {
  // The explicit length keeps the bytes behind the embedded NUL: 3 + 1 + 3 = 7. Built from the
  // bare literal, the string would stop at 3.
  std::string path = write("data", std::string("abc\0def", 7));
  size_t size = 0;
  EXPECT_EQ(read_whole_file(path.c_str(), nullptr, &size), 0);
  EXPECT_EQ(size, 7u);
}

TEST_F(FileReader, NoBufferAllocatesOneOfTheExactLength) {
  std::string bytes(std::string("abc\0def", 7));
  std::string path = write("data", bytes);
  size_t size = 0;
  void *buf = nullptr;
  ASSERT_EQ(read_whole_file(path.c_str(), &buf, &size), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(buf), size), bytes);
  free(buf);
}

TEST_F(FileReader, SmallCallerBufferIsReplacedAndLeftToTheCaller) {
  std::string path = write("data", "0123456789");
  char mine[4] = {'x', 'x', 'x', 'x'};
  void *buf = mine;
  size_t size = sizeof mine;
  ASSERT_EQ(read_whole_file(path.c_str(), &buf, &size), 0);
  // Ten bytes do not fit into four, so buf now points to a new block that the test must free,
  // while the array keeps its x's.
  EXPECT_NE(buf, static_cast<void *>(mine));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(static_cast<char *>(buf), size), "0123456789");
  EXPECT_EQ(std::string(mine, 4), "xxxx");
  free(buf);
}

TEST_F(FileReader, LargeEnoughCallerBufferIsUsed) {
  std::string path = write("data", "hello");
  char mine[16];
  memset(mine, 'z', sizeof mine);
  void *buf = mine;
  size_t size = sizeof mine;
  ASSERT_EQ(read_whole_file(path.c_str(), &buf, &size), 0);
  EXPECT_EQ(buf, static_cast<void *>(mine));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(mine, 5), "hello");
  EXPECT_EQ(mine[5], '\0');  // the buffer is zeroed before reading
}

}  // namespace
