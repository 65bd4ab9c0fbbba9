/*
 * Keeps a tensor's descriptor, memory object and flags together, and moves elements between host
 * buffers and that memory, converting floats to bytes or halves and plain order to four-channel
 * blocking on the way. Shape changes touch the descriptor alone, so a tensor that grew needs
 * allocate or reserveMemory before data is moved. Transfers compare their byte count with the
 * memory object's size and, when it falls short, log a line and move nothing. Under MT_RawPtr the
 * memory field is a plain data pointer, so the flag is tested before the field is used as an
 * object.
 */
#include "tensor.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {

constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/tensor";

// The operator library converts int-sized runs; tensors may hold more.
void quantize(const float *src, int64_t n, const yew_x86_quant_t *q, uint8_t *dst) {
  while (n > 0) {
    // For example 3,000,000,000 elements go as runs of 2,147,483,647 and 852,516,353; a count of
    // zero or less makes no call.
    const int step = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    yew_x86_quantize_u8(src, step, q, dst);
    src += step;
    dst += step;
    n -= step;
  }
}

void dequantize(const uint8_t *src, int64_t n, const yew_x86_quant_t *q, float *dst) {
  while (n > 0) {
    const int step = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    yew_x86_dequantize_u8(src, step, q, dst);
    src += step;
    dst += step;
    n -= step;
  }
}

// N, C, H, W of a reorder. Dims past the fourth are outer to N, so they count as images.
struct Nchw {
  int64_t n, c, h, w;
};

// Multiplies in dims past the tensor's own dim count, so those have to be 1; shaped() checks that
// no entry is below 1. Dims {5, 3, 6, 2, 1, 1} give n 2, c 6, h 3, w 5.
Nchw nchw(const yew_x86_tensor_desc &d) {
  return Nchw{d.dims[3] * d.dims[4] * d.dims[5], d.dims[2], d.dims[1], d.dims[0]};
}

template <int G, class T>
void plainToBlocked(const T *src, int64_t n, int64_t c, int64_t h, int64_t w, T fill, T *dst) {
  // Rounds up to whole groups: 6 channels with G 4 make (6 + 3) / 4 = 2 groups, so dst needs room
  // for 8 channels.
  const int64_t groups = (c + G - 1) / G, hw = h * w;
  for (int64_t in = 0; in < n; ++in)
    for (int64_t g = 0; g < groups; ++g)
      for (int64_t p = 0; p < hw; ++p) {
        // Order is image, group, pixel, then lane. With c 6, G 4 and two pixels, channel 5 of
        // pixel 1 has g 1 and k 1, so it moves from src[5 * 2 + 1 = 11] to dst[(1 * 2 + 1) * 4 + 1
        // = 13].
        T *out = dst + ((in * groups + g) * hw + p) * G;
        for (int k = 0; k < G; ++k) {
          const int64_t ch = g * G + k;
          // Lanes past the last channel take fill instead of reading on into the next image or
          // past the end of src.
          out[k] = ch < c ? src[(in * c + ch) * hw + p] : fill;
        }
      }
}

template <int G, class T>
void blockedToPlain(const T *src, int64_t n, int64_t c, int64_t h, int64_t w, T *dst) {
  // Must round as plainToBlocked does, or every image after the first is read from the wrong
  // offset. The loop runs over real channels, so padding lanes are dropped.
  const int64_t groups = (c + G - 1) / G, hw = h * w;
  for (int64_t in = 0; in < n; ++in)
    for (int64_t ch = 0; ch < c; ++ch)
      for (int64_t p = 0; p < hw; ++p)
        dst[(in * c + ch) * hw + p] = src[((in * groups + ch / G) * hw + p) * G + ch % G];
}

}  // namespace

void yew_reorder_plain_to_blocked4_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                      int64_t w, uint8_t fill, uint8_t *dst) {
  plainToBlocked<4>(src, n, c, h, w, fill, dst);
}

void yew_reorder_blocked4_to_plain_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                      int64_t w, uint8_t *dst) {
  blockedToPlain<4>(src, n, c, h, w, dst);
}

void yew_reorder_plain_to_blocked2_u16(const uint16_t *src, int64_t n, int64_t c, int64_t h,
                                       int64_t w, uint16_t fill, uint16_t *dst) {
  plainToBlocked<2>(src, n, c, h, w, fill, dst);
}

