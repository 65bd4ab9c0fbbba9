/* Shared definitions of every pelora library: export macros, status codes, common enums. */
#ifndef PELORA_BASE_H
#define PELORA_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PELORA_EXTERN_C extern "C"
#define PELORA_BEGIN_DECLS extern "C" {
#define PELORA_END_DECLS }
#else
#define PELORA_EXTERN_C
#define PELORA_BEGIN_DECLS
#define PELORA_END_DECLS
#endif

/* Every library builds with hidden visibility; only what carries PELORA_API is exported. */
#define PELORA_API __attribute__((visibility("default")))

#if defined(__cplusplus)
#define PELORA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PELORA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

PELORA_BEGIN_DECLS

/* Status codes: 0 is success, everything else a failure. */
typedef enum pelora_error_e {
  PELORA_OK = 0,
  PELORA_E_INVALID_ARGUMENT = -1,
  PELORA_E_INVALID_HANDLE = -2,
  PELORA_E_OUT_OF_MEMORY = -3,
  PELORA_E_FAIL = -4,
  PELORA_E_DECLARATION_NOT_FOUND = -5,
  PELORA_E_INVALID_PIXEL_FORMAT = -6,
  PELORA_E_FILE_NOT_FOUND = -7,
  PELORA_E_MALFORMED_FILE = -8,
  PELORA_E_READ_FILE = -10,
  PELORA_E_UNZIP = -25,
  PELORA_E_SUB_MODEL_NOT_EXIST = -26,
  PELORA_E_UNRECOGNIZED_FILE = -31,
  PELORA_E_LIBRARY_NOT_EXIST = -39,
  PELORA_E_NOT_SUPPORTED = -1000,
  PELORA_E_AGAIN = (int)0x84b10001,
  PELORA_E_EOF = (int)0x84b10002,
  PELORA_E_PLUGIN_INTERNAL = (int)0x84b10003
} pelora_error_e;

/* Where the bytes of a kit object live. */
typedef enum pelora_mem_type_e {
  PELORA_MEM_HOST = 0,
  PELORA_MEM_DEVICE = 1
} pelora_mem_type_e;

/* Direction passed last to the device copy slots. */
typedef enum pelora_memcpy_kind_e {
  PELORA_MEMCPY_HOST_TO_DEVICE = 1,
  PELORA_MEMCPY_DEVICE_TO_HOST = 2,
  PELORA_MEMCPY_DEVICE_TO_DEVICE = 3
} pelora_memcpy_kind_e;

PELORA_END_DECLS

#endif
