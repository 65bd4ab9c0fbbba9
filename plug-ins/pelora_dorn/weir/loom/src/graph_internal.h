// What the graph file's readers share inside loom.
#pragma once

#include "loom_graph_file.h"

// Whether a setting of this dtype may be stored as a single value.
bool loom_single_setting_dtype(int32_t dtype);

// The readers of the versions, after the header.
_parade_t *parade_deserialize_v1(buffer_t *buf, const graph_env_t *env);
_parade_t *parade_deserialize_v2(buffer_t *buf, const graph_env_t *env);
