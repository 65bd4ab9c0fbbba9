// The yew3 module's one operator: a precompiled graph ("yncr" model) run by the compiled-graph
// runtime as one loom op. Setting 256 carries the model bytes, setting 257 the names of the
// runtime tensors returned as outputs, in order.
#pragma once

#include "loom_op.h"

namespace yew::neuron::runtime {
class Runtime;
}

extern const op_tp_t yew3_net_tp;  // 0x0000001780000000, "yew3_net"

op_t *yew3_net_create(workspace_t *ws, uint64_t typecode, uint8_t input_count, tensor_t **inputs);
// Creates the runtime from a 64-byte aligned copy of the model, freed before returning. An empty
// or unreadable model, no output names, or a name the runtime lacks fails the configuration, so
// the graph is refused at creation.
bool yew3_net_config(op_t *op);
// Writes the op's input shapes (FLOAT32, 1 to 4 axes) into the runtime's inputs, prepares it
// and gives the outputs the shapes of their runtime tensors.
bool yew3_net_check(op_t *op);
// Prepares the runtime, sizes the storage and installs yew3_net_forward.
bool yew3_net_prepare(op_t *op);
// Inputs copied in, the runtime run, the named outputs copied out.
bool yew3_net_forward(op_t *op);
void yew3_net_destroy(op_t *op);
// The op's runtime (null before a successful configuration), for tests.
yew::neuron::runtime::Runtime *yew3_net_runtime(op_t *op);
void yew3_net_free(op_t *op);
