/* A client of the kit: opens the wordguard annotator on a model package, sends one request built
 * with the pelon calls and prints the response.
 *
 *   wordguard_client <package> <text> [<annotator>]
 *
 * <annotator> opens another annotator plug-in by name with the same configuration (the example
 * plug-in char_count, say). Exit status 0 when a response came back, 1 otherwise. */
#include <stdio.h>

#include "pelora.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s <package> <text> [<annotator>]\n", argv[0]);
    return 2;
  }
  const char *name = argc == 4 ? argv[3] : "wordguard";

  /* Process-wide settings and start-up: once, before other threads use the kit. Only warnings
     and errors are logged (to standard error), so standard output holds the response alone. */
  pelora_log_set_level(PELORA_LOG_WRN);
  if (pelora_init("wordguard_client") != 0) {
    fprintf(stderr, "the kit did not start\n");
    return 1;
  }

  /* {"model": <package>, "max_batch_size": 1} */
  pelon_t *config = pelon_create_object();
  pelon_add_item_to_object(config, "model", pelon_create_string(argv[1]));
  pelon_add_item_to_object(config, "max_batch_size", pelon_create_int(1));
  char *config_text = pelon_print(config, 0);
  pelon_deep_delete(&config);
  /* Loads "<name>.plp" from beside libpelora_core.so on first use. */
  pelora_annotator_t *annotator = pelora_annotator_open(name, config_text);
  pelon_free_string(&config_text);
  if (!annotator) {
    fprintf(stderr, "cannot open the annotator %s on %s\n", name, argv[1]);
    pelora_deinit();
    return 1;
  }

  /* {"id": 1, "targets": [{"content": <text>, "content_id": 0}]} */
  pelon_t *target = pelon_create_object();
  pelon_add_item_to_object(target, "content", pelon_create_string(argv[2]));
  pelon_add_item_to_object(target, "content_id", pelon_create_int(0));
  pelon_t *targets = pelon_create_array();
  pelon_add_item_to_array(targets, target);
  pelon_t *request = pelon_create_object();
  pelon_add_item_to_object(request, "id", pelon_create_int(1));
  pelon_add_item_to_object(request, "targets", targets);

  pelon_t *response = NULL;
  int status = pelora_annotator_process(annotator, request, &response);
  int ok = status == 0 && response != NULL;
  if (ok) {
    char *text = pelon_print(response, 1);
    puts(text);
    pelon_free_string(&text);
  } else {
    fprintf(stderr, "process failed: %d (%s)\n", status, pelora_error_info(status));
  }

  pelon_deep_delete(&response);
  pelon_deep_delete(&request);
  pelora_annotator_close(&annotator);
  pelora_deinit();
  return ok ? 0 : 1;
}
