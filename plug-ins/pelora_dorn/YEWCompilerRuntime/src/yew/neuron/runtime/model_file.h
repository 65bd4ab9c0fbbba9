// The compiled-graph model format ("yncr", version 1.0): field positions of the file header, the
// data and graph table entries and the graph blob header, little-endian reads at any alignment,
// overflow-free range checks and the device type codes.
#ifndef YEW_NEURON_RUNTIME_MODEL_FILE_H
#define YEW_NEURON_RUNTIME_MODEL_FILE_H

#include <stdint.h>
#include <string.h>

namespace yew::neuron::runtime {

namespace model {

constexpr uint64_t kHeaderSize = 88;
constexpr uint64_t kMagicOffset = 0;
constexpr uint64_t kVersionOffset = 4;  // major, minor, patch, build
constexpr uint64_t kStringTableFlagsOffset = 40;
constexpr uint64_t kStringTableSizeOffset = 44;
constexpr uint64_t kStringTableOffsetOffset = 48;
constexpr uint64_t kDataCountOffset = 56;
constexpr uint64_t kDataEntrySizeOffset = 60;
constexpr uint64_t kDataTableOffsetOffset = 64;
constexpr uint64_t kGraphCountOffset = 72;
constexpr uint64_t kGraphEntrySizeOffset = 76;
constexpr uint64_t kGraphTableOffsetOffset = 80;

constexpr uint64_t kDataEntrySize = 24;
constexpr uint64_t kDataFlagsOffset = 0;
constexpr uint64_t kDataStoredSizeOffset = 4;
constexpr uint64_t kDataDecodedSizeOffset = 8;
constexpr uint64_t kDataOffsetOffset = 16;
constexpr uint32_t kDataFlagCodec = 1;
constexpr uint32_t kDataFlagHalf = 2;

constexpr uint64_t kGraphEntrySize = 68;
constexpr uint64_t kGraphNameOffset = 0;
constexpr uint64_t kGraphDeviceOffset = 4;
constexpr uint64_t kGraphBlobOffsetOffset = 8;
constexpr uint64_t kGraphBlobSizeOffset = 16;
constexpr uint64_t kGraphIsaOffset = 24;
constexpr uint64_t kGraphCompilerOffset = 32;

constexpr uint64_t kBlobHeaderSize = 44;

inline uint32_t readU32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t readU64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// offset + size <= length, without overflow.
inline bool rangeWithin(uint64_t offset, uint64_t size, uint64_t length) {
  return size <= length && offset <= length - size;
}

// offset + count x entrySize <= length, without overflow.
inline bool tableWithin(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t length) {
  if (entrySize != 0 && count > UINT64_MAX / entrySize) return false;
  return rangeWithin(offset, count * entrySize, length);
}

}  // namespace model

// A DeviceType is major << 16 | minor.
constexpr uint32_t kDeviceX64 = 0x00020000;

inline uint16_t deviceMajor(uint32_t type) { return static_cast<uint16_t>(type >> 16); }
inline uint16_t deviceMinor(uint32_t type) { return static_cast<uint16_t>(type & 0xFFFF); }
inline uint32_t makeDeviceType(uint16_t major, uint16_t minor) {
  return static_cast<uint32_t>(major) << 16 | minor;
}
// The names messages show; null for a code outside the lists (such codes print as numbers).
const char *deviceMajorName(uint16_t major);
const char *deviceMinorName(uint16_t minor);
inline bool isX86Family(uint32_t type) {
  return deviceMinor(type) == 0 && (deviceMajor(type) == 1 || deviceMajor(type) == 2);
}

}  // namespace yew::neuron::runtime

#endif
