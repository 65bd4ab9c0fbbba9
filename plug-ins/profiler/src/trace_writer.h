// The trace-file aspect handler: every pointcut record appended, byte for byte, to one file.
// One stream per loaded module; the instance value the core passes is never read.
#ifndef PELORA_PLUGINS_PROFILER_TRACE_WRITER_H
#define PELORA_PLUGINS_PROFILER_TRACE_WRITER_H

#include "pelora/pelora_aspect.h"
#include "pelora/pelora_env.h"

extern "C" {

// 1, never dereferenced.
void *profiler_install(pelora_env_t *env);
void profiler_uninstall(void *instance);
// config: pelon text with a string member "output", or NULL / unparseable text for
// "pelora_tracing.dat" in the working directory. 0, or -4 with an ERR line.
int profiler_startup(void *instance, const char *config);
// Any thread, any time: writes the record whole while a stream is open, else nothing.
void profiler_handle(void *instance, const pelora_pointcut_t *pointcut);
// Closes the stream after every handle already inside; later handles write nothing.
void profiler_terminate(void *instance);

}  // extern "C"

#endif
