/* Tensors and element types. */
#ifndef PELORA_TENSOR_H
#define PELORA_TENSOR_H

#include "pelora/pelora_base.h"

#endif
