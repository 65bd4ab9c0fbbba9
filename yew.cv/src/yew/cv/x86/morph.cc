// Entries of dilation and erosion: the CPU flag word (read on every call) picks the variant.
#include "yew/cv/x86/morph.h"

namespace yew::cv::x86 {

namespace {

// Routes each dilate and erode entry to a function held in the variant table chosen for the
// running CPU. One included list builds the array of variants; another is expanded twice, first to
// map an element type and channel count to members of MorphVariant, then to generate the entries.
// A call fetches the variant, selects the member through Members, and indexes it with 1 for
// dilation or 0 for erosion. morphGeneral and morphRect take the same path to the other two
// members, with a border already of type T.
const MorphVariant *const kMorphVariants[] = {
#define MORPH_VARIANT(name, flag) &kMorph_##name,
#include "morph_variants.inc"
#undef MORPH_VARIANT
};

}  // namespace

// The result of bestFor is dereferenced at once, so the list has to yield an entry for every flag
// word.
const MorphVariant &morphVariant() { return *bestFor(kMorphVariants, cpuFlags()); }

namespace {

// The members of one instance.
template <typename T, int CN>
struct Members;
// Members has no general definition, so a type and channel pair absent from the list fails to
// compile instead of picking a wrong member. B goes unused here; it serves the second expansion.
#define MORPH_TYPE(nm, T, CN, B)                                \
  template <>                                                   \
  struct Members<T, CN> {                                       \
    static constexpr auto morph = &MorphVariant::morph##nm;     \
    static constexpr auto rect = &MorphVariant::rect##nm;       \
    static constexpr auto general = &MorphVariant::general##nm; \
  };
#include "morph_types.inc"
#undef MORPH_TYPE

template <typename T>
inline T borderOf(int32_t v) {
  // Only the low byte is kept, with no clamping: 300 becomes 44 and -1 becomes 255.
  return static_cast<T>(v & 0xff);
}
// The type of the entry's borderValue picks between the two overloads; T is named by the caller.
template <typename T>
inline T borderOf(float v) {
  return v;
}

}  // namespace

// Max doubles as the array index: true converts to 1, false to 0.
template <typename T, int CN, bool Max>
void morphGeneral(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
                  int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,
                  int32_t outWidthStride, T *outData, T border) {
  (morphVariant().*Members<T, CN>::general)[Max](height, width, inWidthStride, inData, kernelWidth,
                                                 kernelHeight, mask, outWidthStride, outData,
                                                 border);
}

template <typename T, int CN, bool Max>
bool morphRect(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
               int32_t kernelWidth, int32_t kernelHeight, int32_t outWidthStride, T *outData,
               T border) {
  // The variant's bool goes back unchanged, so the caller has to handle false itself.
  return (morphVariant().*Members<T, CN>::rect)[Max](height, width, inWidthStride, inData,
                                                     kernelWidth, kernelHeight, outWidthStride,
                                                     outData, border);
}

// One entry: op is dilate or erode, max its index in the variant's members.
#define MORPH_ENTRY(op, name, T, CN, B, max)                                                      \
  void op##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,            \
                int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,                   \
                int32_t outWidthStride, T *outData, int32_t, B borderValue) {                     \
    (morphVariant().*Members<T, CN>::morph)[max](height, width, inWidthStride, inData,            \
                                                 kernelWidth, kernelHeight, mask, outWidthStride, \
                                                 outData, borderOf<T>(borderValue));              \
  }
// The templates are defined in a source file, so these explicit instantiations let other sources
// link to them. The entries ignore their unnamed int32_t argument.
#define MORPH_TYPE(name, T, CN, B)                                                                 \
  template void morphGeneral<T, CN, true>(int32_t, int32_t, int32_t, const T *, int32_t, int32_t,  \
                                          const uint8_t *, int32_t, T *, T);                       \
  template void morphGeneral<T, CN, false>(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, \
                                           const uint8_t *, int32_t, T *, T);                      \
  template bool morphRect<T, CN, true>(int32_t, int32_t, int32_t, const T *, int32_t, int32_t,     \
                                       int32_t, T *, T);                                           \
  template bool morphRect<T, CN, false>(int32_t, int32_t, int32_t, const T *, int32_t, int32_t,    \
                                        int32_t, T *, T);                                          \
  MORPH_ENTRY(dilate, name, T, CN, B, 1)                                                           \
  MORPH_ENTRY(erode, name, T, CN, B, 0)
#include "morph_types.inc"
#undef MORPH_TYPE
#undef MORPH_ENTRY

}  // namespace yew::cv::x86
