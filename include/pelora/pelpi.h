/* PELPI requests and responses.
 *
 * A request is an Object; its "id", when present, is a number or a String, and a request without
 * one is a notification. A response is an Object that carries a copy of the request's "id" (none
 * for a notification) and either the annotator's result members or "error" = {"code", "message"}
 * with a code from -32700 to -32000. Keys added by these functions are constant texts
 * (PELON_KEY_IS_CONST). */
#ifndef PELPI_H
#define PELPI_H

#include "pelora/pelon.h"
#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

typedef enum pelpi_error_e {
  PELPI_E_CODE_MIN = -32700,
  PELPI_E_INVALID_REQUEST = -32600,   /* "Invalid Request": not an Object, or a bad "id" */
  PELPI_E_UNSUPPORTED_INVOKE = -32602, /* "Invalid Request" for a NULL annotator handle,
                                          "Unsupported invoke" when the plug-in cannot process */
  PELPI_E_CODE_MAX = -32000
} pelpi_error_e;

/* Appends to response a full copy of request's "id" as "id"; nothing when there is none. */
PELORA_API void pelpi_resp(const pelon_t *request, pelon_t *response);
/* Appends "error" = {"code": code, "message": message} to response, then request's "id" when it
   has one. response takes message over (message is deleted when response is NULL). A code
   outside -32700..-32000 is logged at WRN and used all the same. */
PELORA_API void pelpi_error_ex(const pelon_t *request, pelon_t *response, int code,
                               pelon_t *message);
/* pelpi_error_ex with a String holding a copy of message; nothing when response is NULL. */
PELORA_API void pelpi_error(const pelon_t *request, pelon_t *response, int code,
                            const char *message);

PELORA_END_DECLS

#endif
