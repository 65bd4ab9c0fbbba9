// The runtime builder over model files from tools/yncr_model.py: every check of the header and
// the tables as one table of patched files with their exact log texts, the graph choice, the ISA
// score and benchmark ratio, and opening files (with nothing left behind by failures).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model_tool.h"
#include "runtime_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/model_file.h"
#include "yew/neuron/runtime/runtime_builder.h"
#include "yew/neuron/runtime/x86/generated/isa_benchmark.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
using namespace yew_runtime_test;

// Members are destroyed in reverse order, so the runtime goes before the builder that made it. A
// null builder means the buffer was refused; a builder with a null runtime means createRuntime
// failed.
struct Built {
  std::unique_ptr<rt::RuntimeBuilder> builder;
  std::unique_ptr<rt::Runtime> runtime;
  // The name of the chosen graph's first kernel (each test graph names its kernels apart).
  std::string kernel;
};

// Value initialisation zeroes every field not set here. A null name and device type 0 put no limit
// on the choice: the default request gets graphs of any name, x64 ones included.
rt::RuntimeOptions options(const char *netName = nullptr, uint32_t deviceType = 0) {
  rt::RuntimeOptions o{};
  o.netName = netName;
  o.deviceType = deviceType;
  return o;
}

// Opens the buffer and asks for one runtime, with both steps logging to the same sink, so a test
// sees their records in one sequence.
Built build(const Aligned &model, yew::common::LogSink *sink,
            const rt::RuntimeOptions &request = options()) {
  Built b;
  b.builder.reset(rt::createRuntimeBuilderFromBuffer(sink, model.data, model.size));
  // A refused buffer leaves the runtime null and the kernel name empty, which the callers check
  // instead of a status code.
  if (!b.builder) return b;
  b.runtime.reset(b.builder->createRuntime(&request));
  // dynamic_cast of a null pointer gives null, so a failed createRuntime skips this block without
  // a check of its own.
  if (auto *x86 = dynamic_cast<rt::x86::Runtime *>(b.runtime.get())) {
    // Both guards are needed: there may be no kernel at index 0, and building a std::string from a
    // null name is undefined.
    if (x86->kernels.count() && x86->kernels[0]->name) b.kernel = x86->kernels[0]->name;
  }
  return b;
}

std::string n(uint64_t v) { return std::to_string(v); }

// Two graphs named "net" (FMA level first, then generic, with relocations) over two constants.
const char kBase[] = R"({
  "constants": [{"name": "w", "data": [1, 2, 3, 4]}, {"name": "h", "form": "half", "data": [1, 2]}],
  "graphs": [
    {"name": "net", "isa": 256,
     "tensors": [{"name": "x", "dims": [1, 3, 4, 4]}, {"name": "y", "dims": [1, 3, 4, 4]}],
     "inputs": ["x"], "outputs": ["y"],
     "kernels": [{"type": "YEW3.x86.fp32.relu", "name": "r", "inputs": ["x"], "outputs": ["y"]}]},
    {"name": "net", "isa": 0, "string_relocs": true, "data_relocs": true,
     "tensors": [{"name": "x", "dims": [1, 3, 4, 4]}, {"name": "y", "dims": [1, 3, 4, 4]}],
     "inputs": ["x"], "outputs": ["y"],
     "kernels": [{"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "name": "p", "inputs": ["x"],
                  "outputs": ["y"], "params": {"slope_index": "h"}}]}]})";

// Appends a copy of `size` bytes at `from` to the file and returns where the copy starts.
uint64_t appendCopy(ModelFile &f, uint64_t from, uint64_t size) {
  // The position must be taken before the insert, as it is the old end of the file that becomes
  // the start of the copy.
  const uint64_t at = f.bytes.size();
  // The bytes go through a separate vector because a vector must not be given a range of its own
  // elements to insert; growing it could move them away during the copy.
  Bytes copy(f.bytes.begin() + from, f.bytes.begin() + from + size);
  f.bytes.insert(f.bytes.end(), copy.begin(), copy.end());
  return at;
}

