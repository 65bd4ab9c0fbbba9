// Builds ops of the catalogue's types in a stub module (records are bare op heads, no config),
// so that each check rule runs on exactly the inputs and settings a test gives it.
#ifndef LOOM_TESTS_RULE_FIXTURE_H
#define LOOM_TESTS_RULE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "loom.h"
#include "op_types.h"

namespace loom_test {

inline op_t *bare_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return static_cast<op_t *>(std::calloc(1, sizeof(op_t)));
}
inline void bare_free(op_t *op) { std::free(op); }
inline const mem_tp_t *stub_mem_type() { return &cpu_mem_tp; }

// One op-table entry per catalogue type, ended by a zero entry.
inline const op_table_entry_t *stub_table() {
  static std::vector<op_table_entry_t> table = [] {
    std::vector<op_table_entry_t> t;
    for (size_t i = 0; i < loom_op_type_count; ++i)
      t.push_back({loom_op_types[i], bare_create, nullptr, nullptr, bare_free, nullptr});
    t.push_back({});
    return t;
  }();
  return table.data();
}

inline workspace_t *stub_workspace() {
  static module_type_t module = {0, nullptr, stub_mem_type, nullptr, nullptr, stub_table()};
  static workspace_t ws = {&module, const_cast<char *>("stub:0")};
  return &ws;
}

// A FLOAT32 tensor of the given extents and axes.
struct Shape {
  std::vector<uint32_t> dims;
  int32_t batch = 0;
  int32_t channel = 1;
  int32_t dtype = LOOM_DT_FLOAT32;
};

inline shape_t make_shape(const Shape &s) {
  shape_t shape = {};
  shape.dim_size = int32_t(s.dims.size());
  for (size_t i = 0; i < s.dims.size() && i < LOOM_MAX_DIMS; ++i) shape.dim[i] = s.dims[i];
  shape.batch_axis = s.batch;
  shape.channel_axis = s.channel;
  return shape;
}

// The check text of the first failed check in captured standard error, "" for none.
inline std::string first_check_text(const std::string &err) {
  const std::string mark = "Check failed: ";
  size_t at = err.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return err.substr(at, err.find('\n', at) - at);
}

// An op of one type over owned inputs, deleted with its inputs.
class RuleOp {
 public:
  RuleOp(uint64_t typecode, const std::vector<Shape> &inputs) {
    for (const Shape &s : inputs) {
      tensor_t *t = tensor_new(&cpu_mem_tp, s.dtype);
      t->shape = make_shape(s);
      inputs_.push_back(t);
    }
    op_ = op_create(stub_workspace(), typecode, uint8_t(inputs_.size()), inputs_.data());
  }
  ~RuleOp() {
    op_delete(op_);
    for (tensor_t *t : inputs_) tensor_free(t);
  }
  RuleOp(const RuleOp &) = delete;
  RuleOp &operator=(const RuleOp &) = delete;

  op_t *op() const { return op_; }
  tensor_t *input(size_t i) const { return inputs_[i]; }
  const shape_t &out(size_t i) const { return op_->output_tensors[i].shape; }

  RuleOp &u32(int32_t item, uint32_t v) { return single(item, LOOM_DT_UINT32, v); }
  RuleOp &i32(int32_t item, int32_t v) { return single(item, LOOM_DT_INT32, v); }
  RuleOp &u8(int32_t item, unsigned v) { return single(item, LOOM_DT_UINT8, v); }
  RuleOp &boolean(int32_t item, bool v) { return single(item, LOOM_DT_BOOL, int(v)); }
  RuleOp &f32(int32_t item, double v) {
    EXPECT_TRUE(op_setting_single_set(op_, item, LOOM_DT_FLOAT32, v));
    return *this;
  }
  RuleOp &u32s(int32_t item, const std::vector<uint32_t> &v) {
    EXPECT_TRUE(op_setting_array_set(op_, item, LOOM_DT_UINT32, v.size(), v.data()));
    return *this;
  }
  RuleOp &i32s(int32_t item, const std::vector<int32_t> &v) {
    EXPECT_TRUE(op_setting_array_set(op_, item, LOOM_DT_INT32, v.size(), v.data()));
    return *this;
  }

  // Runs the type's check; *failed receives the first failed check text ("" when it passed).
  bool check(std::string *failed = nullptr) {
    ::testing::internal::CaptureStderr();
    bool ok = op_->entry->tp->check(op_);
    std::string err = ::testing::internal::GetCapturedStderr();
    last_err_ = err;
    if (failed) *failed = first_check_text(err);
    return ok;
  }
  const std::string &last_stderr() const { return last_err_; }

 private:
  RuleOp &single(int32_t item, int32_t dtype, long v) {
    EXPECT_TRUE(op_setting_single_set(op_, item, dtype, int(v)));
    return *this;
  }
  std::vector<tensor_t *> inputs_;
  op_t *op_ = nullptr;
  std::string last_err_;
};

inline std::vector<uint32_t> dims_of(const shape_t &s) {
  return std::vector<uint32_t>(s.dim, s.dim + (s.dim_size > 0 ? s.dim_size : 0));
}

}  // namespace loom_test

#endif
