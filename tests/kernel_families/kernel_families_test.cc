// Every kernel family of the build, of all kernel libraries and the default module, in one
// place. The families and tables the build declares (simd/kernel_families.inc,
// simd/kernel_family_tables.inc) against the table files read from the source tree: a row whose
// set the build does not compile, a declaration dropped, or a table or runtime family folder
// added without its declaration (for a convolution family folder: its row) fails here. And
// against the level list and each library's dispatcher: from the family's table the members each
// level must have, compared with what the build compiled and with what dispatch picks at every
// level of the list; a row dropped or mislabelled in one of those places, or a member that
// dispatch never reaches, fails here. The image kernels (yew.cv) are asked through the CPU flag
// word they choose by, at the levels they have; the runtime's families are chosen by its kernel
// classes, not by level, so only their tables are checked.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "activation_kernels.h"
#include "conv/depthwise/dw_kernels.h"
#include "conv/direct/direct_table.h"
#include "conv/im2col.h"
#include "conv/local/local_conv_kernels.h"
#include "conv/winograd/winograd_table.h"
#include "gemm/rowdot_kernels.h"
#include "gemm/sgemm_kernels.h"
#include "isa_dispatch.h"
#include "eltwise_kernels.h"
#include "fp16.h"
#include "math_ops.h"
#include "op/default_kernels.h"
#include "op/rounded_libm.h"
#include "pool/pool_kernels.h"
#include "vec_kernels.h"
#include "yew_x86.h"
#include "yew_x86_elementwise.h"
#include "yew/cv/x86/colour.h"
#include "yew/cv/x86/filter.h"
#include "yew/cv/x86/geometry.h"
#include "yew/cv/x86/homography.h"
#include "yew/cv/x86/intensity.h"
#include "yew/cv/x86/morph.h"
#include "yew/cv/x86/resize.h"
#include "yew/cv/x86/warp.h"
#include "yew_common/cpu_info.h"

namespace kernel_families {

using yew_x86::Level;

// The levels of the list, lowest first.
const std::vector<Level> &listLevels() {
  static const std::vector<Level> levels = {
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) Level::Enum,
#define PELORA_ISA_SET(name, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
  };
  return levels;
}

// One row of a family table: the set the build compiles it for, the level dispatch ranks it
// at, and the key dispatch looks it up by ("" when the family has one member per level).
struct Row {
  std::string name;
  std::string set;
  Level level;
  std::string key;
};

// The table rows of a family, read from its table file as the build and dispatch read it.
struct Family {
  const char *name;
  std::vector<Row> rows;
  // The member dispatch picks for (key, level), "" for none; nullptr: no dispatcher to ask.
  std::string (*pick)(const std::string &key, Level level);
  // Whether the family takes the best member at or below the level (else: exactly at it).
  bool best;
  // Rows chosen by the sets the processor runs, outside the level order (no level of their own).
  bool bySet = false;
  // For those: the member dispatch picks when the processor runs exactly the sets in `runs`.
  std::string (*pickBySet)(const std::set<std::string> &runs) = nullptr;
  // The levels dispatch is asked at (empty: every level of the list).
  std::vector<Level> levels = {};
};

// Every set of the list, levels and the sets outside their order.
bool listedSet(const std::string &set) {
  static const std::set<std::string> sets = {
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) #name,
#define PELORA_ISA_SET(name, flags, lanes, madd, runs) #name,
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
  };
  return sets.count(set) != 0;
}

std::string nameOr(const char *name) { return name ? name : ""; }

// The image kernels choose by the CPU record's flag word: a level's word holds the force bits of
// it and of every level below, as the record of a processor at that level does.
uint32_t flagWordOf(Level level) {
  uint32_t word = 0;
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) \
  if (Level::Enum <= level) word |= static_cast<uint32_t>(force);
#define PELORA_ISA_SET(name, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
  return word;
}

// The set of the level list that an image-kernel row of flag bits `flag` is compiled for.
std::string imageSetOf(uint32_t flag) {
#define YEW_CV_LEVEL(bits, set) \
  if (flag == (bits)) return #set;
  YEW_CV_LEVELS(YEW_CV_LEVEL)
#undef YEW_CV_LEVEL
  return "";
}