// Each row patches a fresh copy of one sound file, so a row shows the effect of its own change
// alone. Most limits come in pairs: an exact fit that loads and one byte more that is refused.
TEST(RuntimeBuilder, EveryHeaderAndTableCheckWithItsMessage) {
  const ModelFile base = writeModel(kBase);
  ASSERT_TRUE(base.ok);
  const uint64_t length = base.bytes.size();
  // at() gives a position in the file and get32 reads the value stored there. The header holds the
  // string table's size at byte 44 and its offset at byte 48, the two fields the string table rows
  // patch.
  const uint64_t strOff = base.at("string_table"), strSize = base.get32(44);
  const uint64_t dataOff = base.at("data_table"), graphOff = base.at("graph_table");
  const uint64_t stored0 = base.get32(base.at("data.0.stored_size"));
  const uint64_t blob1 = base.at("graphs.1.blob"), blobSize1 = base.get64(base.at("graphs.1.blob_size"));
  // The largest 64-bit value makes offset + size wrap: with size 4 the sum is 3, which a plain
  // comparison with the file length would let through. The overflow rows need such a sum to be
  // refused.
  const uint64_t huge = ~uint64_t{0};
  const std::string failed = "runtime builder initialize failed.";
  // An empty record list doubles as the mark of an accepted file, so a row that is to be refused
  // must name at least one record.
  struct Row {
    const char *what;
    std::function<void(ModelFile &)> patch;
    std::vector<Record> records;  // none, and a runtime of the FMA graph, when accepted
  };
  // The inner lambda captures size by value because it runs long after the call that made it has
  // returned.
  auto truncate = [](uint64_t size) { return [size](ModelFile &f) { f.bytes.resize(size); }; };
  // The patches capture the locals above by reference, which holds because they run inside this
  // test. They read positions from the unpatched base and write only to the copy they are handed.
  const std::vector<Row> rows = {
      {"as written", [](ModelFile &) {}, {}},
      {"7 bytes", truncate(7),
       {{'g', 4, "Unable to distingguish the model format. Due to the length: 7"}}},
      {"8 bytes, exact fit of the format test", truncate(8),
       {{'g', 4, "Invaid buffer length: 8"}, {'g', 4, failed}}},
      {"60 bytes", truncate(60), {{'g', 4, "Invaid buffer length: 60"}, {'g', 4, failed}}},
      {"87 bytes, one short of the header", truncate(87),
       {{'g', 4, "Invaid buffer length: 87"}, {'g', 4, failed}}},
      {"magic ABCD", [](ModelFile &f) { memcpy(f.bytes.data(), "ABCD", 4); },
       {{'g', 4, "Unrecognised file format. 65,66,67,68"}}},
      {"version 2.0.3.4",
       [](ModelFile &f) {
         // The version is the four bytes 4 to 7, printed in that order. Byte 5 keeps its 0, so
         // writing 2, 3 and 4 around it gives 2.0.3.4.
         f.put8(4, 2);
         f.put8(6, 3);
         f.put8(7, 4);
       },
       {{'g', 4, "Unsupported file version. 2.0.3.4"}}},
      {"version 1.1", [](ModelFile &f) { f.put8(5, 1); },
       {{'g', 4, "Unsupported file version. 1.1.0.0"}}},
      {"version 1.0.255.7 loads",
       [](ModelFile &f) {
         f.put8(6, 255);
         f.put8(7, 7);
       },
       {}},
      {"string table flags", [](ModelFile &f) { f.put32(40, 1); },
       {{'g', 4, "Invalid flags of string table: 1"}, {'g', 4, failed}}},
      {"string table ends at the end, exact fit",
       [&](ModelFile &f) { f.put64(48, appendCopy(f, strOff, strSize)); }, {}},
      {"string table one past the end",
       [&](ModelFile &f) { f.put64(48, appendCopy(f, strOff, strSize) + 1); },
       {{'g', 4, "string table offset: " + n(length + 1) + ", string table size: " + n(strSize) +
                     ", length: " + n(length + strSize)},
        {'g', 4, failed}}},
      {"string table offset + size overflows", [&](ModelFile &f) { f.put64(48, huge); },
       {{'g', 4, "string table offset: " + n(huge) + ", string table size: " + n(strSize) +
                     ", length: " + n(length)},
        {'g', 4, failed}}},
      {"string table without its last zero",
       [&](ModelFile &f) { f.put8(strOff + strSize - 1, 0xFF); },
       {{'g', 4, "Invalid string table, the last byte is not zero: -1"}, {'g', 4, failed}}},
      {"empty string table: every name null", [](ModelFile &f) { f.put32(44, 0); },
       {{'d', 2, "Unable to find a suitable x86 graph."},
        {'g', 4, "Cannot create runtime for net named[net] with device type [unknown, unknown]"}}},
      {"data entry size 25", [](ModelFile &f) { f.put32(60, 25); }, {{'g', 4, ""}, {'g', 4, failed}}},
      {"data entry size 25 without entries",
       [](ModelFile &f) {
         // A wrong data entry size matters only when there are entries: with a count of 0 the same
         // 25 is accepted.
         f.put32(60, 25);
         f.put32(56, 0);
         f.put32(f.at("graphs.0.blob_header.data_count"), 0);  // the graph uses none either
       },
       {}},
      {"data table ends at the end, exact fit",
       [&](ModelFile &f) { f.put64(64, appendCopy(f, dataOff, 48)); }, {}},
      {"data table one past the end",
       [&](ModelFile &f) { f.put64(64, appendCopy(f, dataOff, 48) + 1); },
       {{'g', 4, ""}, {'g', 4, failed}}},
      {"data count x 24 past the end", [](ModelFile &f) { f.put32(56, 0xFFFFFFFF); },
       {{'g', 4, ""}, {'g', 4, failed}}},
      {"data table offset overflows", [&](ModelFile &f) { f.put64(64, huge - 8); },
       {{'g', 4, ""}, {'g', 4, failed}}},
      {"data ends at the end, exact fit",
       [&](ModelFile &f) { f.put64(f.at("data.0.offset"), length - stored0); }, {}},
      {"data one past the end",
       [&](ModelFile &f) { f.put64(f.at("data.0.offset"), length - stored0 + 1); },
       {{'g', 4, "offset: " + n(length - stored0 + 1) + "size: " + n(stored0) +
                     "length: " + n(length)},
        {'g', 4, failed}}},
      {"data offset + size overflows", [&](ModelFile &f) { f.put64(f.at("data.1.offset"), huge); },
       {{'g', 4, "offset: " + n(huge) + "size: 4length: " + n(length)}, {'g', 4, failed}}},
      {"graph entry size 67", [](ModelFile &f) { f.put32(76, 67); },
       {{'g', 4, ""}, {'g', 4, failed}}},
      {"graph entry size 0 without graphs",
       [](ModelFile &f) {
         // Unlike the data table, the graph table has its entry size checked even when it has no
         // entries, so 0 with a count of 0 is still refused.
         f.put32(76, 0);
         f.put32(72, 0);
       },
       {{'g', 4, ""}, {'g', 4, failed}}},
      {"graph table ends at the end, exact fit",
       [&](ModelFile &f) { f.put64(80, appendCopy(f, graphOff, 136)); }, {}},
      {"graph table one past the end",
       [&](ModelFile &f) { f.put64(80, appendCopy(f, graphOff, 136) + 1); },
       {{'g', 4, "numEntries: 2, offset: " + n(length + 1) + ", sizeofEntry: 68, length: " +
                     n(length + 136)},
        {'g', 4, failed}}},
      {"graph count x 68 past the end", [](ModelFile &f) { f.put32(72, 0xFFFFFFFF); },
       {{'g', 4, "numEntries: 4294967295, offset: " + n(graphOff) + ", sizeofEntry: 68, length: " +
                     n(length)},
        {'g', 4, failed}}},
      {"graph blob ends at the end, exact fit",
       [&](ModelFile &f) { f.put64(f.at("graphs.1.blob_size"), length - blob1); }, {}},
      {"graph blob one past the end",
       [&](ModelFile &f) { f.put64(f.at("graphs.1.blob_size"), length - blob1 + 1); },
       {{'g', 4, "[1] offset: " + n(blob1) + ", size: " + n(length - blob1 + 1) +
                     ", length: " + n(length)},
        {'g', 4, failed}}},
      {"graph blob offset + size overflows",
       [&](ModelFile &f) { f.put64(f.at("graphs.1.blob_offset"), huge - blobSize1 + 1); },
       {{'g', 4, "[1] offset: " + n(huge - blobSize1 + 1) + ", size: " + n(blobSize1) +
                     ", length: " + n(length)},
        {'g', 4, failed}}},
  };
  // 0x141 includes the 0x100 bit that graph 0 asks for, so an accepted file must give graph 0 and
  // its kernel r, not the generic p.
  CpuFlags fma(0x141);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ModelFile f = base;
    // The patch has to come before Aligned is built from the bytes, since it may also resize the
    // file.
    row.patch(f);
    Aligned model(f.bytes);
    Logs logs;
    Built b = build(model, &logs.given, options("net"));
    // The whole list is compared, so an extra record, a missing one or a different order fails the
    // row as much as a wrong text.
    EXPECT_EQ(row.records, logs.records);
    const bool accepted = row.records.empty();
    // This ties the log to the result both ways: no refusal may be silent, and no accepted file
    // may log anything.
    EXPECT_EQ(accepted, b.runtime != nullptr);
    if (accepted) {
      EXPECT_EQ("r", b.kernel);
    }
  }
}

