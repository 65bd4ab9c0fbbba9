// The way into the compiled-graph runtime: open a model (a file, mapped read-only, or a caller's
// buffer), check its header and tables, and create runtimes of the graph that suits the request.
#ifndef YEW_NEURON_RUNTIME_RUNTIME_BUILDER_H
#define YEW_NEURON_RUNTIME_RUNTIME_BUILDER_H

#include <stdint.h>

#include "yew/neuron/runtime/runtime.h"

namespace yew::common {
class LogSink;
}

namespace yew::neuron::runtime {

class FileMapping;

class RuntimeBuilder {
 public:
  virtual ~RuntimeBuilder();
  // A new runtime owned by the caller, or null (with the reasons logged). It refers neither to
  // the builder nor to the model bytes once this has returned.
  virtual Runtime *createRuntime(const RuntimeOptions *options) = 0;
};

// Null on failure, with the reason logged at level 4 (through sink, which may be null).
RuntimeBuilder *createRuntimeBuilderFromFile(yew::common::LogSink *sink, const char *path);
// The buffer stays the caller's and must outlive the last createRuntime on the builder.
RuntimeBuilder *createRuntimeBuilderFromBuffer(yew::common::LogSink *sink, const void *buffer,
                                               uint64_t length);

RuntimeBuilder *newRuntimeBuilderFromFile(yew::common::LogSink *sink, const char *path);
RuntimeBuilder *newRuntimeBuilderFromBuffer(yew::common::LogSink *sink, const void *buffer,
                                            uint64_t length);

class RuntimeBuilderImp : public RuntimeBuilder {
 public:
  ~RuntimeBuilderImp() override;
  Runtime *createRuntime(const RuntimeOptions *options) override;

  // Checks the header and the three tables against length; 0, or -4 after a level-4 message.
  int32_t init(yew::common::LogSink *sink, const uint8_t *base, uint64_t length);
  RuntimeImp *createRuntimeImp(const RuntimeOptions *options, uint32_t deviceType);

  yew::common::LogSink *sink = nullptr;
  const uint8_t *stringTable = nullptr;
  uint32_t stringTableSize = 0;
  const uint8_t *dataTable = nullptr;
  uint32_t dataCount = 0;
  const uint8_t *graphTable = nullptr;
  uint32_t graphCount = 0;
  const uint8_t *base = nullptr;
  uint64_t length = 0;
  FileMapping *mapping = nullptr;  // owned; null for a caller's buffer

 private:
  bool nameMatches(const uint8_t *entry, const char *netName) const;
};

// A creator: the 16-bit code it serves, and a function returning a new runtime (or null).
struct RuntimeCreator {
  uint16_t code;
  RuntimeImp *(*create)(uint16_t code);
};
// The creator of a major (or minor) code; null when the tables have none.
RuntimeImp *(*findMajorCreator(uint16_t major))(uint16_t);
RuntimeImp *(*findMinorCreator(uint16_t minor))(uint16_t);
bool hasRuntimeCreator(uint32_t deviceType);
RuntimeImp *createX86Runtime(uint16_t code);

// How a graph compiled for these ISA flags suits this processor (cpuFlags: the CPU record's):
// 0 it cannot run, 10 the generic level, 30 FMA, 40 x the benchmark ratio the level above it.
int32_t graphIsaScore(uint64_t isaFlags, uint32_t cpuFlags);
int32_t graphIsaScore(uint64_t isaFlags);
// FMA timing over the timing of the level above, trimmed over five passes (each pass times the
// level above first); and the one-pass form.
float isaBenchmarkTrimmedRatio(float (*timeIsa4096)(), float (*timeFma)());
float isaBenchmarkRatio(float (*timeIsa4096)(), float (*timeFma)());
// How many times this process has computed the ratio behind the scores (at most once).
uint32_t isaBenchmarkRatioComputations();

// "1.9.6" and this build's suffix.
extern const char kRuntimeVersion[];

}  // namespace yew::neuron::runtime

#endif
