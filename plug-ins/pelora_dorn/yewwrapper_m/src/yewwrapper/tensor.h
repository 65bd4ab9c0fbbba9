// The layer library's array: an operator-library shape descriptor (so that a tensor is handed to
// an operator entry point as it is), the memory object behind it and a word of flags.
#ifndef PELORA_DORN_YEWWRAPPER_TENSOR_H
#define PELORA_DORN_YEWWRAPPER_TENSOR_H

#include <cstdint>
#include <set>
#include <string>

#include "memory.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {

class Layer;

enum ElemType : int32_t {
  ELEM_UINT8 = 51,
  ELEM_FLOAT16 = 91,
  ELEM_FLOAT32 = 101,
};

enum DataOrder : int32_t {
  PLAIN = 0,
  CHANNEL_BLOCKED4 = 1,
};

enum MemoryFlags : uint32_t {
  MT_RawMark = 0x100,  // set with MT_RawPtr; nothing tests it
  MT_Planned = 0x200,  // memory assigned (and recyclable) by the engine's planner
  MT_Owned = 0x400,    // the tensor deletes its memory object
  MT_RawPtr = 0x1000,  // memory holds a caller-owned data pointer
};

// Four dims, innermost first.
struct Dims4 {
  int64_t w, h, c, n;
};

inline Dims4 dimsOf(const yew_x86_tensor_desc &t) {
  return {t.dims[0], t.dims[1], t.dims[2], t.dims[3]};
}

// Shape operations return the descriptor setter's status: 0, 6 null, 7 invalid (a dim below 1,
// overlapping strides or a size that does not fit 64 bits), 9 dim count outside 1..6. A refused
// call leaves the descriptor as it was.
class Tensor : public yew_x86_tensor_desc {
 public:
  Tensor();
  // Copies the descriptor only: two tensors never come to own one memory object.
  Tensor(const Tensor &other);
  Tensor &operator=(const Tensor &) = delete;
  ~Tensor();

  int setShape1d(int32_t type, int64_t n);
  int setShape2d(int32_t type, int64_t d0, int64_t d1);
  int setShape3d(int32_t type, int64_t d0, int64_t d1, int64_t d2);
  int setShape4d(int32_t type, int64_t w, int64_t h, int64_t c, int64_t n);
  int reshape1d(int64_t n);
  int reshape2d(int64_t d0, int64_t d1);
  int reshape3d(int64_t d0, int64_t d1, int64_t d2);
  int reshape4d(int64_t w, int64_t h, int64_t c, int64_t n);
  int reshapeDims(const Dims4 &dims);
  // The whole descriptor except scale, min, max and zero point.
  void copyShapeFrom(const yew_x86_tensor_desc &other);

  void setQuantParams(float scale, float min, float max, uint8_t zeroPoint);
  void setQuantScale(float scale, uint8_t zeroPoint);
  void setQuantRange(float min, float max, bool adjust);

  int64_t getByteSize() const { return size_bytes; }
  int64_t getCount() const { return count; }
  int32_t getDataType() const { return data_type; }
  int32_t getDataOrder() const { return layout; }
  uint32_t getFlags() const { return flags; }
  void *getData() const;
  Memory *getMemory() const { return (flags & MT_RawPtr) ? nullptr : memory; }
  // byte_size for PLAIN; for CHANNEL_BLOCKED4 the channels rounded up to four. 0 when the size
  // does not fit 64 bits.
  uint64_t getStorageSize() const;

  void allocate();
  void setMemory(Memory *memory, uint32_t flags);

  // Each refuses a tensor under MT_RawPtr with a line on standard output.
  void setMemoryData(const void *src);
  void getMemoryData(void *dst);
  void zeroMemory();
  void setFloatMemoryData(const float *src);
  void setFloatMemoryData(const float *src, int32_t srcOrder);
  void getFloatMemoryData(float *dst);
  void getFloatMemoryData(float *dst, int32_t dstOrder);

  // Under MT_RawPtr the caller's data pointer, else the memory object.
  Memory *memory = nullptr;
  uint32_t flags = 0;

 private:
  int setDims(int32_t type, int ndims, const int64_t *dims);
  uint64_t blockedSize() const;
  bool shaped() const;
  bool fits(uint64_t bytes) const;
  void readFloats(float *dst, int32_t dstOrder, bool strictOrder);
};

// What a network tensor tells the engine that owns it. The engine implements it.
class TensorOwner {
 public:
  // The layer's inputs or outputs moved to other memory: refill its executors.
  virtual void refreshExecutors(Layer *layer) = 0;

 protected:
  ~TensorOwner() = default;
};

class NetTensor : public Tensor {
 public:
  NetTensor() = default;
  NetTensor(const Tensor &tensor, const std::string &name);

  void reserveMemory();
  // Points the tensor at caller memory (deleting an owned memory object), then has the owner
  // refresh every consumer's executors.
  void setRawData(void *data);

  std::string name;
  TensorOwner *owner = nullptr;
  std::set<Layer *> consumers;  // layers reading or writing the tensor, by pointer value
};

// Byte reorders between the plain order and the four-channel blocking (and a few relatives that
// no tensor operation uses). N, C, H, W are dims 3, 2, 1, 0.
void yew_reorder_plain_to_blocked4_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                      int64_t w, uint8_t fill, uint8_t *dst);
void yew_reorder_blocked4_to_plain_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                      int64_t w, uint8_t *dst);
void yew_reorder_plain_to_blocked2_u16(const uint16_t *src, int64_t n, int64_t c, int64_t h,
                                       int64_t w, uint16_t fill, uint16_t *dst);
void yew_reorder_blocked2_to_plain_u16(const uint16_t *src, int64_t n, int64_t c, int64_t h,
                                       int64_t w, uint16_t *dst);
// "Batch inner": index ((w x H + h) x C + c) x N + n.
void yew_reorder_plain_to_batch_inner_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                         int64_t w, uint8_t *dst);
void yew_reorder_batch_inner_to_plain_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                         int64_t w, uint8_t *dst);
void yew_reorder_batch_inner_to_blocked4_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                            int64_t w, uint8_t fill, uint8_t *dst);
void yew_reorder_blocked4_to_batch_inner_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                            int64_t w, uint8_t *dst);

}  // namespace yewwrapper
}  // namespace hpc

#endif
