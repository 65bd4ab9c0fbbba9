// Registration of the kit's pelon extension types, which pelora_init and pelora_deinit call.
#ifndef PELORA_SRC_KIT_TYPES_H
#define PELORA_SRC_KIT_TYPES_H

namespace pelora {

// Offers the twelve kit types to the registry; one that is already taken is refused there.
void kit_types_register();
// Leaves the registry empty: every type goes, those an application added included.
void kit_types_unregister();

}  // namespace pelora

#endif