void yew_reorder_blocked2_to_plain_u16(const uint16_t *src, int64_t n, int64_t c, int64_t h,
                                       int64_t w, uint16_t *dst) {
  blockedToPlain<2>(src, n, c, h, w, dst);
}

void yew_reorder_plain_to_batch_inner_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                         int64_t w, uint8_t *dst) {
  // The batch index becomes the fastest and the column the slowest. With n 2, c 3, h 1, w 2, the
  // element of image 0, channel 2, column 1 moves from 2 * 2 + 1 = 5 to (1 * 3 + 2) * 2 + 0 = 10.
  for (int64_t in = 0; in < n; ++in)
    for (int64_t ic = 0; ic < c; ++ic)
      for (int64_t ih = 0; ih < h; ++ih)
        for (int64_t iw = 0; iw < w; ++iw)
          dst[((iw * h + ih) * c + ic) * n + in] = src[((in * c + ic) * h + ih) * w + iw];
}

void yew_reorder_batch_inner_to_plain_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                         int64_t w, uint8_t *dst) {
  for (int64_t in = 0; in < n; ++in)
    for (int64_t ic = 0; ic < c; ++ic)
      for (int64_t ih = 0; ih < h; ++ih)
        for (int64_t iw = 0; iw < w; ++iw)
          dst[((in * c + ic) * h + ih) * w + iw] = src[((iw * h + ih) * c + ic) * n + in];
}

void yew_reorder_batch_inner_to_blocked4_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                            int64_t w, uint8_t fill, uint8_t *dst) {
  // Goes through a plain copy of n * c * h * w bytes; dst must be larger than that when c is not a
  // multiple of four, as the second step writes the padding lanes.
  std::vector<uint8_t> plain(static_cast<size_t>(n * c * h * w));
  yew_reorder_batch_inner_to_plain_u8(src, n, c, h, w, plain.data());
  yew_reorder_plain_to_blocked4_u8(plain.data(), n, c, h, w, fill, dst);
}

void yew_reorder_blocked4_to_batch_inner_u8(const uint8_t *src, int64_t n, int64_t c, int64_t h,
                                            int64_t w, uint8_t *dst) {
  std::vector<uint8_t> plain(static_cast<size_t>(n * c * h * w));
  yew_reorder_blocked4_to_plain_u8(src, n, c, h, w, plain.data());
  yew_reorder_plain_to_batch_inner_u8(plain.data(), n, c, h, w, dst);
}

Tensor::Tensor() : yew_x86_tensor_desc() {}

// The memory and flags members fall back to their initialisers, null and 0, so the copy's
// destructor has nothing to delete.
Tensor::Tensor(const Tensor &other) : yew_x86_tensor_desc(other) {}

Tensor::~Tensor() {
  // Both flags matter: under MT_RawPtr the pointer is the caller's data and not a Memory object,
  // so deleting it would be undefined.
  if ((flags & MT_Owned) && !(flags & MT_RawPtr)) delete memory;
}

int Tensor::setDims(int32_t type, int ndims, const int64_t *d) {
  // The setter accepts empty and negative extents; a tensor's sizes must come from real ones.
  for (int i = 0; i < ndims; ++i)
    if (d[i] < 1) return 7;
  return yew_x86_tensor_desc_set_nd(type, ndims, d, this);
}

int Tensor::setShape1d(int32_t type, int64_t n) {
  const int64_t d[] = {n};
  return setDims(type, 1, d);
}

int Tensor::setShape2d(int32_t type, int64_t d0, int64_t d1) {
  const int64_t d[] = {d0, d1};
  return setDims(type, 2, d);
}

int Tensor::setShape3d(int32_t type, int64_t d0, int64_t d1, int64_t d2) {
  const int64_t d[] = {d0, d1, d2};
  return setDims(type, 3, d);
}

int Tensor::setShape4d(int32_t type, int64_t w, int64_t h, int64_t c, int64_t n) {
  const int64_t d[] = {w, h, c, n};
  return setDims(type, 4, d);
}

