// write_input (0x80000000): the inputs pass through (the outputs share their memory) and each
// is written to "<name>.bin" in `output_path` at every run, raw elements without a header. The
// folder lies under the application's dump folder (PELORA_DORN_DUMP_DIR); without one nothing is
// written.
#include <cstdio>

#include "dump_path.h"
#include "move_common.h"
#include "movement.h"

op_t *op_write_input_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_write_input_t>();
}

bool op_write_input_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 12, &((op_write_input_t*)op)->output_path));
  return true;
}

void op_write_input_destroy(op_t *) {}

void op_write_input_free(op_t *op) { std::free(op); }

bool op_write_input_prepare(op_t *op) {
  for (uint64_t i = 0; i < op->input_size; ++i)
    LOOM_CHECK_NOTNULL(tensor_name(op->input_tensors[i]));
  // The outputs are the inputs' memory: only the inputs are reserved.
  LOOM_CHECK(default_counts_fit(op));
  const uint64_t outputs = op->output_size;
  op->output_size = 0;
  const bool reserved = default_reserve_tensors(op);
  op->output_size = outputs;
  LOOM_CHECK(reserved);
  if (!dump_folder()) loom_warning("PELORA_DORN_DUMP_DIR is not set: no tensor is written\n");
  op->forward = op_write_input_forward;
  return true;
}

bool op_write_input_forward(op_t *op) {
  if (!dump_folder()) return true;
  for (uint64_t i = 0; i < op->input_size; ++i) {
    FILE *f = dump_open(((op_write_input_t *)op)->output_path,
                        tensor_name(op->input_tensors[i]), "w+");
    if (!f) continue;
    uint64_t count;
    void *data;
    const bool fits = move_view(op->input_tensors[i], &count, &data);
    const size_t bytes = fits ? datatype_sizeof(op->input_tensors[i]->dtype) * count : 0;
    const bool written = bytes != 0 && std::fwrite(data, bytes, 1, f) == 1;
    const bool closed = std::fclose(f) == 0;
    LOOM_CHECK_TEXT(written, "((1) == (fwrite(mem_cpu_data(op->input_tensors[i]->mem), datatype_sizeof(op->input_tensors[i]->dtype) * shape_count(&op->input_tensors[i]->shape), 1, f)))");
    LOOM_CHECK_TEXT(closed, "((0) == (fclose(f)))");
  }
  return true;
}