TEST(RuntimeBuilder, AGraphWhoseNameLiesOutsideTheTableMatchesOnlyAnyName) {
  ModelFile f = writeModel(kBase);
  // The name offset is set to the table's size, the first position outside it. With a table of 20
  // bytes, the last valid offset is 19 and this writes 20.
  f.put32(f.at("graphs.0.name"), f.get32(44));
  Aligned model(f.bytes);
  CpuFlags fma(0x141);
  Logs logs;
  // The CPU favours graph 0, but its name cannot equal "net", so the generic graph 1 is taken.
  // Without a requested name graph 0 is eligible again and wins by its score.
  EXPECT_EQ("p", build(model, &logs.given, options("net")).kernel);
  EXPECT_EQ("r", build(model, &logs.given).kernel);
}

TEST(RuntimeBuilder, AnUnalignedBufferWarnsAndStillWorks) {
  const ModelFile f = writeModel(kBase);
  // The second argument asks for a buffer that does not start on a 64-byte boundary; the other
  // tests leave it out and expect no warning.
  Aligned model(f.bytes, 1);
  Logs logs;
  Built b = build(model, &logs.given);
  EXPECT_EQ((std::vector<Record>{
                {'g', 3, "The model buffer is not aligned to 64-byte address boundary."}}),
            logs.records);
  EXPECT_NE(nullptr, b.runtime);
}