// The reshape calls keep the element type and leave the memory as it is; after growing, transfers
// are refused by fits() until new memory is allocated.
int Tensor::reshape1d(int64_t n) { return setShape1d(data_type, n); }
int Tensor::reshape2d(int64_t d0, int64_t d1) { return setShape2d(data_type, d0, d1); }
int Tensor::reshape3d(int64_t d0, int64_t d1, int64_t d2) {
  return setShape3d(data_type, d0, d1, d2);
}
int Tensor::reshape4d(int64_t w, int64_t h, int64_t c, int64_t n) {
  return setShape4d(data_type, w, h, c, n);
}
int Tensor::reshapeDims(const Dims4 &d) { return setShape4d(data_type, d.w, d.h, d.c, d.n); }

void Tensor::copyShapeFrom(const yew_x86_tensor_desc &other) {
  if (&other == static_cast<yew_x86_tensor_desc *>(this)) return;
  // The base assignment replaces quant as a whole, so these four values are saved before it and
  // put back after it.
  const yew_x86_quant_t own = quant;
  static_cast<yew_x86_tensor_desc &>(*this) = other;
  quant.scale = own.scale;
  quant.min = own.min;
  quant.max = own.max;
  quant.zero_point = own.zero_point;
}

void Tensor::setQuantParams(float scale, float min, float max, uint8_t zeroPoint) {
  quant.scale = scale;
  quant.min = min;
  quant.max = max;
  quant.zero_point = zeroPoint;
}

void Tensor::setQuantScale(float scale, uint8_t zeroPoint) {
  quant.scale = scale;
  quant.zero_point = zeroPoint;
  // Level 0 stands for min and level 255 for max. Scale 0.5 with zero point 10 gives min -5 and
  // max -5 + 127.5 = 122.5.
  quant.min = -(static_cast<float>(zeroPoint) * scale);
  quant.max = quant.min + 255.0f * scale;
}

void Tensor::setQuantRange(float min, float max, bool adjust) {
  if (!adjust) {
    yew_x86_quant_from_range(min, max, &quant);
    return;
  }
  // The nudge works in place on the record, so the range has to be stored before the call.
  quant.min = min;
  quant.max = max;
  yew_x86_quant_nudge(&quant);
}

void *Tensor::getData() const {
  // The field itself is the data address here; calling a method on it would treat the caller's
  // bytes as a Memory object.
  if (flags & MT_RawPtr) return memory;
  return memory ? memory->getData() : nullptr;
}

uint64_t Tensor::getStorageSize() const {
  if (layout == CHANNEL_BLOCKED4) return blockedSize();
  return size_bytes > 0 ? static_cast<uint64_t>(size_bytes) : 0;
}

uint64_t Tensor::blockedSize() const {
  if (count <= 0) return 0;
  // Bytes per element, taken from the descriptor. For one-byte elements with w 5, h 3, c 6, n 2
  // the count is 180, while the blocked size is 2 * 8 * 3 * 5 = 240.
  const int64_t elem = size_bytes / count;
  const Nchw s = nchw(*this);
  // The product is built one checked factor at a time, so an overflow yields 0 and not a small
  // wrapped size that fits() would accept.
  int64_t bytes = elem;
  for (int64_t f : {s.n, (s.c + 3) / 4 * 4, s.h, s.w})
    if (f < 0 || __builtin_mul_overflow(bytes, f, &bytes)) return 0;
  return static_cast<uint64_t>(bytes);
}

bool Tensor::shaped() const {
  // A descriptor copied from elsewhere may be zeroed or hold extents the setters refuse.
  if (count <= 0 || size_bytes <= 0 || ndims < 1 || ndims > 6) return false;
  // Looks at all entries, not just the first ndims, because nchw() multiplies the outer ones in as
  // well.
  for (int64_t d : dims)
    if (d < 1) return false;
  return true;
}

// Callers must have ruled out a null memory and MT_RawPtr first, since memory is dereferenced here
// without a check.
bool Tensor::fits(uint64_t bytes) const {
  // The memory object does not check copies against its capacity; an undersized block (a
  // reshape without a new allocation) must not be written or read past its end.
  const uint64_t have = memory->getSize();
  if (bytes <= have) return true;
  logLine(stderr, kSource, 800, "Tensor data of %llu bytes exceeds its memory of %llu bytes.\n",
          static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(have));
  return false;
}

