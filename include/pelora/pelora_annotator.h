/* Annotator front end. */
#ifndef PELORA_ANNOTATOR_H
#define PELORA_ANNOTATOR_H

#include "pelora/pelora_base.h"

#endif
