// Fuzz target: a wordguard package opened whole. The input holds, separated by zero bytes, the
// open configuration (where "$PKG" stands for the package's location), "public/wordguard.json",
// "parameters.json", "public/dict.txt" and, as the rest, the bytes of "tansy/model.tar". The
// nested annotator is the stand-in tansy (stub_tansy.cc), registered once; the dictionary of the
// first input is the process's, later ones are only parsed.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_parts.h"
#include "pelora/pelora_lib.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_plugin.h"
#include "variant_dict.h"
#include "wordguard_class.h"

namespace {

using wordguard::testing::next_part;

const char *const kEntries[] = {"meta.json", "public/wordguard.json", "parameters.json",
                                "public/dict.txt", "tansy/model.tar"};

// The package folder, rewritten for every input; removed at exit.
class package_folder {
 public:
  package_folder() {
    char name[] = "/tmp/wordguard_package_fuzz_XXXXXX";
    if (!mkdtemp(name)) abort();
    root_ = name;
    mkdir((root_ + "/public").c_str(), 0700);
    mkdir((root_ + "/tansy").c_str(), 0700);
    mkdir((root_ + "/tmp").c_str(), 0700);
    put(kEntries[0], R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "wordguard"})");
  }
  ~package_folder() {
    for (const char *entry : kEntries) unlink((root_ + "/" + entry).c_str());
    for (const char *folder : {"/public", "/tansy", "/tmp", ""}) rmdir((root_ + folder).c_str());
  }
  void put(const char *entry, const std::string &bytes) const {
    FILE *f = fopen((root_ + "/" + entry).c_str(), "wb");
    if (!f) abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  const std::string &root() const { return root_; }

 private:
  std::string root_;
};

const package_folder &folder() {
  static const package_folder *f = [] {
    // Malformed packages are the point here; their messages would only slow the run down.
    pelora_log_set_callback(nullptr, nullptr);
    if (pelora_init("wordguard_package_fuzz") != 0 ||
        !pelora_plugin_load(WORDGUARD_STUB_TANSY, ""))
      abort();
    static package_folder made;
    // The nested package's temporary copy goes here, not into the shared /tmp.
    setenv("TMPDIR", (made.root() + "/tmp").c_str(), 1);
    return &made;
  }();
  return *f;
}

}  // namespace

// libFuzzer reads the coverage counters of every instrumented object it has seen loaded, so a
// plug-in file unloaded again (the real tansy.plp beside the core, refused as the name is taken)
// would leave it reading unmapped memory: in this program files stay loaded.
extern "C" __attribute__((visibility("default"))) int dlclose(void *) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const package_folder &f = folder();
  const std::string input(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  std::string config = next_part(input, at);
  const std::string keywords = next_part(input, at), parameters = next_part(input, at);
  const std::string dict = next_part(input, at);
  f.put(kEntries[1], keywords);
  f.put(kEntries[2], parameters);
  f.put(kEntries[3], dict);
  f.put(kEntries[4], at < input.size() ? input.substr(at) : std::string());
  wordguard::parse_variant_dict(dict);
  for (size_t p; (p = config.find("$PKG")) != std::string::npos;)
    config.replace(p, 4, "folder://" + f.root());
  wordguard::wordguard_class handle;
  handle.open(config);
  return 0;
}
