/* char_count.plp, an annotator plug-in: answers every target of a request with the number of
 * characters (Unicode code points) of its "content":
 *
 *   {"id": 1, "targets": [{"content": "加微信", "content_id": 0}]}
 *   -> {"id": 1, "targets": [{"content_id": 0, "characters": 3}]}
 *
 * The core loads "<name>.plp" by name when a program opens the annotator <name>: the file lies
 * beside libpelora_core.so. It exports __plugin_name and register_plugin_<name>, which hands the
 * core the plug-in record. */
#include <stdint.h>

#include "pelora.h"

static int instance_token; /* its address is the instance: install must not return NULL */

static void *cc_install(pelora_env_t *env) {
  (void)env;
  return &instance_token;
}

/* No state per handle: the instance serves as the handle. */
static void *cc_open(void *instance, const char *config) {
  (void)config;
  return instance;
}

static int cc_process(void *handle, const pelon_t *request, pelon_t **response) {
  (void)handle;
  const pelon_t *targets = pelon_get_object_item(request, "targets");
  if (!pelon_is_array(targets)) return PELORA_E_INVALID_ARGUMENT;
  pelon_t *results = pelon_create_array();
  for (const pelon_t *t = pelon_child(targets); t; t = pelon_next(t)) {
    const char *text = pelon_get_string(pelon_get_object_item(t, "content"));
    int64_t characters = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
      if (((unsigned char)*p & 0xC0) != 0x80) ++characters; /* not a continuation byte */
    }
    pelon_t *result = pelon_create_object();
    pelon_add_item_to_object(result, "content_id",
                             pelon_create_int(pelon_get_int(pelon_get_object_item(t, "content_id"))));
    pelon_add_item_to_object(result, "characters", pelon_create_int(characters));
    pelon_add_item_to_array(results, result);
  }
  pelon_t *out = pelon_create_object();
  pelpi_resp(request, out); /* the request's "id": the front end drops responses without it */
  pelon_add_item_to_object(out, "targets", results);
  *response = out;
  return 0;
}

static const pelora_annotator_ops_t cc_ops = {
    .open = cc_open,
    .process = cc_process,
};

static pelora_plugin_t cc_record = {
    .name = "char_count",
    .type = PELORA_PLUGIN_ANNOTATOR,
    .install = cc_install,
    .ops = &cc_ops,
};

PELORA_API const char *__plugin_name(void) { return "char_count"; }
PELORA_API pelora_plugin_t *register_plugin_char_count(void) { return &cc_record; }
