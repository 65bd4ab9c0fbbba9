// Loading a graph into the runtime over model files from tools/yncr_model.py: every check of
// the blob and the body as one table of patched files with the code and the exact log records,
// the lifetimes of counted and uncounted constants, and a runtime that keeps nothing of the
// model once createRuntime has returned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model_tool.h"
#include "runtime_test_support.h"
#include "yew/common/half.h"
#include "yew/neuron/runtime/model_file.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
using namespace yew_runtime_test;

// Takes a signed 64-bit value so one helper serves sizes, offsets and negative codes:
// num(row.code) with -4 gives "-4", just as the log prints it.
std::string num(int64_t v) { return std::to_string(v); }

// Three constants (plain, half, codec) through data relocations, three tensors, two kernels
// (nchw -> n16chw -> nchw) with string relocations. The graph blob is the last thing in the file.
const char kGraph[] = R"({
  "constants": [{"name": "w", "data": [1, 2, 3, 4]},
                {"name": "h", "form": "half", "data": [1, 2, 3, 4]},
                {"name": "c", "form": "codec", "fraction_bits": 10, "max_exp_bits": 5,
                 "data": [0, 0, 1.5, 0, 2, 0, 0, 0]}],
  "graphs": [{"name": "net", "string_relocs": true, "data_relocs": ["w", "h", "c"],
    "tensors": [{"name": "x", "dims": [1, 3, 4, 4]}, {"name": "y", "dims": [1, 3, 4, 4], "format": 4},
                {"name": "z", "dims": [1, 3, 4, 4]}],
    "inputs": ["x"], "outputs": ["z"], "marked": ["y"],
    "kernels": [{"type": "YEW3.x86.fp32.reorder.nchw.n16chw", "name": "to16", "inputs": ["x"],
                 "outputs": ["y"]},
                {"type": "YEW3.x86.fp32.reorder.n16chw.nchw", "name": "from16", "inputs": ["y"],
                 "outputs": ["z"]}]}]})";

// Members are destroyed in reverse order, so the runtime goes before the builder that made it.
// Keep builder declared first.
struct Loaded {
  std::unique_ptr<rt::RuntimeBuilder> builder;
  std::unique_ptr<rt::Runtime> runtime;
  // Null both when there is no runtime and when it is of another class, because dynamic_cast
  // passes a null pointer through.
  rt::x86::Runtime *x86() const { return dynamic_cast<rt::x86::Runtime *>(runtime.get()); }
};

// Goes the public way: builder from the buffer, then the runtime for the graph called "net". A
// failure at either step shows as a null pointer in the result, and the caller reads the reason
// from the sink.
Loaded load(const Aligned &model, yew::common::LogSink *sink) {
  Loaded l;
  l.builder.reset(rt::createRuntimeBuilderFromBuffer(sink, model.data, model.size));
  if (!l.builder) return l;
  rt::RuntimeOptions options{};
  options.netName = "net";
  l.runtime.reset(l.builder->createRuntime(&options));
  return l;
}

// Appends a copy of the blob's bytes [from, from + size) at the end of the file (the blob's
// end), grows the blob over it and returns the copy's offset inside the blob.
uint64_t appendToBlob(ModelFile &f, uint64_t from, uint64_t size) {
  const uint64_t blob = f.at("graphs.0.blob");
  const uint64_t at = f.bytes.size();
  // The bytes go through a separate vector because inserting a vector's own range into itself is
  // undefined, and growth may move the storage.
  Bytes copy(f.bytes.begin() + from, f.bytes.begin() + from + size);
  f.bytes.insert(f.bytes.end(), copy.begin(), copy.end());
  f.put64(f.at("graphs.0.blob_size"), f.bytes.size() - blob);
  return at - blob;
}

