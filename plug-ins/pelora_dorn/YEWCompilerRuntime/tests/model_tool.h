// Model files for tests, made at test time by tools/yncr_model.py, with the offset of every field
// a reader checks, for tests that patch one field.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ModelFile {
  bool ok = false;
  std::vector<uint8_t> bytes;
  // The tool's layout map flattened: "graphs.0.blob_offset" -> file offset.
  std::map<std::string, uint64_t> layout;
  std::string error;  // the tool's refusal, when not ok

  // The offset at a layout path (a test failure, and 0, when the map has none).
  uint64_t at(const std::string &path) const;
  void put8(uint64_t offset, uint8_t value);
  void put32(uint64_t offset, uint32_t value);
  void put64(uint64_t offset, uint64_t value);
  uint32_t get32(uint64_t offset) const;
  uint64_t get64(uint64_t offset) const;
};

// Several descriptions through one run of the writer, one result per description, in order.
std::vector<ModelFile> writeModels(const std::vector<std::string> &descriptions,
                                   bool unchecked = false);
// The file of a description the tool has to accept (a test failure otherwise).
ModelFile writeModel(const std::string &description, bool unchecked = false);

// A JSON list of floats that reads back as the same single-precision values.
std::string jsonFloats(const std::vector<float> &values);
// The values' little-endian bytes as base64, for a constant's "raw" member (large constants
// parse far faster so than as JSON numbers).
std::string base64Floats(const std::vector<float> &values);
