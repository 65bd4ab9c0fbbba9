// Registration of the kit's pelon extension types, in the order the registry expects them.
#include "kit_types.h"

#include "pelora/pelon_types.h"

namespace pelora {

const void *kit_payload(const pelon_t *item, uint8_t code, uint64_t length) {
  if (!pelon_is_binary(item) || pelon_get_binary_type(item) != code ||
      pelon_get_binary_length(item) != length) {
    return nullptr;
  }
  return pelon_get_binary_data(item);
}

namespace {

const uint8_t kReferences[] = {PELON_FEATURE, PELON_BUFFER, PELON_PACKET, PELON_FRAME,
                               PELON_TENSOR,  PELON_MODEL,  PELON_ARRAY};
const uint8_t kValues[] = {PELON_POINT2I, PELON_POINT2F, PELON_SIZE2D, PELON_AREA2D,
                           PELON_WSTRING};

// Set while the keepers of the last shut-down are registered.
bool g_keepers = false;

}  // namespace

void kit_types_register() {
  if (g_keepers) {
    for (uint8_t code : kReferences) pelon_unregister_extend_type(code);
    g_keepers = false;
  }
  // A refusal (a code already taken) is logged by the registry; the other types still go in.
  for (uint8_t code : kReferences) pelon_register_extend_type(kit_reference_type(code));
  for (uint8_t code : kValues) pelon_register_extend_type(kit_value_type(code));
}

void kit_types_unregister() {
  pelon_unregister_all_extend_type();
  if (!kit_reference_items_live()) return;
  KIT_LOG(PELORA_LOG_INF,
                "Kit items still hold objects: their kinds stay registered to release them.\n");
  for (uint8_t code : kReferences) pelon_register_extend_type(kit_reference_keeper(code));
  g_keepers = true;
}

}  // namespace pelora
