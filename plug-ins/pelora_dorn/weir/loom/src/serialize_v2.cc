// The version-2 graph-file reader: inputs may carry an input-transform block.
#define LOOM_CHECK_SOURCE __BASE_FILE__
#define LOOM_GRAPH_VERSION 2
#define LOOM_GRAPH_READER parade_deserialize_v2
#include "graph_reader.inc"
