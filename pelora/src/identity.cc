/*
 * Expands the macro that identity.h supplies, once, with pelora as its argument.
 */
#include "identity.h"

PELORA_DEFINE_IDENTITY(pelora)
