/*
 * Exercises workspaces and single operators through the toy modules, without a graph around them.
 * The workspace tests cover naming and the choice of a workspace for a typecode. The operator
 * tests follow an op through creation, settings, configuration, preparation and deletion,
 * including the refusals on the way. Where leaks matter, the count of live toy ops must return to
 * zero after deletion. Input tensors belong to the test and are freed after the op that refers to
 * them.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "loom.h"
#include "toy_module.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LoomWorkspace, NamesCountPerModule) {
  workspace_t *a = toy7_module_tp.workspace_new(nullptr);
  workspace_t *b = toy7_module_tp.workspace_new(nullptr);
  workspace_t *c = toy7_module_tp.workspace_new(nullptr);
  int first = 0;
  // The counter may already have advanced in an earlier test, so the first number is read rather
  // than assumed. With b created in between, c must be first + 2: if a is toy7:4, c is toy7:6.
  ASSERT_EQ(1, std::sscanf(toy7_module_tp.workspace_name(a), "toy7:%d", &first));
  char third[32];
  std::snprintf(third, sizeof(third), "toy7:%d", first + 2);
  EXPECT_STREQ(third, toy7_module_tp.workspace_name(c));
  EXPECT_EQ(&toy7_module_tp, b->module);
  for (workspace_t *ws : {a, b, c}) toy7_module_tp.workspace_delete(ws);
}

TEST(LoomWorkspace, FindForTypecode) {
  toy_workspaces ws;
  // Lists end with a null pointer. The two orders hold the same workspaces, which shows whether a
  // match comes from the module id or merely from the position in the list.
  workspace_t *toy7_first[] = {ws.toy7, ws.toy, nullptr};
  workspace_t *toy_first[] = {ws.toy, ws.toy7, nullptr};
  workspace_t *none[] = {ws.bare, nullptr};
  const struct {
    const char *what;
    uint64_t typecode;
    workspace_t *const *list;
    workspace_t *expect;
  } rows[] = {
      // A standard op with high half 0 matches the toy module (id 0) exactly.
      {"standard, exact module", TOY_COPY, toy7_first, ws.toy},
      {"standard, exact first in list", TOY_COPY, toy_first, ws.toy},
      // High half 7 names toy7 exactly.
      {"standard with module 7", 0x0000000700000001ull, toy_first, ws.toy7},
      // Module 5 offers nothing: the first module that has op 0x1 at all.
      {"standard of an absent module", 0x0000000500000001ull, toy7_first, ws.toy7},
      {"standard only toy has", TOY_SPLIT, toy7_first, ws.toy},
      {"module-specific", TOY7_SPECIAL, toy_first, ws.toy7},
      // Bit 31 set: only the full typecode counts.
      {"module-specific in another module", 0x0000000080000000ull, toy_first, nullptr},
      {"unknown op id", 0x115, toy_first, nullptr},
      {"no op table", TOY_COPY, none, nullptr},
      {"no list", TOY_COPY, nullptr, nullptr},
  };
  // The upper 32 bits of a typecode name the module and the lower 32 the op. For
  // 0x0000000500000001 no workspace has module 5, so the search falls back to op 0x1 and returns
  // toy7, the first in its list.
  for (const auto &r : rows)
    EXPECT_EQ(r.expect, workspace_find_for_typecode(r.typecode, r.list)) << r.what;
  EXPECT_FALSE(workspace_supports(nullptr, TOY_COPY, false));
  // The last argument asks for an exact match. Module 9 is not toy7, so 0x0000000900000001 passes
  // only when the low half alone may decide.
  EXPECT_TRUE(workspace_supports(ws.toy7, 0x0000000900000001ull, false));
  EXPECT_FALSE(workspace_supports(ws.toy7, 0x0000000900000001ull, true));
}

TEST(LoomOp, CreateFillsTheHead) {
  toy_workspaces ws;
  tensor_t *in[2] = {tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32),
                     tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32)};
  op_t *op = op_create(ws.toy, TOY_COPY, 2, in);
  ASSERT_TRUE(op);
  EXPECT_EQ(ws.toy, op->ws);
  EXPECT_STREQ("copy", op->entry->tp->name);
  ASSERT_EQ(2u, op->input_size);
  EXPECT_NE(in, op->input_tensors);  // a copy of the array
  EXPECT_EQ(in[1], op->input_tensors[1]);
  EXPECT_EQ(0u, op->output_size);
  EXPECT_EQ(nullptr, op->forward);
  ASSERT_TRUE(op->settings);
  EXPECT_EQ(0u, op->settings->count);
  EXPECT_EQ(1, toy_live_ops());
  op_delete(op);
  EXPECT_EQ(0, toy_live_ops());
  tensor_free(in[0]);
  tensor_free(in[1]);
}

TEST(LoomOp, CreateRefusals) {
  toy_workspaces ws;
  CaptureStderr();
  // The message holds the condition after macro expansion, which is why NULL appears as ((void
  // *)0) in the expected text.
  EXPECT_EQ(nullptr, op_create(nullptr, TOY_COPY, 0, nullptr));
  std::string err = GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("\tCheck failed: (ws != ((void *)0))\n")) << err;

  // An unknown typecode is a refusal, not the end of the process.
  CaptureStderr();
  EXPECT_EQ(nullptr, op_create(ws.toy, 0x115, 0, nullptr));
  EXPECT_EQ("[Error]:\tOp typecode: 0x115 not found\n", GetCapturedStderr());
  // The full 64 bits are compared: toy's copy is stored as 0x1.
  CaptureStderr();
  EXPECT_EQ(nullptr, op_create(ws.toy, 0x0000000700000001ull, 0, nullptr));
  EXPECT_EQ("[Error]:\tOp typecode: 0x700000001 not found\n", GetCapturedStderr());

  EXPECT_EQ(nullptr, op_create(ws.bare, TOY_COPY, 0, nullptr));
  op_t *op = op_create(ws.toy, TOY_ANY, 0, nullptr);
  EXPECT_TRUE(op);  // the next creation works
  op_delete(op);
  EXPECT_EQ(0, toy_live_ops());
}

TEST(LoomOp, ConfigFailsWhenConfigOrCheckFails) {
  toy_workspaces ws;
  tensor_t *in = tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32);
  // Item 0 stands for no extra setting. Item 6 makes the toy op's config step fail and item 1 its
  // check step, and op_config has to report both as false.
  const struct {
    const char *what;
    int32_t item;
    bool ok;
  } rows[] = {{"plain", 0, true}, {"config fails", 6, false}, {"check fails", 1, false}};
  for (const auto &r : rows) {
    op_t *op = op_create(ws.toy, TOY_COPY, 1, &in);
    if (r.item) {
      ASSERT_TRUE(op_setting_single_set(op, r.item, LOOM_DT_BOOL, 1));
    }
    CaptureStderr();
    EXPECT_EQ(r.ok, op_config(op)) << r.what;
    GetCapturedStderr();
    op_delete(op);
  }
  EXPECT_FALSE(op_config(nullptr));
  tensor_free(in);
}

TEST(LoomOp, CheckMakesOutputsOnceAndPrepareShrinksSettings) {
  toy_workspaces ws;
  tensor_t *in = tensor_new(&cpu_mem_tp, LOOM_DT_INT16);
  in->shape.dim[0] = 3;
  in->shape.dim_size = 1;
  op_t *op = op_create(ws.toy, TOY_COPY, 1, &in);
  ASSERT_TRUE(op_setting_single_set(op, 5, LOOM_DT_INT32, 1));
  ASSERT_TRUE(op_setting_single_set(op, 4, LOOM_DT_FLOAT32, 1.0));
  ASSERT_TRUE(op_setting_single_set(op, 1, LOOM_DT_BOOL, 0));
  // op_config also runs the type's check, which creates the output, so output_size is 1 before
  // anything has been prepared.
  ASSERT_TRUE(op_config(op));
  ASSERT_EQ(1u, op->output_size);
  // These pointers are kept to prove that the second check reuses the same tensor and memory
  // records. Replacing them would leave anyone holding an output with a stale pointer.
  tensor_t *out = op->output_tensors;
  mem_t *mem = out->mem;
  EXPECT_EQ(LOOM_DT_INT16, out->dtype);
  EXPECT_EQ(&cpu_mem_tp, mem->tp);
  EXPECT_EQ(1, mem->refcount);
  EXPECT_EQ(nullptr, out->name);
  EXPECT_TRUE(shape_equal(&in->shape, &out->shape));
  in->shape.dim[0] = 5;  // a second check keeps the records and rewrites the shape
  ASSERT_TRUE(op->entry->tp->check(op));
  EXPECT_EQ(out, op->output_tensors);
  EXPECT_EQ(mem, out->mem);
  EXPECT_EQ(5u, out->shape.dim[0]);
  // Three settings were added but the table has room for four; op_prepare trims it to exactly
  // three.
  EXPECT_EQ(4u, op->settings->capacity);
  ASSERT_TRUE(op_prepare(op));
  EXPECT_EQ(3u, op->settings->capacity);
  // The output has storage for the shape of the second check: 5 elements of INT16 at 2 bytes each
  // make 10 bytes.
  EXPECT_EQ(10u, out->mem->size);
  EXPECT_NE(nullptr, op->forward);
  op_delete(op);
  tensor_free(in);
}

TEST(LoomOp, MakeOutputsWithoutInputsUsesHostMemory) {
  toy_workspaces ws;
  op_t *op = op_create(ws.toy, TOY_ANY, 0, nullptr);
  // With no input to take a memory type or dtype from, outputs get host memory and an unknown
  // dtype.
  ASSERT_TRUE(op_make_outputs(op, 3));
  ASSERT_EQ(3u, op->output_size);
  EXPECT_EQ(&cpu_mem_tp, op->output_tensors[2].mem->tp);
  EXPECT_EQ(LOOM_DT_UNKNOWN, op->output_tensors[2].dtype);
  tensor_t *kept = op->output_tensors;
  ASSERT_TRUE(op_make_outputs(op, 1));  // outputs exist: kept
  EXPECT_EQ(kept, op->output_tensors);
  EXPECT_EQ(3u, op->output_size);
  op_delete(op);
}

}  // namespace