void Tensor::allocate() {
  if ((flags & MT_RawPtr) || !memory) return;
  // Asks for the storage size and not size_bytes, which leaves room for the padding channels of a
  // blocked tensor.
  memory->allocate(getStorageSize());
}

void Tensor::setMemory(Memory *m, uint32_t f) {
  // Uses the old flags, so it must run before they are replaced. Passing the present object again
  // changes its flags without deleting it. The new flags are not merged with the old: MT_Owned has
  // to be passed for the tensor to own m.
  if ((flags & MT_Owned) && !(flags & MT_RawPtr) && memory != m) delete memory;
  memory = m;
  flags = f;
}

void Tensor::setMemoryData(const void *src) {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 129, "Tensor::setMemoryData is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  // No conversion happens, so src must supply this many bytes in the tensor's own type and order,
  // padding lanes included.
  const uint64_t bytes = getStorageSize();
  if (!memory || !fits(bytes)) return;
  memory->copyFrom(src, bytes);
}

void Tensor::getMemoryData(void *dst) {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 741,
            "\"Tensor::getMemoryData\" is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  const uint64_t bytes = getStorageSize();
  if (!memory || !fits(bytes)) return;
  memory->copyTo(dst, bytes);
}

void Tensor::zeroMemory() {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 777, "Tensor::zeroMemory is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  if (!memory || size_bytes <= 0 || !fits(static_cast<uint64_t>(size_bytes))) return;
  memory->zero(static_cast<uint64_t>(size_bytes));
}

void Tensor::setFloatMemoryData(const float *src) {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 461,
            "Tensor::setFloatMemoryData is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  setFloatMemoryData(src, PLAIN);  // the floats are plain whatever the tensor's order
}

// srcOrder matters for byte tensors alone; float16 and float32 data is taken in the order it comes
// in.
void Tensor::setFloatMemoryData(const float *src, int32_t srcOrder) {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 162,
            "\"Tensor::setFloatMemoryData\" is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  if (!memory || !shaped()) return;
  const uint64_t bytes = static_cast<uint64_t>(size_bytes);
  switch (data_type) {
    case ELEM_UINT8: {
      if (srcOrder != PLAIN && srcOrder != CHANNEL_BLOCKED4) return;
      // Level buffers hold one byte per element: strides with gaps have no such layout.
      if (size_bytes != count) return;
      const bool blocked = layout == CHANNEL_BLOCKED4;
      // Bytes of the levels in the blocked order, the tensor's or the source's.
      const uint64_t storage = blockedSize();  // 0 when it does not fit 64 bits
      if (storage == 0 || !fits(blocked ? storage : bytes)) return;
      const Nchw s = nchw(*this);
      // Levels in the source order: the storage count of them when the floats are blocked.
      std::vector<uint8_t> levels(srcOrder == CHANNEL_BLOCKED4 ? storage
                                                               : static_cast<uint64_t>(count));
      // src must hold as many floats as there are levels: 180 plain ones for w 5, h 3, c 6, n 2,
      // but 240 when the source is blocked.
      quantize(src, static_cast<int64_t>(levels.size()), &quant, levels.data());
      // With source and tensor in the same order the levels go straight in; the other branches
      // reorder one way or the other.
      if (blocked == (srcOrder == CHANNEL_BLOCKED4)) {
        memory->copyFrom(levels.data(), blocked ? storage : bytes);
      } else if (blocked) {
        uint8_t *staging = static_cast<uint8_t *>(memory->map(storage, 0));
        // Padding lanes get the zero point, the level that stands for 0.0, so they read back as
        // zeros.
        yew_reorder_plain_to_blocked4_u8(levels.data(), s.n, s.c, s.h, s.w, quant.zero_point,
                                         staging);
        memory->copyFrom(staging, storage);
        memory->unmap(staging);
      } else {
        std::vector<uint8_t> plain(bytes);
        yew_reorder_blocked4_to_plain_u8(levels.data(), s.n, s.c, s.h, s.w, plain.data());
        memory->copyFrom(plain.data(), bytes);
      }
      return;
    }
    case ELEM_FLOAT16: {
      if (!fits(bytes)) return;
      // The division rounds up so that an odd byte count still fits the buffer.
      std::vector<uint16_t> halves((bytes + 1) / 2);
      yew_x86_fp32_to_fp16(src, halves.data(), static_cast<size_t>(count));
      memory->copyFrom(halves.data(), bytes);
      return;
    }
    case ELEM_FLOAT32:
      if (fits(bytes)) memory->copyFrom(src, bytes);
      return;
    default:
      return;
  }
}

