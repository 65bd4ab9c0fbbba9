// The constants of a loaded graph: the kernels' constant buffers, and the getters kernel classes
// load their weights with, which decode a codec or half-precision entry once into an aligned copy.
#include "yew/neuron/runtime/runtime_constants.h"

#include <string.h>

#include "yew/common/aligned_memory.h"
#include "yew/common/constant_codec.h"
#include "yew/common/half.h"
#include "yew/common/logger.h"
#include "yew/neuron/runtime/model_file.h"
#include "yew/neuron/runtime/runtime.h"

namespace yew::neuron::runtime {

namespace m = model;
using yew::common::alignedAlloc;
using yew::common::alignedFree;

int32_t RuntimeImp::bindConstantBuffers(yew::core::Array<PrivateDataSlot> &slots) {
  if (!constantBuffers.reserve(kernels.count())) return -1;
  for (uint64_t i = 0; i < kernels.count(); ++i) {
    const uint64_t size = kernels[i]->getConstantSize(slots[i].data, slots[i].length);
    if (size == 0) continue;
    BufferImp *buffer = createBuffer();
    if (!buffer) return -1;
    buffer->size = size;
    kernels[i]->constantBuffer = buffer;
    constantBuffers.pushBack(buffer);
  }
  return 0;
}

ConstantData RuntimeImp::materializeData(uint32_t index, bool shared) {
  if (index >= dataRecordCount) return {nullptr, 0};
  ConstantDataRecord &r = dataRecords[index];
  if (r.materialized) {
    if (!shared) ++r.refCount;
    return {r.materialized, r.decodedSize};
  }
  if (!r.source) return {nullptr, 0};  // after loading: the model bytes are gone
  void *copy = nullptr;
  if (r.flags & m::kDataFlagHalf) {
    copy = alignedAlloc(r.decodedSize, 64);
    if (!copy) {
      YEW_LOG(4, nullptr) << "allocate memory failed!";
      return {nullptr, 0};
    }
    const uint64_t floats = r.decodedSize / 4;
    memset(static_cast<uint8_t *>(copy) + floats * 4, 0, r.decodedSize - floats * 4);
    // The stored bytes may sit at any alignment; the converter reads them as uint16.
    if (reinterpret_cast<uintptr_t>(r.source) % alignof(uint16_t) == 0) {
      yew::common::halfToFloat(reinterpret_cast<const uint16_t *>(r.source),
                               static_cast<float *>(copy), floats);
    } else {
      float *out = static_cast<float *>(copy);
      for (uint64_t i = 0; i < floats; ++i) {
        uint16_t h;
        memcpy(&h, r.source + 2 * i, 2);
        out[i] = yew::common::halfToFloatScalar(h);
      }
    }
  } else if (r.flags & m::kDataFlagCodec) {
    copy = alignedAlloc(r.decodedSize, 64);
    if (!copy) {
      YEW_LOG(4, nullptr) << "allocate memory failed!";
      return {nullptr, 0};
    }
    // Word reads of the stored bytes need their natural alignment; copy them when they lack it.
    const uint32_t *words = reinterpret_cast<const uint32_t *>(r.source);
    void *aligned = nullptr;
    if (reinterpret_cast<uintptr_t>(r.source) % alignof(uint32_t) != 0) {
      aligned = alignedAlloc(r.storedSize, 64);
      if (!aligned) {
        alignedFree(copy);
        YEW_LOG(4, nullptr) << "allocate memory failed!";
        return {nullptr, 0};
      }
      memcpy(aligned, r.source, r.storedSize);
      words = static_cast<const uint32_t *>(aligned);
    }
    const bool decoded = yew::common::decodeConstantData(words, r.storedSize / 4,
                                                         r.decodedSize / 4,
                                                         static_cast<float *>(copy));
    alignedFree(aligned);
    if (!decoded) {
      alignedFree(copy);
      return {nullptr, 0};
    }
  } else if (shared && reinterpret_cast<uintptr_t>(r.source) % alignof(float) == 0) {
    return {r.source, r.decodedSize};
  } else {
    // A counted request, or an uncounted one at an offset floats cannot be read from in place
    // (any entry offset is allowed): an aligned copy, which an uncounted request frees after
    // its kernel.
    const uint64_t rounded = (r.decodedSize + 63) / 64 * 64;
    copy = alignedAlloc(rounded, 64);
    if (!copy) {
      YEW_LOG(4, nullptr) << "allocate memory failed!";
      return {nullptr, 0};
    }
    memset(static_cast<uint8_t *>(copy) + r.decodedSize, 0, rounded - r.decodedSize);
    memcpy(copy, r.source, r.decodedSize);
  }
  r.materialized = copy;
  if (!shared) ++r.refCount;
  return {copy, r.decodedSize};
}

void RuntimeImp::releaseUncountedCopies() {
  for (uint32_t i = 0; i < dataRecordCount; ++i) {
    ConstantDataRecord &r = dataRecords[i];
    if (r.materialized && r.refCount == 0) {
      alignedFree(r.materialized);
      r.materialized = nullptr;
    }
  }
}

ConstantData RuntimeImp::getConstantData32(uint32_t index) {
  return getConstantData32Shared(index, false);
}

ConstantData RuntimeImp::getConstantData32Shared(uint32_t index, bool shared) {
  const ConstantData d = materializeData(index, shared);
  return {d.data, d.count / 4};
}

bool RuntimeImp::constantFits(uint32_t index, uint64_t needFloats) const {
  if (index >= dataRecordCount) return true;  // names nothing: the getters say so
  const ConstantDataRecord &r = dataRecords[index];
  // Plain and half entries cost at most their stored bytes (twice them), and their kernels
  // compare the counts; a codec entry costs what it declares.
  const bool codec = !(r.flags & m::kDataFlagHalf) && (r.flags & m::kDataFlagCodec);
  const uint64_t floats = r.decodedSize / 4;
  if (!codec || floats == needFloats) return true;
  YEW_LOG(4, sink) << "constant data[" << index << "] decodes to " << floats << " floats, "
                   << needFloats << " expected";
  return false;
}

ConstantData RuntimeImp::getConstantData32(uint32_t index, uint64_t need) {
  return getConstantData32Shared(index, false, need);
}

ConstantData RuntimeImp::getConstantData32Shared(uint32_t index, bool shared, uint64_t need) {
  if (!constantFits(index, need)) return {nullptr, 0};
  return getConstantData32Shared(index, shared);
}

ConstantData RuntimeImp::getConstantData16(uint32_t index) {
  const ConstantData d = materializeData(index, false);
  return {d.data, d.count / 2};
}

ConstantData RuntimeImp::getConstantDataBytes(uint32_t index) {
  return materializeData(index, false);
}

}  // namespace yew::neuron::runtime
