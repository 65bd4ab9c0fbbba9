/* UTF-8 and UTF-16 helpers. */
#ifndef PELORA_UTF_H
#define PELORA_UTF_H

#include "pelora/pelora_base.h"

#endif
