// The op table of default_module_tp: order, typecodes, names and op type records; the module's
// workspaces and memory type; typecodes it has no operator for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "default_fixture.h"
#include "op/default_module.h"
#include "op_types.h"

namespace {

using namespace loom_default_test;

// One expected entry of the module's table. A row is compared by position with the real table, and
// its typecode is then used to look up and create the operator. built says whether creation must
// succeed; it is true in every row at present.
struct Row {
  const char *name;
  uint64_t typecode;
  bool built;  // its operator is in this module already
};

// In the table's order.
const Row kTable[] = {
    {"sqrt", 0x1, true}, {"abs", 0x134, true}, {"floor", 0x135, true}, {"add", 0x11, true},
    {"sub", 0x12, true}, {"write_input", 0x80000000, true}, {"read_output", 0x80000001, true},
    {"relu", 0x101, true}, {"tanh", 0x113, true}, {"prelu", 0x110, true},
    {"conv_2d", 0x100, true}, {"deform_conv_2d", 0x11c, true}, {"deconv_2d", 0x108, true},
    {"lrn", 0x103, true}, {"pool", 0x102, true}, {"ip", 0x104, true}, {"bn", 0x105, true},
    {"batchnorm", 0x11f, true}, {"concat", 0x106, true}, {"slice", 0x107, true},
    {"interp", 0x109, true}, {"sigmoid", 0x10a, true}, {"softmax", 0x10b, true},
    {"eltwise", 0x10c, true}, {"reshape", 0x10e, true}, {"transpose", 0x114, true},
    {"subpixel", 0x10f, true}, {"heatmap2coord", 0x116, true}, {"exchange", 0x117, true},
    {"roipooling", 0x119, true}, {"roialignpooling", 0x112, true},
    {"psroipooling", 0x111, true}, {"correlation", 0x118, true},
    {"psroimaskpooling", 0x11a, true}, {"bilateralslice", 0x11b, true},
    {"relu6", 0x11e, true}, {"scale", 0x10d, true}, {"shufflechannel", 0x11d, true},
    {"psroialignpooling", 0x120, true}, {"pad", 0x123, true}, {"quant_dequant", 0x121, true},
    {"quant_dequant_nnie", 0x122, true}, {"podroialignpooling", 0x124, true},
    {"instancenorm", 0x125, true}, {"mul", 0x13, true}, {"div", 0x14, true},
    {"pow", 0x16, true}, {"log", 0x2, true}, {"exp", 0x3, true}, {"matmul", 0x15, true},
    {"reducemin", 0x126, true}, {"reducemax", 0x127, true}, {"reducemean", 0x128, true},
    {"reduceprod", 0x129, true}, {"reducesum", 0x130, true}, {"reducel2", 0x132, true},
    {"podroialignpooling", 0x124, true}, {"correlation1d", 0x12a, true},
    {"lpnormalization", 0x12b, true}, {"gather", 0x12c, true}, {"argmax", 0x12d, true},
    {"gridsample", 0x12e, true}, {"unfold", 0x12f, true}, {"topk", 0x133, true},
    {"lstm", 0x136, true}, {"hardsigmoid", 0x137, true}, {"erf", 0x138, true},
};

// Two passes: the first walks the real table beside kTable, the second creates an operator for
// each expected row through a workspace. A new operator needs its row in kTable at the same
// position and a new total below.
TEST(DefaultOpTable, EveryTypecodeResolvesToItsRecordAndName) {
  EXPECT_EQ(0u, default_module_tp.id);
  const op_table_entry_t *e = default_module_tp.ops;
  size_t i = 0;
  // The table carries no length; an entry with a null tp ends it.
  for (; e[i].tp; ++i) {
    // Fatal, so that a table longer than kTable does not read past the end of kTable.
    ASSERT_LT(i, sizeof(kTable) / sizeof(kTable[0])) << "more entries than expected";
    const Row &r = kTable[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.typecode, e[i].tp->typecode);
    EXPECT_STREQ(r.name, e[i].tp->name);
    // The record is the catalogue's, so that the checks and settings are the framework's.
    EXPECT_EQ(loom_op_type_find(r.typecode), e[i].tp);
    // The pointer to the record is compared above, not just its content, so a private copy with
    // the same typecode and name would fail.
    ASSERT_NE(nullptr, e[i].create);
    if (r.built) {
      EXPECT_TRUE(e[i].config && e[i].destroy && e[i].free && e[i].prepare);
    }
  }
  // The loop cannot notice rows missing from the end, since it stops at the terminator; this count
  // does. It includes podroialignpooling twice.
  EXPECT_EQ(67u, i);
  EXPECT_EQ(nullptr, e[i].create);

  default_env env;
  for (const Row &r : kTable) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(workspace_supports(env.ws, r.typecode, true));
    // The lookup the framework makes finds the first entry of a typecode.
    const op_table_entry_t *first = e;
    while (first->tp->typecode != r.typecode) ++first;
    // Typecode 0x124 stands at indices 42 and 56, and for both rows the operator must carry the
    // entry at 42. first is found with no end test, which relies on the pass above having matched
    // every row.
    op_t *op = op_create(env.ws, r.typecode, 0, nullptr);
    // Checked both ways: a row marked as not built must also fail to create.
    EXPECT_EQ(r.built, op != nullptr);
    if (op) {
      EXPECT_EQ(first, op->entry);
      op_delete(op);
    }
  }
}

// 0x115 and 0x131 are gaps between typecodes the table does hold. The third code has 0x80000000,
// the typecode of write_input, as its low 32 bits, so a lookup that cut typecodes to 32 bits would
// wrongly accept it.
TEST(DefaultOpTable, TypecodesWithoutAnOperatorAreRefused) {
  default_env env;
  EXPECT_FALSE(workspace_supports(env.ws, 0x115, false));
  EXPECT_FALSE(workspace_supports(env.ws, 0x131, false));
  // A module-specific typecode of another module is not the default module's.
  EXPECT_FALSE(workspace_supports(env.ws, 0x0000000A80000000ull, false));
  // Capturing starts before the call, because the message is written to stderr while op_create
  // runs.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, op_create(env.ws, 0x115, 0, nullptr));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("Op typecode: 0x115 not found"));
}

TEST(DefaultOpTable, WorkspacesAndMemoryType) {
  // The temporary environment is gone at the end of this statement, so the name is copied into a
  // string first.
  const std::string first = default_env().ws->name;
  default_env second;
  // Fatal, because the number is parsed from character 8 on, just after the prefix.
  ASSERT_EQ(0, first.compare(0, 8, "default:"));
  // Names are numbered in order of creation: after "default:3" comes "default:4". The first
  // workspace has already been released here, so its number must not be given out again. The test
  // reads the starting number instead of assuming one, since other tests in the process create
  // workspaces too.
  EXPECT_EQ("default:" + std::to_string(std::stoi(first.substr(8)) + 1),
            workspace_get_name(second.ws));
  // The workspace must point at the module object itself, not at a copy of it.
  EXPECT_EQ(&default_module_tp, second.ws->module);
  EXPECT_STREQ("cpu_mem", default_module_tp.module_mem_type()->name);
}

}  // namespace
