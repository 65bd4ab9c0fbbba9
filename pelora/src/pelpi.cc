// PELPI response helpers and the request check applied before a request reaches an annotator.
#include <stdint.h>

#include "annotator_internal.h"
#include "kit_log.h"
#include "pelora/pelpi.h"

namespace {

// Constant keys: the responses point at these texts and never free them.
const char kId[] = "id";
const char kError[] = "error";
const char kCode[] = "code";
const char kMessage[] = "message";
const char kInvalidRequest[] = "Invalid Request";
const char kUnsupportedInvoke[] = "Unsupported invoke";

// Appends a copy of request's "id" to response.
void copy_id(const pelon_t *request, pelon_t *response) {
  const pelon_t *id = pelon_get_object_item(request, kId);
  if (!id) return;
  pelon_t *copy = pelon_duplicate(id, 1);
  if (copy) pelon_add_item_to_object_with_const_name(response, kId, copy);
}

// Appends "error" = {"code", "message"}; message is taken over.
void add_error(pelon_t *response, int code, pelon_t *message) {
  pelon_t *error = pelon_create_object();
  pelon_t *code_item = error ? pelon_create_int(code) : nullptr;
  if (!code_item) {
    pelon_deep_delete(&error);
    pelon_deep_delete(&message);
    return;
  }
  pelon_add_item_to_object_with_const_name(error, kCode, code_item);
  pelon_add_item_to_object_with_const_name(error, kMessage, message);  // NULL becomes a Null
  pelon_add_item_to_object_with_const_name(response, kError, error);
}

// Prints the request on one line for a log message; the text is freed by the caller.
struct Printed {
  explicit Printed(const pelon_t *item) : text(pelon_print(item, 0)) {}
  ~Printed() { pelon_free_string(&text); }
  const char *c_str() const { return text ? text : "(unprintable)"; }
  char *text;
};

// The PELPI rules for one request: 0, or -1 after logging why not.
int check_request(const pelon_t *request) {
  if (!request) {
    KIT_LOG(PELORA_LOG_ERR, "NULL PELPI request is invalid!\n");
    return -1;
  }
  if (!pelon_is_object(request)) {
    Printed p(request);
    KIT_LOG(PELORA_LOG_ERR, "Malformed PELPI request, not a JSON object. Input: %s.\n", p.c_str());
    return -1;
  }
  const pelon_t *id = pelon_get_object_item(request, kId);
  if (!id) {
    KIT_LOG(PELORA_LOG_TRC, "PELPI request without id, process as a notification.\n");
    return 0;
  }
  if (pelon_is_number(id) || pelon_is_string(id)) return 0;
  Printed p(request);
  KIT_LOG(PELORA_LOG_ERR,
            "Invalid PELPI request id, neither a integer nor string. Input: %s.\n", p.c_str());
  return -1;
}

}  // namespace

namespace pelora {

int pelpi_validate_request(const pelora_annotator_t *handle, const pelon_t *request,
                           pelon_t **response) {
  int result = check_request(request);
  int code = PELPI_E_INVALID_REQUEST;
  const char *message = kInvalidRequest;
  if (result == 0) {
    if (!handle) {
      KIT_LOG(PELORA_LOG_ERR, "Invalid annotator handle.\n");
      result = PELORA_E_INVALID_HANDLE;
      code = PELPI_E_UNSUPPORTED_INVOKE;
    } else {
      const pelora_annotator_ops_t *ops = annotator_ops(handle);
      if (ops && ops->process) return 0;
      result = PELORA_E_NOT_SUPPORTED;
      code = PELPI_E_UNSUPPORTED_INVOKE;
      message = kUnsupportedInvoke;
    }
  }
  if (!response) return result;
  pelon_t *out = pelon_create_object();
  if (out) {
    add_error(out, code, pelon_create_const_string(message));
    if (code == PELPI_E_INVALID_REQUEST) {
      // The request's own "id" is what made it invalid, or there is no request to take it from.
      pelon_t *null_id = pelon_create_null();
      if (null_id) pelon_add_item_to_object_with_const_name(out, kId, null_id);
    } else {
      copy_id(request, out);
    }
  }
  *response = out;
  return result;
}

}  // namespace pelora

extern "C" {

PELORA_API void pelpi_resp(const pelon_t *request, pelon_t *response) {
  if (response) copy_id(request, response);
}

PELORA_API void pelpi_error_ex(const pelon_t *request, pelon_t *response, int code,
                               pelon_t *message) {
  if (code < PELPI_E_CODE_MIN || code > PELPI_E_CODE_MAX) {
    KIT_LOG(PELORA_LOG_WRN, "[%s] PELPI error code is not in valid range!\n", "pelpi_error_ex");
  }
  if (!response) {
    // The message was handed over: it must not leak.
    pelon_deep_delete(&message);
    return;
  }
  add_error(response, code, message);
  copy_id(request, response);
}

PELORA_API void pelpi_error(const pelon_t *request, pelon_t *response, int code,
                            const char *message) {
  if (!response) return;
  pelpi_error_ex(request, response, code, pelon_create_string(message));
}

}  // extern "C"
