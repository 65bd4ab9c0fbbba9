/*
 * Opens a compiled model, checks its tables once and creates a runtime for the graph that fits the
 * request best. A file is mapped and then takes the same path as a caller's buffer: signature and
 * version first, then init, which records pointers to the string, data and graph tables.
 * createRuntime works from those pointers, so init must have succeeded before it is called. It
 * scores x64 graphs by instruction set, falls back to graphs for other devices, and passes the
 * chosen blob to the new runtime. The scores share one benchmark ratio, computed once per process.
 */
#include "yew/neuron/runtime/runtime_builder.h"

#include <float.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "yew/common/cpu_info.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/file_mapping.h"
#include "yew/neuron/runtime/model_file.h"
#include "yew/neuron/runtime/x86/generated/isa_benchmark.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime {

using yew::common::LogMessage;
using yew::common::LogSink;
namespace m = model;

// The extern declaration in the header gives this constant external linkage; a const array at
// namespace scope would otherwise be local to this source.
const char kRuntimeVersion[] = "1.9.6.0";

Runtime::~Runtime() = default;
RuntimeBuilder::~RuntimeBuilder() = default;

namespace {

const char *const kMajorNames[] = {"unknown", "x86", "x64", "armv7", "armv8"};
const char *const kMinorNames[] = {"unknown", "ocl", "cuda", "ceva", "hexagon", "ascend"};

// A row with a null creator gives the same answer as no row at all. Only major code 2 can be
// created, and no minor code can; the minor table keeps one row because an array cannot be empty.
const RuntimeCreator kMajorCreators[] = {{2, createX86Runtime}, {0, nullptr}};
const RuntimeCreator kMinorCreators[] = {{0, nullptr}};

// Returns a pointer to a function that takes the 16-bit code. The table's length is deduced from
// its type, so new rows are searched without a count to maintain.
template <size_t N>
RuntimeImp *(*findCreator(const RuntimeCreator (&table)[N], uint16_t code))(uint16_t) {
  for (const RuntimeCreator &c : table)
    if (c.code == code) return c.create;
  return nullptr;
}

// Device codes in messages: the list's name, or the number where the list has none.
template <const char *(*Name)(uint16_t)>
struct CodeName {
  // The naming function is part of the type, so equal numbers print from the right list: 2 is
  // "x64" as a major code and "cuda" as a minor one.
  uint16_t code;
};
using MajorName = CodeName<deviceMajorName>;
using MinorName = CodeName<deviceMinorName>;
// Prints both halves, so 0x00020000 comes out as "x64, unknown".
struct DeviceName {
  uint32_t type;
};

template <const char *(*Name)(uint16_t)>
LogMessage &operator<<(LogMessage &message, CodeName<Name> n) {
  const char *name = Name(n.code);
  return name ? message << name : message << static_cast<unsigned>(n.code);
}
LogMessage &operator<<(LogMessage &message, DeviceName d) {
  return message << MajorName{deviceMajor(d.type)} << ", " << MinorName{deviceMinor(d.type)};
}

// Written inside the call_once in graphIsaScore and read there only after it, so the reads need no
// lock of their own.
float g_isaRatio = 1.0f;
std::once_flag g_isaRatioOnce;
std::atomic<uint32_t> g_isaRatioComputations{0};

}  // namespace

const char *deviceMajorName(uint16_t major) {
  // The bound follows the list's length: 4 gives "armv8" and 5 gives null.
  return major < sizeof kMajorNames / sizeof *kMajorNames ? kMajorNames[major] : nullptr;
}

const char *deviceMinorName(uint16_t minor) {
  return minor < sizeof kMinorNames / sizeof *kMinorNames ? kMinorNames[minor] : nullptr;
}

RuntimeImp *(*findMajorCreator(uint16_t major))(uint16_t) {
  return findCreator(kMajorCreators, major);
}

RuntimeImp *(*findMinorCreator(uint16_t minor))(uint16_t) {
  return findCreator(kMinorCreators, minor);
}

// A minor code other than 0 decides alone, whatever the major code is. createRuntimeImp follows
// the same order, and the two must agree for this answer to hold.
bool hasRuntimeCreator(uint32_t type) {
  if (deviceMinor(type) != 0) return findMinorCreator(deviceMinor(type)) != nullptr;
  if (deviceMajor(type) != 0) return findMajorCreator(deviceMajor(type)) != nullptr;
  return false;
}