// The levels the image kernels have, as levels of the list.
std::vector<Level> imageLevels() {
  std::vector<Level> levels;
#define YEW_CV_LEVEL(bits, set) levels.push_back(yew_x86::levelNamed(#set));
  YEW_CV_LEVELS(YEW_CV_LEVEL)
#undef YEW_CV_LEVEL
  return levels;
}

namespace cvx = yew::cv::x86;

Row imageRow(const char *name, uint32_t flag, const std::string &key) {
  const std::string set = imageSetOf(flag);
  return {name, set, yew_x86::levelNamed(set.c_str()), key};
}

// The variant names of an image-kernel family's table.
using ImageTable = std::vector<std::pair<const char *, uint32_t>>;

// A family whose entries all take one variant: dispatch asked with the level's flag word.
Family imageFamily(const char *name, const ImageTable &table,
                   std::string (*pick)(const std::string &, Level)) {
  Family f{name, {}, pick, true};
  for (const auto &row : table) f.rows.push_back(imageRow(row.first, row.second, ""));
  f.levels = imageLevels();
  return f;
}

#define YEW_CV_PICK(dispatch)                                     \
  [](const std::string &, Level level) {                          \
    const yew::common::ForcedCpuFlags forced(flagWordOf(level)); \
    return std::string(cvx::dispatch().name);                     \
  }

// A family whose entries each take the widest variant that has their member: one key per
// member, its rows the variants that have it.
template <class V>
struct Members {
  using Get = const void *(*)(const V &);
  std::vector<std::pair<std::string, Get>> list;
  std::vector<const V *> variants;

  Family family(const char *name, std::string (*pick)(const std::string &, Level)) const {
    Family f{name, {}, pick, true};
    for (const auto &m : list)
      for (const V *v : variants)
        if (m.second(*v)) f.rows.push_back(imageRow(v->name, v->flag, m.first));
    f.levels = imageLevels();
    return f;
  }
  Get get(const std::string &key) const {
    for (const auto &m : list)
      if (m.first == key) return m.second;
    return nullptr;
  }
  // The name of the variant whose member `key` is `fn`.
  std::string owner(const std::string &key, const void *fn) const {
    for (const V *v : variants)
      if (fn && get(key)(*v) == fn) return v->name;
    return "";
  }
};

