/* Model packages and the model registry. */
#ifndef PELORA_MODEL_H
#define PELORA_MODEL_H

#include "pelora/pelora_base.h"

#endif
