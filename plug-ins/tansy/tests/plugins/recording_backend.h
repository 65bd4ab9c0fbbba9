// The recording network backend of the tansy tests: it keeps a copy of every tensor of a network
// at each forward and answers with the outputs a test's hook writes. The test reaches the state
// through the plug-in's export rec_backend_state().
#ifndef PELORA_TANSY_TESTS_RECORDING_BACKEND_H
#define PELORA_TANSY_TESTS_RECORDING_BACKEND_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelora/pelora_tensor.h"

namespace rec {

struct Values {
  std::vector<uint64_t> dims;
  std::vector<float> data;
};

struct Net {
  std::string name;    // network name of create
  std::string config;  // configuration text of create
  std::map<std::string, pelora_tensor_t *> tensors;  // owned
  // A copy of every tensor at each forward, in call order.
  std::vector<std::map<std::string, Values>> forwards;
};

struct State {
  std::vector<std::string> calls;  // "<slot> <network name>[ <tensor>[ <dims>]]"
  // Every network created since the last Reset, destroyed ones included.
  std::vector<std::unique_ptr<Net>> nets;
  // Called at each forward of the named network after the inputs were recorded; it may write
  // outputs with SetOutput.
  std::map<std::string, std::function<void(Net &)>> on_forward;
  // "<slot> <network name>" to the status that slot returns (0 otherwise).
  std::map<std::string, int> fail;
  // Tensors are kept in this memory type (1: the calling thread's device).
  int mem_type = 0;
  void Reset() {
    calls.clear();
    nets.clear();
    on_forward.clear();
    fail.clear();
    mem_type = 0;
  }
};

}  // namespace rec

#endif
