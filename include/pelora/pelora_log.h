/* Logging: one process-wide threshold, configuration word and callback. */
#ifndef PELORA_LOG_H
#define PELORA_LOG_H

#include <stdarg.h>

#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

typedef enum pelora_log_level_e {
  PELORA_LOG_TRC = 0,
  PELORA_LOG_DBG = 1,
  PELORA_LOG_INF = 2,
  PELORA_LOG_WRN = 3,
  PELORA_LOG_ERR = 4
} pelora_log_level_e;

/* Configuration word bits. */
#define PELORA_LOG_CFG_COLOR 0x01
#define PELORA_LOG_CFG_TAG 0x02
#define PELORA_LOG_CFG_LINE 0x04
#define PELORA_LOG_CFG_TIME_MASK 0x38
#define PELORA_LOG_CFG_THREAD 0x40
#define PELORA_LOG_CFG_DEFAULT 27

typedef struct pelora_log_meta_t {
  int32_t level;
  char tag[16];
  int32_t line;
} pelora_log_meta_t;

PELORA_STATIC_ASSERT(sizeof(pelora_log_meta_t) == 24, "pelora_log_meta_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_log_meta_t, tag) == 4, "pelora_log_meta_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_log_meta_t, line) == 20, "pelora_log_meta_t layout");

/* Receives every message that passes the threshold; returns the characters written. */
typedef int (*pelora_log_callback_t)(const pelora_log_meta_t *meta, const char *fmt, va_list args);

/* Returns 0 without formatting when the level is below the threshold, fmt is NULL or logging is off. */
PELORA_API int pelora_log(const pelora_log_meta_t *meta, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
PELORA_API int pelora_log_va(const pelora_log_meta_t *meta, const char *fmt, va_list args);
/* The console writer: WRN and ERR to stderr, the rest to stdout. */
PELORA_API int pelora_log_default(const pelora_log_meta_t *meta, const char *fmt, va_list args);
PELORA_API pelora_log_meta_t *pelora_log_meta_make(pelora_log_meta_t *meta, int level,
                                                   const char *tag, int line);
PELORA_API int pelora_log_get_level(void);
PELORA_API void pelora_log_set_level(int level);
PELORA_API int pelora_log_get_config(void);
PELORA_API void pelora_log_set_config(int config);
PELORA_API void pelora_log_reset_config(void);
/* Stores the current callback through old (when not NULL), then installs cb; NULL silences logging. */
PELORA_API void pelora_log_set_callback(pelora_log_callback_t cb, pelora_log_callback_t *old);
PELORA_API pelora_log_callback_t pelora_log_reset_callback(void);

PELORA_END_DECLS

/* Convenience for kit code: the tag is a string literal of at most 15 characters. */
#define PELORA_LOG_TAGGED(lvl, tagtext, ...)                                 \
  do {                                                                        \
    if ((lvl) >= pelora_log_get_level()) {                                    \
      pelora_log_meta_t pelora_log_meta__;                                     \
      pelora_log(pelora_log_meta_make(&pelora_log_meta__, (lvl), (tagtext), __LINE__), \
                 __VA_ARGS__);                                                 \
    }                                                                         \
  } while (0)

#endif
