// The built-in host device record, compiled into the core.
#ifndef PELORA_CORE_HOST_DEVICE_H
#define PELORA_CORE_HOST_DEVICE_H

#include "pelora/pelora_plugin.h"

namespace pelora::core {

pelora_plugin_t *host_device_record();

}  // namespace pelora::core

#endif
