// The log line form every later layer uses, and the status check that throws.
#include <gtest/gtest.h>

#include <string>

#include "log.h"

namespace {

using namespace hpc::yewwrapper;

TEST(Log, OneLineWithVersionSourceAndLine) {
  EXPECT_STREQ(getVersion(), "7.9.0;Mar 11 2021.17:36:52;dspsim.x86.");
  testing::internal::CaptureStderr();
  logLine(stderr, "yewwrapper_m/src/yewwrapper/netimpl", 718, "Exception caught!!!\n");
  logLine(stderr, "x", 1, "%s %d %zu\n", "text", -3, size_t{7});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[YEWWrapper 7.9.0;Mar 11 2021.17:36:52;dspsim.x86.]"
            "[yewwrapper_m/src/yewwrapper/netimpl:718]Exception caught!!!\n"
            "[YEWWrapper 7.9.0;Mar 11 2021.17:36:52;dspsim.x86.][x:1]text -3 7\n");
  // Long messages are written whole.
  const std::string longText(5000, 'y');
  // The captured size has to be the prefix plus all 5000 characters, so a message cut to a fixed
  // buffer would show as a shorter count. Using stdout here also shows that the stream argument
  // decides where the line goes.
  testing::internal::CaptureStdout();
  logLine(stdout, "s", 2, "%s", longText.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout().size(),
            std::string("[YEWWrapper 7.9.0;Mar 11 2021.17:36:52;dspsim.x86.][s:2]").size() + 5000);
}

TEST(Log, CheckStatusThrowsTheStatusAfterItsLine) {
  testing::internal::CaptureStderr();
  checkStatus(0, "a", 1);
  // Status 0 neither logs nor throws. Reading the capture also ends it, so the capture started
  // next holds only the line of the failing check.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // Starts at 0 so that a checkStatus that returned without throwing would fail the comparison
  // with 9.
  int status = 0;
  try {
    checkStatus(9, "yewwrapper_m/src/yewwrapper/layers/convolution_base", 57);
  } catch (const check_error &e) {
    status = e.status;
  }
  EXPECT_EQ(status, 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[YEWWrapper 7.9.0;Mar 11 2021.17:36:52;dspsim.x86.]"
            "[yewwrapper_m/src/yewwrapper/layers/convolution_base:57]yew check failed, 9\n");
}

}  // namespace
