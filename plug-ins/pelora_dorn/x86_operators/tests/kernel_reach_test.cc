// Every kernel family against the level list, the build and its dispatcher: from the family's
// table the members each level must have, compared with what the build compiled and with what
// dispatch picks at every level of the list. A row dropped or mislabelled in one of those
// places, or a member that dispatch never reaches, fails here.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <set>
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
#include "math_ops.h"
#include "op/default_kernels.h"
#include "op/rounded_libm.h"
#include "pool/pool_kernels.h"
#include "vec_kernels.h"
#include "yew_x86_elementwise.h"

namespace kernel_reach {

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
#define YEW_FP16_BODY(set, body) {#body, #set, Level::kNone, ""},
#include "fp16_levels.inc"
#undef YEW_FP16_BODY
               },
               nullptr, true, true});
  // The 1x1 body over the caller's weights: the direct front calls it at exactly its level.
  f.push_back({"k1x1",
               {
#define YEW_K1X1_PLAIN_LEVEL(name, level) {#name, #name, Level::level, ""},
#include "conv/direct/k1x1_levels.inc"
#undef YEW_K1X1_PLAIN_LEVEL
               },
               nullptr, false});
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

TEST(KernelFamilies, BuildCompilesExactlyTheSetsOfTheTableRows) {
  const auto compiled = compiledSets();
  std::set<std::string> known;
  for (const Family &f : families()) known.insert(f.name);
  for (const auto &c : compiled) EXPECT_TRUE(known.count(c.first)) << c.first << " is not checked";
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
      for (Level level : listLevels()) {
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
  // A depthwise tile runs through its level's transposes: a tile level without its level row
  // would compute nothing.
  for (const yew_x86::conv::DwTileRow &t : yew_x86::conv::kDwTileRows)
    EXPECT_NE(yew_x86::conv::dwLevelFor(t.level), nullptr) << t.name;
}

}  // namespace kernel_reach
