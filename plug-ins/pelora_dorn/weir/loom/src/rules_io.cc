// Rules of the default module's own graph input and output types.
#include <cstdlib>
#include <cstring>

#include "op_rules.h"
#include "rules_common.h"

bool write_input_check(op_t *op) {
  LOOM_CHECK_LE(1, op->input_size);
  if (op->output_size != 0) {
    // Later runs: the outputs follow the inputs' shapes, still over the inputs' memory.
    LOOM_CHECK_EQ(op->input_size, op->output_size);
    for (uint64_t i = 0; i < op->input_size; ++i) {
      const tensor_t *in = op->input_tensors[i];
      tensor_t *out = &op->output_tensors[i];
      if (out->mem != in->mem) {
        mem_drop(out->mem);
        out->mem = mem_retain(in->mem);
      }
      out->dtype = in->dtype;
      out->shape = in->shape;
    }
    return true;
  }
  // Output i is input i's record: the same memory (one more reference), dtype, shape and flag.
  tensor_t *outputs = static_cast<tensor_t *>(std::calloc(op->input_size, sizeof(tensor_t)));
  LOOM_CHECK_NOTNULL(outputs);
  for (uint64_t i = 0; i < op->input_size; ++i) {
    const tensor_t *in = op->input_tensors[i];
    tensor_t *out = &outputs[i];
    out->dtype = in->dtype;
    out->shape = in->shape;
    out->has_transform = in->has_transform;
    if (!tensor_set_name(out, in->name)) {
      for (uint64_t j = 0; j < i; ++j) tensor_release(&outputs[j]);
      std::free(outputs);
      return false;
    }
    out->mem = mem_retain(in->mem);
  }
  op->output_tensors = outputs;
  op->output_size = op->input_size;
  return true;
}

bool read_output_check(op_t *op) {
  LOOM_CHECK_EQ(0, op->input_size);
  uint32_t sz_output, dtype;
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &sz_output));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &dtype));
  const mem_tp_t *module_tp = op->ws->module->module_mem_type();
  const mem_tp_t *mem_tp = module_tp;
  if (op_setting_has(op, 4)) {
    LOOM_CHECK(op_setting_single_get(op, 4, 14, &mem_tp));
    // A pointer that came with the op is only followed when it names a memory type this
    // process has: the host type or the module's own.
    LOOM_CHECK(mem_tp == &cpu_mem_tp || mem_tp == module_tp);
  }
  if (op->output_size != 0) return true;
  tensor_t *outputs = static_cast<tensor_t *>(std::calloc(sz_output, sizeof(tensor_t)));
  LOOM_CHECK(sz_output == 0 || outputs != nullptr);
  for (uint32_t i = 0; i < sz_output; ++i) {
    tensor_t *out = &outputs[i];
    mem_t *mem = mem_new(mem_tp);
    if (!mem) {
      for (uint32_t j = 0; j < i; ++j) tensor_release(&outputs[j]);
      std::free(outputs);
    }
    LOOM_CHECK_NOTNULL(mem);
    out->mem = mem;
    out->dtype = int32_t(dtype);
    out->shape.dim_size = 4;
    out->shape.batch_axis = 0;
    out->shape.channel_axis = 1;
  }
  op->output_tensors = outputs;
  op->output_size = sz_output;
  return true;
}