// Each row patches its own copy of one good model, so rows do not affect one another. Boundary
// checks mostly come in pairs, one row that just fits and one that is a single step over, so a
// comparison that is off by one fails in one of the two.
TEST(RuntimeLoader, EveryBlobAndBodyCheckWithItsCodeAndMessages) {
  const ModelFile base = writeModel(kGraph);
  ASSERT_TRUE(base.ok);
  const std::string g = "graphs.0.";
  const uint64_t blobSize = base.get64(base.at(g + "blob_size"));
  // The word at 44 is the size of the file's string table and the word at 48 its start; the
  // last-byte row below uses both to find a character in the file.
  const uint64_t fileStrings = base.get32(44);
  const uint64_t localSize = base.get32(base.at(g + "blob_header.string_table_size"));
  // A count of entries of 8 bytes, so the relocation table takes 8 * relocs bytes in the messages
  // below.
  const uint64_t relocs = base.get32(base.at(g + "blob_header.string_reloc_count"));
  // A file offset, not a size. Subtracting at("body") gives the body's size, and subtracting the
  // position of a count field gives the bytes left from that field on, as the "Invalid size" row
  // expects.
  const uint64_t bodyEnd = base.at(g + "body_end");
  // Offsets are looked up in the unpatched model, yet they hold for the patched copies too:
  // patches overwrite in place or append at the end, so nothing already there moves.
  auto at = [&](const std::string &path) { return base.at(g + path); };
  // An entry is a 32-bit offset into the file's string table followed by a 32-bit length. The
  // last-byte row shortens both this length and the local size by one, so the sums still agree but
  // the final zero is cut off; the byte then found last is at offset + length - 2 of the original
  // entry.
  const uint64_t lastReloc = at("string_relocs." + num(relocs - 1));
  // The 32-bit length in front of the last kernel's private data. A body that ends 3 bytes after
  // this position cannot hold the length itself, and the 8 bytes of data behind it make 9 the
  // first length that is too long.
  const uint64_t privateLength = at("kernel_records.1.private_length");
  const std::string dims0 = "shapes.0.dims";
  struct Row {
    const char *what;
    std::function<void(ModelFile &)> patch;
    int32_t code;
    std::vector<Record> records;  // the loader's own; the builder's two follow on failure
  };
  // These helpers return a patch to run later, so path and v are captured by value; references
  // would dangle once the helper has returned. The path is relative to the first graph.
  auto put32 = [](const std::string &path, uint32_t v) {
    return [path, v](ModelFile &f) { f.put32(f.at("graphs.0." + path), v); };
  };
  auto put64 = [](const std::string &path, uint64_t v) {
    return [path, v](ModelFile &f) { f.put64(f.at("graphs.0." + path), v); };
  };
  // Patches element index of an array of 16-bit values, so the byte offset is 2 * index.
  auto put16 = [](const std::string &path, uint64_t index, uint16_t v) {
    return [path, index, v](ModelFile &f) {
      const uint64_t o = f.at("graphs.0." + path) + 2 * index;
      // Low byte first, the order in which the loader reads the pads: 0xFFFF comes back as -1 and
      // 32767 as itself.
      f.put8(o, static_cast<uint8_t>(v));
      f.put8(o + 1, static_cast<uint8_t>(v >> 8));
    };
  };
  // Replaces the four 64-bit dims of tensor x and leaves its dim count of 4 alone. The element cap
  // is 2147483647: 1 * 0x7FFFFFFF meets it, 2 * 0x40000000 is 2147483648 and one too many. With
  // pads, 0x7FFFFFFF - 7 is 2147483640, so an end pad of 7 still fits and 8 does not.
  auto shape0 = [](int64_t n, int64_t c, int64_t h, int64_t w) {
    return [=](ModelFile &f) {
      const uint64_t o = f.at("graphs.0.shapes.0.dims");
      const int64_t d[] = {n, c, h, w};
      for (int i = 0; i < 4; ++i) f.put64(o + 8 * i, static_cast<uint64_t>(d[i]));
    };
  };
  // Runs a before b on the same copy. Needed where one patch alone would trip an earlier check and
  // never reach the one the row is about.
  auto both = [](std::function<void(ModelFile &)> a, std::function<void(ModelFile &)> b) {
    return [a, b](ModelFile &f) {
      a(f);
      b(f);
    };
  };
  // The outer record that follows the specific one when a table fails with -4. The row that fails
  // with -5 spells out its own text, since the code is part of the message.
  const std::string strFail = "init string table failed. code: -4";
  const std::string dataFail = "parse index mapping failed. code: -4";
  // The largest positive 32-bit count, far more entries than the body can hold but not negative
  // when read as signed, so a row using it tests the range check and not a sign check.
  const uint32_t huge = 0x7FFFFFFF;
  // Records are listed from the innermost failure outwards, in the order they are logged. In the
  // row with a dim of 2^63 - 2 the product with 3 * 4 * 4 does not fit in 64 bits; the expected
  // 9223372036854775807 says that the element count stops at the maximum instead of wrapping to
  // something small that would pass.
  const std::vector<Row> rows = {
      // As written every range ends exactly at its limit: the last string slice at the file
      // table's end, the half entry's bytes at decoded / 2, the last private data at the body's.
      {"as written", [](ModelFile &) {}, 0, {}},
      {"blob of 43 bytes", put64("blob_size", 43), -4, {{'g', 4, "Invalid bufferSize: 43"}}},
      {"blob of 44 bytes, exact fit of the header", put64("blob_size", 44), -4,
       {{'g', 4, "The size of the string table relocation section is bigger than bufferSize. " +
                     num(8 * relocs) + " vs. 44"},
        {'g', 4, strFail}}},
      // Local string table.
      {"local table one past the file table", put32("blob_header.string_table_size", fileStrings + 1),
       -4,
       {{'g', 4, "local string table size is bigger than the size of the global string table: " +
                     num(fileStrings + 1) + " vs. " + num(fileStrings)},
        {'g', 4, strFail}}},
      {"no local names", put32("blob_header.string_table_size", 0), -4,
       {{'g', 4, "get kernel type failed."}, {'g', 4, "create kernel failed."}}},
      {"string relocation entries of 7 bytes", put32("blob_header.string_reloc_entry_size", 7), -4,
       {{'g', 4, "sizeofRelocEntry: 7, sizeof(StringTableRelocEntry): 8"}, {'g', 4, strFail}}},
      {"string relocations end at the blob's end, exact fit",
       [&](ModelFile &f) {
         // The copy ends where the grown blob ends, so pointing the header at it makes offset +
         // size equal to the blob size, the largest value that may pass.
         const uint64_t o = appendToBlob(f, at("string_relocs.0"), 8 * relocs);
         f.put32(f.at(g + "blob_header.string_reloc_offset"), o);
       },
       0, {}},
      {"string relocations one past the blob's end",
       [&](ModelFile &f) {
         // Same move as in the row above, then the blob is shrunk by one byte so that the last
         // entry sticks out. The message therefore shows blobSize + 8 * relocs - 1.
         const uint64_t o = appendToBlob(f, at("string_relocs.0"), 8 * relocs);
         f.put32(f.at(g + "blob_header.string_reloc_offset"), o);
         f.put64(f.at(g + "blob_size"), f.get64(f.at(g + "blob_size")) - 1);
       },
       -4,
       {{'g', 4, "The size of the string table relocation section is bigger than bufferSize. " +
                     num(8 * relocs) + " vs. " + num(blobSize + 8 * relocs - 1)},
        {'g', 4, strFail}}},
      {"a relocation slice one past the file table",
       [&](ModelFile &f) { f.put32(lastReloc, fileStrings - base.get32(lastReloc + 4) + 1); }, -4,
       {{'g', 4, "Invalid string relocation value, offset: " +
                     num(fileStrings - base.get32(lastReloc + 4) + 1) + ", size: " +
                     num(base.get32(lastReloc + 4)) + ", stringTableSize(): " + num(fileStrings)},
        {'g', 4, strFail}}},
      {"relocations add up to one past the local size",
       put32("blob_header.string_table_size", localSize - 1), -4,
       {{'g', 4, "Size accumulated is bigger than string table size. Accumulated size: " +
                     num(localSize) + ", string table size: " + num(localSize - 1)},
        {'g', 4, strFail}}},
      {"relocations cover less than the local size: a zero tail",
       put32("blob_header.string_table_size", localSize + 1), 0, {}},
      {"the local table's last byte is not zero",
       both(put32("blob_header.string_table_size", localSize - 1),
            [&](ModelFile &f) { f.put32(lastReloc + 4, base.get32(lastReloc + 4) - 1); }),
       -4,
       {{'g', 4, "The last byte of the local string table is not zero: " +
                     num(base.bytes[base.get32(48) + base.get32(lastReloc) +
                                    base.get32(lastReloc + 4) - 2])},
        {'g', 4, strFail}}},
      // Data records.
      {"local data count one past the file's", put32("blob_header.data_count", 4), -4,
       {{'g', 4, "The number of local data entries exceeds global's"}, {'g', 4, dataFail}}},
      {"data relocation count below the local count", put32("blob_header.data_reloc_count", 2), -4,
       {{'g', 4, "The number of entries muse be equal to the number of relocation entries."},
        {'g', 4, dataFail}}},
      {"data relocation entries of 3 bytes", put32("blob_header.data_reloc_entry_size", 3), -4,
       {{'g', 4, "sizeofRelocEntry: 3, sizeof(DataTableRelocEntry): 4"}, {'g', 4, dataFail}}},
      {"data relocations end at the blob's end, exact fit",
       [&](ModelFile &f) {
         // The 12 bytes are three relocations of 4 bytes. The two arguments may be evaluated in
         // either order, because appending at the end does not move the header field.
         f.put32(f.at(g + "blob_header.data_reloc_offset"), appendToBlob(f, at("data_relocs.0"), 12));
       },
       0, {}},
      {"data relocations one past the blob's end",
       [&](ModelFile &f) {
         // The blob size has to be reduced after the append, since appendToBlob sets it anew and
         // would undo an earlier change.
         f.put32(f.at(g + "blob_header.data_reloc_offset"), appendToBlob(f, at("data_relocs.0"), 12));
         f.put64(f.at(g + "blob_size"), f.get64(f.at(g + "blob_size")) - 1);
       },
       -4,
       {{'g', 4, "The location of data relocation entries is out of buffer."}, {'g', 4, dataFail}}},
      {"data relocation to the last file entry, exact fit", put32("data_relocs.0", 2), 0, {}},
      {"data relocation one past the file table", put32("data_relocs.0", 3), -5,
       {{'g', 4, "Invalid relocation index: 3"},
        {'g', 4, "parse index mapping failed. code: -5"}}},
      {"a plain entry decoding to more than it stores",
       [](ModelFile &f) { f.put32(f.at("data.0.decoded_size"), 20); }, -4,
       {{'g', 4, "Invalid data entry[0], flags: 0, stored size: 16, decoded size: 20"},
        {'g', 4, dataFail}}},
      {"a half entry decoding to one byte more",
       [](ModelFile &f) { f.put32(f.at("data.1.decoded_size"), 17); }, -4,
       {{'g', 4, "Invalid data entry[1], flags: 2, stored size: 8, decoded size: 17"},
        {'g', 4, dataFail}}},
      {"a codec entry decoding to a partial float",
       [](ModelFile &f) { f.put32(f.at("data.2.decoded_size"), 34); }, -4,
       {{'g', 4, "Invalid data entry[2], flags: 1, stored size: " +
                     num(base.get32(base.at("data.2.stored_size"))) + ", decoded size: 34"},
        {'g', 4, dataFail}}},
      {"a codec entry storing a partial word",
       [](ModelFile &f) {
         // One byte less leaves a size that is no whole number of words. The decoded size stays at
         // 32, eight floats of 4 bytes, so the stored size is what gets refused.
         f.put32(f.at("data.2.stored_size"), f.get32(f.at("data.2.stored_size")) - 1);
       },
       -4,
       {{'g', 4, "Invalid data entry[2], flags: 1, stored size: " +
                     num(base.get32(base.at("data.2.stored_size")) - 1) + ", decoded size: 32"},
        {'g', 4, dataFail}}},
      {"body one past the blob", put32("blob_header.body_size", bodyEnd - at("body") + 1), -4,
       {{'g', 4, ""}}},
      // Body arrays.
      {"no tensors", put32("tensors", 0), -9, {{'g', 4, "Zero tensor contained."}}},
      {"tensor count past the body", put32("tensors", huge), -4,
       {{'g', 4, "Read tensor information failed. code: -4"}}},
      {"no kernels", put32("kernels", 0), -8, {{'g', 4, "Zero kernel contained."}}},
      {"kernel count past the body", put32("kernels", huge), -4,
       {{'g', 4, "Read kernel information failed. code: -4"}}},
      {"input count past the body", put32("inputs", huge), -4,
       {{'g', 4, "Unable to parse input information."}}},
      {"output count past the body", put32("outputs", huge), -4,
       {{'g', 4, "Unable to parse output information."}}},
      {"marked count past the body", put32("marked", huge), -4,
       {{'g', 4, "Unable to parse marked outputs."}}},
      {"a kernel type without row",
       [](ModelFile &f) {
         // An entry begins with the offset of the type string, with the name's offset 4 bytes on,
         // both into the local string table. That is why the next row can put localSize there, the
         // first offset outside the table.
         const uint64_t e = f.at("graphs.0.kernel_entries.0");
         f.put32(e, f.get32(e + 4));  // its own name, "to16", as its type
       },
       -1, {{'g', 4, "create kernel[to16] failed."}, {'g', 4, "create kernel failed."}}},
      {"a kernel type outside the local table",
       [&](ModelFile &f) { f.put32(f.at(g + "kernel_entries.0"), localSize); }, -4,
       {{'g', 4, "get kernel type failed."}, {'g', 4, "create kernel failed."}}},
      {"input index of the last tensor, exact fit",
       [](ModelFile &f) { f.put32(f.at("graphs.0.inputs") + 4, 2); }, 0, {}},
      {"input index one past the tensors",
       [](ModelFile &f) { f.put32(f.at("graphs.0.inputs") + 4, 3); }, -4,
       {{'g', 4, "input tensor index[3] out of range[3]"}}},
      {"output index one past the tensors",
       [](ModelFile &f) { f.put32(f.at("graphs.0.outputs") + 4, 3); }, -4,
       {{'g', 4, "output tensor index[3] out of range[3]"}}},
      {"marked index one past the tensors",
       [](ModelFile &f) { f.put32(f.at("graphs.0.marked") + 4, 3); }, -4,
       {{'g', 4, "marked output tensor index[3] out of range[3]"}}},
      {"marked index of the last tensor, exact fit",
       [](ModelFile &f) { f.put32(f.at("graphs.0.marked") + 4, 2); }, 0, {}},
      // Shapes.
      {"dim count 7", put32("shapes.0.dim_count", 7), -4,
       {{'g', 4, "illegal dim count: 7"}, {'g', 4, "init tensor[0:x] failed."}}},
      {"dim count 0", put32("shapes.0.dim_count", 0), -4,
       {{'g', 4, "illegal dim count: 0"}, {'g', 4, "init tensor[0:x] failed."}}},
      {"a dim of 0", put64(dims0, 0), -4,
       {{'g', 4, "illegal dimension size: 0"}, {'g', 4, "init tensor[0:x] failed."}}},
      {"a dim of 2^63 - 1", put64(dims0, INT64_MAX), -4,
       {{'g', 4, "illegal dimension size: 9223372036854775807"},
        {'g', 4, "init tensor[0:x] failed."}}},
      {"a dim of 2^63 - 2 passes the dim check, not the size cap", put64(dims0, INT64_MAX - 1),
       -4,
       {{'g', 4, "illegal tensor size: 9223372036854775807 elements, the kernels take at most "
                 "2147483647"},
        {'g', 4, "init tensor[0:x] failed."}}},
      {"a begin pad of -1", put16("shapes.0.pad_begin", 1, 0xFFFF), -4,
       {{'g', 4, "illegal padding size: -1"}, {'g', 4, "init tensor[0:x] failed."}}},
      {"an end pad of -1 (65535)", put16("shapes.0.pad_end", 2, 0xFFFF), -4,
       {{'g', 4, "illegal padding size: -1"}, {'g', 4, "init tensor[0:x] failed."}}},
      {"an end pad of 32767", put16("shapes.0.pad_end", 0, 32767), -4,
       {{'g', 4, "illegal padding size: 32767"}, {'g', 4, "init tensor[0:x] failed."}}},
      {"an end pad of 32766, exact fit", put16("shapes.0.pad_end", 0, 32766), 0, {}},
      {"2^31 - 1 elements, exact fit", shape0(1, 0x7FFFFFFF, 1, 1), 0, {}},
      {"2^31 elements", shape0(2, 0x40000000, 1, 1), -4,
       {{'g', 4, "illegal tensor size: 2147483648 elements, the kernels take at most 2147483647"},
        {'g', 4, "init tensor[0:x] failed."}}},
      {"an extent with its pads at INT32_MAX, exact fit",
       both(shape0(1, 0x7FFFFFFF - 7, 1, 1), put16("shapes.0.pad_end", 1, 7)), 0, {}},
      {"an extent with its pads one past INT32_MAX",
       both(shape0(1, 0x7FFFFFFF - 7, 1, 1), put16("shapes.0.pad_end", 1, 8)), -4,
       {{'g', 4, "illegal tensor size: 2147483648 elements, the kernels take at most 2147483647"},
        {'g', 4, "init tensor[0:x] failed."}}},
      // Kernel records.
      {"predecessor count past the body", put32("kernel_records.0.preds", huge), -4,
       {{'g', 4, "Invalid size " + num(bodyEnd - at("kernel_records.0.preds"))},
        {'g', 4, "init kernel[0] failed."}}},
      {"successor index one past the kernels",
       [](ModelFile &f) { f.put32(f.at("graphs.0.kernel_records.0.succs") + 4, 2); }, -4,
       {{'g', 4, "Invalid successor index: 2"}, {'g', 4, "init kernel[0] failed."}}},
      {"predecessor index one past the kernels",
       [](ModelFile &f) { f.put32(f.at("graphs.0.kernel_records.1.preds") + 4, 2); }, -4,
       {{'g', 4, "Invalid predecessor index: 2"}, {'g', 4, "init kernel[1] failed."}}},
      {"kernel input one past the tensors",
       [](ModelFile &f) { f.put32(f.at("graphs.0.kernel_records.1.inputs") + 4, 3); }, -4,
       {{'g', 4, "invalid input tensor index: 3"}, {'g', 4, "init kernel[1] failed."}}},
      {"kernel output one past the tensors",
       [](ModelFile &f) { f.put32(f.at("graphs.0.kernel_records.1.outputs") + 4, 3); }, -4,
       {{'g', 4, "invalid output tensor index: 3"}, {'g', 4, "init kernel[1] failed."}}},
      {"no room for the private length",
       put32("blob_header.body_size", privateLength - at("body") + 3), -4,
       {{'g', 4, "invalid size: 3"}, {'g', 4, "init kernel[1] failed."}}},
      {"private data one past the body's end", put32("kernel_records.1.private_length", 9), -4,
       {{'g', 4, "invalid size: 8 which should >= 9"}, {'g', 4, "init kernel[1] failed."}}},
      {"private data of 0 bytes: allocated, refused by the class",
       put32("kernel_records.1.private_length", 0), -4,
       {{'g', 4, "init kernel[from16] private data failed: -4YEW3.x86.fp32.reorder.n16chw.nchw"}}},
      {"private data of 7 bytes", put32("kernel_records.1.private_length", 7), -4,
       {{'g', 4, "init kernel[from16] private data failed: -4YEW3.x86.fp32.reorder.n16chw.nchw"}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh copy per row; patches change sizes and even the length of the file.
    ModelFile f = base;
    row.patch(f);
    Aligned model(f.bytes);
    Logs logs;
    Loaded l = load(model, &logs.given);
    // The builder must accept every patched file, because these checks belong to createRuntime. A
    // failure here ends the whole test, not just this row.
    ASSERT_NE(nullptr, l.builder);
    std::vector<Record> expected = row.records;
    // On failure two more records follow the loader's own. They are added here so that the rows
    // need not repeat them.
    if (row.code != 0) {
      expected.push_back({'g', 4, "Unable to initialize runtime object. code: " + num(row.code)});
      expected.push_back(
          {'g', 4, "Cannot create runtime for net named[net] with device type [unknown, unknown]"});
    }
    // The whole list is compared, so an extra record fails as well, and a row with code 0 has to
    // load without logging anything.
    EXPECT_EQ(expected, logs.records);
    EXPECT_EQ(row.code == 0, l.runtime != nullptr);
  }
}

// Uses repeated tensors and edges to tell apart what is kept as listed from what is reduced to
// distinct entries.
TEST(RuntimeLoader, ALoadedGraphHasItsNamesShapesEdgesAndCounts) {
  // y feeds the second kernel twice and is written twice by the first: inputs keep repeats,
  // outputs and edges do not; the counters count every listed position.
  const ModelFile f = writeModel(R"({"graphs": [{"name": "net",
    "tensors": [{"name": "x", "dims": [2, 17, 3, 5]},
                {"name": "y", "dims": [2, 17, 3, 5], "format": 4, "pad_begin": [0, 0, 1, 0]},
                {"name": "z", "dims": [7]}],
    "inputs": ["x"], "outputs": ["z"], "marked": ["y", "x"],
    "kernels": [{"type": "YEW3.x86.fp32.reorder.nchw.n16chw", "name": "a", "inputs": ["x"],
                 "outputs": ["y", "y"], "succs": [1, 1], "isa_mask": "0x1141"},
                {"type": "YEW3.x86.fp32.add", "inputs": ["y", "y"], "outputs": ["z"],
                 "preds": [0, 0], "isa_mask": 1}]}]})");
  Aligned model(f.bytes);
  Logs logs;
  Loaded l = load(model, &logs.given);
  ASSERT_NE(nullptr, l.runtime) << logs.records.size();
  rt::x86::Runtime *r = l.x86();
  ASSERT_EQ(3u, r->tensors.count());
  ASSERT_EQ(2u, r->kernels.count());
  rt::TensorImp *x = r->tensors[0], *y = r->tensors[1], *z = r->tensors[2];
  EXPECT_STREQ("y", y->getName());
  EXPECT_EQ(4, y->shape.dimCount);
  EXPECT_EQ(17, y->shape.dims[1]);
  // Format 4 stores channels in blocks of 16: 17 channels take two blocks, 32 in all, which leaves
  // an end pad of 15. The model text does not give this pad.
  EXPECT_EQ(15, y->shape.padEnd[1]);
  EXPECT_EQ(1, y->shape.padBegin[2]);
  EXPECT_EQ(4u, y->shape.dataFormat);
  // Pads count towards the size: 2 batches, 17 + 15 = 32 channels, 3 + 1 = 4 rows, 5 columns and 4
  // bytes per value make 5120 bytes.
  EXPECT_EQ(2u * 32 * 4 * 5 * 4, y->getByteSize());
  EXPECT_EQ(1, z->shape.dimCount);
  // The one input position in kernel a counts. Being a graph input or a marked output adds nothing
  // to either counter.
  EXPECT_EQ(1u, x->consumerCount);
  EXPECT_EQ(0u, x->producerCount);
  EXPECT_EQ(2u, y->producerCount);
  EXPECT_EQ(2u, y->consumerCount);
  rt::KernelImp *a = r->kernels[0], *b = r->kernels[1];
  EXPECT_STREQ("a", a->name);
  // The second kernel has no name in the model, which loads as a null pointer and not as an empty
  // string. Code that prints names has to allow for this.
  EXPECT_EQ(nullptr, b->name);
  EXPECT_STREQ("YEW3.x86.fp32.add", b->typeName);
  EXPECT_EQ(r, a->owner);
  EXPECT_EQ(1u, a->outputs.count());
  EXPECT_EQ(1u, a->successors.count());
  // The successor index 1 has become a pointer to a kernel listed later, so the kernel objects
  // must exist before the edges are resolved.
  EXPECT_EQ(b, a->successors[0]);
  EXPECT_EQ(1u, b->predecessors.count());
  // The operator reads its operands by position, so add(y, y) needs both entries; dropping the
  // repeat would leave it one operand short.
  EXPECT_EQ(2u, b->inputs.count());
  EXPECT_EQ(y, b->inputs[1]);
  ASSERT_EQ(2u, r->markedOutputs.count());
  // Marked outputs keep the order of the model, y then x, and a graph input may be among them.
  EXPECT_EQ(x, r->markedOutputs[1]);
  EXPECT_EQ(z, r->outputs[0]);
  // The masks the model stored, less the levels this processor lacks (0x1000 is never kept).
  const uint64_t cpu = yew::common::getCpuInfo()->flags;
  // This line and the next can both hold only if the processor flags never contain 0x1000, since
  // the stored mask does.
  EXPECT_EQ(0x1141 & cpu, static_cast<rt::x86::Kernel *>(a)->isaMask);
  EXPECT_EQ(0u, static_cast<rt::x86::Kernel *>(a)->isaMask & 0x1000);
  EXPECT_NE(nullptr, r->scheduler);
  EXPECT_EQ(0u, r->constantBuffers.count());
  EXPECT_NE(nullptr, r->constantBlock);  // a 0-byte block
  EXPECT_EQ(0u, r->constantBlockSize);
}

