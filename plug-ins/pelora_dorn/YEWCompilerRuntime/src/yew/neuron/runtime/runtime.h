// What createRuntime hands out: a runtime of one graph, and the options that ask for it.
#ifndef YEW_NEURON_RUNTIME_RUNTIME_H
#define YEW_NEURON_RUNTIME_RUNTIME_H

#include <stdint.h>

namespace yew::common {
class LogSink;
}

namespace yew::neuron::runtime {

class RuntimeBuilderImp;

struct RuntimeOptions {
  const char *netName;  // null: any name
  uint32_t deviceType;  // a DeviceType code; 0: any device
  // Further members the builder hands on to the device untouched.
  uint8_t reserved[52];
};

// The caller's view of a loaded graph; destroyed through its destructor.
class Runtime {
 public:
  virtual ~Runtime();
};

// The device-independent runtime that a device runtime derives from.
class RuntimeImp : public Runtime {
 public:
  // Loads the graph blob (size bytes); 0, or a runtime status code. The runtime keeps no
  // reference into the blob or the builder once it has returned.
  virtual int32_t init(yew::common::LogSink *sink, RuntimeBuilderImp *builder,
                       const RuntimeOptions *options, const uint8_t *blob, uint64_t size) = 0;
};

}  // namespace yew::neuron::runtime

#endif
