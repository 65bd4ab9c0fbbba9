// libFuzzer target: any bytes as a weights container, through memory and through the sectioned
// and flat readers directly. A container may be refused but never read out of bounds or make the
// reader allocate for sizes its bytes do not hold. scripts/fuzz-layer-formats runs it; every
// build replays the generated fixtures.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stream_support.h"
#include "weights.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace hpc::yewwrapper;
  {
    MemoryInputStream in(data, size);
    WeightMap out;
    if (loadWeights(in, out)) {
      // Every float loaded came from the input.
      uint64_t floats = 0;
      for (const auto &entry : out) floats += entry.second.size();
      if (floats * 4 > size) {
        fprintf(stderr, "weights_fuzz: %llu floats from %zu bytes\n",
                static_cast<unsigned long long>(floats), size);
        abort();
      }
    }
  }
  if (size >= 4) {
    // Both layouts over the same bytes, whatever the format bytes say.
    MemoryInputStream flat(data + 4, size - 4);
    WeightMap weights;
    loadWeightsFlat(flat, weights);
    MemoryInputStream sectioned(data, size);
    sectioned.seek(4, 0);
    BlobListMap blobs;
    loadWeightsSectioned(sectioned, blobs);
  }
  return 0;
}
