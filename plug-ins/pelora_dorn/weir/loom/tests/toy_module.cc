/*
 * Supplies three small modules, their op types and a fixture of workspaces, so that tests can
 * drive the framework through success and failure and see what it called. An op is created zeroed,
 * takes its scale and tag from settings in its config, is shaped by its check, and gets its
 * forward function and output storage in its prepare. Checks, prepares and forwards append to one
 * shared event log before they can fail, so refused calls show up too. A second shared count
 * follows op records from create to free.
 */
#include "toy_module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

int live_ops = 0;

// The op_t must stay the first member: the framework handles these records as op_t pointers, and
// the functions here cast them back.
struct toy_op_t {
  op_t head;
  float scale;
  int32_t tag;
};

// A setting that cannot be read counts as false, so a failure has to be asked for explicitly.
bool flag(op_t *op, int32_t item) {
  uint8_t v = 0;
  return op_setting_single_get(op, item, LOOM_DT_BOOL, &v) && v;
}

int32_t tag_of(op_t *op) { return reinterpret_cast<toy_op_t *>(op)->tag; }

void log_event(const char *what, op_t *op) {
  toy_events().push_back(std::string(what) + " " + std::to_string(tag_of(op)));
}

// Zeroed memory gives the record tag 0 and no forward function until config and prepare fill them
// in.
op_t *toy_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  ++live_ops;
  return static_cast<op_t *>(std::calloc(1, sizeof(toy_op_t)));
}

void toy_free(op_t *op) {
  --live_ops;
  std::free(op);
}

// The live count drops in toy_free and not here, so an op that was destroyed but not yet freed
// still counts as alive.
void toy_destroy(op_t *) {}

// Results of the two reads are ignored because some of the types sharing this config do not
// declare items 4 and 5. Setting 6 is tested last, so a config told to fail has already stored
// scale and tag.
bool toy_config(op_t *op) {
  toy_op_t *t = reinterpret_cast<toy_op_t *>(op);
  t->scale = 2.0f;
  op_setting_single_get(op, 4, LOOM_DT_FLOAT32, &t->scale);
  op_setting_single_get(op, 5, LOOM_DT_INT32, &t->tag);
  return !flag(op, 6);
}

bool shape_like_input(op_t *op, uint64_t outputs) {
  LOOM_CHECK(op_make_outputs(op, outputs));
  for (uint64_t i = 0; i < op->output_size; ++i) {
    if (op->input_size) {
      op->output_tensors[i].shape = op->input_tensors[0]->shape;
    } else {
      // With no input to copy from, the output gets rank 1 and extent 0, which means no elements
      // and no bytes to reserve.
      op->output_tensors[i].shape = shape_t{};
      op->output_tensors[i].shape.dim_size = 1;
    }
  }
  return true;
}

bool copy_check(op_t *op) {
  log_event("check", op);
  LOOM_CHECK_LE(1, op->input_size);
  LOOM_CHECK(!flag(op, 1));
  return shape_like_input(op, 1);
}

// A forced failure returns before any output is written. Types other than FLOAT32 succeed without
// touching the output.
bool copy_forward(op_t *op) {
  log_event("forward", op);
  if (flag(op, 3)) return false;
  const tensor_t *in = op->input_tensors[0];
  tensor_t *out = &op->output_tensors[0];
  if (in->dtype == LOOM_DT_FLOAT32 && out->dtype == LOOM_DT_FLOAT32) {
    const float *x = static_cast<const float *>(mem_host_data(in->mem));
    float *y = static_cast<float *>(mem_host_data(out->mem));
    // Storage shared from a smaller tensor can hold fewer elements than the shape says.
    const uint64_t n = std::min({shape_count(&out->shape), in->mem->size / 4, out->mem->size / 4});
    for (uint64_t i = 0; x && y && i < n; ++i) y[i] = x[i] * reinterpret_cast<toy_op_t *>(op)->scale;
  }
  return true;
}

bool reserve_outputs(op_t *op) {
  for (uint64_t i = 0; i < op->output_size; ++i) {
    tensor_t *out = &op->output_tensors[i];
    uint64_t bytes = 0;
    LOOM_CHECK(shape_bytes(&out->shape, out->dtype, &bytes));
    LOOM_CHECK(out->mem->tp->reserve(out->mem, bytes));
  }
  return true;
}

// When told to fail it returns before setting forward or reserving storage, so a first prepare
// that fails leaves the op without a forward function.
bool copy_prepare(op_t *op) {
  log_event("prepare", op);
  if (flag(op, 2)) return false;
  op->forward = copy_forward;
  return reserve_outputs(op);
}

// Output contents are left as they are; ops prepared with this exist to be counted and logged, not
// to compute.
bool plain_forward(op_t *op) {
  log_event("forward", op);
  return true;
}

bool plain_prepare(op_t *op) {
  log_event("prepare", op);
  op->forward = plain_forward;
  return reserve_outputs(op);
}

bool split_check(op_t *op) {
  log_event("check", op);
  uint32_t parts = 0;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &parts));
  // The limit is checked before the outputs are made, so a count of 65 is refused without
  // allocating for it.
  LOOM_CHECK_GE(64u, parts);
  LOOM_CHECK_EQ(1, op->input_size);
  return shape_like_input(op, parts);
}

bool any_check(op_t *op) {
  log_event("check", op);
  return shape_like_input(op, 1);
}