RuntimeImp *createX86Runtime(uint16_t) {
  // Lets creation be made to fail on demand; the caller sees the same null as when memory runs
  // out.
  if (x86::creationControl.failCreation) return nullptr;
  return new (std::nothrow) x86::Runtime();
}

// Taking the smallest and largest time off each sum leaves three passes on both sides, so the sums
// can be divided without averaging. Times of 2, 2, 2, 1, 9 leave 6 and times of 3, 3, 3, 1, 8
// leave 9, a ratio of 1.5. Above 1 means the FMA code took longer.
float isaBenchmarkTrimmedRatio(float (*timeIsa4096)(), float (*timeFma)()) {
  float sumIsa4096 = 0, minIsa4096 = FLT_MAX, maxIsa4096 = -FLT_MAX;
  float sumFma = 0, minFma = FLT_MAX, maxFma = -FLT_MAX;
  for (int pass = 0; pass < 5; ++pass) {
    const float t4096 = timeIsa4096();
    const float tFma = timeFma();
    sumIsa4096 += t4096;
    sumFma += tFma;
    if (t4096 < minIsa4096) minIsa4096 = t4096;
    if (t4096 > maxIsa4096) maxIsa4096 = t4096;
    if (tFma < minFma) minFma = tFma;
    if (tFma > maxFma) maxFma = tFma;
  }
  return (sumFma - minFma - maxFma) / (sumIsa4096 - minIsa4096 - maxIsa4096);
}

float isaBenchmarkRatio(float (*timeIsa4096)(), float (*timeFma)()) {
  // Stored first because the operands of a division have no fixed order of evaluation.
  const float t4096 = timeIsa4096();
  return timeFma() / t4096;
}

uint32_t isaBenchmarkRatioComputations() { return g_isaRatioComputations.load(); }

int32_t graphIsaScore(uint64_t isaFlags, uint32_t cpuFlags) {
  // Threads that arrive during the first computation wait here until the ratio is stored.
  std::call_once(g_isaRatioOnce, [] {
    g_isaRatio = isaBenchmarkTrimmedRatio(isa_benchmark_time_isa4096, isa_benchmark_time_fma);
    g_isaRatioComputations.fetch_add(1);
  });
  // The higher level is tested first, so a graph with both flags is judged by this one alone. A
  // ratio of 1.5 scores 60, ahead of FMA's 30; a ratio of 0.5 scores 20, and an FMA graph wins.
  if (isaFlags & yew::common::isa::isa4096)
    return cpuFlags & yew::common::isa::isa4096 ? static_cast<int32_t>(g_isaRatio * 40.0f) : 0;
  if (isaFlags & yew::common::isa::avx_fma) return cpuFlags & yew::common::isa::avx_fma ? 30 : 0;
  return 10;
}

int32_t graphIsaScore(uint64_t isaFlags) {
  return graphIsaScore(isaFlags, yew::common::getCpuInfo()->flags);
}

// For a caller's buffer the mapping is null and the delete does nothing.
RuntimeBuilderImp::~RuntimeBuilderImp() { delete mapping; }