// What a probe kernel saw while it loaded.
struct Seen {
  std::string kernel;
  uint32_t index, mode;
  // Kept to compare addresses. After the kernel has loaded, the memory behind an uncounted copy is
  // gone, so read through it only for counted requests.
  const void *data;
  // In elements of the requested width: the same 20 bytes are 5, 10 or 20.
  uint64_t count;
  bool materialized;  // the entry's record held a copy at that moment
  float head[4];      // the first values, read while the data was valid
};
// Global because the runtime creates the probe kernels itself and the test has no way to hand them
// a place for results. Entries are in load order, and a test that reads them must clear the vector
// first.
std::vector<Seen> g_seen;

// Private data: requests of 8 bytes each, {uint32 data index, uint32 mode}: 0 counted 32-bit,
// 1 uncounted 32-bit, 2 counted 16-bit, 3 counted bytes, 4 only look at the record.
class ProbeKernel : public rt::x86::Kernel {
 public:
  // Returns 0 whatever the requests gave, so a request for a missing entry is recorded as a null
  // result and does not stop the load.
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override {
    EXPECT_NE(nullptr, data);  // even a 0-byte block is allocated
    // Takes whole requests of 8 bytes; with size 0 the body does not run.
    for (uint32_t at = 0; at + 8 <= size; at += 8) {
      uint32_t index, mode;
      // memcpy reads the words without assuming that the data is aligned for them.
      memcpy(&index, data + at, 4);
      memcpy(&mode, data + at + 4, 4);
      // Stays null and zero for mode 4, so looking at a record makes no request and cannot itself
      // cause a copy.
      rt::ConstantData d{nullptr, 0};
      if (mode == 0) d = owner->getConstantData32(index);
      if (mode == 1) d = owner->getConstantData32Shared(index, true);
      if (mode == 2) d = owner->getConstantData16(index);
      if (mode == 3) d = owner->getConstantDataBytes(index);
      // Read after the request, so it includes a copy that the request has just made. The index is
      // checked first because one test asks past the end of the table.
      const bool held = index < owner->dataRecordCount && owner->dataRecords[index].materialized;
      Seen seen{name ? name : "", index, mode, d.data, d.count, held, {}};
      // Copies at most 16 bytes, four floats, and does so now because an uncounted copy does not
      // outlive this kernel's loading. For w, 5 * 4 = 20 is cut to 16.
      if (d.data) memcpy(seen.head, d.data, d.count * 4 < 16 ? d.count * 4 : 16);
      g_seen.push_back(seen);
    }
    return 0;
  }
};

