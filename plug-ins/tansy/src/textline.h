// Pelora::TANSY::Textline: the text-line record of tansy and the two document forms of every
// "textline" value (a nested object, or a flat array linked by "id" and "child_id"), with the
// reading order, line grouping and tree printing of its children.
//
// Records read from requests are at most kMaxDepth levels deep, so the recursive walks over a
// record (copy, destruction, writing, printing) stay within a bounded stack. The class and the
// free functions marked TANSY_EXPORT belong to the exported interface of tansy.plp.
#ifndef PELORA_TANSY_TEXTLINE_H
#define PELORA_TANSY_TEXTLINE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pelora/pelon_document.h"
#include "pelora/pelon_types.h"

#ifndef TANSY_EXPORT
#define TANSY_EXPORT __attribute__((visibility("default")))
#endif

namespace Pelora {
namespace TANSY {

// A rectangle as corner coordinates.
struct Box {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// One group of children: indices into childs, with the group's vertical extent (GroupLines).
struct LineGroup {
  std::vector<int32_t> indices;
  int32_t top = 0;
  int32_t height = 0;
};

// int32 arithmetic that wraps instead of overflowing.
Box BoxFromRoi(const pelora_area2d_t &roi);
pelora_area2d_t RoiFromBox(const Box &box);

// Text conversions; invalid input throws std::range_error("bad conversion"). Characters above
// U+FFFF are surrogate pairs.
std::u16string Utf8ToUtf16(const std::string &text);
std::string Utf16ToUtf8(const std::u16string &text);
// Text for the console's narrow code page. Linux consoles take UTF-8, so it passes unchanged.
std::string Utf8ToAnsi(const std::string &text);
std::string IntToString(int32_t value);

// Value conversions of the document forms; a value of another kind gives the empty result.
// UTF-16 text of a PELON_WSTRING item, without its terminating unit.
std::u16string WstringFromPelon(const pelon::Node &value);
// The rectangle of a PELON_AREA2D item.
pelora_area2d_t AreaFromPelon(const pelon::Node &value);
// An array of {"x", "y"} objects or [x, y] pairs, or the corners of a PELON_AREA2D item.
std::vector<pelora_point2f_t> PointsFromPelon(const pelon::Node &value);
// An array of {"x", "y"} objects.
pelon::Document PointsToPelon(const std::vector<pelora_point2f_t> &points);

class TANSY_EXPORT Textline {
 public:
  // Deepest level below the top record that a reader accepts (the pelon parser's nesting limit).
  static constexpr int kMaxDepth = 1000;
  // Entries of PrintTree's flags: nodes down to depth kPrintLevels - 1 are printed.
  static constexpr int kPrintLevels = 10;

  Textline();
  Textline(const Textline &other);
  Textline(Textline &&other) noexcept;
  Textline &operator=(const Textline &other);
  Textline &operator=(Textline &&other) noexcept;
  ~Textline();
  // FromPelon of the value.
  explicit Textline(const pelon::Node &value);

  // Readers. Malformed values (a flat array whose ids do not link into a tree, a tree deeper
  // than kMaxDepth) are logged and read as a default record; a value of an unsupported type
  // is logged and reads as a default record as well. The ids of a flat array are checked only
  // when some item lists child ids: plain lines need none.
  static Textline FromPelon(const pelon::Node &value);
  static Textline FromPelonObject(const pelon::Node &value);
  static Textline FromPelonArray(const pelon::Node &value);
  // As FromPelon, but false (with *out a default record) for a malformed value.
  static bool TryFromPelon(const pelon::Node &value, Textline *out);

  // Writers. ToPelon sets every roi of the tree from its box first; tree selects the nested
  // form (non-zero) or the flat one.
  pelon::Document ToPelon(int32_t tree);
  pelon::Document MakePelon() const;
  pelon::Document ToPelonTree() const;
  // Appends this record's descendants and then itself (unless depth < 0) to array; ids are
  // handed out from *counter in pre-order.
  void ToPelonFlat(pelon_t *array, int32_t *counter, int32_t parent_id, int32_t depth) const;

  void UpdateBoxFromRoi();
  void UpdateRoiFromBox();
  bool IsMultiline() const;

  // One group holding every child index in reading order (rows top to bottom, then left to
  // right by roi).
  std::vector<LineGroup> ReadingOrder() const;
  // Children whose boxes overlap vertically by more than threshold of the lower height form
  // one group; groups sorted by top.
  std::vector<LineGroup> GroupLines(float threshold) const;

  void Print(std::ostream &os) const;
  // Prints node at depth (0 to kPrintLevels - 1) and its descendants; flags[i] tells whether
  // the node on the path at depth i is the last child of its parent. A node at the last
  // printable depth shows a marker line in place of its children.
  static void PrintTree(const Textline *node, bool (&flags)[kPrintLevels], int32_t depth,
                        std::ostream &os);

  std::string name;
  std::u16string content;
  std::string content_utf8;
  pelora_area2d_t roi;
  Box box;
  std::vector<pelora_point2f_t> roi_points;
  float score;
  bool flag;
  int32_t id;
  std::vector<int32_t> char_positions;
  std::vector<float> char_scores;
  std::string model_name;
  std::vector<std::string> format_style;
  std::vector<Textline> childs;
  int32_t as_tree;
};

TANSY_EXPORT std::ostream &operator<<(std::ostream &os, const Textline &line);
TANSY_EXPORT void swap(Textline &a, Textline &b);

}  // namespace TANSY
}  // namespace Pelora

#endif
