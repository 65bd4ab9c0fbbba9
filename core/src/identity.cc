/*
 * Defines the identity of pelora_core through the shared macro.
 */
#include "identity.h"
#include "pelora/pelora_env.h"

PELORA_DEFINE_IDENTITY(pelora_core)