class ProbeRuntime : public rt::x86::Runtime {
 public:
  // Adds one type name to those the x86 runtime knows and passes the others on, so ordinary graphs
  // still load in a probe runtime.
  rt::KernelImp *createKernel(const char *typeName) override {
    if (strcmp(typeName, "test.probe") != 0) return rt::x86::Runtime::createKernel(typeName);
    void *memory = nullptr;
    // The kernel is built in memory from the runtime's own allocator instead of with plain new.
    // The pointer starts as null so that the test below works even if a failed call leaves it
    // untouched.
    allocator.allocAligned(sizeof(ProbeKernel), 8, &memory);
    return memory ? new (memory) ProbeKernel() : nullptr;
  }
};

// Loads the first graph of a model into a probe runtime directly; the init code.
int32_t loadProbe(const Aligned &model, ProbeRuntime &runtime, yew::common::LogSink *sink) {
  std::unique_ptr<rt::RuntimeBuilder> b(
      rt::createRuntimeBuilderFromBuffer(sink, model.data, model.size));
  EXPECT_NE(nullptr, b);
  // EXPECT does not leave the function, so this return prevents a null dereference. The value 1
  // differs from both codes the callers expect, 0 and -4.
  if (!b) return 1;
  auto *builder = static_cast<rt::RuntimeBuilderImp *>(b.get());
  // Used without adding an index, so this is the first graph's entry. The blob offset read from it
  // counts from the start of the file.
  const uint8_t *entry = builder->graphTable;
  return runtime.init(sink, builder, nullptr,
                      model.data + rt::model::readU64(entry + rt::model::kGraphBlobOffsetOffset),
                      rt::model::readU64(entry + rt::model::kGraphBlobSizeOffset));
}

