/* Network front end. */
#ifndef PELORA_NN_H
#define PELORA_NN_H

#include "pelora/pelora_base.h"

#endif
