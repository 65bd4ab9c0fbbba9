// The rotate and flip kernels of every member and every instruction-set variant, against
// OpenCV over sizes that hit the 16-byte blocks, the 64-pixel tiles and their tails, with padded
// strides whose padding must survive.
#include <gtest/gtest.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "yew/cv/x86/geometry.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;

// The list is expanded from the variants include, so a variant added there is tested without a
// change here.
const k::GeometryVariant *const kVariants[] = {
#define GEOMETRY_VARIANT(name, flag) &k::kGeometry_##name,
#include "yew/cv/x86/geometry_variants.inc"
#undef GEOMETRY_VARIANT
};

// Forces a variant through the flag word for the life of the object.
class ForcedVariant {
 public:
  // A variant with a flag also gets the SSE bit, while one with flag 0 runs with an empty word.
  // The setter returns the previous word, which the destructor puts back.
  explicit ForcedVariant(const k::GeometryVariant &v)
      : old_(yew::common::setCpuFlagsForTesting(v.flag | (v.flag ? uint32_t{yew::common::kCpuSse} : 0u))) {}
  ~ForcedVariant() { yew::common::setCpuFlagsForTesting(old_); }

 private:
  uint32_t old_;
};

// Every bit of the variant's flag must be present, so a flag of 0 passes on any machine. The first
// call has to come before any ForcedVariant exists, or the static would keep a forced word; the
// loops below call it in that order.
bool variantRuns(const k::GeometryVariant &v) {
  // The real flag word, read before any test replaces it, tells what this machine can run.
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  return (real & v.flag) == v.flag;
}

const int kSides[] = {1, 2, 3, 15, 16, 17, 63, 64, 65};

template <typename T>
using RotateEntry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *,
                             int32_t);
template <typename T>
using FlipEntry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, T *, int32_t);

// One row per element type and channel count. Only the pair of pointers matching depth is set and
// the other is null, so the tests pick the call by checking the u8 pointer.
struct Member {
  const char *name;
  int depth;  // CV_8U or CV_32F
  int cn;
  RotateEntry<uint8_t> rotate_u8;
  RotateEntry<float> rotate_f32;
  FlipEntry<uint8_t> flip_u8;
  FlipEntry<float> flip_f32;
};

template <typename T>
constexpr int depthOf() {
  return sizeof(T) == 1 ? CV_8U : CV_32F;
}
// The discarded branch matters: returning f as the other element type would not compile, so a
// mismatch becomes null instead. This lets one macro line fill all four pointers for any T.
template <typename T>
RotateEntry<uint8_t> u8(RotateEntry<T> f) {
  if constexpr (sizeof(T) == 1) return f; else return nullptr;
}
template <typename T>
RotateEntry<float> f32(RotateEntry<T> f) {
  if constexpr (sizeof(T) == 4) return f; else return nullptr;
}
// This overload is told apart from the rotate one by the parameter list of the function pointer it
// accepts.
template <typename T>
FlipEntry<uint8_t> u8(FlipEntry<T> f) {
  if constexpr (sizeof(T) == 1) return f; else return nullptr;
}
template <typename T>
FlipEntry<float> f32(FlipEntry<T> f) {
  if constexpr (sizeof(T) == 4) return f; else return nullptr;
}

