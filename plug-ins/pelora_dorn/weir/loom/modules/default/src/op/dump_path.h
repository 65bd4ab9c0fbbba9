// Where the tensor dump operators may touch files: under the folder the application names in
// PELORA_DORN_DUMP_DIR, never where a graph alone points. Private to write_input and read_output.
#pragma once

#include <string>

// The paths of the dump operators fit this buffer, terminator included.
constexpr size_t dump_path_size = 128;

// The application's dump folder, NULL when PELORA_DORN_DUMP_DIR is unset or empty.
const char *dump_folder();
// "<dump folder>/<folder>/<name>.bin" into path when the folder and the name are relative, have
// no ".." component and the whole fits dump_path_size - 1 characters. Else false, with shown
// holding the path as it would have been, for the warning.
bool dump_path(const char *folder, const char *name, char (&path)[dump_path_size],
               std::string *shown);

#include <cstdio>

#include "loom_tensor.h"

// The file of tensor `name` in `folder` under the dump folder, opened with mode; NULL after the
// warning "open file [%s] failed" when the path is refused or the open fails.
FILE *dump_open(const char *folder, const char *name, const char *mode);

// A tensor's name, NULL for an unnamed one.
inline const char *tensor_name(const tensor_t *t) { return t->name; }
