/* PELPI requests and responses. */
#ifndef PELPI_H
#define PELPI_H

#include "pelora/pelora_base.h"

#endif
