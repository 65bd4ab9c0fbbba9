// One source for the test annotators; definitions pick the name and the table:
//   TA_NAME  identifier: __plugin_name and the record's name
//   TA_BARE  the table has open only: no schemas, startup, process, terminate or close
// Every call is logged with the tag "ta" ("open <plug-in> [<config>]", "process <plug-in>
// <request, compact>", "close <plug-in>", ...), so tests see what reached the plug-in.
//
// open: config "fail" gives NULL. process, for an Object: a response with the request's "id"
// (pelpi_resp) and "echo" (a copy of the request's "value"); no response at all when the request
// has "reply": "none"; the status is the request's "status" (0 without). For an Array: one such
// response per element, then a stray one without "id"; status 5.
#include <stdlib.h>
#include <string.h>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_log.h"
#include "pelora/pelpi.h"
#include "test_plugin_naming.h"

#define TA_LOG(...) PELORA_LOG_TAGGED(PELORA_LOG_INF, "ta", __VA_ARGS__)

TPN_IDENTITY(TA_NAME)

namespace {

const char kName[] = TPN_STR(TA_NAME);
int g_instance;  // its address is the instance

struct Handle {
  int calls;
};

void *ta_install(pelora_env_t *) { return &g_instance; }
void ta_uninstall(void *) {}

void *ta_open(void *instance, const char *config) {
  TA_LOG("open %s [%s]%s\n", kName, config ? config : "(null)",
         instance == &g_instance ? "" : " with a foreign instance");
  if (config && strcmp(config, "fail") == 0) return nullptr;
#ifdef TA_BARE
  return &g_instance;  // no close to free a handle
#else
  return calloc(1, sizeof(Handle));
#endif
}

[[maybe_unused]] pelon_t *answer(const pelon_t *request) {
  pelon_t *r = pelon_create_object();
  pelpi_resp(request, r);
  const pelon_t *value = pelon_get_object_item(request, "value");
  if (value) pelon_add_item_to_object(r, "echo", pelon_duplicate(value, 1));
  return r;
}

[[maybe_unused]] int ta_process(void *handle, const pelon_t *request, pelon_t **response) {
  static_cast<Handle *>(handle)->calls++;
  char *text = pelon_print(request, 0);
  TA_LOG("process %s %s\n", kName, text ? text : "(unprintable)");
  pelon_free_string(&text);
  if (pelon_is_array(request)) {
    pelon_t *list = pelon_create_array();
    for (const pelon_t *e = pelon_child(request); e; e = pelon_next(e)) {
      pelon_add_item_to_array(list, answer(e));
    }
    pelon_t *stray = pelon_create_object();
    pelon_add_item_to_object(stray, "stray", pelon_create_true());
    pelon_add_item_to_array(list, stray);
    *response = list;
    return 5;
  }
  const char *reply = pelon_get_string(pelon_get_object_item(request, "reply"));
  if (!reply || strcmp(reply, "none") != 0) *response = answer(request);
  return static_cast<int>(pelon_get_int(pelon_get_object_item(request, "status")));
}

[[maybe_unused]] int ta_startup(void *handle, const pelon_t *input, pelon_t **result) {
  TA_LOG("startup %s\n", kName);
  *result = pelon_create_object();
  pelon_add_item_to_object(*result, "startup", pelon_duplicate(input, 1));
  return 7;
}

[[maybe_unused]] int ta_terminate(void *handle, const pelon_t *input, pelon_t **result) {
  TA_LOG("terminate %s\n", kName);
  return 8;
}

[[maybe_unused]] void ta_close(void *handle) {
  TA_LOG("close %s after %d process calls\n", kName, static_cast<Handle *>(handle)->calls);
  free(handle);
}

#ifdef TA_BARE
const pelora_annotator_ops_t g_ops = {nullptr, nullptr, nullptr, ta_open,
                                      nullptr, nullptr, nullptr, nullptr};
#else
const pelora_annotator_ops_t g_ops = {"config-schema", "params-schema", "result-schema", ta_open,
                                      ta_startup,      ta_process,      ta_terminate,    ta_close};
#endif

pelora_plugin_t g_record = {TPN_STR(TA_NAME), PELORA_PLUGIN_ANNOTATOR, tpn::version, tpn::revision,
                            ta_install,       ta_uninstall,            &g_ops};

}  // namespace

TPN_REGISTER(TA_NAME, g_record)