// The four numbers after the name are the least and most inputs, then the least and most outputs.
// The settings list ends at item -1. Defaults are stored as raw integers, so the float goes
// through setting_f32; it matches the 2.0 that toy_config starts from.
const op_tp_t copy_tp = {TOY_COPY, "copy", 1, LOOM_UNBOUNDED, 1, 1, copy_check,
                         {{1, LOOM_DT_BOOL, SETTING_OPTIONAL, 0},
                          {2, LOOM_DT_BOOL, SETTING_OPTIONAL, 0},
                          {3, LOOM_DT_BOOL, SETTING_OPTIONAL, 0},
                          {4, LOOM_DT_FLOAT32, SETTING_OPTIONAL, setting_f32(2.0f)},
                          {5, LOOM_DT_INT32, SETTING_OPTIONAL, 0},
                          {6, LOOM_DT_BOOL, SETTING_OPTIONAL, 0},
                          {-1, 0, SETTING_OPTIONAL, 0}}};
const op_tp_t split_tp = {TOY_SPLIT, "split", 1, 1, 1, LOOM_UNBOUNDED, split_check,
                          {{1, LOOM_DT_UINT32, SETTING_REQUIRED, 0}, {-1, 0, SETTING_OPTIONAL, 0}}};
const op_tp_t any_tp = {TOY_ANY, "any", 0, LOOM_UNBOUNDED, 1, 1, any_check,
                        {{-1, 0, SETTING_OPTIONAL, 0}}};
// The default of item 4 needs more than 32 bits, so a reader that kept only the low half would
// return a different number.
const op_tp_t need_tp = {TOY_NEED, "need", 0, LOOM_UNBOUNDED, 1, 1, any_check,
                         {{1, LOOM_DT_UINT32, SETTING_REQUIRED, 0},
                          {2, LOOM_DT_INT32, SETTING_REPEATED, 0},
                          {3, LOOM_DT_STR, SETTING_OPTIONAL, 0},
                          {4, LOOM_DT_INT64, SETTING_OPTIONAL, 0x123456789ull},
                          {-1, 0, SETTING_OPTIONAL, 0}}};
// Declared without its module id, so the table offers what it cannot create.
const op_tp_t orphan_tp = {0x80000001u, "orphan", 0, 1, 1, 1, any_check,
                           {{-1, 0, SETTING_OPTIONAL, 0}}};
const op_tp_t special_tp = {TOY7_SPECIAL, "special", 1, 1, 1, 1, copy_check,
                            {{-1, 0, SETTING_OPTIONAL, 0}}};

const op_table_entry_t toy_ops[] = {
    {&copy_tp, toy_create, toy_config, toy_destroy, toy_free, copy_prepare},
    {&split_tp, toy_create, toy_config, toy_destroy, toy_free, plain_prepare},
    {&any_tp, toy_create, toy_config, toy_destroy, toy_free, plain_prepare},
    {&need_tp, toy_create, toy_config, toy_destroy, toy_free, plain_prepare},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The copy type is shared with the table above under the same id, so which module serves it
// depends on the workspace used.
const op_table_entry_t toy7_ops[] = {
    {&copy_tp, toy_create, toy_config, toy_destroy, toy_free, copy_prepare},
    {&special_tp, toy_create, toy_config, toy_destroy, toy_free, copy_prepare},
    {&orphan_tp, toy_create, toy_config, toy_destroy, toy_free, plain_prepare},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each module has its own counter, passed by address together with its name pattern, so the
// modules do not share numbering.
unsigned toy_counter, toy7_counter, bare_counter;
const mem_tp_t *cpu() { return &cpu_mem_tp; }
workspace_t *toy_new(const setting_entry_t *) {
  return workspace_create(&toy_module_tp, "toy:%d", &toy_counter);
}
workspace_t *toy7_new(const setting_entry_t *) {
  return workspace_create(&toy7_module_tp, "toy7:%d", &toy7_counter);
}
workspace_t *bare_new(const setting_entry_t *) {
  return workspace_create(&bare_module_tp, "bare:%d", &bare_counter);
}

}  // namespace

// The header's extern declarations give these const objects external linkage; without them, const
// at namespace scope would be private to this file.
const module_type_t toy_module_tp = {0, workspace_get_name, cpu, toy_new, workspace_destroy,
                                     toy_ops};
const module_type_t toy7_module_tp = {7, workspace_get_name, cpu, toy7_new, workspace_destroy,
                                      toy7_ops};
const module_type_t bare_module_tp = {9, workspace_get_name, cpu, bare_new, workspace_destroy,
                                      nullptr};

// The log is built on first use, so it is ready even when called during static initialization. The
// reference lets callers both read and clear it.
std::vector<std::string> &toy_events() {
  static std::vector<std::string> events;
  return events;
}

int toy_live_ops() { return live_ops; }

// The environment points at this object's own list, so it is usable only while the fixture lives.
// Clearing the log comes last, so a test starts with no events from its setup or from earlier
// tests; the live op count is not reset.
toy_workspaces::toy_workspaces() {
  toy = toy_module_tp.workspace_new(nullptr);
  toy7 = toy7_module_tp.workspace_new(nullptr);
  bare = bare_module_tp.workspace_new(nullptr);
  list[0] = toy;
  list[1] = toy7;
  list[2] = bare;
  list[3] = nullptr;
  env.workspaces = list;
  env.mem_type = &cpu_mem_tp;
  toy_events().clear();
}

// Each workspace is handed back to the module that made it.
toy_workspaces::~toy_workspaces() {
  toy_module_tp.workspace_delete(toy);
  toy7_module_tp.workspace_delete(toy7);
  bare_module_tp.workspace_delete(bare);
}

_parade_t *load_graph(const std::vector<uint8_t> &file, const graph_env_t *env) {
  return parade_deserialize_memory(file.data(), file.size(), env);
}
