// Tree printing of a Textline. The box-drawing prefixes are fixed code page 936 bytes, whatever
// the console's code page; names and texts go through Utf8ToAnsi.
#include <cmath>
#include <limits>

#include "textline.h"

namespace Pelora {
namespace TANSY {

namespace {

constexpr char kBlank[] = "    ";
constexpr char kBar[] = "\xA9\xA6   ";                     // "│   "
constexpr char kLast[] = "\xA9\xB8\xA9\xA4\xA9\xA4 ";      // "└── "
constexpr char kBranch[] = "\xA9\xC0\xA9\xA4\xA9\xA4 ";    // "├── "

// Points come from requests: NaN and values beyond int32 must not reach a plain cast.
int32_t TruncatePoint(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

void WriteLevels(const bool *flags, int32_t depth, std::ostream &os) {
  for (int32_t i = 0; i < depth; ++i) os << (flags[i] ? kBlank : kBar);
}

}  // namespace

void Textline::PrintTree(const Textline *node, bool (&flags)[kPrintLevels], int32_t depth,
                         std::ostream &os) {
  if (!node || depth < 0 || depth >= kPrintLevels) return;
  const std::string text =
      !node->content_utf8.empty() ? node->content_utf8 : Utf16ToUtf8(node->content);
  WriteLevels(flags, depth, os);
  os << (flags[depth] ? kLast : kBranch) << "? " << Utf8ToAnsi(node->name) << " {" << node->score
     << "}";
  if (!node->childs.empty()) {
    os << std::endl;
    if (depth + 1 == kPrintLevels) {
      // No flag is left for the next level: one marker line stands for everything below.
      WriteLevels(flags, depth + 1, os);
      os << kLast << "...\n";
      return;
    }
    flags[depth + 1] = false;
    for (size_t i = 0; i + 1 < node->childs.size(); ++i)
      PrintTree(&node->childs[i], flags, depth + 1, os);
    flags[depth + 1] = true;
    PrintTree(&node->childs.back(), flags, depth + 1, os);
    return;
  }
  os << ": " << Utf8ToAnsi(text) << " [";
  if (node->roi_points.empty()) {
    os << node->box.left << ", " << node->box.top << ", " << node->box.right << ", "
       << node->box.bottom;
  } else {
    for (size_t i = 0; i < node->roi_points.size(); ++i) {
      const pelora_point2f_t &p = node->roi_points[i];
      if (i) os << ",";
      os << "(" << IntToString(TruncatePoint(p.x)) << "," << IntToString(TruncatePoint(p.y))
         << ")";
    }
  }
  os << "]\n";
}

void Textline::Print(std::ostream &os) const {
  bool flags[kPrintLevels] = {true};
  PrintTree(this, flags, 0, os);
}

std::ostream &operator<<(std::ostream &os, const Textline &line) {
  line.Print(os);
  return os;
}

}  // namespace TANSY
}  // namespace Pelora
