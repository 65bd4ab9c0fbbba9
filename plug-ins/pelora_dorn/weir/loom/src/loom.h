// The loom framework core in one include.
#pragma once

#include "loom_check.h"
#include "loom_graph_file.h"
#include "loom_op.h"
#include "loom_parade.h"
#include "loom_tensor.h"
