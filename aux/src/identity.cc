// Identity exports and the build banner of pelora_aux.
#include "pelora/pelora_base.h"
#include "pelora_build_info.h"

// A macro rather than a constant, so that it can be joined to the neighbouring literals in the
// banner.
#define AUX_NAME "pelora_aux"

PELORA_EXTERN_C PELORA_API const char *__plugin_name(void) { return AUX_NAME; }
PELORA_EXTERN_C PELORA_API const char *pelora_aux_version(void) { return PELORA_VERSION; }
PELORA_EXTERN_C PELORA_API const char *pelora_aux_revision(void) { return PELORA_REVISION; }
PELORA_EXTERN_C PELORA_API const char *pelora_aux_meta(void) {
  // The compiler joins these adjacent literals into one static string, so each macro used here
  // must expand to a string literal, and callers must not free the result.
  return "PELORA " PELORA_VERSION "\n"
         "\n"
         "Component    : " AUX_NAME " " PELORA_VERSION "\n"
         "Revision     : " PELORA_REVISION "\n"
         "\n"
         "System       : " AUX_BUILD_SYSTEM "\n"
         "Architecture : AMD64\n"
         "C Compiler   : " PELORA_BUILD_C_COMPILER "\n"
         "CXX Compiler : " PELORA_BUILD_CXX_COMPILER "\n"
         "Build Config : " PELORA_BUILD_TYPE "\n"
         "\n";
}