void Tensor::getFloatMemoryData(float *dst) {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 302,
            "Tensor::getFloatMemoryData is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  readFloats(dst, PLAIN, false);
}

void Tensor::getFloatMemoryData(float *dst, int32_t dstOrder) {
  if (flags & MT_RawPtr) {
    logLine(stdout, kSource, 612,
            "Tensor::getFloatMemoryData is disabled when MT_RawPtr flag is set.\n");
    return;
  }
  readFloats(dst, dstOrder, true);
}

// strictOrder decides what happens to a byte tensor whose layout is neither PLAIN nor
// CHANNEL_BLOCKED4: without it the bytes are read as plain, with it the read is logged and dst
// stays untouched.
void Tensor::readFloats(float *dst, int32_t dstOrder, bool strictOrder) {
  if (!memory || !shaped()) return;
  const uint64_t bytes = static_cast<uint64_t>(size_bytes);
  switch (data_type) {
    case ELEM_UINT8: {
      const uint64_t storage = blockedSize();
      if (size_bytes != count || storage == 0) return;
      const Nchw s = nchw(*this);
      // The tensor's levels in plain order first.
      std::vector<uint8_t> plain;
      if (layout == PLAIN || (!strictOrder && layout != CHANNEL_BLOCKED4)) {
        if (!fits(bytes)) return;
        plain.resize(bytes);
        memory->copyTo(plain.data(), bytes);
      } else if (layout == CHANNEL_BLOCKED4) {
        if (!fits(storage)) return;
        uint8_t *staging = static_cast<uint8_t *>(memory->map(storage, 1));
        memory->copyTo(staging, storage);
        plain.resize(count);
        yew_reorder_blocked4_to_plain_u8(staging, s.n, s.c, s.h, s.w, plain.data());
        memory->unmap(staging);
      } else {
        logLine(stderr, kSource, 704, "Unexpected data order format of tensor.\n");
        return;
      }
      if (dstOrder == PLAIN) {
        dequantize(plain.data(), count, &quant, dst);
      } else if (dstOrder == CHANNEL_BLOCKED4) {
        // Blocked output is rebuilt from the plain levels even if the tensor was blocked, so the
        // padding becomes 0.0 whatever the memory held. dst needs room for storage floats, not
        // just count.
        std::vector<uint8_t> blocked(storage);
        yew_reorder_plain_to_blocked4_u8(plain.data(), s.n, s.c, s.h, s.w, quant.zero_point,
                                         blocked.data());
        dequantize(blocked.data(), static_cast<int64_t>(storage), &quant, dst);
      } else {
        logLine(stderr, kSource, 722, "Unexpected data format of destination.\n");
      }
      return;
    }
    case ELEM_FLOAT16: {
      if (!fits(bytes)) return;
      std::vector<uint16_t> halves((bytes + 1) / 2);
      memory->copyTo(halves.data(), bytes);
      yew_x86_fp16_to_fp32(halves.data(), dst, static_cast<size_t>(count));
      return;
    }
    case ELEM_FLOAT32:
      if (fits(bytes)) memory->copyTo(dst, bytes);
      return;
    default:
      return;
  }
}

NetTensor::NetTensor(const Tensor &tensor, const std::string &n) : Tensor(tensor), name(n) {}

void NetTensor::reserveMemory() {
  if ((flags & MT_RawPtr) || !memory) return;
  memory->reserve(getStorageSize());
}

void NetTensor::setRawData(void *data) {
  // Keeping the low eight bits drops MT_Planned and MT_Owned, so flags 0x400 become 0x1100 and the
  // caller's pointer is not deleted later. An owned object is deleted inside setMemory, which
  // still sees the old flags. The cast merely stores the address.
  setMemory(static_cast<Memory *>(data), (flags & 0xFF) | MT_RawPtr | MT_RawMark);
  // Executors copy data addresses when they are filled.
  if (owner)
    for (Layer *layer : consumers) owner->refreshExecutors(layer);
}

}  // namespace yewwrapper
}  // namespace hpc