// Packs the pairs as the probe kernel reads them and encodes the bytes in base64, the form in
// which the model text carries private data. One request {0, 1} is the bytes 0 0 0 0 1 0 0 0 and
// becomes "AAAAAAEAAAA=".
std::string requests(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
  std::string bytes;
  for (const auto &r : list) {
    bytes.append(reinterpret_cast<const char *>(&r.first), 4);
    bytes.append(reinterpret_cast<const char *>(&r.second), 4);
  }
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Without the cast to uint8_t a byte of 0x80 or more could be sign-extended and overwrite the
    // bits of its neighbours.
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    // A last group of two bytes ends in one '=', a group of one byte in two. Eight bytes split
    // into 3, 3 and 2.
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kB64[v & 63] : '=';
  }
  return out;
}

// Makes one probe kernel per string, named k0, k1 and so on in load order. Their single tensor is
// just there to satisfy the loader; the constants are what the tests examine.
std::string probeGraph(const std::vector<std::string> &privates) {
  std::string kernels;
  for (size_t i = 0; i < privates.size(); ++i)
    kernels += std::string(i ? "," : "") + R"({"type": "test.probe", "name": "k)" +
               std::to_string(i) + R"(", "inputs": [0], "outputs": [0], "private": ")" +
               privates[i] + "\"}";
  // The five floats of w take 20 bytes and so leave a tail up to the next 64. The values of h are
  // exact in half precision, 65504 being the largest finite one, so the tests can compare for
  // equality.
  return R"({"constants": [{"name": "w", "data": [1, 2, 3, 4, 5]},
                {"name": "h", "form": "half", "data": [1, -2, 0.5, 65504]},
                {"name": "c", "form": "codec", "fraction_bits": 10, "max_exp_bits": 5,
                 "data": [0, 0, 1.5, 0, 2, 0, 0, 0]}],
    "graphs": [{"name": "net", "tensors": [{"name": "t", "dims": [4]}],
                "kernels": [)" + kernels + "]}]}";
}