int32_t RuntimeBuilderImp::init(LogSink *logSink, const uint8_t *bytes, uint64_t size) {
  sink = logSink;
  base = bytes;
  length = size;
  // The reads below use fixed positions inside the 88 header bytes, so this test must come before
  // them.
  if (length < m::kHeaderSize) {
    YEW_LOG(4, sink) << "Invaid buffer length: " << length;
    return -4;
  }
  const uint32_t flags = m::readU32(base + m::kStringTableFlagsOffset);
  if (flags != 0) {
    YEW_LOG(4, sink) << "Invalid flags of string table: " << flags;
    return -4;
  }
  const uint32_t stringSize = m::readU32(base + m::kStringTableSizeOffset);
  const uint64_t stringOffset = m::readU64(base + m::kStringTableOffsetOffset);
  if (!m::rangeWithin(stringOffset, stringSize, length)) {
    YEW_LOG(4, sink) << "string table offset: " << stringOffset
                     << ", string table size: " << stringSize << ", length: " << length;
    return -4;
  }
  stringTable = base + stringOffset;
  stringTableSize = stringSize;
  // An empty table passes. No name offset then lies inside it, so nameMatches accepts only a null
  // name.
  if (stringSize != 0 && stringTable[stringSize - 1] != 0) {
    YEW_LOG(4, sink) << "Invalid string table, the last byte is not zero: "
                     << static_cast<int>(static_cast<int8_t>(stringTable[stringSize - 1]));
    return -4;
  }

  const uint32_t entries = m::readU32(base + m::kDataCountOffset);
  // With no entries the size and offset fields are not looked at, and dataTable stays null with a
  // count of 0.
  if (entries != 0) {
    const uint32_t entrySize = m::readU32(base + m::kDataEntrySizeOffset);
    const uint64_t tableOffset = m::readU64(base + m::kDataTableOffsetOffset);
    // The entry size must be exactly 24 because the loop steps by that constant, not by the stored
    // value.
    if (entrySize != m::kDataEntrySize ||
        !m::tableWithin(tableOffset, entries, m::kDataEntrySize, length)) {
      YEW_LOG(4, sink);
      return -4;
    }
    const uint8_t *table = base + tableOffset;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t *entry = table + m::kDataEntrySize * i;
      const uint64_t offset = m::readU64(entry + m::kDataOffsetOffset);
      const uint32_t stored = m::readU32(entry + m::kDataStoredSizeOffset);
      // Only the range of stored bytes is checked here; the flags and the decoded size are not
      // read.
      if (!m::rangeWithin(offset, stored, length)) {
        YEW_LOG(4, sink) << "offset: " << offset << "size: " << stored << "length: " << length;
        return -4;
      }
    }
    dataTable = table;
    dataCount = entries;
  }

  const uint32_t graphs = m::readU32(base + m::kGraphCountOffset);
  const uint32_t graphEntrySize = m::readU32(base + m::kGraphEntrySizeOffset);
  const uint64_t graphOffset = m::readU64(base + m::kGraphTableOffsetOffset);
  // Unlike the data table, this entry size is checked even when the count is 0. A model without
  // graphs can pass init, and createRuntime then finds nothing to choose.
  if (graphEntrySize != m::kGraphEntrySize) {
    YEW_LOG(4, sink);
    return -4;
  }
  if (!m::tableWithin(graphOffset, graphs, m::kGraphEntrySize, length)) {
    YEW_LOG(4, sink) << "numEntries: " << graphs << ", offset: " << graphOffset
                     << ", sizeofEntry: " << graphEntrySize << ", length: " << length;
    return -4;
  }
  const uint8_t *table = base + graphOffset;
  for (uint32_t i = 0; i < graphs; ++i) {
    const uint8_t *entry = table + m::kGraphEntrySize * i;
    const uint64_t offset = m::readU64(entry + m::kGraphBlobOffsetOffset);
    const uint64_t size = m::readU64(entry + m::kGraphBlobSizeOffset);
    // createRuntime adds this offset to base and passes the size on without checking again, so it
    // relies on this test for each entry.
    if (!m::rangeWithin(offset, size, length)) {
      YEW_LOG(4, sink) << "[" << i << "] offset: " << offset << ", size: " << size
                       << ", length: " << length;
      return -4;
    }
  }
  graphTable = table;
  graphCount = graphs;
  return 0;
}

bool RuntimeBuilderImp::nameMatches(const uint8_t *entry, const char *netName) const {
  if (!netName) return true;
  const uint32_t name = m::readU32(entry + m::kGraphNameOffset);
  // init made sure the table ends with a zero byte, so the comparison stays inside it.
  return name < stringTableSize &&
         strcmp(reinterpret_cast<const char *>(stringTable + name), netName) == 0;
}

namespace {

// A runtime from a creator found for a major or minor code (null: none found).
template <class Name>
RuntimeImp *createFrom(RuntimeImp *(*create)(uint16_t), uint16_t code, const char *kind,
                       LogSink *sink) {
  if (!create) {
    YEW_LOG(4, sink) << "cannot find creator of " << kind << " type [" << Name{code} << "]";
    return nullptr;
  }
  // The creator receives the code it was found by, so one function could serve several rows;
  // createX86Runtime ignores it.
  RuntimeImp *runtime = create(code);
  if (!runtime) {
    YEW_LOG(4, sink) << "cannot create runtime of " << kind << " type [" << Name{code} << "]";
  }
  return runtime;
}

}  // namespace

