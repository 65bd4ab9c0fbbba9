// The yew module's one operator: a whole caffe-style network of the layer library run as one
// loom op. Setting 256 carries the serialised NetParameter (description and weights), setting
// 257 the names of the network blobs returned as outputs, in order.
#pragma once

#include "loom_op.h"

extern const op_tp_t yew_net_tp;  // 0x0000000A80000000, "yew_net"

op_t *yew_net_create(workspace_t *ws, uint64_t typecode, uint8_t input_count, tensor_t **inputs);
// Parses the network, builds the library's model and network. Every failure (a message that does
// not parse, a load the library refuses, an output name the network lacks, more inputs than it
// has) fails the configuration, so the graph is refused at creation.
bool yew_net_config(op_t *op);
// Gives the network the op's input shapes and the outputs the network's; only FLOAT32 tensors.
bool yew_net_check(op_t *op);
// Sizes the storage and binds it to the network tensors: the network computes in place.
bool yew_net_prepare(op_t *op);
bool yew_net_forward(op_t *op);
void yew_net_destroy(op_t *op);
void yew_net_free(op_t *op);
