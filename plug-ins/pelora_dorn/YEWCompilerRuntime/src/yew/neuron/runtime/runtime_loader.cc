// Loading a graph blob into the runtime: the local string table, the constant-data records, the
// tensors and kernels of the body with their shapes, edges, operands and private data, and the
// scheduler. The constants kernels load their weights with are runtime_constants.cc.
#include "yew/neuron/runtime/runtime_loader.h"

#include <string.h>

#include <new>

#include "yew/common/aligned_memory.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/model_file.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/runtime_builder.h"

namespace yew::neuron::runtime {

namespace m = model;
using yew::common::alignedAlloc;
using yew::common::alignedFree;

namespace {

// A string relocation is two uint32 values, an offset into the file's string table and a length,
// and the blob must declare this same entry size.
constexpr uint64_t kStringRelocEntrySize = 8;
// A data relocation is a single uint32, the index of an entry in the file's data table.
constexpr uint64_t kDataRelocEntrySize = 4;
constexpr int64_t kMaxDimExtent = INT64_MAX - 1;
constexpr int16_t kMaxPad = 32766;

// A tensor or kernel name is null when its offset lies outside the local string table, so log
// statements pass names through here first.
const char *orNil(const char *text) { return text ? text : "nil"; }

// The stored and decoded sizes an entry of these flags must have for its reader to stay inside
// the stored bytes and fill the decoded ones.
bool entrySizesConsistent(uint32_t flags, uint64_t stored, uint64_t decoded) {
  // Each 2 stored bytes become a 4-byte float, so 10 stored bytes can fill at most 20 decoded
  // ones. The half flag is tested before the codec flag, the same precedence materializeData uses.
  // Both sizes come from uint32 fields, so the doubling cannot overflow.
  if (flags & m::kDataFlagHalf) return stored * 2 >= decoded;
  // The decoder works on whole 32-bit words and writes whole floats. Whether the words really
  // decode to that many floats is found out later, when materializeData runs the decoder.
  if (flags & m::kDataFlagCodec) return stored % 4 == 0 && decoded % 4 == 0;
  // A plain entry is copied or used in place for decodedSize bytes, so equal sizes keep that read
  // inside the stored bytes.
  return stored == decoded;
}

}  // namespace

// On failure the cursor, the remaining size and the outputs are left untouched. With elementSize 8
// and a count of 3, an advancing read consumes 4 + 24 = 28 bytes.
int32_t readCountedArray(const uint8_t *&cursor, uint64_t &remaining, uint64_t elementSize,
                         const uint8_t **elements, uint32_t *count, bool advance) {
  if (remaining < 4) return -4;
  const uint32_t n = m::readU32(cursor);
  // The count comes from the blob and is checked against what is left after its own 4 bytes; the
  // test above keeps that subtraction from wrapping.
  if (!m::tableWithin(0, n, elementSize, remaining - 4)) return -4;
  *elements = cursor + 4;
  *count = n;
  if (advance) {
    cursor += 4 + n * elementSize;
    remaining -= 4 + n * elementSize;
  }
  return 0;
}

RuntimeImp::RuntimeImp() = default;

// Frees what the runtime owns directly: the string table that kernel and tensor names point into,
// and the decoded copies still held by the records. A record's source is never freed here, because
// it points into the model.
RuntimeImp::~RuntimeImp() {
  alignedFree(localStringTable);
  for (uint32_t i = 0; i < dataRecordCount; ++i) alignedFree(dataRecords[i].materialized);
  delete[] dataRecords;
}

// Ignores the options and succeeds. init calls it before reading the blob and gives up on a
// nonzero code.
int32_t RuntimeImp::initDevice(const RuntimeOptions *) { return 0; }

// Returns a pointer into the local table, not a copy, so a name is valid only as long as the
// runtime. The string is terminated because buildLocalStringTable insists on a zero last byte.
const char *RuntimeImp::localName(uint32_t offset) const {
  return offset < localStringTableSize ? localStringTable + offset : nullptr;
}

// The order matters: names must be resolvable before the body creates tensors and kernels, and the
// data records must exist before kernels load their private data, since that is when they ask for
// constants. The first nonzero code ends the load and is returned.
int32_t RuntimeImp::init(yew::common::LogSink *logSink, RuntimeBuilderImp *owner,
                         const RuntimeOptions *options, const uint8_t *blob, uint64_t blobSize) {
  sink = logSink;
  builder = owner;
  // Being a destructor, this runs on the failing returns too. Once the sources are null,
  // materializeData can only hand out copies that were already made.
  struct Done {  // the builder and the model bytes are not used after init
    RuntimeImp *runtime;
    ~Done() {
      runtime->builder = nullptr;
      for (uint32_t i = 0; i < runtime->dataRecordCount; ++i)
        runtime->dataRecords[i].source = nullptr;
    }
  } done{this};
  int32_t code = initDevice(options);
  if (code != 0) return code;
  // The header fields, up to the 8-byte body offset at byte 36, are read below and in the two
  // build functions without further size checks, so this test has to come first.
  if (blobSize < m::kBlobHeaderSize) {
    YEW_LOG(4, sink) << "Invalid bufferSize: " << blobSize;
    return -4;
  }
  code = buildLocalStringTable(blob, blobSize);
  if (code != 0) {
    YEW_LOG(4, sink) << "init string table failed. code: " << code;
    return code;
  }
  code = buildDataRecords(blob, blobSize);
  if (code != 0) {
    YEW_LOG(4, sink) << "parse index mapping failed. code: " << code;
    return code;
  }
  // The body offset is relative to the start of the blob, not to the start of the model file.
  const uint64_t bodySize = m::readU32(blob + 32);
  const uint64_t bodyOffset = m::readU64(blob + 36);
  if (!m::rangeWithin(bodyOffset, bodySize, blobSize)) {
    YEW_LOG(4, sink);
    return -4;
  }
  return loadGraphBody(blob + bodyOffset, bodySize);
}

// Builds the graph's own table in one of two ways: a prefix of the file's table when there are no
// relocations, or the relocated pieces joined in order. The members are set only after the last
// check, so a failed build frees its block itself.
int32_t RuntimeImp::buildLocalStringTable(const uint8_t *blob, uint64_t blobSize) {
  const uint32_t localSize = m::readU32(blob + 0);
  if (localSize == 0) return 0;
  const uint32_t fileSize = builder->stringTableSize;
  // This limit also keeps the prefix copy below inside the file's table.
  if (localSize > fileSize) {
    YEW_LOG(4, sink) << "local string table size is bigger than the size of the global string "
                        "table: "
                     << localSize << " vs. " << fileSize;
    return -4;
  }
  const uint32_t relocCount = m::readU32(blob + 4);
  const uint32_t entrySize = m::readU32(blob + 8);
  const uint32_t relocOffset = m::readU32(blob + 12);
  if (relocCount != 0) {
    if (entrySize != kStringRelocEntrySize) {
      YEW_LOG(4, sink) << "sizeofRelocEntry: " << entrySize
                       << ", sizeof(StringTableRelocEntry): " << kStringRelocEntrySize;
      return -4;
    }
    if (!m::tableWithin(relocOffset, relocCount, kStringRelocEntrySize, blobSize)) {
      YEW_LOG(4, sink) << "The size of the string table relocation section is bigger than "
                          "bufferSize. "
                       << uint64_t{entrySize} * relocCount << " vs. " << blobSize;
      return -4;
    }
  }
  char *table = static_cast<char *>(alignedAlloc(localSize, 8));
  if (!table) {
    YEW_LOG(4, sink) << "Allocate memory for local string table failed, " << localSize;
    return -1;
  }
  if (relocCount == 0) {
    memcpy(table, builder->stringTable, localSize);
  } else {
    // With a local size of 10 and relocations (0, 4) and (20, 5), copied goes 4, 9 and one zero
    // byte fills the tail. A further piece of length 2 would reach 11 and be refused. The 64-bit
    // sum cannot wrap on uint32 lengths.
    uint64_t copied = 0;
    for (uint32_t i = 0; i < relocCount; ++i) {
      const uint8_t *entry = blob + relocOffset + kStringRelocEntrySize * i;
      const uint32_t offset = m::readU32(entry), length = m::readU32(entry + 4);
      if (!m::rangeWithin(offset, length, fileSize)) {
        YEW_LOG(4, sink) << "Invalid string relocation value, offset: " << offset
                         << ", size: " << length << ", stringTableSize(): " << fileSize;
        alignedFree(table);
        return -4;
      }
      if (copied + length > localSize) {
        YEW_LOG(4, sink) << "Size accumulated is bigger than string table size. Accumulated "
                            "size: "
                         << copied + length << ", string table size: " << localSize;
        alignedFree(table);
        return -4;
      }
      memcpy(table + copied, builder->stringTable + offset, length);
      copied += length;
    }
    // Relocations that cover less than the table leave a zero tail.
    memset(table + copied, 0, localSize - copied);
  }
  // Every name must end inside the table.
  if (table[localSize - 1] != 0) {
    YEW_LOG(4, sink) << "The last byte of the local string table is not zero: "
                     << static_cast<int>(static_cast<int8_t>(table[localSize - 1]));
    alignedFree(table);
    return -4;
  }
  localStringTable = table;
  localStringTableSize = localSize;
  return 0;
}

// Gives each local constant index a record that describes an entry of the file's data table.
// Nothing is decoded here; the getters do that on request.
int32_t RuntimeImp::buildDataRecords(const uint8_t *blob, uint64_t blobSize) {
  const uint32_t localCount = m::readU32(blob + 16);
  if (localCount == 0) return 0;
  const uint32_t fileCount = builder->dataCount;
  if (localCount > fileCount) {
    YEW_LOG(4, sink) << "The number of local data entries exceeds global's";
    return -4;
  }
  const uint32_t relocCount = m::readU32(blob + 20);
  const uint32_t entrySize = m::readU32(blob + 24);
  const uint32_t relocOffset = m::readU32(blob + 28);
  // No relocations means local index i is file entry i. Otherwise there must be exactly one
  // relocation per local entry.
  if (relocCount != 0) {
    if (relocCount != localCount) {
      YEW_LOG(4, sink)
          << "The number of entries muse be equal to the number of relocation entries.";
      return -4;
    }
    if (entrySize != kDataRelocEntrySize) {
      YEW_LOG(4, sink) << "sizeofRelocEntry: " << entrySize
                       << ", sizeof(DataTableRelocEntry): " << kDataRelocEntrySize;
      return -4;
    }
    if (!m::tableWithin(relocOffset, relocCount, kDataRelocEntrySize, blobSize)) {
      YEW_LOG(4, sink) << "The location of data relocation entries is out of buffer.";
      return -4;
    }
  }
  // The records are zeroed and handed to the runtime before the loop fills them, so when a later
  // entry is rejected the destructor finds null copies in the unfilled ones.
  ConstantDataRecord *records = new (std::nothrow) ConstantDataRecord[localCount]();
  if (!records) return -1;
  dataRecords = records;
  dataRecordCount = localCount;
  for (uint32_t i = 0; i < localCount; ++i) {
    // With relocations {5, 2}, local constant 0 is file entry 5 and local constant 1 is file entry
    // 2. Two locals may name the same entry; each then has its own record and its own decoded
    // copy.
    const uint32_t j = relocCount ? m::readU32(blob + relocOffset + kDataRelocEntrySize * i) : i;
    // Only a relocated index can fail here, as the local count was already held to the file's
    // count.
    if (j >= fileCount) {
      YEW_LOG(4, sink) << "Invalid relocation index: " << j;
      return -5;
    }
    const uint8_t *entry = builder->dataTable + m::kDataEntrySize * j;
    const uint32_t flags = m::readU32(entry + m::kDataFlagsOffset);
    const uint64_t stored = m::readU32(entry + m::kDataStoredSizeOffset);
    const uint64_t decoded = m::readU32(entry + m::kDataDecodedSizeOffset);
    if (!entrySizesConsistent(flags, stored, decoded)) {
      YEW_LOG(4, sink) << "Invalid data entry[" << j << "], flags: " << flags
                       << ", stored size: " << stored << ", decoded size: " << decoded;
      return -4;
    }
    records[i] = {flags, 0, builder->base + m::readU64(entry + m::kDataOffsetOffset), stored,
                  decoded, nullptr};
  }
  return 0;
}

// Parses the whole body first, then sets up constant buffers, then lets each kernel load its
// private data, and creates the scheduler last, when the graph is complete.
int32_t RuntimeImp::loadGraphBody(const uint8_t *body, uint64_t bodySize) {
  yew::core::Array<PrivateDataSlot> slots;
  // The private data blocks are freed on every return, success included, so a kernel must copy
  // whatever it needs from them during loadPrivateData.
  struct FreeSlots {
    yew::core::Array<PrivateDataSlot> &slots;
    ~FreeSlots() {
      for (uint64_t i = 0; i < slots.count(); ++i) alignedFree(slots[i].data);
    }
  } freeSlots{slots};
  int32_t code = parseGraphBody(body, bodySize, slots);
  if (code != 0) return code;
  // Kernels state their constant size from the raw private data, before they have loaded it. The
  // buffers and the constant block are therefore in place when loadPrivateData runs.
  if (bindConstantBuffers(slots) != 0) return -1;
  code = allocConstantBlock();
  if (code != 0) return code;
  for (uint64_t i = 0; i < kernels.count(); ++i) {
    KernelImp *kernel = kernels[i];
    code = kernel->loadPrivateData(slots[i].data, slots[i].length);
    if (code != 0) {
      YEW_LOG(4, sink) << "init kernel[" << orNil(kernel->name) << "] private data failed: "
                       << code << orNil(kernel->typeName);
      return code;
    }
    // Copies made for uncounted requests last for one kernel, which limits how many decoded
    // weights are held at once. A copy with a counted request stays. If a kernel fails, the
    // leftovers are freed by the destructor.
    releaseUncountedCopies();
  }
  scheduler = createScheduler();
  return scheduler ? 0 : -12;
}

// One cursor runs through the body: five counted arrays (tensors, kernels, inputs, outputs, marked
// outputs), then one shape per tensor, then one record per kernel. Shapes and records have
// variable length, so each must be consumed exactly for the next to be found.
int32_t RuntimeImp::parseGraphBody(const uint8_t *body, uint64_t bodySize,
                                   yew::core::Array<PrivateDataSlot> &slots) {
  const uint8_t *cursor = body;
  uint64_t remaining = bodySize;
  const uint8_t *tensorEntries, *kernelEntries, *inputIndices, *outputIndices, *markedIndices;
  uint32_t tensorCount, kernelCount, inputCount, outputCount, markedCount;
  int32_t code = readCountedArray(cursor, remaining, 8, &tensorEntries, &tensorCount, true);
  if (code != 0) {
    YEW_LOG(4, sink) << "Read tensor information failed. code: " << code;
    return code;
  }
  if (tensorCount == 0) {
    YEW_LOG(4, sink) << "Zero tensor contained.";
    return -9;
  }
  code = readCountedArray(cursor, remaining, 8, &kernelEntries, &kernelCount, true);
  if (code != 0) {
    YEW_LOG(4, sink) << "Read kernel information failed. code: " << code;
    return code;
  }
  if (kernelCount == 0) {
    YEW_LOG(4, sink) << "Zero kernel contained.";
    return -8;
  }
  code = readCountedArray(cursor, remaining, 4, &inputIndices, &inputCount, true);
  if (code != 0) {
    YEW_LOG(4, sink) << "Unable to parse input information.";
    return code;
  }
  code = readCountedArray(cursor, remaining, 4, &outputIndices, &outputCount, true);
  if (code != 0) {
    YEW_LOG(4, sink) << "Unable to parse output information.";
    return code;
  }
  code = readCountedArray(cursor, remaining, 4, &markedIndices, &markedCount, true);
  if (code != 0) {
    YEW_LOG(4, sink) << "Unable to parse marked outputs.";
    return code;
  }
  // All tensors and kernels are created before any index is resolved, so lists and edges can refer
  // to objects whose own records come later.
  code = createTensors(tensorEntries, tensorCount);
  if (code != 0) {
    YEW_LOG(4, sink) << "create tensors failed.";
    return code;
  }
  code = createKernels(kernelEntries, kernelCount);
  if (code != 0) {
    YEW_LOG(4, sink) << "create kernel failed.";
    return code;
  }
  // The three graph lists differ only in their target, indices and messages, so one loop fills
  // them all.
  struct TensorList {
    yew::core::Array<TensorImp *> &list;
    const uint8_t *indices;
    uint32_t count;
    const char *reserveFailed;
    const char *what;
  } lists[] = {
      {inputs, inputIndices, inputCount, "reserve input tensor failed.", "input"},
      {outputs, outputIndices, outputCount, "reserve output tensors failed.", "output"},
      {markedOutputs, markedIndices, markedCount, "reserve marked output tensor failed.",
       "marked output"},
  };
  for (TensorList &l : lists) {
    if (!l.list.reserve(l.count)) {
      YEW_LOG(4, sink) << l.reserveFailed;
      return -1;
    }
    for (uint32_t i = 0; i < l.count; ++i) {
      const uint32_t index = m::readU32(l.indices + 4 * i);
      // Indices are checked for range only. A tensor may be in several lists, and the planners in
      // scheduler.cc allow for that by adding a reference only at its first placement.
      if (index >= tensorCount) {
        YEW_LOG(4, sink) << l.what << " tensor index[" << index << "] out of range["
                         << tensorCount << "]";
        return -4;
      }
      l.list.pushBack(tensors[index]);
    }
  }
  for (uint32_t i = 0; i < tensorCount; ++i) {
    code = readTensorShape(cursor, remaining, tensors[i]->shape);
    if (code != 0) {
      YEW_LOG(4, sink) << "init tensor[" << i << ":" << orNil(tensors[i]->name) << "] failed.";
      return code;
    }
  }
  // Slot i belongs to kernel i; loadGraphBody relies on this pairing when it hands the data over.
  if (!slots.resize(kernelCount)) {
    YEW_LOG(4, sink) << "resize private data address failed.";
    return -1;
  }
  for (uint32_t i = 0; i < kernelCount; ++i) {
    code = readKernelRecord(cursor, remaining, kernels[i], slots[i]);
    if (code != 0) {
      YEW_LOG(4, sink) << "init kernel[" << i << "] failed.";
      return code;
    }
  }
  return 0;
}

// An entry is two uint32 values: the name offset, then the value createTensor takes.
int32_t RuntimeImp::createTensors(const uint8_t *entries, uint32_t count) {
  if (!tensors.reserve(count)) {
    YEW_LOG(4, sink) << "reserve tensor failed.";
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    TensorImp *tensor = createTensor(m::readU32(entries + 8 * i + 4));
    if (!tensor) {
      YEW_LOG(4, sink) << "create tensor failed.";
      return -1;
    }
    tensors.pushBack(tensor);
    // A name offset outside the table is not an error for a tensor; the name is just null.
    tensor->name = localName(m::readU32(entries + 8 * i));
  }
  return 0;
}

// An entry is the offset of the type name, then the offset of the kernel's own name. The type is
// required because it selects what createKernel builds, while the own name may be null.
int32_t RuntimeImp::createKernels(const uint8_t *entries, uint32_t count) {
  if (!kernels.reserve(count)) {
    YEW_LOG(4, sink) << "reserve kernel failed.";
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const char *type = localName(m::readU32(entries + 8 * i));
    if (!type) {
      YEW_LOG(4, sink) << "get kernel type failed.";
      return -4;
    }
    KernelImp *kernel = createKernel(type);
    if (!kernel) {
      YEW_LOG(4, sink) << "create kernel[" << type << "] failed.";
      return -1;
    }
    kernel->name = localName(m::readU32(entries + 8 * i + 4));
    kernel->typeName = type;
    kernels.pushBack(kernel);
  }
  return 0;
}

// A record is three uint32 values, then dimCount int64 extents, dimCount int16 begin pads and
// dimCount int16 end pads. For 4 dimensions that is 12 + 32 + 8 + 8 = 60 bytes, which matches 12 +
// 12 * 4.
int32_t RuntimeImp::readTensorShape(const uint8_t *&cursor, uint64_t &remaining,
                                    TensorShape &shape) {
  if (remaining < 12) return -4;
  const int32_t dimCount = static_cast<int32_t>(m::readU32(cursor));
  const uint32_t dataType = m::readU32(cursor + 4), dataFormat = m::readU32(cursor + 8);
  // Read as signed, a count of 2^31 or more turns negative and is refused. The bounds also keep
  // the size computation and the loops below small.
  if (dimCount < 1 || dimCount > kMaxDims) {
    YEW_LOG(4, sink) << "illegal dim count: " << dimCount;
    return -4;
  }
  const uint64_t recordSize = 12 + 12 * static_cast<uint64_t>(dimCount);
  if (remaining < recordSize) return -4;
  // Values are collected in a copy, so a rejected record leaves the tensor's shape and the cursor
  // as they were.
  TensorShape read = shape;
  const uint8_t *p = cursor + 12;
  for (int32_t j = 0; j < dimCount; ++j) {
    const int64_t dim = static_cast<int64_t>(m::readU64(p + 8 * j));
    if (dim < 1 || dim > kMaxDimExtent) {
      YEW_LOG(4, sink) << "illegal dimension size: " << static_cast<long long>(dim);
      return -4;
    }
    read.dims[j] = dim;
  }
  p += 8 * dimCount;
  for (int32_t j = 0; j < dimCount; ++j) {
    int16_t begin, end;
    // The pads may lie at any alignment, hence memcpy. All begin pads precede all end pads: with 4
    // dimensions, the end pad of dimension 1 is at byte 2 * (4 + 1) = 10.
    memcpy(&begin, p + 2 * j, 2);
    memcpy(&end, p + 2 * (dimCount + j), 2);
    for (const int16_t pad : {begin, end})
      if (pad < 0 || pad > kMaxPad) {
        YEW_LOG(4, sink) << "illegal padding size: " << static_cast<int>(pad);
        return -4;
      }
    read.padBegin[j] = begin;
    read.padEnd[j] = end;
  }
  read.dimCount = dimCount;
  read.dataType = dataType;
  read.dataFormat = dataFormat;
  // Kernels take 32-bit extents and element counts.
  if (!withinKernelLimits(read)) {
    YEW_LOG(4, sink) << "illegal tensor size: " << static_cast<long long>(paddedElementCount(read))
                     << " elements, the kernels take at most " << kMaxTensorElements;
    return -4;
  }
  shape = read;
  cursor += recordSize;
  remaining -= recordSize;
  return 0;
}

// A record is four counted index lists (predecessors, successors, inputs, outputs), then a uint32
// length and that many bytes of private data. Edges and operands added before a failure stay on
// the kernel; the error ends the whole load.
int32_t RuntimeImp::readKernelRecord(const uint8_t *&cursor, uint64_t &remaining,
                                     KernelImp *kernel, PrivateDataSlot &slot) {
  kernel->owner = this;
  // One counted index list: each index below limit goes to add (whose -1 is returned).
  auto readList = [&](bool logSize, uint64_t limit, const char *badIndex, auto add) -> int32_t {
    const uint8_t *items;
    uint32_t count;
    const uint64_t before = remaining;
    const int32_t code = readCountedArray(cursor, remaining, 4, &items, &count, true);
    if (code != 0) {
      if (logSize) {
        YEW_LOG(4, sink) << "Invalid size " << before;
      }
      return code;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t index = m::readU32(items + 4 * i);
      if (index >= limit) {
        YEW_LOG(4, sink) << badIndex << index;
        return -4;
      }
      if (add(index) != 0) return -1;
    }
    return 0;
  };
  const uint64_t kernelCount = kernels.count(), tensorCount = tensors.count();
  // Each list starts where the previous one ended, so a list is read only if those before it
  // succeeded.
  int32_t code = readList(true, kernelCount, "Invalid predecessor index: ",
                          [&](uint32_t i) { return kernel->addPredecessor(kernels[i]); });
  if (code == 0)
    code = readList(false, kernelCount, "Invalid successor index: ",
                    [&](uint32_t i) { return kernel->addSuccessor(kernels[i]); });
  if (code == 0)
    code = readList(false, tensorCount, "invalid input tensor index: ", [&](uint32_t i) {
      // This counts positions, not distinct kernels: a kernel that lists a tensor twice adds 2.
      // walkKernels counts down per position too, so a tensor written once and read twice starts
      // at 3 and is released at its second read. Counting differently here would free its memory
      // too early or too late.
      ++tensors[i]->consumerCount;
      return kernel->addInput(tensors[i]);
    });
  if (code == 0)
    code = readList(false, tensorCount, "invalid output tensor index: ", [&](uint32_t i) {
      ++tensors[i]->producerCount;
      return kernel->addOutput(tensors[i]);
    });
  if (code != 0) return code;
  if (remaining < 4) {
    YEW_LOG(4, sink) << "invalid size: " << remaining;
    return -4;
  }
  const uint32_t length = m::readU32(cursor);
  cursor += 4;
  remaining -= 4;
  if (remaining < length) {
    YEW_LOG(4, sink) << "invalid size: " << remaining << " which should >= " << length;
    return -4;
  }
  // The bytes in the body may start at any offset, so they are copied to an aligned block.
  uint8_t *block = static_cast<uint8_t *>(alignedAlloc(length, 64));
  if (!block) {
    YEW_LOG(4, sink) << "alloc aligned memory for kernel private data failed.";
    return -1;
  }
  if (length) memcpy(block, cursor, length);
  // From here the slot owns the block, and loadGraphBody frees it.
  slot = {block, length};
  cursor += length;
  remaining -= length;
  return 0;
}

}  // namespace yew::neuron::runtime