// The file is sound throughout, so what fails here is the request: either its device type is
// refused at once, or no graph matches it.
TEST(RuntimeBuilder, RequestsThatNoGraphServes) {
  const ModelFile f = writeModel(kBase);
  Aligned model(f.bytes);
  const std::string nope = "Cannot create runtime for net named[";
  struct Row {
    const char *what;
    rt::RuntimeOptions request;
    std::vector<Record> records;
  };
  // The major code is the upper 16 bits and the minor code the lower 16, so 0x00050006 is major 5,
  // minor 6. Codes past the name lists are printed as numbers. The request "ne" shows that a
  // prefix of "net" is no match.
  const std::vector<Row> rows = {
      {"x86", options(nullptr, 0x00010000), {{'g', 4, "Unsupported device type: [x86, unknown]"}}},
      {"x64 ocl", options("net", 0x00020001), {{'g', 4, "Unsupported device type: [x64, ocl]"}}},
      {"codes past the name lists", options(nullptr, 0x00050006),
       {{'g', 4, "Unsupported device type: [5, 6]"}}},
      {"major 0, minor past the list", options(nullptr, 0x0000FFFF),
       {{'g', 4, "Unsupported device type: [unknown, 65535]"}}},
      {"an unknown net name", options("other"),
       {{'d', 2, "Unable to find a suitable x86 graph."},
        {'g', 4, nope + "other] with device type [unknown, unknown]"}}},
      {"an unknown net name on x64", options("ne", 0x00020000),
       {{'d', 2, "Unable to find a suitable x86 graph."},
        {'g', 4, nope + "ne] with device type [x64, unknown]"}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Logs logs;
    Built b = build(model, &logs.given, row.request);
    // The builder must exist, or the null runtime below would prove nothing about the request.
    ASSERT_NE(nullptr, b.builder);
    EXPECT_EQ(nullptr, b.runtime);
    EXPECT_EQ(row.records, logs.records);
  }
}

// Covers failures after a graph was chosen. The builder does not fall back to the sound graph 1:
// it reports the cause, then the final message, and returns null.
TEST(RuntimeBuilder, RuntimeCreationAndInitialisationFailures) {
  // Graph 0 (FMA) declares no tensor, so it fails to load; graph 1 (generic) is sound.
  ModelFile f = writeModel(kBase);
  // Writes a tensor count of 0 into graph 0, which the builder accepts on opening; the fault shows
  // only when a runtime is initialised from that graph.
  f.put32(f.at("graphs.0.tensors"), 0);
  Aligned model(f.bytes);
  // The default request has no name, which the message prints as nil.
  const Record final{'g', 4, "Cannot create runtime for net named[nil] with device type [unknown, unknown]"};
  struct Row {
    const char *what;
    bool failCreation;
    std::vector<Record> records;
  };
  const std::vector<Row> rows = {
      {"creation yields null", true,
       {{'g', 4, "cannot create runtime of major type [x64]"}, {'d', 2, "createRuntimeImp error"},
        final}},
      {"init fails", false,
       {{'g', 4, "Zero tensor contained."},
        {'g', 4, "Unable to initialize runtime object. code: -9"},
        final}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Logs logs;
    // Declared outside the block so that the builder outlives the failed attempt and can be asked
    // again under other CPU flags.
    Built b;
    {
      CpuFlags fma(0x141);
      rt::x86::creationControl.failCreation = row.failCreation;
      b = build(model, &logs.given);
      // The switch is global, so it is put back before the second attempt, which would otherwise
      // fail too.
      rt::x86::creationControl = {};
    }
    EXPECT_EQ(nullptr, b.runtime);
    EXPECT_EQ(row.records, logs.records);
    // The builder stays usable.
    logs.records.clear();
    // Without the 0x100 bit graph 0 scores 0, so the same builder now chooses the sound graph 1.
    CpuFlags generic(0x41);
    // A null request is allowed and behaves like one without name or device.
    std::unique_ptr<rt::Runtime> again(b.builder->createRuntime(nullptr));
    EXPECT_NE(nullptr, again);
    EXPECT_EQ(std::vector<Record>{}, logs.records);
  }
}

TEST(RuntimeBuilder, DeviceCodesAndCreators) {
  // The names are looked up by code and end at major 4 and minor 5; one past each end gives null
  // instead of reading beyond the list.
  EXPECT_STREQ("armv8", rt::deviceMajorName(4));
  EXPECT_EQ(nullptr, rt::deviceMajorName(5));
  EXPECT_STREQ("ascend", rt::deviceMinorName(5));
  EXPECT_EQ(nullptr, rt::deviceMinorName(6));
  // The major code goes to the upper half: 2 * 65536 + 1 = 0x00020001.
  EXPECT_EQ(0x00020001u, rt::makeDeviceType(2, 1));
  // Only major 2 with minor 0 has a creator; major 1 with minor 0 is x86 family yet has none.
  const struct {
    uint32_t type;
    bool creator, x86;
  } cases[] = {{0x00020000, true, true}, {0x00010000, false, true}, {0x00020001, false, false},
               {0, false, false},        {0x00030000, false, false}, {0x00000002, false, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.creator, rt::hasRuntimeCreator(c.type)) << std::hex << c.type;
    EXPECT_EQ(c.x86, rt::isX86Family(c.type)) << std::hex << c.type;
  }
  // Built directly without a model, since finding a creator needs only the sink, which has to be
  // set by hand here.
  rt::RuntimeBuilderImp builder;
  Logs logs;
  builder.sink = &logs.given;
  // The three failures differ in what they blame: type 0 is reported whole, 0x00030000 by its
  // major part (3, armv7), and 0x00000009, whose major part is 0, by its minor part 9, printed as
  // a number for want of a name.
  EXPECT_EQ(nullptr, builder.createRuntimeImp(nullptr, 0));
  EXPECT_EQ(nullptr, builder.createRuntimeImp(nullptr, 0x00030000));
  EXPECT_EQ(nullptr, builder.createRuntimeImp(nullptr, 0x00000009));
  std::unique_ptr<rt::RuntimeImp> x64(builder.createRuntimeImp(nullptr, 0x00020000));
  EXPECT_NE(nullptr, x64);
  EXPECT_EQ((std::vector<Record>{{'g', 4, "cannot create runtime of type [unknown, unknown]"},
                                 {'g', 4, "cannot find creator of major type [armv7]"},
                                 {'g', 4, "cannot find creator of minor type [9]"}}),
            logs.records);
}

// A description of graphs given as (name, device, isa flags, compiler version).
struct Graph {
  // Null is written as a JSON null, giving a graph without a name.
  const char *name;
  uint32_t device;
  uint64_t isa;
  // Pasted into the description as it stands, so it must be valid JSON itself, such as "[1, 9, 6,
  // 0]".
  const char *compiler;
};

// Builds the description of a small model with one relu kernel per graph. Kernel i is named g<i>,
// which is how a test learns from the runtime which graph was chosen. An empty list gives a file
// with no graphs.
std::string models(const std::vector<Graph> &graphs) {
  std::string d = R"({"graphs": [)";
  for (size_t i = 0; i < graphs.size(); ++i) {
    const Graph &g = graphs[i];
    // The comma goes before each graph except the first. Names are quoted but not escaped, so they
    // must not contain quotes or backslashes.
    d += std::string(i ? "," : "") + R"({"name": )" + (g.name ? "\"" + std::string(g.name) + "\"" : "null") +
         R"(, "device": )" + n(g.device) + R"(, "isa": )" + n(g.isa) + R"(, "compiler": )" +
         g.compiler + R"(, "tensors": [{"name": "x", "dims": [1]}], "inputs": ["x"],
         "kernels": [{"type": "YEW3.x86.fp32.relu", "name": "g)" + std::to_string(i) +
         R"(", "inputs": ["x"], "outputs": ["x"]}]})";
  }
  return d + "]}";
}

TEST(RuntimeBuilder, GraphChoice) {
  // This version agrees with the runtime's, so no mismatch warning disturbs the check for an empty
  // log below.
  const char *v196 = "[1, 9, 6, 0]";
  const uint32_t x64 = 0x00020000;
  struct Row {
    const char *what;
    std::vector<Graph> graphs;
    uint32_t cpu;
    rt::RuntimeOptions request;
    int chosen;  // graph index, -1 none
  };
  // The highest score wins wherever it stands: a generic graph scores 10 and an FMA graph 30 on
  // 0x141, so FMA is taken in either order. On a tie the first graph stays chosen. A lone FMA
  // graph on 0x41 scores 0 and is not chosen at all.
  const std::vector<Row> rows = {
      {"FMA first, on FMA", {{"a", x64, 0x100, v196}, {"a", x64, 0, v196}}, 0x141, options(), 0},
      {"FMA second, on FMA", {{"a", x64, 0, v196}, {"a", x64, 0x100, v196}}, 0x141, options(), 1},
      {"FMA first, without FMA", {{"a", x64, 0x100, v196}, {"a", x64, 0, v196}}, 0x41, options(), 1},
      {"FMA second, without FMA", {{"a", x64, 0, v196}, {"a", x64, 0x100, v196}}, 0x41, options(), 0},
      {"only FMA, without FMA", {{"a", x64, 0x100, v196}}, 0x41, options(), -1},
      {"two generic graphs", {{"a", x64, 0, v196}, {"a", x64, 0, v196}}, 0x141, options(), 0},
      {"other ISA bits are generic", {{"a", x64, 0x41, v196}, {"a", x64, 0, v196}}, 0, options(), 0},
      {"the level above FMA scores 0 here", {{"a", x64, 0x1000, v196}, {"a", x64, 0, v196}}, 0x141,
       options(), 1},
      {"the level above FMA where the record has it",
       {{"a", x64, 0x100, v196}, {"a", x64, 0x1100, v196}}, 0x1141, options(), 1},
      {"by name", {{"a", x64, 0x100, v196}, {"b", x64, 0, v196}}, 0x141, options("b"), 1},
      {"by name and x64", {{"a", x64, 0, v196}, {"b", x64, 0, v196}}, 0x141, options("b", x64), 1},
      {"a name is compared whole", {{"ab", x64, 0, v196}, {"a", x64, 0, v196}}, 0x141, options("a"), 1},
      {"other devices are not x86 graphs", {{"a", 0x00020001, 0, v196}, {"a", 0x00010000, 0, v196}},
       0x141, options(), -1},
      {"no graphs", {}, 0x141, options(), -1},
  };
  // The descriptions are collected first and turned into files by one call; files[i] belongs to
  // rows[i], so the order must be kept.
  std::vector<std::string> descriptions;
  for (const Row &row : rows) descriptions.push_back(models(row.graphs));
  const std::vector<ModelFile> files = writeModels(descriptions);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    ASSERT_TRUE(files[i].ok) << files[i].error;
    Aligned model(files[i].bytes);
    CpuFlags cpu(rows[i].cpu);
    Logs logs;
    Built b = build(model, &logs.given, rows[i].request);
    ASSERT_NE(nullptr, b.builder);
    // Where no graph fits, only the null runtime and a closing record of level 4 are checked; the
    // exact texts are covered by RequestsThatNoGraphServes.
    if (rows[i].chosen < 0) {
      EXPECT_EQ(nullptr, b.runtime);
      ASSERT_FALSE(logs.records.empty());
      EXPECT_EQ(4, logs.records.back().level);
      continue;
    }
    EXPECT_EQ("g" + std::to_string(rows[i].chosen), b.kernel);
    EXPECT_EQ(std::vector<Record>{}, logs.records);
  }
  // However many graphs were scored, the benchmark ratio was computed once.
  EXPECT_EQ(1u, rt::isaBenchmarkRatioComputations());
}

