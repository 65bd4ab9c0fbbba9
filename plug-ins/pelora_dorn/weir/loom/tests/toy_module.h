// Stub modules for the core's tests: a few toy op types whose checks, preparations and runs can
// be told to fail through settings, and that log what the framework calls.
#pragma once

#include <string>
#include <vector>

#include "loom.h"

// Module "toy" (id 0): standard ops
//   0x1 copy   inputs >= 1, 1 output of input 0's shape; out = in x scale (FLOAT32 only)
//              settings 1 fail_check BOOL=0, 2 fail_prepare BOOL=0, 3 fail_forward BOOL=0,
//              4 scale FLOAT32=2.0, 5 tag INT32=0, 6 fail_config BOOL=0
//   0x2 split  1 input, `parts` outputs (setting 1 UINT32 required, at most 64) of input 0's shape
//   0x3 any    any inputs and settings (no table), 1 output of input 0's shape (or 1 x 0)
//   0x4 need   settings 1 UINT32 required, 2 INT32 repeated, 3 STR=NULL, 4 INT64 optional;
//              1 output
// Module "toy7" (id 7): 0x1 copy as above, its own 0x0000000780000000 special (as copy), and
// "orphan" declared as 0x80000001 without the module id: found for 0x0000000780000001, but
// op_create cannot find it.
// Module "bare" (id 9): no op table.
extern const module_type_t toy_module_tp;
extern const module_type_t toy7_module_tp;
extern const module_type_t bare_module_tp;

constexpr uint64_t TOY_COPY = 0x1, TOY_SPLIT = 0x2, TOY_ANY = 0x3, TOY_NEED = 0x4;
constexpr uint64_t TOY7_SPECIAL = 0x0000000780000000ull;
constexpr uint64_t TOY7_ORPHAN = 0x0000000780000001ull;

// "check <tag>", "prepare <tag>", "forward <tag>" in call order.
std::vector<std::string> &toy_events();
// Toy op records alive now.
int toy_live_ops();

// Loads a graph file held in memory into env; NULL when refused.
_parade_t *load_graph(const std::vector<uint8_t> &file, const graph_env_t *env);

// A workspace per module for tests; freed by the fixture.
struct toy_workspaces {
  toy_workspaces();
  ~toy_workspaces();
  workspace_t *toy, *toy7, *bare;
  workspace_t *list[4];  // toy, toy7, bare, NULL
  graph_env_t env;
};
