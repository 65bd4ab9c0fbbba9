// Op creation by typecode and the common op head.
#include <cstdlib>
#include <cstring>

#include "loom_check.h"
#include "loom_op.h"

// Takes an op through its life, from a typecode lookup to a filled head, a checked and prepared
// op, and release. The module's table entry supplies the type-specific steps, while the functions
// here own the head shared by every record. op_config runs config before the type's check, and
// op_prepare follows once the settings are final. Input tensors are only borrowed, but the output
// records belong to the op and die with it.
op_t *op_create(workspace_t *ws, uint64_t typecode, uint8_t input_count, tensor_t **inputs) {
  LOOM_CHECK_TEXT_RET(nullptr, ws != nullptr, "(ws != ((void *)0))");
  if (!ws->module || !ws->module->ops) return nullptr;
  // All 64 bits must match: an entry stored as 0x5 is not found for 0x200000005.
  const op_table_entry_t *entry = ws->module->ops;
  while (entry->tp && entry->tp->typecode != typecode) ++entry;
  if (!entry->tp) {
    // Reachable from a graph file, so a refusal rather than the end of the process.
    loom_error("Op typecode: 0x%llx not found\n", static_cast<unsigned long long>(typecode));
    return nullptr;
  }
  if (!entry->create) return nullptr;
  op_t *op = entry->create(ws, typecode, input_count, inputs);
  if (!op) return nullptr;
  // op_init sets entry first, so op_delete can still reach the type's destroy and free, and
  // destroy must therefore accept a record that was never configured.
  if (!op_init(op, entry, ws, input_count, inputs)) {
    op_delete(op);
    return nullptr;
  }
  return op;
}

bool op_init(op_t *op, const op_table_entry_t *entry, workspace_t *ws, uint8_t input_count,
             tensor_t **inputs) {
  op->entry = entry;
  op->ws = ws;
  op->input_size = 0;
  op->input_tensors = nullptr;
  op->settings = settings_new();
  if (!op->settings) return false;
  if (input_count) {
    op->input_tensors = static_cast<tensor_t **>(std::calloc(input_count, sizeof(tensor_t *)));
    if (!op->input_tensors) return false;
    if (inputs) std::memcpy(op->input_tensors, inputs, input_count * sizeof(tensor_t *));
  }
  // Set only once the array exists, so a failed allocation leaves size 0 beside a null array.
  op->input_size = input_count;
  return true;
}

bool op_config(op_t *op) {
  if (!op || !op->entry) return false;
  if (op->entry->config && !op->entry->config(op)) return false;
  const op_tp_t *tp = op->entry->tp;
  return !tp || !tp->check || tp->check(op);
}

bool op_prepare(op_t *op) {
  if (!op || !op->entry) return false;
  settings_shrink(&op->settings);
  return !op->entry->prepare || op->entry->prepare(op);
}

void op_release_common(op_t *op) {
  std::free(op->input_tensors);
  op->input_tensors = nullptr;
  op->input_size = 0;
  for (uint64_t i = 0; op->output_tensors && i < op->output_size; ++i)
    tensor_release(&op->output_tensors[i]);
  std::free(op->output_tensors);
  op->output_tensors = nullptr;
  op->output_size = 0;
  settings_free(op->settings);
  op->settings = nullptr;
}

void op_delete(op_t *op) {
  if (!op) return;
  const op_table_entry_t *entry = op->entry;
  // Runs while inputs, outputs and settings are still in place; the record itself goes last
  // because op_release_common writes to it.
  if (entry && entry->destroy) entry->destroy(op);
  op_release_common(op);
  if (entry && entry->free) entry->free(op);
}

bool op_make_outputs(op_t *op, uint64_t count) {
  // Other ops and the graph may point into this array, so a repeated check must not replace it.
  if (op->output_size) return true;
  if (!count) return true;
  const tensor_t *in0 = op->input_size ? op->input_tensors[0] : nullptr;
  const mem_tp_t *tp = in0 && in0->mem ? in0->mem->tp : &cpu_mem_tp;
  int32_t dtype = in0 ? in0->dtype : LOOM_DT_UNKNOWN;
  if (count > SIZE_MAX / sizeof(tensor_t)) return false;
  tensor_t *outs = static_cast<tensor_t *>(std::calloc(static_cast<size_t>(count), sizeof(tensor_t)));
  if (!outs) return false;
  for (uint64_t i = 0; i < count; ++i) {
    outs[i].mem = mem_new(tp);
    outs[i].dtype = dtype;
    if (!outs[i].mem) {
      for (uint64_t j = 0; j < i; ++j) tensor_release(&outs[j]);
      std::free(outs);
      return false;
    }
  }
  op->output_tensors = outs;
  op->output_size = count;
  return true;
}
