// Random bytes as a module required by a script of a fresh instance: whatever the bytes are, the
// instance answers and closes. Scripts run without the compiler and under an instruction budget,
// so a module that loops ends with an error instead of hanging the run.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pelora/pelon.h"
#include "pelora/pelora_lib.h"
#include "pelora/pelora_log.h"
#include "quill_annotator.h"

namespace {

const char kLauncher[] = R"lua(
jit.off()
function module_open() end
function module_process()
  package.loaded.fz = nil
  debug.sethook(function() error("budget") end, "", 200000)
  local ok = pcall(require, "fz")
  debug.sethook()
  return nil
end
)lua";

void write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

int quiet(const pelora_log_meta_t *, const char *, va_list) { return 0; }

struct Setup {
  std::string root, config;
  Setup() {
    char tmpl[] = "/tmp/quill_fuzz_XXXXXX";
    if (!mkdtemp(tmpl) || pelora_init("quillfuzz") != 0) abort();
    root = tmpl;
    const std::string meta = R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "q"})";
    write_file(root + "/meta.json", meta.data(), meta.size());
    write_file(root + "/launcher.lua", kLauncher, sizeof kLauncher - 1);
    config = "{\"model\": \"folder://" + root + "\", \"lua_root\": \"" + root + "\"}";
    pelora_log_set_callback(quiet, nullptr);
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Setup setup;
  write_file(setup.root + "/fz.lua", data, size);
  void *instance = quill::quill_open(nullptr, setup.config.c_str());
  if (!instance) abort();
  pelon_t *out = reinterpret_cast<pelon_t *>(1);
  quill::quill_process(instance, nullptr, &out);
  quill::quill_close(instance);
  return 0;
}