RuntimeImp *RuntimeBuilderImp::createRuntimeImp(const RuntimeOptions *, uint32_t type) {
  const uint16_t major = deviceMajor(type), minor = deviceMinor(type);
  // The minor code comes first, as in hasRuntimeCreator; the major code counts only when the minor
  // is 0.
  if (minor != 0) return createFrom<MinorName>(findMinorCreator(minor), minor, "minor", sink);
  if (major == 0) {
    YEW_LOG(4, sink) << "cannot create runtime of type [" << MajorName{0} << ", "
                     << MinorName{0} << "]";
    return nullptr;
  }
  return createFrom<MajorName>(findMajorCreator(major), major, "major", sink);
}

Runtime *RuntimeBuilderImp::createRuntime(const RuntimeOptions *options) {
  // All members are zero: a null name and device type 0, which accept any graph name and any
  // device.
  static const RuntimeOptions kAnything{};
  if (!options) options = &kAnything;
  const char *netName = options->netName;
  const uint32_t requested = options->deviceType;
  if (requested != 0 && !hasRuntimeCreator(requested)) {
    YEW_LOG(4, sink) << "Unsupported device type: [" << DeviceName{requested} << "]";
    return nullptr;
  }
  const uint8_t *chosen = nullptr;
  // First pass: among x64 graphs with a matching name, the highest score wins. Because best starts
  // at 0 and the comparison is strict, a graph this processor cannot run is never chosen, and the
  // earlier of two equals is kept: scores of 10, 30, 30 choose the second graph.
  if (requested == 0 || isX86Family(requested)) {
    int32_t best = 0;
    for (uint32_t i = 0; i < graphCount; ++i) {
      const uint8_t *entry = graphTable + m::kGraphEntrySize * i;
      if (!nameMatches(entry, netName) || m::readU32(entry + m::kGraphDeviceOffset) != kDeviceX64)
        continue;
      const int32_t score = graphIsaScore(m::readU64(entry + m::kGraphIsaOffset));
      if (score > best) {
        best = score;
        chosen = entry;
      }
    }
    if (!chosen) {
      YEW_LOG(2, nullptr) << "Unable to find a suitable x86 graph.";
    }
  }
  if (!chosen) {
    // Second pass: the first match in table order, without scores. Graphs of the x86 family are
    // skipped, so one the first pass turned down cannot come back here, and a request for that
    // family finds nothing in this loop.
    for (uint32_t i = 0; i < graphCount && !chosen; ++i) {
      const uint8_t *entry = graphTable + m::kGraphEntrySize * i;
      const uint32_t type = m::readU32(entry + m::kGraphDeviceOffset);
      if (nameMatches(entry, netName) && !isX86Family(type) &&
          (requested != 0 ? type == requested : hasRuntimeCreator(type)))
        chosen = entry;
    }
  }
  if (chosen) {
    const uint8_t *version = chosen + m::kGraphCompilerOffset;
    // A mismatch is only logged and the graph is still used. The fourth number is printed but not
    // compared. These literals repeat the start of kRuntimeVersion and have to change with it.
    if (version[0] != 1 || version[1] != 9 || version[2] != 6) {
      YEW_LOG(3, nullptr) << "The YEW3Compiler's version[" << static_cast<unsigned>(version[0])
                          << "." << static_cast<unsigned>(version[1]) << "."
                          << static_cast<unsigned>(version[2]) << "*"
                          << static_cast<unsigned>(version[3])
                          << "] is mismatched with the YEW3Runtime's[" << kRuntimeVersion << "]";
    }
    // The type comes from the graph entry, since the request may be 0 for any device.
    RuntimeImp *runtime = createRuntimeImp(options, m::readU32(chosen + m::kGraphDeviceOffset));
    if (!runtime) {
      YEW_LOG(2, nullptr) << "createRuntimeImp error";
    } else {
      const int32_t code = runtime->init(sink, this, options,
                                         base + m::readU64(chosen + m::kGraphBlobOffsetOffset),
                                         m::readU64(chosen + m::kGraphBlobSizeOffset));
      if (code == 0) return runtime;
      YEW_LOG(4, sink) << "Unable to initialize runtime object. code: " << code;
      // No other graph is tried after a failed init; control falls to the final message and null.
      delete runtime;
    }
  }
  YEW_LOG(4, sink) << "Cannot create runtime for net named[" << (netName ? netName : "nil")
                   << "] with device type [" << DeviceName{requested} << "]";
  return nullptr;
}

