// quill's annotator operations: a scripted instance runs the package's (or lua_root's) scripts,
// a launcher-less package hands the whole instance to the annotator its model type names.
#ifndef QUILL_ANNOTATOR_H
#define QUILL_ANNOTATOR_H

#include "pelora/pelon.h"

namespace quill {

void *quill_open(void *plugin_instance, const char *config);
int quill_startup(void *instance, const pelon_t *input, pelon_t **output);
int quill_process(void *instance, const pelon_t *request, pelon_t **response);
int quill_terminate(void *instance, const pelon_t *input, pelon_t **output);
void quill_close(void *instance);

}  // namespace quill

#endif
