/* Memory pools. */
#ifndef PELORA_MEMPOOL_H
#define PELORA_MEMPOOL_H

#include "pelora/pelora_base.h"

#endif