TEST(RuntimeBuilder, ACompilerVersionMismatchWarnsAndLoads) {
  // Only the third number differs from the runtime's 1.9.6. That is enough for a warning of level
  // 3, but not for a refusal.
  const ModelFile f = writeModel(models({{"a", 0x00020000, 0, "[1, 9, 5, 0]"}}));
  Aligned model(f.bytes);
  Logs logs;
  Built b = build(model, &logs.given);
  EXPECT_NE(nullptr, b.runtime);
  EXPECT_EQ((std::vector<Record>{
                {'d', 3, "The YEW3Compiler's version[1.9.5*0] is mismatched with the "
                         "YEW3Runtime's[" + std::string(rt::kRuntimeVersion) + "]"}}),
            logs.records);
  // Compares the first five characters only, so whatever follows 1.9.6 in the runtime's version
  // may change without breaking the test.
  EXPECT_EQ(0, strncmp(rt::kRuntimeVersion, "1.9.6", 5));
}

TEST(RuntimeBuilder, RuntimesOutliveTheirBuilder) {
  const ModelFile f = writeModel(kBase);
  // Held on the heap so that the test can free the buffer at a chosen point, before the runtimes.
  auto model = std::make_unique<Aligned>(f.bytes);
  Logs logs;
  std::unique_ptr<rt::RuntimeBuilder> builder(
      rt::createRuntimeBuilderFromBuffer(&logs.given, model->data, model->size));
  ASSERT_NE(nullptr, builder);
  std::unique_ptr<rt::Runtime> first(builder->createRuntime(nullptr));
  std::unique_ptr<rt::Runtime> second(builder->createRuntime(nullptr));
  EXPECT_NE(nullptr, first);
  // Two calls must give two separate objects, as each is owned and deleted on its own.
  EXPECT_NE(first, second);
  // The order is the test: builder, then buffer, then runtimes. Destroying a runtime must touch
  // neither of the first two; a crash or a sanitizer report here is the failure.
  builder.reset();
  model.reset();
  first.reset();
  second.reset();
}