TEST(RuntimeLoader, CountedCopiesStayUncountedOnesGoAfterTheirKernel) {
  g_seen.clear();
  // k0: w counted twice, w uncounted, h uncounted, c counted, a 16-bit and a byte view of w,
  // an index past the table. k1: looks at h's and w's records.
  const ModelFile f = writeModel(
      probeGraph({requests({{0, 0}, {0, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}, {0, 3}, {3, 0}}),
                  requests({{1, 4}, {0, 4}})}),
      true);
  Aligned model(f.bytes);
  Logs logs;
  // Declared after the model and the logs, and therefore destroyed before them.
  ProbeRuntime runtime;
  ASSERT_EQ(0, loadProbe(model, runtime, &logs.given));
  // Even the request for index 3, past the three entries, logs nothing.
  EXPECT_EQ(std::vector<Record>{}, logs.records);
  // Eight requests of k0 are s[0] to s[7], the two looks of k1 are s[8] and s[9].
  ASSERT_EQ(10u, g_seen.size());
  const Seen *s = g_seen.data();
  // Counted: one 64-byte aligned copy, the same pointer each time, zeros to the 64-byte end.
  EXPECT_EQ(s[0].data, s[1].data);
  EXPECT_EQ(5u, s[0].count);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s[0].data) % 64);
  const float *w = static_cast<const float *>(s[0].data);
  EXPECT_EQ(5.0f, w[4]);
  // 64 bytes hold 16 floats; the first five are data. Kernels that read whole vectors past the
  // last value depend on these zeros.
  for (int i = 5; i < 16; ++i) EXPECT_EQ(0.0f, w[i]);
  // The entry is plain and could be used where it lies, but a counted request has to outlive the
  // model and so gets a copy.
  EXPECT_NE(model.data + f.at("data.0.bytes"), s[0].data);
  // Once a copy exists, an uncounted request gets it too.
  EXPECT_EQ(s[0].data, s[2].data);
  // An uncounted half entry is materialised for its kernel...
  EXPECT_TRUE(s[3].materialized);
  EXPECT_EQ(4u, s[3].count);
  // ...and gone before the next kernel loads.
  EXPECT_EQ("k1", s[8].kernel);
  // k1 asks with mode 4, so a copy seen here could only be left over from k0.
  EXPECT_FALSE(s[8].materialized);
  EXPECT_EQ(nullptr, runtime.dataRecords[1].materialized);
  EXPECT_EQ(0u, runtime.dataRecords[1].refCount);
  // Counted copies stay: w by three counted requests (two 32-bit, one 16-bit, one byte view).
  EXPECT_TRUE(s[9].materialized);
  // Counted are s[0], s[1], s[5] and s[6], whatever their width. The uncounted s[2] got the same
  // pointer without adding to the count.
  EXPECT_EQ(4u, runtime.dataRecords[0].refCount);
  EXPECT_EQ(10u, s[5].count);  // 20 bytes as 16-bit elements
  EXPECT_EQ(20u, s[6].count);
  EXPECT_EQ(1u, runtime.dataRecords[2].refCount);
  ASSERT_NE(nullptr, runtime.dataRecords[2].materialized);
  const float codec[] = {0, 0, 1.5f, 0, 2, 0, 0, 0};
  EXPECT_EQ(8u, s[4].count);
  // Reading s[4].data after the load is allowed because this request was counted and its copy
  // stays with the runtime.
  EXPECT_EQ(0, memcmp(codec, s[4].data, sizeof codec));
  EXPECT_EQ(nullptr, s[7].data);
  EXPECT_EQ(0u, s[7].count);
}

