// The plug-in file: its exports and record, the table's fixed answers, and install, uninstall
// and install again.
#include <dlfcn.h>

#include <cstring>

#include "dorn_fixture.h"
#include "graph_tool.h"

namespace dorn_test {
namespace {

constexpr char kDefault[] = R"({"workspaces": {"default": {}}})";

class Plugin : public DornTest {};

TEST_F(Plugin, ExportsAndRecord) {
  ASSERT_NE(dorn_ops(), nullptr);
  void *lib = dlopen(DORN_PLUGIN_FILE, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  // An unresolved symbol becomes the text "(missing)", so a lost export shows up as a failed
  // comparison instead of a call through a null pointer that would end the whole test run.
  auto text = [&](const char *name) {
    auto fn = reinterpret_cast<const char *(*)()>(dlsym(lib, name));
    return fn ? std::string(fn()) : std::string("(missing)");
  };
  EXPECT_EQ(text("__plugin_name"), "pelora_dorn");
  EXPECT_EQ(text("pelora_dorn_version"), "1.5.18");
  const std::string revision = text("pelora_dorn_revision");
  // 40 hexadecimal digits (a tree without git history adds a suffix).
  ASSERT_GE(revision.size(), 40u);
  EXPECT_EQ(revision.substr(0, 40).find_first_not_of("0123456789abcdef"), std::string::npos)
      << revision;
  // The meta text is only searched for name and version, so whatever else it carries may change
  // freely.
  EXPECT_NE(text("pelora_dorn_meta").find("pelora_dorn 1.5.18"), std::string::npos);
  EXPECT_NE(dlsym(lib, "yew_module_tp"), nullptr);
  EXPECT_NE(dlsym(lib, "yew3_module_tp"), nullptr);

  auto reg = reinterpret_cast<pelora_plugin_t *(*)()>(dlsym(lib, "register_plugin_pelora_dorn"));
  ASSERT_NE(reg, nullptr);
  pelora_plugin_t *first = reg();
  pelora_plugin_t copy;
  // The bytes are copied before the second registration because both calls must return the same
  // address. Comparing through the two pointers alone would compare the record with itself and
  // miss a rewritten field.
  memcpy(&copy, first, sizeof copy);
  pelora_plugin_t *second = reg();
  EXPECT_EQ(first, second);
  EXPECT_EQ(memcmp(&copy, second, sizeof copy), 0);
  EXPECT_STREQ(second->name, "pelora_dorn");
  EXPECT_EQ(second->type, PELORA_PLUGIN_BACKEND);
  EXPECT_STREQ(second->version(), "1.5.18");
  EXPECT_EQ(second->ops, dorn_ops());
  // Every slot is there.
  const void *const *slots = reinterpret_cast<const void *const *>(second->ops);
  // The table is read as 13 consecutive pointers so that an empty slot is reported by its index.
  // The literal has to follow the table when slots are added or removed.
  for (int i = 0; i < 13; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(pelora_plugin_find("pelora_dorn", nullptr), first);
  dlclose(lib);
}

TEST_F(Plugin, InstallUninstallInstallAgain) {
  void *instance = nullptr;
  pelora_plugin_t *record = pelora_plugin_find_if_not_exist_try_load("pelora_dorn", &instance);
  ASSERT_NE(record, nullptr);
  // The instance is the bare value 1, a marker that must not be dereferenced.
  EXPECT_EQ(instance, reinterpret_cast<void *>(1));
  const std::vector<uint8_t> graph = graph_file(chain_description());
  create_from_buffer_fn from_buffer = create_from_buffer();
  ASSERT_NE(from_buffer, nullptr);
  void *kept = from_buffer(nullptr, graph.data(), graph.size(), kDefault);
  ASSERT_NE(kept, nullptr);
  // The network goes before uninstall, so none is alive while the plug-in is down.
  static_cast<const pelora_nn_ops_t *>(record->ops)->destroy(kept);
  record->uninstall(instance);
  // No pool between uninstall and install: nothing can be made.
  EXPECT_EQ(from_buffer(nullptr, graph.data(), graph.size(), kDefault), nullptr);
  EXPECT_EQ(record->install(nullptr), reinterpret_cast<void *>(1));
  pelora_model_t *model = folder_model(package_files("net", kDefault, graph));
  ASSERT_NE(model, nullptr);
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
  ASSERT_NE(nn, nullptr);
  EXPECT_EQ(pelora_nn_prepare(nn), 0);
  EXPECT_EQ(pelora_nn_forward(nn), 0);
  pelora_nn_destroy(&nn);
  // The function pointer fetched before the uninstall is used again, so it has to stay valid
  // across the whole cycle and work once install has run.
  void *net = from_buffer(nullptr, graph.data(), graph.size(), kDefault);
  ASSERT_NE(net, nullptr);
  dorn_ops()->destroy(net);
}

}  // namespace
}  // namespace dorn_test
