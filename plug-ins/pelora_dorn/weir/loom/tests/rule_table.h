// A table of rule cases: inputs, settings, and either the output shapes or the first failed
// check. Every accepted case is run a second time, which has to leave the same output records,
// memory and shapes.
#ifndef LOOM_TESTS_RULE_TABLE_H
#define LOOM_TESTS_RULE_TABLE_H

#include <functional>

#include "rule_fixture.h"

namespace loom_test {

struct RuleCase {
  const char *what;
  uint64_t typecode;
  std::vector<Shape> inputs;
  std::function<void(RuleOp &)> settings;
  // Accepted: the extents of each output in order. Refused: empty.
  std::vector<std::vector<uint32_t>> outputs;
  // Refused: the first failed check text, or a fragment of the error message for refusals that
  // are not check failures.
  std::string failure = "";
  // Further expectations on an accepted op.
  std::function<void(RuleOp &)> also = nullptr;
};

inline void run_rule_table(const std::vector<RuleCase> &table) {
  for (const RuleCase &c : table) {
    SCOPED_TRACE(c.what);
    RuleOp op(c.typecode, c.inputs);
    ASSERT_NE(op.op(), nullptr);
    if (c.settings) c.settings(op);
    std::string failed;
    const bool ok = op.check(&failed);
    if (c.outputs.empty()) {
      EXPECT_FALSE(ok);
      if (failed.empty())
        EXPECT_NE(op.last_stderr().find(c.failure), std::string::npos) << op.last_stderr();
      else
        EXPECT_EQ(failed, c.failure);
      continue;
    }
    ASSERT_TRUE(ok) << failed;
    ASSERT_EQ(op.op()->output_size, c.outputs.size());
    for (size_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(dims_of(op.out(i)), c.outputs[i]) << i;
    if (c.also) c.also(op);
    const tensor_t *records = op.op()->output_tensors;
    std::vector<mem_t *> mems;
    std::vector<shape_t> shapes;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      mems.push_back(records[i].mem);
      shapes.push_back(records[i].shape);
    }
    ASSERT_TRUE(op.check(&failed)) << "second run: " << failed;
    ASSERT_EQ(op.op()->output_size, c.outputs.size());
    EXPECT_EQ(op.op()->output_tensors, records);
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_EQ(records[i].mem, mems[i]);
      EXPECT_TRUE(shape_equal(&records[i].shape, &shapes[i])) << "second run, output " << i;
    }
  }
}

}  // namespace loom_test

#endif