TEST(RuntimeLoader, AnUncountedPlainEntryIsUsedInPlace) {
  g_seen.clear();
  const ModelFile f = writeModel(probeGraph({requests({{0, 1}, {1, 1}})}), true);
  Aligned model(f.bytes);
  Logs logs;
  ProbeRuntime runtime;
  ASSERT_EQ(0, loadProbe(model, runtime, &logs.given));
  ASSERT_EQ(2u, g_seen.size());
  // The address lies in the model buffer itself, so no copy was made. This differs from the test
  // above, where a counted request had come first.
  EXPECT_EQ(model.data + f.at("data.0.bytes"), g_seen[0].data);
  EXPECT_EQ(5u, g_seen[0].count);
  EXPECT_FALSE(g_seen[0].materialized);
  EXPECT_EQ(nullptr, runtime.dataRecords[0].materialized);
  // Read from head, not through data: the converted copy of h has been released by now, as the
  // last check shows.
  EXPECT_EQ(-2.0f, g_seen[1].head[1]);
  EXPECT_EQ(65504.0f, g_seen[1].head[3]);
  EXPECT_EQ(nullptr, runtime.dataRecords[1].materialized);
}

TEST(RuntimeLoader, AFailedShapeRecordLeavesTheTensorAsItWas) {
  ModelFile f = writeModel(kGraph);
  // Sets the second dim of tensor y to 0. Its first dim is valid and comes earlier in the record,
  // which is what makes a partly written shape visible.
  f.put64(f.at("graphs.0.shapes.1.dims") + 8, 0);
  Aligned model(f.bytes);
  Logs logs;
  ProbeRuntime runtime;
  EXPECT_EQ(-4, loadProbe(model, runtime, &logs.given));
  // The three tensor objects exist although the shape of the second failed, so a failed init
  // leaves tensors without a shape behind.
  ASSERT_EQ(3u, runtime.tensors.count());
  EXPECT_EQ(4, runtime.tensors[0]->shape.dimCount);
  const rt::TensorShape &y = runtime.tensors[1]->shape;
  EXPECT_EQ(0, y.dimCount);
  // The record holds 1 here. A loader that stored dims while still checking them would leave that
  // 1 behind.
  EXPECT_EQ(0, y.dims[0]);
  EXPECT_EQ(0u, y.dataFormat);
  // Destroying the half-loaded runtime releases what was built (ASan checks the rest).
}

