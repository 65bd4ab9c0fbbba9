// The version-1 graph-file reader.
#define LOOM_CHECK_SOURCE __BASE_FILE__
#define LOOM_GRAPH_VERSION 1
#define LOOM_GRAPH_READER parade_deserialize_v1
#include "graph_reader.inc"
