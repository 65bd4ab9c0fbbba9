// The console demo: opens a wordguard annotator on the default package, reads the lines typed
// (or piped) in, sends them as one request and prints the time it took and the response.
//
// Exit status: 0 when the annotator opened and answered the request, 1 otherwise, so scripts
// can tell a missing package from a successful run.
#include <iostream>
#include <string>

#include "dialogue.h"
#include "pelora.h"
#include "pelora/pelora_wrapper.h"

namespace {

const char kName[] = "wordguard";
const char kPluginFile[] = "wordguard.plp";
const char kConfig[] =
    R"({"model":"./model/wordguard/PM_wordguard_yew_1.0.5.tar","max_batch_size":1})";

// The console is UTF-8: the texts are written as UTF-8, and typed lines reach the annotator
// byte for byte.
const char kLoading[] = "正在加载...\n";
const char kLoaded[] = "加载成功！\n";
const char kPrompt[] = "请输入待检测文本(可输入多行，连续两个回车结束输入)：\n";

}  // namespace

int main() {
  pelora_init(kName);
  pelora_log_set_level(PELORA_LOG_TRC);
  PELORA_LOG_TAGGED(PELORA_LOG_INF, "", "%s", kLoading);
  Pelora::LoadPlugin(kPluginFile, "");

  int status = 1;
  {
    Pelora::Annotator annotator(kName, kConfig);
    PELORA_LOG_TAGGED(PELORA_LOG_INF, "", "revision : %s\n", annotator.Revision().c_str());
    PELORA_LOG_TAGGED(PELORA_LOG_INF, "", "version : %s\n", annotator.Version().c_str());
    PELORA_LOG_TAGGED(PELORA_LOG_INF, "", "%s", kLoaded);
    PELORA_LOG_TAGGED(PELORA_LOG_INF, "", "%s", kPrompt);

    const pelon::Document request = wordguard_demo::build_request(wordguard_demo::read_lines(std::cin));

    const std::string label = "process";
    const double start = wordguard_demo::wall_clock_ms();
    const pelon::Document response = annotator.Process(request);
    const double stop = wordguard_demo::wall_clock_ms();
    std::cout << wordguard_demo::time_line(label, stop - start) << std::endl;

    const std::string printed = response.Print(true);
    std::cout << printed << std::endl;
    PELORA_LOG_TAGGED(PELORA_LOG_TRC, "", "outout : %s\n", printed.c_str());

    if (annotator.Handle() && annotator.Status() == 0 && response.IsValid()) status = 0;
  }
  return status;
}
