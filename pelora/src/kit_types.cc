// Placeholder until the kit's extension types land: nothing to offer yet, and shutting down
// already empties the whole registry.
#include "kit_types.h"

#include "pelora/pelon.h"

namespace pelora {

void kit_types_register() {}

void kit_types_unregister() { pelon_unregister_all_extend_type(); }

}  // namespace pelora