TEST(IsaScore, LevelsAgainstTheCpuRecord) {
  // A level bit in the graph counts only if the CPU record has it too. 0x1100 on 0x141 gives 0,
  // not 30: the missing higher level is not made up for by the FMA bit. Graphs with neither level
  // bit score 10 on any record listed, even 0.
  const struct {
    uint64_t isa;
    uint32_t cpu;
    int32_t score;
  } cases[] = {
      {0x1000, 0x1141, 40}, {0x1000, 0x141, 0}, {0x1100, 0x141, 0}, {0x100, 0x141, 30},
      {0x100, 0x41, 0},     {0, 0, 10},         {0x41, 0, 10},      {0xFFFF0000000000ull, 0, 10},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.score, rt::graphIsaScore(c.isa, c.cpu)) << std::hex << c.isa << " " << c.cpu;
}

std::vector<char> g_calls;
// Each fake takes its next time from the front of its list. A list must hold at least as many
// times as the code under test makes calls, since front() of an empty vector is undefined.
std::vector<float> g_fmaTimes, g_isa4096Times;
float fakeFma() {
  g_calls.push_back('f');
  // The time is copied out before erase removes the element it came from.
  const float t = g_fmaTimes.front();
  g_fmaTimes.erase(g_fmaTimes.begin());
  return t;
}
float fakeIsa4096() {
  g_calls.push_back('i');
  const float t = g_isa4096Times.front();
  g_isa4096Times.erase(g_isa4096Times.begin());
  return t;
}

