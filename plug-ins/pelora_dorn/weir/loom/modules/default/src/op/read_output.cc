// read_output (0x80000001): each output filled from "<name>.bin" in `input_path` at every run,
// as many bytes as its shape holds. The folder lies under the application's dump folder
// (PELORA_DORN_DUMP_DIR); without one the outputs keep what they hold.
#include <cstdio>

#include "dump_path.h"
#include "move_common.h"
#include "movement.h"

// Prepare checks the names and counts, reserves the tensors and installs the forward, which reads
// one file per output. A missing folder or a file that does not open still counts as success,
// while an opened file that cannot fill its output fails the run.
op_t *op_read_output_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_read_output_t>();
}

bool op_read_output_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 4, 14, &((op_read_output_t*)op)->memtp));
  LOOM_CHECK(op_setting_single_get(op, 1, 12, &((op_read_output_t*)op)->input_path));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_read_output_t*)op)->dtype));
  return true;
}

void op_read_output_destroy(op_t *) {}

void op_read_output_free(op_t *op) { std::free(op); }

bool op_read_output_prepare(op_t *op) {
  // The forward builds each file name from the tensor's name, so an unnamed output is refused
  // here.
  for (uint64_t i = 0; i < op->output_size; ++i)
    LOOM_CHECK_NOTNULL(tensor_name(&op->output_tensors[i]));
  LOOM_CHECK(default_counts_fit(op));
  LOOM_CHECK(default_reserve_tensors(op));
  if (!dump_folder()) loom_warning("PELORA_DORN_DUMP_DIR is not set: no tensor is read\n");
  op->forward = op_read_output_forward;
  return true;
}

bool op_read_output_forward(op_t *op) {
  if (!dump_folder()) return true;
  for (uint64_t i = 0; i < op->output_size; ++i) {
    FILE *f = dump_open(((op_read_output_t *)op)->input_path,
                        tensor_name(&op->output_tensors[i]), "r");
    if (!f) continue;
    uint64_t count;
    void *data;
    const bool fits = move_view(&op->output_tensors[i], &count, &data);
    // A failed view gives 0 bytes, so count and data are not used unset.
    const size_t bytes = fits ? datatype_sizeof(op->output_tensors[i].dtype) * count : 0;
    // Reading one item of the full size makes a short file fail: a 2 x 3 float32 output needs 24
    // bytes, and bytes beyond those are ignored.
    const bool read = bytes != 0 && std::fread(data, bytes, 1, f) == 1;
    // Closing comes before both checks, so a failed read does not leave the file open.
    const bool closed = std::fclose(f) == 0;
    LOOM_CHECK_TEXT(read, "((1) == (fread(mem_cpu_data(op->output_tensors[i].mem), datatype_sizeof(op->output_tensors[i].dtype) * shape_count(&op->output_tensors[i].shape), 1, f)))");
    LOOM_CHECK_TEXT(closed, "((0) == (fclose(f)))");
  }
  return true;
}
