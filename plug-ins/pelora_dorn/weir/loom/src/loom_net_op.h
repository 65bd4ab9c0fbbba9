// What the net operators of the yew and yew3 modules share: a zeroed op record that begins with
// the op head and owns a list of output names, and calls into an operator that let no
// exception cross the loom records.
#pragma once

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "loom_check.h"
#include "loom_op.h"

// Record: plain data whose first member is `op_t head`, with `std::vector<std::string> *outputs`.
template <class Record>
op_t *net_op_create() {
  auto *op = static_cast<Record *>(std::calloc(1, sizeof(Record)));
  if (!op) return nullptr;
  op->outputs = new (std::nothrow) std::vector<std::string>();
  if (!op->outputs) {
    std::free(op);
    return nullptr;
  }
  return &op->head;
}

template <class Record>
void net_op_free(op_t *op) {
  if (!op) return;
  delete reinterpret_cast<Record *>(op)->outputs;
  std::free(op);
}

// body(), with any exception reported as "<op> <what> failed: <why>\n" and a failure result.
template <class F>
bool net_op_guarded(const char *op_name, const char *what, const char *why, F body) {
  try {
    return body();
  } catch (...) {
    loom_error("%s %s failed: %s\n", op_name, what, why);
    return false;
  }
}