const Members<cvx::ColourVariant> &colourMembers() {
  static const Members<cvx::ColourVariant> m = [] {
    Members<cvx::ColourVariant> c;
#define COLOUR_FIELD(what, field)                                                   \
  c.list.push_back({what, [](const cvx::ColourVariant &v) {                         \
                      return reinterpret_cast<const void *>(v.field);               \
                    }});
#define COLOUR_MEMBER(L, B, F)                                                      \
  COLOUR_FIELD(#L " " #B " " #F, yuv_to_rgb[cvx::L][B][F])                          \
  COLOUR_FIELD("to yuv " #L " " #B " " #F, rgb_to_yuv[cvx::L][B][F])
    COLOUR_MEMBER(kNv12, 0, 0) COLOUR_MEMBER(kNv12, 0, 1) COLOUR_MEMBER(kNv12, 1, 0)
    COLOUR_MEMBER(kNv12, 1, 1) COLOUR_MEMBER(kNv21, 0, 0) COLOUR_MEMBER(kNv21, 0, 1)
    COLOUR_MEMBER(kNv21, 1, 0) COLOUR_MEMBER(kNv21, 1, 1) COLOUR_MEMBER(kYu12, 0, 0)
    COLOUR_MEMBER(kYu12, 0, 1) COLOUR_MEMBER(kYu12, 1, 0) COLOUR_MEMBER(kYu12, 1, 1)
    COLOUR_FIELD("gray 0 0", to_gray_u8[0][0]) COLOUR_FIELD("gray 0 1", to_gray_u8[0][1])
    COLOUR_FIELD("gray 1 0", to_gray_u8[1][0]) COLOUR_FIELD("gray 1 1", to_gray_u8[1][1])
#undef COLOUR_MEMBER
#undef COLOUR_FIELD
#define COLOUR_VARIANT(name, flag) c.variants.push_back(&cvx::kColour_##name);
#include "yew/cv/x86/colour_variants.inc"
#undef COLOUR_VARIANT
    return c;
  }();
  return m;
}

const Members<cvx::IntensityVariant> &intensityMembers() {
  static const Members<cvx::IntensityVariant> m = [] {
    Members<cvx::IntensityVariant> c;
#define INTENSITY_MEMBER(field)                                 \
  c.list.push_back({#field, [](const cvx::IntensityVariant &v) { \
                      return reinterpret_cast<const void *>(v.field); \
                    }});
#define INTENSITY_HSV(a, b, r) \
  INTENSITY_MEMBER(to_hsv_u8[a][b][r]) INTENSITY_MEMBER(from_hsv_u8[a][b][r])
    INTENSITY_MEMBER(brightness[0]) INTENSITY_MEMBER(brightness[1])
    INTENSITY_MEMBER(brightness[2]) INTENSITY_MEMBER(contrast) INTENSITY_MEMBER(luma_mean)
    INTENSITY_MEMBER(saturation) INTENSITY_MEMBER(turn_hue) INTENSITY_MEMBER(add_weighted[0])
    INTENSITY_MEMBER(add_weighted[1]) INTENSITY_MEMBER(add_weighted[2])
    INTENSITY_MEMBER(adjust_color) INTENSITY_MEMBER(bgr_to_hsv_f32[0])
    INTENSITY_MEMBER(bgr_to_hsv_f32[1])
    INTENSITY_HSV(0, 0, 0) INTENSITY_HSV(0, 0, 1) INTENSITY_HSV(0, 1, 0) INTENSITY_HSV(0, 1, 1)
    INTENSITY_HSV(1, 0, 0) INTENSITY_HSV(1, 0, 1) INTENSITY_HSV(1, 1, 0) INTENSITY_HSV(1, 1, 1)
#undef INTENSITY_HSV
#undef INTENSITY_MEMBER
    for (const cvx::IntensityVariant *v : cvx::kIntensityVariants) c.variants.push_back(v);
    return c;
  }();
  return m;
}

void addImageFamilies(std::vector<Family> &f) {
  ImageTable geometry, morph, filter_u8, gaussian_f32, homography, resize, warp;
#define GEOMETRY_VARIANT(name, flag) geometry.push_back({#name, flag});
#define MORPH_VARIANT(name, flag) morph.push_back({#name, flag});
#define FILTER_U8_VARIANT(name, flag) filter_u8.push_back({#name, flag});
#define GAUSSIAN_F32_VARIANT(name, flag) gaussian_f32.push_back({#name, flag});
#define HOMOGRAPHY_VARIANT(name, flag) homography.push_back({#name, flag});
#define RESIZE_VARIANT(name, flag) resize.push_back({#name, flag});
#define WARP_VARIANT(name, flag) warp.push_back({#name, flag});
#include "yew/cv/x86/geometry_variants.inc"
#include "yew/cv/x86/morph_variants.inc"
#include "yew/cv/x86/filter_u8_variants.inc"
#include "yew/cv/x86/gaussian_f32_variants.inc"
#include "yew/cv/x86/homography_variants.inc"
#include "yew/cv/x86/resize_variants.inc"
#include "yew/cv/x86/warp_variants.inc"
#undef GEOMETRY_VARIANT
#undef MORPH_VARIANT
#undef FILTER_U8_VARIANT
#undef GAUSSIAN_F32_VARIANT
#undef HOMOGRAPHY_VARIANT
#undef RESIZE_VARIANT
#undef WARP_VARIANT
  f.push_back(imageFamily("geometry", geometry, YEW_CV_PICK(geometryVariant)));
  f.push_back(imageFamily("morph", morph, YEW_CV_PICK(morphVariant)));
  f.push_back(imageFamily("filter_u8", filter_u8, YEW_CV_PICK(filterU8Variant)));
  f.push_back(imageFamily("gaussian_f32", gaussian_f32, YEW_CV_PICK(gaussianF32Variant)));
  f.push_back(imageFamily("homography", homography, YEW_CV_PICK(homographyVariant)));
  f.push_back(imageFamily("resize", resize, YEW_CV_PICK(resizeVariant)));
  f.push_back(imageFamily("warp", warp, YEW_CV_PICK(warpVariant)));
  f.push_back(colourMembers().family("colour", [](const std::string &key, Level level) {
    const yew::common::ForcedCpuFlags forced(flagWordOf(level));
    char layout[8] = {};
    int B = 0, F = 0;
    if (sscanf(key.c_str(), "gray %d %d", &B, &F) == 2) {
      return colourMembers().owner(key, reinterpret_cast<const void *>(cvx::toGrayKernel(B, F)));
    }
    const bool toYuv = key.rfind("to yuv ", 0) == 0;
    sscanf(key.c_str() + (toYuv ? 7 : 0), "%7s %d %d", layout, &B, &F);
    const int L = std::string(layout) == "kNv12"   ? cvx::kNv12
                  : std::string(layout) == "kNv21" ? cvx::kNv21
                                                   : cvx::kYu12;
    const void *fn = toYuv ? reinterpret_cast<const void *>(cvx::rgbToYuvKernel(L, B, F))
                           : reinterpret_cast<const void *>(cvx::yuvToRgbKernel(L, B, F));
    return colourMembers().owner(key, fn);
  }));
  f.push_back(intensityMembers().family("intensity", [](const std::string &key, Level level) {
    const yew::common::ForcedCpuFlags forced(flagWordOf(level));
    const auto get = intensityMembers().get(key);
    return intensityMembers().owner(
        key, cvx::intensityMember([get](const cvx::IntensityVariant &v) { return get(v); }));
  }));
}
#undef YEW_CV_PICK

std::vector<Family> families() {
  std::vector<Family> f;
  f.push_back({"winograd",
               {
#define WINOGRAD_VARIANT(stem, lv, L, alg, k, set, plan, fwd, tp) \
  {#stem "_" #lv, #lv, Level::L, std::to_string(alg) + "/" + std::to_string(k)},
#include "conv/winograd/winograd_variants.inc"
#undef WINOGRAD_VARIANT
               },
               [](const std::string &key, Level level) {
                 const auto *v = yew_x86::winograd::variantFor(std::stoi(key),
                                                               std::stoi(key.substr(2)), level);
                 return v ? std::string(v->name) : std::string();
               },
               true});
  f.push_back({"sgemm",
               {
#define YEW_SGEMM_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "gemm/sgemm_levels.inc"
#undef YEW_SGEMM_LEVEL
               },
               [](const std::string &, Level level) {
                 const auto *l = yew_x86::gemm::sgemmFor(level);
                 return l ? std::string(l->name) : std::string();
               },
               true});
  // The plain body is the row-dot floor, outside the family's table.
  f.push_back({"rowdot",
               {
#define YEW_ROWDOT_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "gemm/rowdot_levels.inc"
#undef YEW_ROWDOT_LEVEL
               },
               [](const std::string &, Level level) {
                 const auto *r = yew_x86::gemm::rowDotFor(level);
                 return !r || r == &yew_x86::gemm::kRowDot_plain ? std::string()
                                                                  : std::string(r->name);
               },
               true});
  f.push_back({"vec",
               {
#define YEW_VEC_SET(name, level, traits, w32, w64) {#name "_f32", #name, Level::level, ""},
#include "vec_kernels.inc"
#undef YEW_VEC_SET
               },
               [](const std::string &, Level level) {
                 return nameOr(yew_x86::vecFor(level) ? yew_x86::vecFor(level)->name : nullptr);
               },
               true});
  f.push_back({"math",
               {
#define YEW_MATH_SET(name, level, policy) {#name, #name, Level::level, ""},
#include "math_kernels.inc"
#undef YEW_MATH_SET
               },
               [](const std::string &, Level level) {
                 return nameOr(yew_x86::mathFor(level) ? yew_x86::mathFor(level)->name : nullptr);
               },
               true});
  f.push_back({"eltwise",
               {
#define YEW_ELTWISE_SET(name, level, traits, from_last) {#name, #name, Level::level, ""},
#include "eltwise_kernels.inc"
#undef YEW_ELTWISE_SET
               },
               [](const std::string &, Level level) {
                 const auto *e = yew_x86::eltwiseFor(level);
                 return nameOr(e ? e->name : nullptr);
               },
               true});
  // The depthwise levels and tiles are looked up at exactly the level (a packed layout each).
  f.push_back({"depthwise",
               {
#define YEW_DW_LEVEL(level, lanes) \
  {#level, #level, yew_x86::levelNamed(#level), "lanes"},
#define YEW_DW_TILE(name, level, k, s, rb, cb, lanes, policy) \
  {#name "_tile_" #level, #level, yew_x86::levelNamed(#level), #name},
#include "conv/depthwise/dw_tiles.inc"
#undef YEW_DW_TILE
#undef YEW_DW_LEVEL
               },
               [](const std::string &key, Level level) {
                 if (key == "lanes")
                   return yew_x86::conv::dwLevelFor(level) ? std::string(yew_x86::levelName(level))
                                                           : std::string();
                 const int k = key[1] - '0', s = key[3] - '0';
                 const auto *t = yew_x86::conv::dwTileFor(level, k, s);
                 return t ? std::string(t->name) : std::string();
               },
               false});
  // The direct kernels are looked up at exactly the level, by filter, stride and block width.
  f.push_back({"direct",
               {
#define YEW_DIRECT_ROW(K, S, WB, RB, CB, ISA)                                           \
  {"yew_x86_conv_direct_k" #K "s" #S "_oc" #WB "_" #ISA, #ISA, yew_x86::levelNamed(#ISA), \
   #K " " #S " " #WB},
#define YEW_DIRECT_LEVEL(name, level) YEW_DIRECT_ALL(YEW_DIRECT_ROW, name)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
#undef YEW_DIRECT_ROW
               },
               [](const std::string &key, Level level) {
                 int K = 0, S = 0, Wb = 0;
                 sscanf(key.c_str(), "%d %d %d", &K, &S, &Wb);
                 const auto *r = yew_x86::conv::directKernelFor(K, S, Wb, level);
                 return nameOr(r ? r->name : nullptr);
               },
               false});
  // The plain im2col member is the floor, outside the family's table.
  f.push_back({"im2col",
               {
#define YEW_IM2COL_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "conv/im2col_levels.inc"
#undef YEW_IM2COL_LEVEL
               },
               [](const std::string &, Level level) {
                 const yew_x86::Im2colFn<float> fn = yew_x86::im2colFor(level);
                 for (const auto &r : yew_x86::kIm2colF32)
                   if (r.run == fn && r.level != Level::kNone) return std::string(r.name);
                 return std::string();
               },
               true});
  // Pooling members by lane partition.
  f.push_back({"pool",
               {
#define YEW_POOL_KERNEL(name, lv, partition, max)  \
  {#name "_" #lv, #lv, yew_x86::levelNamed(#lv), \
   std::to_string(int(yew_x86::pool::Partition::partition))},
#include "pool/pool_kernels.inc"
#undef YEW_POOL_KERNEL
               },
               [](const std::string &key, Level level) {
                 const auto *k = yew_x86::pool::poolKernel(
                     static_cast<yew_x86::pool::Partition>(std::stoi(key)), level);
                 return nameOr(k ? k->name : nullptr);
               },
               true});
  f.push_back({"local_conv",
               {
#define YEW_LOCAL_CONV_TAP(name, level) {#name, #name, Level::level, ""},
#include "conv/local/local_conv_levels.inc"
#undef YEW_LOCAL_CONV_TAP
               },
               // The plain body is the floor, outside the family's table.
               [](const std::string &, Level level) {
                 const yew_x86::local_conv::TapFn fn = yew_x86::local_conv::tapFor(level);
#define YEW_LOCAL_CONV_TAP(name, level) \
  if (fn == yew_x86::local_conv::tap_##name) return std::string(#name);
#include "conv/local/local_conv_levels.inc"
#undef YEW_LOCAL_CONV_TAP
                 return std::string();
               },
               true});
  f.push_back({"relu",
               {
#define YEW_RELU_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "activation_levels.inc"
#undef YEW_RELU_LEVEL
               },
               // The plain loop is the floor, outside the family's table.
               [](const std::string &, Level level) {
                 const yew_x86::ReluFn fn = yew_x86::reluFor(level);
#define YEW_RELU_LEVEL(name, level) \
  if (fn == yew_x86_relu_##name) return std::string(#name);
#include "activation_levels.inc"
#undef YEW_RELU_LEVEL
                 return std::string();
               },
               true});
  // The half-precision conversions go by the sets the processor runs.
  f.push_back({"fp16",
               {
#define YEW_FP16_BODY(set, body) {#set, #set, Level::kNone, ""},
#include "fp16_levels.inc"
#undef YEW_FP16_BODY
               },
               nullptr, true, true,
               // The scalar body is the floor, outside the family's table.
               [](const std::set<std::string> &runs) {
                 static const std::set<std::string> *current;
                 current = &runs;
                 const yew_x86::Fp16Body &b = yew_x86::fp16BodyWhere(
                     [](const char *set) { return current->count(set) != 0; });
                 return &b == &yew_x86::kFp16Scalar ? std::string() : std::string(b.name);
               }});
  // The 1x1 body over the caller's weights: the direct front calls it at exactly its level.
  f.push_back({"k1x1",
               {
#define YEW_K1X1_PLAIN_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "conv/direct/k1x1_levels.inc"
#undef YEW_K1X1_PLAIN_LEVEL
               },
               [](const std::string &, Level level) {
                 const auto *r = yew_x86::conv::k1x1PlainFor(level);
                 return nameOr(r ? r->name : nullptr);
               },
               false});
  // The default module's blocks; its scalar member is also the floor below every level.
  f.push_back({"loom_default",
               {
#define DEFAULT_KERNEL_SET(name, level) {#name, #name, Level::level, ""},
#include "op/default_kernels.inc"
#undef DEFAULT_KERNEL_SET
               },
               [](const std::string &, Level level) {
                 return std::string(default_kernels_for(level).name);
               },
               true});
  // The default module's polynomial erf and exp; the library's loops are the floor.
  f.push_back({"loom_rounded_libm",
               {
#define ROUNDED_LIBM_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "op/rounded_libm_levels.inc"
#undef ROUNDED_LIBM_LEVEL
               },
               [](const std::string &, Level level) {
                 const rounded_libm_set_t *s = rounded_libm_for(level);
                 return nameOr(s ? s->name : nullptr);
               },
               true});
  addImageFamilies(f);
  return f;
}

// What the build compiled: family -> sets.
std::map<std::string, std::set<std::string>> compiledSets() {
  std::map<std::string, std::set<std::string>> sets;
#define PELORA_FAMILY_SET(family, set) sets[#family].insert(#set);
#include "simd/kernel_families.inc"
#undef PELORA_FAMILY_SET
  return sets;
}

// A table the build declares, as pelora_kernel_table lists it.
struct Table {
  std::string target, family, path;  // path from the source root
  int column;                        // the argument that names the set; 0: the first that names one
  std::string map;                   // "value=set ...": the column read through it ("": as is)
};

const std::vector<Table> &declaredTables() {
  static const std::vector<Table> tables = {
#define PELORA_FAMILY_TABLE(target, family, path, column, map) \
  {#target, #family, path, column, map},
#include "simd/kernel_family_tables.inc"
#undef PELORA_FAMILY_TABLE
  };
  return tables;
}

// The runtime's families, whose members its kernel classes choose (no level dispatcher to ask).
bool runtimeFamily(const std::string &family) {
  for (const Table &t : declaredTables())
    if (t.family == family && t.target == "yew_runtime") return true;
  return false;
}

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The set of a table's argument, through the table's map when it has one ("": none).
std::string setOf(const Table &t, const std::string &arg) {
  if (t.map.empty()) return listedSet(arg) ? arg : "";
  std::istringstream pairs(t.map);
  for (std::string entry; pairs >> entry;)
    if (entry.rfind(arg + "=", 0) == 0) return entry.substr(arg.size() + 1);
  return "";
}

// The set of each row of a table file, NAME(a, b, ...) at the start of a line, read as the build
// reads it.
std::vector<std::string> rowSets(const Table &t, std::string *error) {
  std::ifstream in(std::string(PELORA_SOURCE_DIR) + "/" + t.path);
  if (!in) {
    *error = "cannot read " + t.path;
    return {};
  }
  static const std::regex row("^[A-Z][A-Z0-9_]*\\((.*)\\)[^)]*$");
  std::vector<std::string> sets;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    std::vector<std::string> args;
    std::string arg;
    for (char c : m[1].str() + ",") {
      if (c != ',') {
        arg += c;
        continue;
      }
      args.push_back(trim(arg));
      arg.clear();
    }
    std::string found;
    if (t.column > 0) {
      if (static_cast<size_t>(t.column) <= args.size()) found = setOf(t, args[t.column - 1]);
    } else {
      for (const std::string &a : args)
        if (!(found = setOf(t, a)).empty()) break;
    }
    if (found.empty()) {
      *error = t.path + ": a row that names no set: " + line;
      return {};
    }
    sets.push_back(found);
  }
  if (sets.empty()) *error = t.path + " has no rows";
  return sets;
}

std::vector<std::string> entries(const std::string &dir, bool folders) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) == folders) out.push_back(name);
  }
  closedir(d);
  return out;
}

// The runtime's generated folders, whose folders are families.
const char *const kGeneratedFolders[] = {
    "plug-ins/pelora_dorn/YEWCompilerRuntime/src/yew/generated",
    "plug-ins/pelora_dorn/YEWCompilerRuntime/src/yew/neuron/runtime/x86/generated"};

TEST(KernelFamilies, BuildCompilesExactlyTheSetsTheTablesName) {
  std::map<std::string, std::set<std::string>> listed;
  for (const Table &t : declaredTables()) {
    std::string error;
    for (const std::string &set : rowSets(t, &error)) listed[t.family].insert(set);
    EXPECT_EQ(error, "") << t.family;
  }
  const auto compiled = compiledSets();
  std::set<std::string> names;
  for (const auto &f : compiled) names.insert(f.first);
  for (const auto &f : listed) names.insert(f.first);
  const auto setsOf = [](const std::map<std::string, std::set<std::string>> &sets,
                          const std::string &name) {
    const auto it = sets.find(name);
    return it == sets.end() ? std::set<std::string>() : it->second;
  };
  for (const std::string &name : names)
    EXPECT_EQ(setsOf(compiled, name), setsOf(listed, name))
        << name << ": the sets the build compiled, then the sets its tables name";
}

// A family folder (a folder of a generated folder, other than the tests') holds a declared table.
TEST(KernelFamilies, EveryFamilyFolderIsDeclared) {
  std::set<std::string> declaredFolders;
  for (const Table &t : declaredTables())
    declaredFolders.insert(t.path.substr(0, t.path.rfind('/')));
  int folders = 0;
  for (const char *generated : kGeneratedFolders)
    for (const std::string &name :
         entries(std::string(PELORA_SOURCE_DIR) + "/" + generated, true)) {
      if (name == "tests") continue;
      ++folders;
      EXPECT_TRUE(declaredFolders.count(std::string(generated) + "/" + name))
          << generated << "/" << name << " holds no table the build declares";
    }
  EXPECT_GT(folders, 0) << "no family folder found under " << PELORA_SOURCE_DIR;
}

// A convolution family folder of the runtime (a conv_ folder of its generated folder) is
// declared by its row, <folder>/<folder>_family.inc, which the build lists.
TEST(KernelFamilies, EveryConvolutionFamilyFolderHasItsRow) {
  std::set<std::string> rows;
#define YEW_CONV_FAMILY(name, cls, family, ...) rows.insert(#family);
#include "runtime/conv_families.inc"
#undef YEW_CONV_FAMILY
  const std::string generated = kGeneratedFolders[1];
  int folders = 0;
  for (const std::string &name :
       entries(std::string(PELORA_SOURCE_DIR) + "/" + generated, true)) {
    if (name.rfind("conv_", 0) != 0) continue;
    ++folders;
    EXPECT_TRUE(rows.count(name)) << generated << "/" << name << " has no row " << name
                                  << "_family.inc the build lists";
  }
  EXPECT_GT(folders, 0) << "no convolution family folder found under " << PELORA_SOURCE_DIR;
}

// A table file whose rows all name a set, in a runtime generated folder or a folder of them or
// beside a declared table, belongs to a declared family.
TEST(KernelFamilies, EveryTableIsDeclared) {
  std::set<std::string> declared, folders;
  for (const Table &t : declaredTables()) {
    declared.insert(t.path);
    folders.insert(t.path.substr(0, t.path.rfind('/')));
  }
  for (const char *generated : kGeneratedFolders) {
    folders.insert(generated);
    for (const std::string &name :
         entries(std::string(PELORA_SOURCE_DIR) + "/" + generated, true))
      folders.insert(std::string(generated) + "/" + name);
  }
  static const std::regex table(".*_(kernels|levels|variants|tiles)\\.inc");
  for (const std::string &folder : folders)
    for (const std::string &name :
         entries(std::string(PELORA_SOURCE_DIR) + "/" + folder, false)) {
      if (!std::regex_match(name, table)) continue;
      const std::string path = folder + "/" + name;
      std::string error;
      if (declared.count(path) || rowSets({"", "", path, 0, ""}, &error).empty()) continue;
      ADD_FAILURE() << path << " names sets but no family declares it";
    }
}

TEST(KernelFamilies, BuildCompilesExactlyTheSetsOfTheTableRows) {
  const auto compiled = compiledSets();
  std::set<std::string> known;
  for (const Family &f : families()) known.insert(f.name);
  for (const auto &c : compiled)
    EXPECT_TRUE(known.count(c.first) || runtimeFamily(c.first)) << c.first << " is not checked";
  for (const Family &f : families()) {
    SCOPED_TRACE(f.name);
    std::set<std::string> listed;
    for (const Row &r : f.rows) listed.insert(r.set);
    const auto it = compiled.find(f.name);
    ASSERT_NE(it, compiled.end()) << "the build declares no family " << f.name;
    EXPECT_EQ(it->second, listed);
  }
}

TEST(KernelFamilies, EveryRowRanksAtALevelOfTheListItsCodeRuns) {
  for (const Family &f : families())
    for (const Row &r : f.rows) {
      SCOPED_TRACE(std::string(f.name) + " " + r.name);
      if (f.bySet) {
        EXPECT_TRUE(listedSet(r.set)) << r.set << " is not a set of the list";
        continue;
      }
      EXPECT_NE(r.level, Level::kNone);
      // Code compiled for a set above the level it is ranked at would run where the processor
      // may lack the set's instructions.
      const Level compiledFor = yew_x86::levelNamed(r.set.c_str());
      ASSERT_NE(compiledFor, Level::kNone) << r.set << " is not a level of the list";
      EXPECT_LE(compiledFor, r.level) << r.set << " code ranked at " << yew_x86::levelName(r.level);
    }
}

TEST(KernelFamilies, DispatchReachesTheMemberTheTableGivesAtEveryLevel) {
  for (const Family &f : families()) {
    if (!f.pick) continue;
    SCOPED_TRACE(f.name);
    std::set<std::string> keys, reached;
    for (const Row &r : f.rows) keys.insert(r.key);
    for (const std::string &key : keys)
      for (Level level : f.levels.empty() ? listLevels() : f.levels) {
        // The table's answer: the row of the key at the highest level at or below (or, for an
        // exact family, at) this one.
        const Row *want = nullptr;
        for (const Row &r : f.rows)
          if (r.key == key && (f.best ? r.level <= level : r.level == level) &&
              (!want || r.level > want->level))
            want = &r;
        const std::string got = f.pick(key, level);
        EXPECT_EQ(got, want ? want->name : std::string())
            << "key " << key << " at " << yew_x86::levelName(level);
        reached.insert(got);
      }
    for (const Row &r : f.rows) EXPECT_TRUE(reached.count(r.name)) << r.name << " is never chosen";
  }
  // Families chosen by set: every subset of their sets the processor might run.
  for (const Family &f : families()) {
    if (!f.pickBySet) continue;
    SCOPED_TRACE(f.name);
    ASSERT_LT(f.rows.size(), 16u);
    std::set<std::string> reached;
    for (unsigned mask = 0; mask < (1u << f.rows.size()); ++mask) {
      std::set<std::string> runs;
      const Row *want = nullptr;  // the last row whose set runs (rows are lowest first)
      for (size_t i = 0; i < f.rows.size(); ++i)
        if (mask & (1u << i)) runs.insert(f.rows[i].set), want = &f.rows[i];
      const std::string got = f.pickBySet(runs);
      EXPECT_EQ(got, want ? want->name : std::string()) << "sets mask " << mask;
      reached.insert(got);
    }
    for (const Row &r : f.rows) EXPECT_TRUE(reached.count(r.name)) << r.name << " is never chosen";
  }
  // A depthwise tile runs through its level's transposes: a tile level without its level row
  // would compute nothing.
  for (const yew_x86::conv::DwTileRow &t : yew_x86::conv::kDwTileRows)
    EXPECT_NE(yew_x86::conv::dwLevelFor(t.level), nullptr) << t.name;
}

}  // namespace kernel_families