// The fakes return fixed times and note their calls, so both the arithmetic and the order of
// measuring can be checked exactly.
TEST(IsaScore, BenchmarkRatios) {
  // The trimmed ratio drops each series' smallest and largest time.
  g_isa4096Times = {1, 10, 2, 3, 4};  // 20 - 1 - 10 = 9
  g_fmaTimes = {2, 4, 100, 8, 0.5f};  // 114.5 - 0.5 - 100 = 14
  g_calls.clear();
  // The FMA time is divided by the other one, so a result above 1 means FMA took longer.
  EXPECT_FLOAT_EQ(14.0f / 9.0f, rt::isaBenchmarkTrimmedRatio(fakeIsa4096, fakeFma));
  // The two kinds alternate, five runs each, rather than one series being measured after the
  // other.
  EXPECT_EQ((std::vector<char>{'i', 'f', 'i', 'f', 'i', 'f', 'i', 'f', 'i', 'f'}), g_calls);
  g_isa4096Times = {0.5f};
  g_fmaTimes = {2};
  g_calls.clear();
  // The plain ratio takes one time of each kind and drops none: 2 / 0.5 = 4.
  EXPECT_FLOAT_EQ(4.0f, rt::isaBenchmarkRatio(fakeIsa4096, fakeFma));
  EXPECT_EQ((std::vector<char>{'i', 'f'}), g_calls);
  // The timings of this system are both 0.1, so the ratio is exactly 1.
  EXPECT_EQ(0x3DCCCCCDu, [] {
    const float t = isa_benchmark_time_fma();
    uint32_t bits;
    // Copying the bytes reads the float's bit pattern without the undefined behaviour of a pointer
    // cast. 0x3DCCCCCD is the float nearest to 0.1.
    memcpy(&bits, &t, 4);
    return bits;
  }());
  // Equal times give equal sums on both sides, so the quotient is exactly 1 and needs no
  // tolerance.
  EXPECT_EQ(1.0f, rt::isaBenchmarkTrimmedRatio(isa_benchmark_time_isa4096, isa_benchmark_time_fma));
}

// The count includes "." and ".." and, for /proc/self/fd, the descriptor opened here. These are
// the same at each call, so only differences between two counts mean anything. A folder that
// cannot be opened counts as 0.
int countEntries(const char *folder) {
  int count = 0;
  if (DIR *d = opendir(folder)) {
    while (readdir(d)) ++count;
    // Without this the helper would itself leave a descriptor open and raise the next count.
    closedir(d);
  }
  return count;
}

// Mappings of files under folder. Only these: the address sanitizer's allocator maps regions of
// its own as the test allocates, so the count of all mappings moves with it.
int countMappingsOf(const std::string &folder) {
  std::ifstream in("/proc/self/maps");
  int count = 0;
  // The slash after the folder keeps out other folders whose names merely begin with the same
  // text. One file can take several lines in the list, so callers compare counts instead of
  // expecting a fixed one.
  for (std::string line; std::getline(in, line);)
    if (line.find(folder + "/") != std::string::npos) ++count;
  return count;
}

// Gives each test a new temporary folder and removes it afterwards, so paths and mapping counts of
// different tests cannot mix.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, not a pointer to a literal, because mkdtemp replaces the X
    // characters in place.
    char dir[] = "/tmp/yncr_builder_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    folder = dir;
  }
  void TearDown() override {
    // A test that writes a file under a new name must add it here: rmdir removes only empty
    // folders, so a leftover file would keep the folder alive. Names that a test never used simply
    // fail to unlink.
    for (const char *name : {"empty", "bad", "short", "model", "locked"})
      unlink((folder + "/" + name).c_str());
    rmdir((folder + "/dir").c_str());
    rmdir(folder.c_str());
  }
  std::string file(const char *name, const Bytes &bytes) {
    const std::string path = folder + "/" + name;
    // The stream is a temporary destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string folder;
};

