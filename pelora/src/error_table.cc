// The texts of the kit's status codes, in the order the lookup walks them.
#include "pelora/pelora_lib.h"

namespace {

// Maps a status code to a fixed English text by walking a constant table from the top, so the
// first row with the code wins and a code without a row gets a fallback text.
struct ErrorText {
  int code;
  const char *text;
};

constexpr ErrorText kErrors[] = {
    {PELORA_E_INVALID_ARGUMENT, "Invalid arguments"},
    {PELORA_E_INVALID_HANDLE, "Invaild handle"},
    {PELORA_E_OUT_OF_MEMORY, "Out of memory"},
    {PELORA_E_FAIL, "Fail"},
    {PELORA_E_DECLARATION_NOT_FOUND, "Declearation not found"},
    {PELORA_E_INVALID_PIXEL_FORMAT, "Invalid pixel format"},
    {PELORA_E_FILE_NOT_FOUND, "File not found"},
    {PELORA_E_MALFORMED_FILE, "Malformed file"},
    {PELORA_E_NOT_SUPPORTED, "Not supported"},
    {PELORA_E_READ_FILE, "Failed to read file"},
    {PELORA_E_UNZIP, "Fail to upzip file"},
    {PELORA_E_SUB_MODEL_NOT_EXIST, "Sub model not exist"},
    {PELORA_E_UNRECOGNIZED_FILE, "Unrecognized file"},
    {PELORA_E_LIBRARY_NOT_EXIST, "Library no exist"},
    {PELORA_OK, "OK"},
    {PELORA_E_AGAIN, "Resource temporarily unavailable"},
    {PELORA_E_EOF, "End of file"},
    {PELORA_E_PLUGIN_INTERNAL, "Plugin internal error"},
};

}  // namespace

// The result is a string literal, so callers may keep it for good and must not free it.
extern "C" PELORA_API const char *pelora_error_info(int code) {
  for (const ErrorText &e : kErrors) {
    if (e.code == code) return e.text;
  }
  // Reached only when no row matched, so the result is never NULL and can go straight to a %s.
  return "Unknown error code";
}
