// Scripted instances on several threads at once: each has its own state, so nothing is shared.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_lib.h"
#include "quill_test_support.h"
#include "testing/log_capture.h"

namespace {

using quill_test::Form;
using quill_test::Package;

TEST(QuillThreads, FourInstancesRunAThousandRequestsEach) {
  ASSERT_EQ(pelora_init("quilltest"), 0);
  // Set up before the threads start and destroyed after they are joined.
  pelora::testing::LogCapture quiet;
  pelora::testing::TempDir dir;
  Package pkg(dir, "p", Form::tar, {{"public/launcher.lua", std::string(quill_test::FfiHeader()) + R"lua(
local C = ffi.C
function module_open() calls = 0 end
function module_process(req)
  calls = calls + 1
  local r = ffi.cast("pelon_t *", req)
  local resp = C.pelon_create_object()
  C.pelpi_resp(r, resp)
  C.pelon_add_item_to_object(resp, "calls", C.pelon_create_int(calls))
  return resp
end
)lua"}});
  // Built once on the main thread, since it loads the package to get its id; the threads only read
  // it.
  const std::string config = pkg.TrustedConfig();
  // One slot per thread, never resized, so no lock is needed. The slots are read only after the
  // joins.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      pelora_annotator_t *h = pelora_annotator_open("quill", config.c_str());
      if (!h) {
        // -1 marks a failed open, as opposed to a count of wrong answers.
        failures[t] = -1;
        return;
      }
      for (int i = 1; i <= 1000; ++i) {
        // The ids of different threads never overlap: thread 2 sends 20005 as its fifth, thread 0
        // stops at 1000.
        const std::string text = "{\"id\": " + std::to_string(t * 10000 + i) + "}";
        pelon_t *request = pelon_parse(text.c_str());
        pelon_t *response = nullptr;
        const int status = pelora_annotator_process(h, request, &response);
        // "calls" must equal this thread's own i; a counter shared between states would run ahead.
        const bool right =
            status == 0 &&
            pelon_get_int(pelon_get_object_item(response, "id")) == t * 10000 + i &&
            pelon_get_int(pelon_get_object_item(response, "calls")) == i;
        failures[t] += right ? 0 : 1;
        pelon_deep_delete(&response);
        pelon_deep_delete(&request);
      }
      pelora_annotator_close(&h);
    });
  }
  // All threads have closed their instances before pelora_deinit runs.
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  pelora_deinit();
}

}  // namespace