TEST_F(Files, FailuresSayWhyAndLeaveNothingOpen) {
  const ModelFile model = writeModel(kBase);
  Bytes bad = model.bytes;
  // Only the first byte changes, so the message shows 88, the code of X, followed by the three
  // untouched bytes.
  bad[0] = 'X';
  const std::string missing = folder + "/missing";
  const std::string empty = file("empty", {});
  const std::string directory = folder + "/dir";
  ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
  const std::string badMagic = file("bad", bad);
  const std::string shortFile = file("short", Bytes(model.bytes.begin(), model.bytes.begin() + 60));
  const std::string map = "Unable to map file [";
  struct Row {
    const char *what;
    // A plain pointer because null is one of the cases; the strings it points into must stay alive
    // as long as the rows.
    const char *path;
    std::vector<Record> records;
  };
  const std::vector<Row> rows = {
      {"missing", missing.c_str(), {{'g', 4, map + missing + "]: No such file or directory"}}},
      {"empty", empty.c_str(), {{'g', 4, map + empty + "]: model file size is 0."}}},
      {"a directory", directory.c_str(), {{'g', 4, map + directory + "]: Is a directory"}}},
      {"no path", nullptr, {{'g', 4, map + "nil]: Invalid argument"}}},
      {"bad magic", badMagic.c_str(),
       {{'g', 4, "Unrecognised file format. 88,110,99,114"}}},
      {"60 bytes", shortFile.c_str(),
       {{'g', 4, "Invaid buffer length: 60"}, {'g', 4, "runtime builder initialize failed."}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Logs logs;
    EXPECT_EQ(nullptr, rt::createRuntimeBuilderFromFile(&logs.given, row.path));
    EXPECT_EQ(row.records, logs.records);
  }
  // The baseline is taken after every case has run once, so anything set up once on first use is
  // already counted and only growth per failure shows.
  const int descriptors = countEntries("/proc/self/fd");
  const int mappings = countMappingsOf(folder);
  // Drops every record; the texts were checked above, and collecting them would pile up thousands
  // in the loop.
  struct : yew::common::LogSink {
    void write(const char *, int32_t, const char *, int32_t, const char *, uint64_t) override {}
  } discard;
  // Six cases run 1000 times each, so even a leak in a single case would move a count by about
  // 1000.
  for (int i = 0; i < 1000; ++i)
    for (const Row &row : rows) ASSERT_EQ(nullptr, rt::createRuntimeBuilderFromFile(&discard, row.path));
  EXPECT_EQ(descriptors, countEntries("/proc/self/fd"));
  EXPECT_EQ(mappings, countMappingsOf(folder));
}

TEST_F(Files, AnUnreadableFile) {
  const std::string path = file("locked", writeModel(kBase).bytes);
  // Mode 0 does not hinder the clean-up, since unlinking depends on the rights of the folder, not
  // of the file.
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  const std::vector<Record> expected = {
      {'g', 4, "Unable to map file [" + path + "]: Permission denied"}};
  if (geteuid() != 0) {
    Logs logs;
    EXPECT_EQ(nullptr, rt::createRuntimeBuilderFromFile(&logs.given, path.c_str()));
    EXPECT_EQ(expected, logs.records);
    return;
  }
  // Root reads every file: a child gives up root first (the folder stays searchable to it).
  ASSERT_EQ(0, chmod(folder.c_str(), 0711));
  // Flushes output still buffered, so that the child does not inherit a copy that could be written
  // twice.
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_LE(0, pid);
  if (pid == 0) {
    // The group must be changed first: once the user is no longer root, setgid would not be
    // permitted. Exit code 2 tells the parent that the rights could not be given up.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    Logs logs;
    const bool refused = rt::createRuntimeBuilderFromFile(&logs.given, path.c_str()) == nullptr;
    // The child reports by exit code, 0 for the expected refusal and 1 otherwise. _exit skips the
    // destructors and the test framework's own ending, so the child neither removes the parent's
    // folder nor runs further tests.
    _exit(refused && logs.records == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // A child killed by a signal has no exit code, so a crash fails here instead of being read as a
  // result.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "root could not be given up in a child";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "as user 65534 the file was not refused with its text";
}

TEST_F(Files, AMappedModelServesUntilItsBuilderGoes) {
  const ModelFile model = writeModel(kBase);
  const std::string path = file("model", model.bytes);
  // Counted after the file is written but before it is opened, so the difference is due to the
  // builder alone.
  const int mappings = countMappingsOf(folder);
  Logs logs;
  std::unique_ptr<rt::RuntimeBuilder> builder(rt::createRuntimeBuilderFromFile(&logs.given, path.c_str()));
  ASSERT_NE(nullptr, builder);
  // The cast reaches base and length, which the interface does not offer. It needs the factory to
  // return a RuntimeBuilderImp, as nothing checks the type at run time.
  auto *imp = static_cast<rt::RuntimeBuilderImp *>(builder.get());
  // The length is the file's own size, not rounded up to whole pages as the mapping is.
  EXPECT_EQ(model.bytes.size(), imp->length);
  EXPECT_EQ(0, memcmp(imp->base, model.bytes.data(), model.bytes.size()));
  std::unique_ptr<rt::Runtime> runtime(builder->createRuntime(nullptr));
  EXPECT_NE(nullptr, runtime);
  EXPECT_EQ(std::vector<Record>{}, logs.records);  // a mapping starts at a page
  EXPECT_LT(mappings, countMappingsOf(folder));
  // The runtime is still alive here, yet the count must return to its start: the mapping belongs
  // to the builder alone. The runtime is then destroyed at the end of the test, after its model
  // has been unmapped.
  builder.reset();
  EXPECT_EQ(mappings, countMappingsOf(folder));
}

}  // namespace
