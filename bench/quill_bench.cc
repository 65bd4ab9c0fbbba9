// A scripted quill instance: the cost of quill_call_module beside a bare lua_pcall of the same
// Lua function, and requests per second through the front end beside the C annotator ta_echo.
#include <stdio.h>
#include <stdlib.h>

#include <lua.hpp>
#include <string>

#include <benchmark/benchmark.h>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_lib.h"
#include "pelora/pelora_log.h"
#include "quill_annotator.h"
#include "quill_runtime.h"

namespace {

// Measures what a call into a Lua module costs at three levels: the runtime's own call, the bare
// engine, and the whole annotator front end. A shared Fixture, built on first use, starts the
// library, writes the Lua package to a temporary folder and lends its config and parsed request to
// the cases. Instances and handles are opened before the timed loop and closed after it. The
// response tree passes to the C++ side, which deletes it inside the loop, so that cost is part of
// the figures.
const char kLauncher[] = R"lua(
local ffi = require("ffi")
ffi.cdef[[
typedef struct pelon_t pelon_t;
pelon_t *pelon_create_object(void);
pelon_t *pelon_create_int(int64_t x);
void pelon_add_item_to_object(pelon_t *object, const char *key, pelon_t *item);
pelon_t *pelon_get_object_item(const pelon_t *object, const char *key);
int pelon_array_size(const pelon_t *item);
void pelpi_resp(const pelon_t *request, pelon_t *response);
]]
local C = ffi.C
function module_open() end
function module_process(req)
  local r = ffi.cast("pelon_t *", req)
  local resp = C.pelon_create_object()
  C.pelpi_resp(r, resp)
  C.pelon_add_item_to_object(resp, "count",
                             C.pelon_create_int(C.pelon_array_size(C.pelon_get_object_item(r, "targets"))))
  return resp
end
)lua";

void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Swallows the log messages handed to it, so writing them out adds nothing to the timed calls.
int quiet(const pelora_log_meta_t *, const char *, va_list) { return 0; }

struct Fixture {
  std::string config;
  pelon_t *request = nullptr;
  Fixture() {
    // mkdtemp replaces the X's in place, so the template must be a writable array, and root is
    // copied from it only afterwards.
    char tmpl[] = "/tmp/quill_bench_XXXXXX";
    if (!mkdtemp(tmpl) || pelora_init("quillbench") != 0) abort();
    pelora_log_set_callback(quiet, nullptr);
    const std::string root = tmpl;
    write_file(root + "/meta.json",
               R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "q"})");
    write_file(root + "/launcher.lua", kLauncher);
    config = "{\"model\": \"folder://" + root + "\", \"lua_root\": \"" + root + "\"}";
    std::string text = R"({"id": 1, "targets": [)";
    // The comma goes before each element but the first. The ten targets make the script's "count"
    // 10.
    for (int i = 0; i < 10; ++i) text += std::string(i ? "," : "") + R"({"content": "text line"})";
    request = pelon_parse((text + "]}").c_str());
  }
  // The function-local static runs the constructor once, so pelora_init and the file writes are
  // not repeated when the library calls a case again.
  static Fixture &get() {
    static Fixture f;
    return f;
  }
};

void BM_QuillCallModule(benchmark::State &state) {
  Fixture &f = Fixture::get();
  void *instance = quill::quill_open(nullptr, f.config.c_str());
  lua_State *L = static_cast<quill_instance *>(instance)->vm;
  for (auto _ : state) {
    pelon_t *response = nullptr;
    if (quill::quill_call_module(L, "module_process", f.request,
                                 reinterpret_cast<void **>(&response)) != 0)
      state.SkipWithError("call failed");
    pelon_deep_delete(&response);
  }
  quill::quill_close(instance);
}
BENCHMARK(BM_QuillCallModule);

// The yardstick: the same function called straight through the engine.
void BM_BareLuaPcall(benchmark::State &state) {
  Fixture &f = Fixture::get();
  void *instance = quill::quill_open(nullptr, f.config.c_str());
  lua_State *L = static_cast<quill_instance *>(instance)->vm;
  for (auto _ : state) {
    // Function and argument are pushed, lua_pcall replaces both with one result, and lua_pop
    // removes that, so the stack is level after each iteration.
    lua_getglobal(L, "module_process");
    lua_pushlightuserdata(L, f.request);
    if (lua_pcall(L, 1, 1, 0) != 0) state.SkipWithError("call failed");
    // The script returns an FFI pointer object. LuaJIT's lua_topointer gives the address of its
    // payload, so one dereference yields the pelon_t pointer. Read it before lua_pop, while the
    // stack still keeps the object alive.
    pelon_t *response = *static_cast<pelon_t *const *>(lua_topointer(L, -1));
    lua_pop(L, 1);
    pelon_deep_delete(&response);
  }
  quill::quill_close(instance);
}
BENCHMARK(BM_BareLuaPcall);

void FrontEnd(benchmark::State &state, const char *plugin, const std::string &config) {
  pelora_annotator_t *h = pelora_annotator_open(plugin, config.c_str());
  if (!h) {
    state.SkipWithError("cannot open the annotator (are the test plug-ins built?)");
    return;
  }
  for (auto _ : state) {
    pelon_t *response = nullptr;
    pelora_annotator_process(h, Fixture::get().request, &response);
    pelon_deep_delete(&response);
  }
  state.SetItemsProcessed(state.iterations());
  pelora_annotator_close(&h);
}

void BM_FrontEndQuill(benchmark::State &state) { FrontEnd(state, "quill", Fixture::get().config); }
BENCHMARK(BM_FrontEndQuill);

void BM_FrontEndTaEcho(benchmark::State &state) { FrontEnd(state, "ta_echo", "{}"); }
BENCHMARK(BM_FrontEndTaEcho);

}  // namespace