RuntimeBuilder *newRuntimeBuilderFromBuffer(LogSink *sink, const void *buffer, uint64_t length) {
  const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
  if (!bytes) length = 0;  // nothing to read
  // The signature and version fill the first 8 bytes and are read before init checks the full
  // header length. A null buffer counts as length 0 and is refused here too.
  if (length < 8) {
    YEW_LOG(4, sink) << "Unable to distingguish the model format. Due to the length: "
                     << length;
    return nullptr;
  }
  // Misalignment only brings a warning; the header and table fields are read through memcpy, which
  // works at any address.
  if (reinterpret_cast<uintptr_t>(bytes) % 64 != 0) {
    YEW_LOG(3, sink) << "The model buffer is not aligned to 64-byte address boundary.";
  }
  if (memcmp(bytes + m::kMagicOffset, "yncr", 4) != 0) {
    YEW_LOG(4, sink) << "Unrecognised file format. " << static_cast<unsigned>(bytes[0]) << ","
                     << static_cast<unsigned>(bytes[1]) << "," << static_cast<unsigned>(bytes[2])
                     << "," << static_cast<unsigned>(bytes[3]);
    return nullptr;
  }
  const uint8_t *version = bytes + m::kVersionOffset;
  // Only the first two numbers count, so any 1.0.x.y is accepted.
  if (version[0] != 1 || version[1] != 0) {
    YEW_LOG(4, sink) << "Unsupported file version. " << static_cast<unsigned>(version[0]) << "."
                     << static_cast<unsigned>(version[1]) << "."
                     << static_cast<unsigned>(version[2]) << "."
                     << static_cast<unsigned>(version[3]);
    return nullptr;
  }
  RuntimeBuilderImp *builder = new (std::nothrow) RuntimeBuilderImp();
  if (!builder) {
    YEW_LOG(4, sink) << "Unable to create runtime builder instance.";
    return nullptr;
  }
  if (builder->init(sink, bytes, length) < 0) {
    YEW_LOG(4, sink) << "runtime builder initialize failed.";
    // The builder's mapping is still null here, so this delete leaves a file's mapping to
    // newRuntimeBuilderFromFile.
    delete builder;
    return nullptr;
  }
  return builder;
}

RuntimeBuilder *newRuntimeBuilderFromFile(LogSink *sink, const char *path) {
  FileMapping *mapping = new (std::nothrow) FileMapping();
  if (!mapping) {
    YEW_LOG(4, sink) << "Unable to create FileMapping object, insufficient memory?";
    return nullptr;
  }
  if (!mapping->open(path, FileMapping::kReadOnly)) {
    YEW_LOG(4, sink) << "Unable to map file [" << (path ? path : "nil") << "]: "
                     << (mapping->errorText ? mapping->errorText : "nil");
    delete mapping;
    return nullptr;
  }
  RuntimeBuilder *builder = newRuntimeBuilderFromBuffer(sink, mapping->view, mapping->size);
  // No builder took the mapping over, so it is released here, exactly once.
  if (!builder) {
    delete mapping;
    return nullptr;
  }
  // The cast holds because newRuntimeBuilderFromBuffer creates no other class. From here the
  // builder owns the mapping, which keeps the model bytes readable until the builder is destroyed.
  static_cast<RuntimeBuilderImp *>(builder)->mapping = mapping;
  return builder;
}

RuntimeBuilder *createRuntimeBuilderFromFile(LogSink *sink, const char *path) {
  return newRuntimeBuilderFromFile(sink, path);
}

RuntimeBuilder *createRuntimeBuilderFromBuffer(LogSink *sink, const void *buffer,
                                               uint64_t length) {
  return newRuntimeBuilderFromBuffer(sink, buffer, length);
}

}  // namespace yew::neuron::runtime