TEST(RuntimeLoader, NothingKeptPointsIntoTheModelAfterCreateRuntime) {
  const ModelFile f = writeModel(kGraph);
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 130 bytes
  // become (130 + 63) / 64 * 64 = 192.
  uint8_t *copy = static_cast<uint8_t *>(aligned_alloc(64, (f.bytes.size() + 63) / 64 * 64));
  memcpy(copy, f.bytes.data(), f.bytes.size());
  // Declared outside the block so that it outlives the builder and the log sink, which both end
  // with it.
  std::unique_ptr<rt::Runtime> runtime;
  {
    Logs logs;
    std::unique_ptr<rt::RuntimeBuilder> builder(
        rt::createRuntimeBuilderFromBuffer(&logs.given, copy, f.bytes.size()));
    ASSERT_NE(nullptr, builder);
    // Null options name no graph; the file has a single one and it is loaded.
    runtime.reset(builder->createRuntime(nullptr));
  }
  // Overwritten, then freed: under ASan any later read of it is reported.
  memset(copy, 0xA5, f.bytes.size());
  free(copy);
  auto *r = dynamic_cast<rt::x86::Runtime *>(runtime.get());
  ASSERT_NE(nullptr, r);
  const char *names[] = {"x", "y", "z"};
  for (uint64_t i = 0; i < r->tensors.count(); ++i) {
    rt::TensorImp *t = r->tensors[i];
    EXPECT_STREQ(names[i], t->getName());
    EXPECT_EQ(4, t->shape.dimCount);
    EXPECT_EQ(3, t->shape.dims[1]);
  }
  const char *kernels[][2] = {{"to16", "YEW3.x86.fp32.reorder.nchw.n16chw"},
                              {"from16", "YEW3.x86.fp32.reorder.n16chw.nchw"}};
  for (uint64_t i = 0; i < r->kernels.count(); ++i) {
    rt::KernelImp *k = r->kernels[i];
    EXPECT_STREQ(kernels[i][0], k->name);
    EXPECT_STREQ(kernels[i][1], k->typeName);
    // Runs the kernel's own code on what it kept from its private data, which a check of names and
    // shapes would not reach.
    EXPECT_EQ(0, k->reshape());
    for (uint64_t j = 0; j < k->inputs.count(); ++j) EXPECT_EQ(4, k->inputs[j]->shape.dimCount);
    if (k->constantBuffer) {
      auto *b = static_cast<rt::x86::Buffer *>(k->constantBuffer);
      uint64_t sum = 0;
      // Touches each byte so that ASan can report memory that is gone. The buffers of these two
      // kernels are expected to hold zeros.
      for (uint64_t j = 0; j < b->size; ++j) sum += static_cast<uint8_t *>(b->data)[j];
      EXPECT_EQ(0u, sum);
    }
  }
  // The records remain but their pointers into the model must be cleared. The count of 3 checked
  // below shows that this loop did not pass by being empty.
  for (uint32_t i = 0; i < r->dataRecordCount; ++i) EXPECT_EQ(nullptr, r->dataRecords[i].source);
  EXPECT_EQ(nullptr, r->builder);
  EXPECT_EQ(3u, r->dataRecordCount);
}

}  // namespace
