// The kit's pelon extension types, which pelora_init registers and pelora_deinit removes.
#ifndef PELORA_SRC_KIT_TYPES_H
#define PELORA_SRC_KIT_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelon.h"
#include "kit_log.h"


namespace pelora {

// Offers the twelve kit types to the registry; one that is already taken is refused there.
void kit_types_register();
// Empties the registry: every type goes, those an application added included. While reference
// items still hold references, their kinds come back with only duplicate and release, so those
// items let their objects go whenever they are deleted; the next kit_types_register replaces
// them.
void kit_types_unregister();

// The handles: reference kinds (codes 1-6 and 12) and value kinds (codes 8-11 and 13); a handle
// with code 0 for any other code.
pelon_extend_handle_t kit_reference_type(uint8_t code);
pelon_extend_handle_t kit_value_type(uint8_t code);
// A reference kind's handle with only duplicate and release: what items made before shut-down
// need to copy and give up their references afterwards.
pelon_extend_handle_t kit_reference_keeper(uint8_t code);
// Whether some reference item still holds a reference of its own.
bool kit_reference_items_live();

// The data of a Binary item of this code holding exactly length bytes, else NULL.
const void *kit_payload(const pelon_t *item, uint8_t code, uint64_t length);

// A handle's operations get no context, so a type's operation fn(const Desc &, args...) is bound
// to the descriptor Table[I] as KitBind<Desc, Table, I>::Of<fn>::call(args...).
template <typename Desc, const Desc *Table, size_t I>
struct KitBind {
  template <auto Fn>
  struct Of;
  template <typename R, typename... A, R (*Fn)(const Desc &, A...)>
  struct Of<Fn> {
    static R call(A... a) { return Fn(Table[I], a...); }
  };
};

}  // namespace pelora

#endif
