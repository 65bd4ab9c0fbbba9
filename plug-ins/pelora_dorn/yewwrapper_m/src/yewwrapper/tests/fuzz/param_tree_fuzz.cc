// libFuzzer target: any bytes through the text parameter parser, then every getter over every
// key of the tree it built, nested blocks included. scripts/fuzz-layer-formats runs it; every
// build replays its seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parammap.h"
#include "stream_support.h"

namespace {

using hpc::yewwrapper::ParamMap;
using hpc::yewwrapper::ParamTree;
using hpc::yewwrapper::ParamValue;

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "param_tree_fuzz: %s\n", what);
  abort();
}

void Walk(const ParamTree &tree, int depth) {
  if (depth > hpc::yewwrapper::kMaxParamDepth) Fail("tree deeper than the parser allows");
  ParamMap map(const_cast<ParamTree *>(&tree));
  for (const auto &entry : tree.entries) {
    if (entry.second.empty()) Fail("a key without values");
    const char *key = entry.first.c_str();
    for (size_t i = 0; i <= entry.second.size(); ++i) {
      int32_t i32;
      uint32_t u32;
      int64_t i64;
      uint64_t u64;
      float f;
      double d;
      bool b;
      std::string s;
      ParamMap m;
      map.getIntAt(key, i, i32);
      map.getUIntAt(key, i, u32);
      map.getInt64At(key, i, i64);
      map.getUInt64At(key, i, u64);
      map.getFloatAt(key, i, f);
      map.getDoubleAt(key, i, d);
      map.getBoolAt(key, i, b);
      map.getStringAt(key, i, s);
      map.getMapAt(key, i, m);
    }
    map.child(key);
    map.getText(key);
    for (const ParamValue &v : entry.second) {
      if (v.kind() == ParamValue::BLOCK) Walk(*v.tree(), depth + 1);
      else if (!v.isText()) Fail("an empty value in a parsed tree");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hpc::yewwrapper::MemoryInputStream in(data, size);
  ParamTree tree;
  tree.parse(in);
  Walk(tree, 0);
  // Deep copies hold the same keys.
  ParamTree copy(tree);
  if (copy.entries.size() != tree.entries.size()) Fail("copy lost entries");
  return 0;
}
