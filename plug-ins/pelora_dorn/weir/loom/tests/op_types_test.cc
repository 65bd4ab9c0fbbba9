// The catalogue against the table written out by hand in op_types_table.h.
#include <gtest/gtest.h>

#include <set>

#include "loom.h"
#include "op_types.h"
#include "op_types_table.h"

namespace {

using loom_test::WantType;

// Gives a mask for the bits of a default that count for its dtype. Four bytes give (1 << 32) - 1,
// or 0xFFFFFFFF. Eight bytes or more take the all-ones branch, since shifting a 64-bit value by 64
// is undefined.
uint64_t width_mask(int32_t dtype) {
  size_t bytes = datatype_sizeof(dtype);
  if (dtype == LOOM_DT_CPTR) bytes = 8;  // a single pointer value
  return bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
}

TEST(OpTypes, EveryRecordMatchesTheTable) {
  const std::vector<WantType> want = loom_test::want_types();
  // The literal count guards the table itself: deleting the same operator from both sides would
  // otherwise go unnoticed.
  ASSERT_EQ(want.size(), 66u);
  ASSERT_EQ(loom_op_type_count, want.size());
  for (const WantType &w : want) {
    SCOPED_TRACE(w.name);
    const op_tp_t *tp = loom_op_type_find(w.typecode);
    ASSERT_NE(tp, nullptr);
    EXPECT_STREQ(tp->name, w.name);
    EXPECT_EQ(tp->min_inputs, w.min_in);
    EXPECT_EQ(tp->max_inputs, w.max_in);
    EXPECT_EQ(tp->min_outputs, w.min_out);
    EXPECT_EQ(tp->max_outputs, w.max_out);
    EXPECT_NE(tp->check, nullptr);
    // Counts the settings in front of the end entry, whose item is -1. The bound stops the walk at
    // the array's end, and the assertion after it keeps the later reads of settings[n] inside the
    // array.
    size_t n = 0;
    while (n < LOOM_MAX_SETTINGS && tp->settings[n].item != -1) ++n;
    ASSERT_LT(n, size_t(LOOM_MAX_SETTINGS)) << "no end entry";
    ASSERT_EQ(n, w.settings.size());
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const setting_desc_t &s = tp->settings[i];
      EXPECT_EQ(s.item, w.settings[i].item);
      EXPECT_EQ(s.dtype, w.settings[i].dtype);
      EXPECT_EQ(s.kind, uint32_t(w.settings[i].kind));
      // Only the record's default is masked, so stray high bits in a table row make this fail.
      EXPECT_EQ(s.default_value & width_mask(s.dtype), w.settings[i].bits);
    }
    EXPECT_EQ(tp->settings[n].dtype, LOOM_DT_UNKNOWN);
    EXPECT_EQ(tp->settings[n].kind, uint32_t(SETTING_OPTIONAL));
  }
}

TEST(OpTypes, TypecodesAreUniqueAndUnlistedIdsHaveNoRecord) {
  std::set<uint64_t> seen;
  for (size_t i = 0; i < loom_op_type_count; ++i)
    EXPECT_TRUE(seen.insert(loom_op_types[i]->typecode).second) << loom_op_types[i]->name;
  // Ids from the gaps, ids just past the last records, and module-specific ids with a module
  // number in the high half, none of which may be found.
  std::vector<uint64_t> unlisted = {0x0, 0x115, 0x131, 0x139, 0x7FFFFFFF, 0x80000002,
                                    0x0000000A80000000ull, 0x0000001780000000ull};
  for (uint64_t id = 0x4; id <= 0x10; ++id) unlisted.push_back(id);
  for (uint64_t id = 0x17; id <= 0xFF; ++id) unlisted.push_back(id);
  for (uint64_t id : unlisted) EXPECT_EQ(loom_op_type_find(id), nullptr) << std::hex << id;
  // A standard id matches in all 64 bits only: with a module id above it, no record.
  EXPECT_EQ(loom_op_type_find(0x0000000A00000133ull), nullptr);
  EXPECT_EQ(loom_op_type_find(0x133), &op_tp_topk);
}

TEST(OpTypes, RulesAreSharedWhereTheTypesShareThem) {
  const op_tp_t *same[] = {&op_tp_sqrt, &op_tp_log, &op_tp_exp, &op_tp_relu, &op_tp_tanh,
                           &op_tp_sigmoid, &op_tp_softmax, &op_tp_lrn, &op_tp_relu6,
                           &op_tp_lpnormalization, &op_tp_abs, &op_tp_floor,
                           &op_tp_hardsigmoid, &op_tp_erf};
  // Comparing function pointers proves that these types use the very same check, not merely
  // equivalent ones.
  for (const op_tp_t *tp : same) EXPECT_EQ(tp->check, op_tp_sqrt.check) << tp->name;
  // The totals include add and reducesum themselves, so 5 means add and four others. A new type
  // that uses either check has to raise the total.
  size_t broadcast = 0, reduce = 0;
  for (size_t i = 0; i < loom_op_type_count; ++i) {
    broadcast += loom_op_types[i]->check == op_tp_add.check;
    reduce += loom_op_types[i]->check == op_tp_reducesum.check;
  }
  EXPECT_EQ(broadcast, 5u);
  EXPECT_EQ(reduce, 6u);
  EXPECT_EQ(op_tp_quant_dequant.check, op_tp_quant_dequant_nnie.check);
}

}  // namespace
