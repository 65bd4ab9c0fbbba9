// Graph files for tests, made at test time by tools/loom_graph.py.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct graph_tool_result {
  bool ok = false;
  std::vector<uint8_t> bytes;  // the file, when ok
  std::string error;           // the tool's standard error
};

// Runs the graph writer over a JSON description.
graph_tool_result run_graph_tool(const std::string &description, bool unchecked = false);

// Several descriptions through one run of the writer (through its module interface), for tables
// of cases; one result per description, in order.
std::vector<graph_tool_result> run_graph_tool(const std::vector<std::string> &descriptions,
                                              bool unchecked = false);

// The file of a description that has to be accepted by the tool (a test failure otherwise).
std::vector<uint8_t> graph_file(const std::string &description, bool unchecked = false);
