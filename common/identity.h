// Identity exports carried by every library and plug-in of the kit: __plugin_name and
// <name>_meta, <name>_version, <name>_revision. Include in exactly one source of the component.
#ifndef PELORA_COMMON_IDENTITY_H
#define PELORA_COMMON_IDENTITY_H

#include "pelora/pelora_base.h"
#include "pelora_build_info.h"  // generated: PELORA_VERSION, PELORA_REVISION, build facts

#define PELORA_IDENTITY_META_TEXT(name)                                    \
  "PELORA " PELORA_VERSION "\n"                                            \
  "\n"                                                                     \
  "  Component    : " name " " PELORA_VERSION "\n"                         \
  "  Revision     : " PELORA_REVISION "\n"                                 \
  "\n"                                                                     \
  "  Build system : CMake " PELORA_BUILD_CMAKE_VERSION "\n"                \
  "  Architecture : " PELORA_BUILD_ARCH "\n"                               \
  "  C compiler   : " PELORA_BUILD_C_COMPILER "\n"                         \
  "  C++ compiler : " PELORA_BUILD_CXX_COMPILER "\n"                       \
  "  Configuration: " PELORA_BUILD_TYPE "\n"                               \
  "\n"                                                                     \
  "  Contact      : the pelora maintainers\n"

// The four exports, with the given banner text.
#define PELORA_DEFINE_IDENTITY_WITH_META(name, meta)                                   \
  PELORA_EXTERN_C PELORA_API const char *__plugin_name(void) { return #name; }        \
  PELORA_EXTERN_C PELORA_API const char *name##_version(void) { return PELORA_VERSION; } \
  PELORA_EXTERN_C PELORA_API const char *name##_revision(void) { return PELORA_REVISION; } \
  PELORA_EXTERN_C PELORA_API const char *name##_meta(void) { return meta; }

#define PELORA_DEFINE_IDENTITY(name) \
  PELORA_DEFINE_IDENTITY_WITH_META(name, PELORA_IDENTITY_META_TEXT(#name))

// The banner form with a notice line, the build system's name and version and a contact, for
// components whose builds set those (texts given as string literals).
#define PELORA_IDENTITY_META_TEXT_NOTICE(name, notice, system, contact)   \
  "PELORA " PELORA_VERSION "\n"                                            \
  notice "\n"                                                              \
  "\n"                                                                     \
  "Component    : " name " " PELORA_VERSION "\n"                           \
  "Revision     : " PELORA_REVISION "\n"                                   \
  "\n"                                                                     \
  "System       : " system "\n"                                            \
  "Architecture : " PELORA_BUILD_ARCH "\n"                                 \
  "C compiler   : " PELORA_BUILD_C_COMPILER "\n"                           \
  "C++ compiler : " PELORA_BUILD_CXX_COMPILER "\n"                         \
  "Build Config : " PELORA_BUILD_TYPE "\n"                                 \
  "\n"                                                                     \
  "Contact      : " contact "\n"                                           \
  "\n"

// As PELORA_DEFINE_IDENTITY, with the banner above.
#define PELORA_DEFINE_IDENTITY_NOTICE(name, notice, system, contact) \
  PELORA_DEFINE_IDENTITY_WITH_META(                                  \
      name, PELORA_IDENTITY_META_TEXT_NOTICE(#name, notice, system, contact))

// The banner form with unindented labels padded to 13 and "Build Config", and a component
// version of its own (tansy's form).
#define PELORA_IDENTITY_LABEL_BANNER_TEXT(name, version)                  \
  "PELORA " PELORA_VERSION "\n"                                           \
  "\n"                                                                    \
  "Component    : " name " " version "\n"                                 \
  "Revision     : " PELORA_REVISION "\n"                                  \
  "\n"                                                                    \
  "Build System : CMake " PELORA_BUILD_CMAKE_VERSION "\n"                 \
  "Architecture : " PELORA_BUILD_ARCH "\n"                                \
  "C Compiler   : " PELORA_BUILD_C_COMPILER "\n"                          \
  "C++ Compiler : " PELORA_BUILD_CXX_COMPILER "\n"                        \
  "Build Config : " PELORA_BUILD_TYPE "\n"                                \
  "\n"

#define PELORA_DEFINE_IDENTITY_LABEL_BANNER(name, version)                              \
  PELORA_EXTERN_C PELORA_API const char *__plugin_name(void) { return #name; }        \
  PELORA_EXTERN_C PELORA_API const char *name##_version(void) { return version; }      \
  PELORA_EXTERN_C PELORA_API const char *name##_revision(void) { return PELORA_REVISION; } \
  PELORA_EXTERN_C PELORA_API const char *name##_meta(void) {                          \
    return PELORA_IDENTITY_LABEL_BANNER_TEXT(#name, version);                          \
  }

#endif