const Member kMembers[] = {
#define GEOMETRY_TYPE(name, T, CN)                                                          \
  {#name, depthOf<T>(), CN, u8<T>(k::rotate##name), f32<T>(k::rotate##name), u8<T>(k::flip##name), \
   f32<T>(k::flip##name)},
#include "yew/cv/x86/geometry_types.inc"
#undef GEOMETRY_TYPE
};

// An image of random bytes (floats as random bit patterns, NaNs included) in a buffer whose rows
// are padded by pad elements, plus a header of the image inside it.
struct Image {
  std::vector<uint8_t> bytes;
  // A header only, pointing into bytes. Copying an Image copies the bytes but leaves mat on the
  // original's buffer, so a copy needs a new header.
  cv::Mat mat;
  int stride;  // elements
};

// The padding gets random bytes along with the pixels, and these later serve as canaries. Strides
// are in elements, while the cv::Mat step is in bytes, hence the factor esz.
Image makeImage(int h, int w, int depth, int cn, int pad, std::mt19937 *rng) {
  const int esz = depth == CV_8U ? 1 : 4;
  Image im;
  im.stride = w * cn + pad;
  im.bytes.resize(static_cast<size_t>(h) * im.stride * esz);
  for (auto &b : im.bytes) b = static_cast<uint8_t>((*rng)());
  im.mat = cv::Mat(h, w, CV_MAKETYPE(depth, cn), im.bytes.data(), static_cast<size_t>(im.stride) * esz);
  return im;
}

// Every row of want's image region equals got's, and got's padding still holds its canaries.
void expectSame(const Image &got, const cv::Mat &want, const std::vector<uint8_t> &canary,
                const std::string &what) {
  // Bytes of pixels in a row; the rest up to step is padding. A three-pixel row of three byte
  // channels with a pad of 5 has row 9 and step 14.
  const size_t row = want.cols * want.elemSize();
  const size_t step = got.mat.step;
  for (int y = 0; y < want.rows; ++y) {
    // Bytes are compared because the float images contain NaNs, which never compare equal as
    // values. A failed ASSERT leaves only this helper, so the calling test goes on to its next
    // case.
    ASSERT_EQ(memcmp(got.bytes.data() + y * step, want.ptr(y), row), 0) << what << " row " << y;
    ASSERT_EQ(memcmp(got.bytes.data() + y * step + row, canary.data() + y * step + row, step - row), 0)
        << what << " padding of row " << y;
  }
}

TEST(GeometryKernels, RotateMatchesOpenCvForEveryMemberAndVariant) {
  std::mt19937 rng(7);
  for (const k::GeometryVariant *v : kVariants) {
    if (!variantRuns(*v)) continue;
    ForcedVariant forced(*v);
    // Confirms that the forced flags really select this variant; otherwise the loop could test
    // another one under its name.
    ASSERT_STREQ(k::geometryVariant().name, v->name);
    for (const Member &m : kMembers) {
      for (int h : kSides) {
        for (int w : kSides) {
          Image src = makeImage(h, w, m.depth, m.cn, 3, &rng);
          for (int angle : {90, 180, 270}) {
            const bool quarter = angle != 180;
            // Quarter turns swap the sides: a source of 2 rows by 65 columns needs a destination
            // of 65 by 2.
            const int dh = quarter ? w : h, dw = quarter ? h : w;
            // The pad differs from the source's 3, so even a square image has two different
            // strides and swapping them shows up.
            Image dst = makeImage(dh, dw, m.depth, m.cn, 5, &rng);
            // Taken before the kernel runs, since the padding is random and can only be checked
            // against a snapshot.
            const std::vector<uint8_t> canary = dst.bytes;
            if (m.rotate_u8) {
              m.rotate_u8(h, w, src.stride, src.bytes.data(), dh, dw, dst.stride, dst.bytes.data(), angle);
            } else {
              m.rotate_f32(h, w, src.stride, reinterpret_cast<const float *>(src.bytes.data()), dh, dw,
                           dst.stride, reinterpret_cast<float *>(dst.bytes.data()), angle);
            }
            cv::Mat want;
            // 270 degrees clockwise is the same turn as 90 counterclockwise, which is how OpenCV
            // names it.
            cv::rotate(src.mat, want,
                       angle == 90 ? cv::ROTATE_90_CLOCKWISE
                                   : angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
            expectSame(dst, want, canary,
                       std::string(v->name) + " rotate" + m.name + " " + std::to_string(angle) + " " +
                           std::to_string(w) + "x" + std::to_string(h));
          }
        }
      }
    }
  }
}

TEST(GeometryKernels, FlipMatchesOpenCvOutOfPlaceAndInPlace) {
  std::mt19937 rng(11);
  for (const k::GeometryVariant *v : kVariants) {
    if (!variantRuns(*v)) continue;
    ForcedVariant forced(*v);
    for (const Member &m : kMembers) {
      for (int h : kSides) {
        for (int w : kSides) {
          Image src = makeImage(h, w, m.depth, m.cn, 3, &rng);
          // Only the sign should count, so 2 stands beside 1 and -7 beside -1.
          for (int code : {0, 1, 2, -1, -7}) {
            cv::Mat want;
            cv::flip(src.mat, want, code);
            const std::string what = std::string(v->name) + " flip" + m.name + " code " +
                                     std::to_string(code) + " " + std::to_string(w) + "x" +
                                     std::to_string(h);
            Image dst = makeImage(h, w, m.depth, m.cn, 5, &rng);
            Image same = src;  // flipped in place
            // The copied header still points at src's bytes. Without this line the in-place result
            // would be checked with the right bytes, but same.mat would show the unflipped source.
            same.mat = cv::Mat(h, w, src.mat.type(), same.bytes.data(), src.mat.step);
            const std::vector<uint8_t> canary = dst.bytes, same_canary = same.bytes;
            if (m.flip_u8) {
              m.flip_u8(h, w, src.stride, src.bytes.data(), dst.stride, dst.bytes.data(), code);
              // Source and destination are the same pointer with the same stride, so the kernel
              // must not overwrite a pixel it still has to read.
              m.flip_u8(h, w, same.stride, same.bytes.data(), same.stride, same.bytes.data(), code);
            } else {
              auto *s = reinterpret_cast<float *>(src.bytes.data());
              auto *p = reinterpret_cast<float *>(same.bytes.data());
              m.flip_f32(h, w, src.stride, s, dst.stride, reinterpret_cast<float *>(dst.bytes.data()), code);
              m.flip_f32(h, w, same.stride, p, same.stride, p, code);
            }
            expectSame(dst, want, canary, what);
            expectSame(same, want, same_canary, what + " in place");
          }
        }
      }
    }
  }
}

// The destination is filled with 9 and the source with 1, so any copied pixel shows. -90 is among
// the angles because it is not taken as 270.
TEST(GeometryKernels, OtherAnglesAndEmptySizesWriteNothing) {
  std::vector<uint8_t> src(64, 1), dst(64, 9);
  for (int angle : {0, 360, -90, 45}) {
    k::rotateU8C1(8, 8, 8, src.data(), 8, 8, 8, dst.data(), angle);
  }
  // Here the destination has no rows although the source is 8 x 8; the next call has an empty
  // source instead.
  k::rotate90U8C1(8, 8, 8, src.data(), 0, 8, 8, dst.data());
  k::flipU8C1(0, 8, 8, src.data(), 8, dst.data(), 1);
  k::flipVerticalU8(src.data(), 5, 8, 8, 8, 8, dst.data());  // channel count outside 1..4
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 9));
}

TEST(GeometryKernels, FlipKernelsTakeTheChannelCount) {
  // The three-row example: code 0 reverses rows, a positive code each row, a negative both.
  const uint8_t img[3][5] = {{0, 1, 2, 3, 4}, {16, 17, 18, 19, 20}, {32, 33, 34, 35, 36}};
  uint8_t out[15];
  // Arguments after the source are channels, height, width and the two strides. Flipping both ways
  // with one channel reverses the whole sequence.
  k::flipBothU8(&img[0][0], 1, 3, 5, 5, 5, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 15),
            (std::vector<uint8_t>{36, 35, 34, 33, 32, 20, 19, 18, 17, 16, 4, 3, 2, 1, 0}));
  const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  uint8_t mirrored[6];
  // Two pixels of three channels change places while the channel order inside each stays: 1 2 3, 4
  // 5 6 becomes 4 5 6, 1 2 3.
  k::flipHorizontalU8(rgb, 3, 1, 2, 6, 6, mirrored);
  EXPECT_EQ(std::vector<uint8_t>(mirrored, mirrored + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
  const float f[2] = {-0.0f, 1.5f};
  float g[2];
  // With a single row a vertical flip is a plain copy. The byte comparison also catches a lost
  // sign on -0.0, which == would accept as equal to 0.
  k::flipVerticalF32(f, 2, 1, 1, 2, 2, g);
  EXPECT_EQ(memcmp(f, g, sizeof f), 0);
}

}  // namespace
