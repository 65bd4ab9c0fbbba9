// The Textline record, its nested and flat document forms, and the rectangle conversions.
#include "textline.h"

#include <cstring>
#include <utility>

#include "kit_log.h"

namespace Pelora {
namespace TANSY {

namespace {

// The sum is done in unsigned arithmetic, where overflow is defined to wrap; signed overflow would
// be undefined behaviour. For example 2147483647 + 1 gives -2147483648.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Undoes WrapAdd even after a wrap, so RoiFromBox(BoxFromRoi(r)) returns r unchanged. With left
// 2147483640 and width 20, right wraps to -2147483636, and right minus left is 20 again.
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t IntOf(const pelon::Node &v) { return static_cast<int32_t>(pelon_get_int(v.item)); }

float FloatOf(const pelon::Node &v) { return v.GetFloat(0.0f); }

// The array takes the document's tree; a tree it cannot take is deleted with the document.
void Append(pelon_t *array, pelon::Document doc) {
  if (pelon_add_item_to_array(array, doc.Item())) doc.Release();
}

std::vector<int32_t> IntList(const pelon::Node &v) {
  std::vector<int32_t> out;
  for (pelon::Node e : v) out.push_back(IntOf(e));
  return out;
}

std::vector<std::string> TextList(const pelon::Node &v) {
  std::vector<std::string> out;
  for (pelon::Node e : v) out.push_back(e.GetString());
  return out;
}

// Every field but the children, for both forms.
Textline ReadFields(const pelon::Node &v) {
  Textline t;
  t.name = v["name"].GetString();
  // Both text fields come from the same member. WstringFromPelon yields text only for a
  // PELON_WSTRING item, so content stays empty for a plain string.
  t.content = WstringFromPelon(v["content"]);
  t.content_utf8 = v["content"].GetString();
  t.score = FloatOf(v["score"]);
  t.id = IntOf(v["id"]);
  t.format_style = TextList(v["format_style"]);
  t.model_name = v["model_name"].GetString();
  // The "roi" member has two shapes: a rectangle item fills roi, an array fills roi_points. A
  // record read from points keeps its default roi of zeros.
  pelon::Node roi = v["roi"];
  if (pelon_get_ext_type(roi.item) == PELON_AREA2D) {
    t.roi = AreaFromPelon(roi);
  } else if (pelon_is_array(roi.item)) {
    t.roi_points = PointsFromPelon(roi);
  }
  // The box isn't read from the document but derived here, so it is all zeros when the record
  // carried points instead of a rectangle.
  t.box = BoxFromRoi(t.roi);
  // Position and score are pushed together, which keeps the two vectors the same length and index
  // i describing one character in both.
  for (pelon::Node e : v["chars"]) {
    t.char_positions.push_back(IntOf(e["pos"]));
    t.char_scores.push_back(FloatOf(e["score"]));
  }
  return t;
}

void LogNotObject(const pelon::Node &v) {
  KIT_LOG(PELORA_LOG_DBG, "converting from pelon[%s] to Textline failed, pelon is not an object.\n",
          v.Print(true).c_str());
}

// Levels of records below object in the nested form, counted without recursion; false as soon
// as one lies deeper than kMaxDepth.
bool NestedDepthWithin(pelon_t *object) {
  // An explicit stack holds the records still to be visited, so a very deep document costs heap
  // rather than call stack. This has to run before ReadObject, which does recurse.
  std::vector<std::pair<const pelon_t *, int>> open{{object, 0}};
  while (!open.empty()) {
    const auto [record, depth] = open.back();
    open.pop_back();
    const pelon_t *childs = pelon_get_object_item(record, "childs");
    for (const pelon_t *c = pelon_child(childs); c; c = pelon_next(c)) {
      // Entries that aren't objects are not descended into, matching ReadObject, which turns them
      // into default records without looking below them.
      if (!pelon_is_object(c)) continue;
      // The top record is level 0, so a child at level 1000 is still accepted and one at level
      // 1001 ends the walk.
      if (depth + 1 > Textline::kMaxDepth) return false;
      open.emplace_back(c, depth + 1);
    }
  }
  return true;
}

// The nested reader once the depth is known to be within bounds.
Textline ReadObject(const pelon::Node &v) {
  if (!pelon_is_object(v.item)) {
    LogNotObject(v);
    return Textline();
  }
  Textline t = ReadFields(v);
  // An entry that isn't an object still adds a default record, so the child count and positions
  // match the document.
  for (pelon::Node c : v["childs"]) t.childs.push_back(ReadObject(c));
  return t;
}

// An item that isn't an object skips the depth check, is logged by ReadObject and still returns
// true with a default record; only excessive depth gives false.
bool TryObject(const pelon::Node &v, Textline *out) {
  if (pelon_is_object(v.item) && !NestedDepthWithin(v.item)) {
    KIT_LOG(PELORA_LOG_ERR, "textline refused: records nested deeper than %d levels\n",
            Textline::kMaxDepth);
    *out = Textline();
    return false;
  }
  *out = ReadObject(v);
  return true;
}

// Links the entries of a flat array into a tree without recursion. The ids must be a
// permutation of 0 to n - 1 and the child ids must make every entry the child of at most one
// other and never its own ancestor; anything else is refused, since the links would otherwise
// move a record into itself or look up an entry that is not there.
bool LinkFlat(std::vector<Textline> &records, const std::vector<std::vector<int32_t>> &child_ids,
              Textline *root) {
  const size_t n = records.size();
  bool linked = false;
  // An empty array also ends up in the branch below, so n is at least 1 in the rest of the
  // function and n - 1 can't wrap around.
  for (const auto &ids : child_ids) linked = linked || !ids.empty();
  if (!linked) {  // plain lines: the ids play no part, so they need not be set
    root->childs = std::move(records);
    return true;
  }

  std::vector<int64_t> entry_of(n, -1);  // id -> entry
  for (size_t k = 0; k < n; ++k) {
    const int32_t id = records[k].id;
    if (id < 0 || static_cast<size_t>(id) >= n) {
      KIT_LOG(PELORA_LOG_ERR, "textline refused: item %zu has id %d, not 0 to %zu\n", k, id, n - 1);
      return false;
    }
    // n ids, each within 0 to n - 1 and none repeated, must cover the whole range. After this loop
    // entry_of therefore has no -1 left, and the later lookups need no further check.
    if (entry_of[id] >= 0) {
      KIT_LOG(PELORA_LOG_ERR, "textline refused: id %d repeats\n", id);
      return false;
    }
    entry_of[id] = static_cast<int64_t>(k);
  }

  // Holds entry indices, not ids; -1 marks an entry that no other entry lists, which becomes a
  // direct child of root.
  std::vector<int64_t> parent(n, -1);
  for (size_t k = 0; k < n; ++k) {
    for (int32_t c : child_ids[k]) {
      if (c < 0 || static_cast<size_t>(c) >= n) {
        KIT_LOG(PELORA_LOG_ERR, "textline refused: child_id %d of id %d names no item\n", c,
                records[k].id);
        return false;
      }
      const int64_t j = entry_of[c];
      if (static_cast<size_t>(j) == k) {
        KIT_LOG(PELORA_LOG_ERR, "textline refused: id %d lists itself as a child\n", c);
        return false;
      }
      // Catches both a child claimed by two parents and one listed twice by the same parent.
      // Either would move the same record twice, the second time already emptied.
      if (parent[j] >= 0) {
        KIT_LOG(PELORA_LOG_ERR, "textline refused: id %d is listed as a child twice\n", c);
        return false;
      }
      parent[j] = static_cast<int64_t>(k);
    }
  }

  // Top-down from the entries without a parent; what stays unreached hangs on a cycle.
  std::vector<size_t> order;
  std::vector<int> depth(n, 0);
  order.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    if (parent[k] < 0) {
      order.push_back(k);
      // Root itself counts as level 0, so its direct children start at 1, the same counting as in
      // NestedDepthWithin.
      depth[k] = 1;
    }
  }
  // order grows while it is being walked, hence the index instead of iterators. It serves as a
  // breadth-first queue, so depths never decrease along it.
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t k = order[i];
    for (int32_t c : child_ids[k]) {
      const size_t j = static_cast<size_t>(entry_of[c]);
      depth[j] = depth[k] + 1;
      if (depth[j] > Textline::kMaxDepth) {
        KIT_LOG(PELORA_LOG_ERR, "textline refused: records nested deeper than %d levels\n",
                Textline::kMaxDepth);
        return false;
      }
      order.push_back(j);
    }
  }
  // With a single parent each, entries are queued at most once. The members of a cycle all have a
  // parent inside it, so none is ever reached: with ids 0, 1, 2 where 1 lists 2 and 2 lists 1,
  // order holds only id 0 and its size is 1, not 3.
  if (order.size() != n) {
    KIT_LOG(PELORA_LOG_ERR, "textline refused: child_id links form a cycle\n");
    return false;
  }

  // Deepest first, so each record is complete before it moves into its parent.
  for (size_t i = n; i-- > 0;) {
    const size_t k = order[i];
    Textline &t = records[k];
    t.childs.reserve(child_ids[k].size());
    // Children are placed in the order their ids are listed, not in array order. The moved-from
    // entry stays in records as an empty shell so that the indices remain valid.
    for (int32_t c : child_ids[k]) t.childs.push_back(std::move(records[entry_of[c]]));
  }
  // Runs last, once the subtrees are complete; the top entries keep their array order.
  for (size_t k = 0; k < n; ++k)
    if (parent[k] < 0) root->childs.push_back(std::move(records[k]));
  return true;
}

bool TryArray(const pelon::Node &v, Textline *out) {
  std::vector<Textline> records;
  std::vector<std::vector<int32_t>> child_ids;
  for (pelon::Node e : v) {
    // records and child_ids grow in step, so index k means the same array item in both; LinkFlat
    // depends on that.
    records.push_back(ReadFields(e));
    child_ids.push_back(IntList(e["child_id"]));
  }
  Textline root;
  if (!LinkFlat(records, child_ids, &root)) {
    *out = Textline();
    return false;
  }
  *out = std::move(root);
  return true;
}

}  // namespace

Box BoxFromRoi(const pelora_area2d_t &roi) {
  return Box{roi.left, roi.top, WrapAdd(roi.left, roi.width), WrapAdd(roi.top, roi.height)};
}

pelora_area2d_t RoiFromBox(const Box &box) {
  return pelora_area2d_t{box.left, box.top, WrapSub(box.right, box.left),
                         WrapSub(box.bottom, box.top)};
}

std::u16string WstringFromPelon(const pelon::Node &value) {
  if (pelon_get_ext_type(value.item) != PELON_WSTRING) return std::u16string();
  // The length is in bytes, and an odd trailing byte is dropped by the division. A block of 10
  // bytes is 5 units, giving 4 units of text after the terminator is left off.
  const uint64_t units = pelon_get_binary_length(value.item) / 2;
  const auto *data = static_cast<const unsigned char *>(pelon_get_binary_data(value.item));
  // The last unit is the terminator; a block shorter than one unit holds no text.
  if (!data || units < 1) return std::u16string();
  std::u16string out(static_cast<size_t>(units - 1), u'\0');
  if (!out.empty()) std::memcpy(&out[0], data, out.size() * sizeof(char16_t));
  return out;
}

pelora_area2d_t AreaFromPelon(const pelon::Node &value) {
  pelora_area2d_t area{0, 0, 0, 0};
  if (pelon_get_ext_type(value.item) != PELON_AREA2D) return area;
  // The call receives the address of this pointer, so area itself is the buffer that gets filled.
  // A nonzero result sets it back to zeros.
  void *dst = &area;
  // The type's get copies only a block of exactly the record's size.
  if (pelon_get_ext_data(value.item, &dst) != 0) area = pelora_area2d_t{0, 0, 0, 0};
  return area;
}

std::vector<pelora_point2f_t> PointsFromPelon(const pelon::Node &value) {
  std::vector<pelora_point2f_t> out;
  if (pelon_is_array(value.item)) {
    for (pelon::Node e : value) {
      // The shape is decided for each point separately, so one array may mix objects and pairs.
      if (pelon_is_object(e.item) && e.HasMember("x"))
        out.push_back({FloatOf(e["x"]), FloatOf(e["y"])});
      else
        out.push_back({FloatOf(e[0]), FloatOf(e[1])});
    }
  } else if (pelon_get_ext_type(value.item) == PELON_AREA2D) {
    const pelora_area2d_t a = AreaFromPelon(value);
    const float l = static_cast<float>(a.left), t = static_cast<float>(a.top);
    // Added in 64 bits, so the far corner doesn't wrap as it does in BoxFromRoi.
    const float r = static_cast<float>(int64_t{a.left} + a.width);
    const float b = static_cast<float>(int64_t{a.top} + a.height);
    // Corners run from left-top through right-top and right-bottom to left-bottom. A rectangle at
    // left 10, top 20 with width 30 and height 40 gives (10,20), (40,20), (40,60), (10,60).
    out = {{l, t}, {r, t}, {r, b}, {l, b}};
  }
  return out;
}

pelon::Document PointsToPelon(const std::vector<pelora_point2f_t> &points) {
  pelon::Document out(pelon::kArray);
  for (const pelora_point2f_t &p : points) {
    pelon::Document point(pelon::kObject);
    point.AddMember("x", pelon::Document(pelon_create_double(p.x)));
    point.AddMember("y", pelon::Document(pelon_create_double(p.y)));
    Append(out.Item(), std::move(point));
  }
  return out;
}

Textline::Textline()
    : roi{0, 0, 0, 0}, box{0, 0, 0, 0}, score(0), flag(true), id(0), as_tree(0) {}

Textline::Textline(const Textline &other) = default;

// Being noexcept lets std::vector<Textline> move its elements when it grows instead of copying
// whole subtrees. The member list is written by hand, so a new field must be added here and in the
// move assignment, or it is lost on a move.
Textline::Textline(Textline &&other) noexcept
    : name(std::move(other.name)),
      content(std::move(other.content)),
      content_utf8(std::move(other.content_utf8)),
      roi(other.roi),
      box(other.box),
      roi_points(std::move(other.roi_points)),
      score(other.score),
      flag(other.flag),
      id(other.id),
      char_positions(std::move(other.char_positions)),
      char_scores(std::move(other.char_scores)),
      model_name(std::move(other.model_name)),
      format_style(std::move(other.format_style)),
      childs(std::move(other.childs)),
      as_tree(other.as_tree) {}

Textline &Textline::operator=(const Textline &other) {
  if (this != &other) {
    // The copy is made in full before anything here changes. other may therefore be one of this
    // record's own descendants, and if copying throws, this record is unchanged.
    Textline copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Textline &Textline::operator=(Textline &&other) noexcept {
  if (this == &other) return *this;
  // The source may be one of our own descendants: everything is taken out of it before our
  // old children (and so perhaps the source) go.
  roi = other.roi;
  box = other.box;
  score = other.score;
  flag = other.flag;
  id = other.id;
  as_tree = other.as_tree;
  name = std::move(other.name);
  content = std::move(other.content);
  content_utf8 = std::move(other.content_utf8);
  roi_points = std::move(other.roi_points);
  char_positions = std::move(other.char_positions);
  char_scores = std::move(other.char_scores);
  model_name = std::move(other.model_name);
  format_style = std::move(other.format_style);
  // Held in a local so that the new children are already detached from other when the assignment
  // below destroys the old ones.
  std::vector<Textline> taken = std::move(other.childs);
  childs = std::move(taken);
  return *this;
}

Textline::~Textline() = default;

// Gives no sign of failure: a malformed value leaves a default record. Callers that must tell the
// difference use TryFromPelon.
Textline::Textline(const pelon::Node &value) : Textline(FromPelon(value)) {}

// Swapping a record with itself is harmless: the middle assignment returns at once and the last
// one restores the content from tmp.
void swap(Textline &a, Textline &b) {
  Textline tmp(std::move(a));
  a = std::move(b);
  b = std::move(tmp);
}

bool Textline::TryFromPelon(const pelon::Node &value, Textline *out) {
  // Null counts as a valid empty record, so it returns true and logs nothing.
  if (pelon_is_null(value.item)) {
    *out = Textline();
    return true;
  }
  if (pelon_is_array(value.item)) return TryArray(value, out);
  if (pelon_is_object(value.item)) return TryObject(value, out);
  KIT_LOG(PELORA_LOG_DBG, "converting from unsupported pelon[%s] to Textline failed.\n",
          value.Print(true).c_str());
  *out = Textline();
  return true;
}

Textline Textline::FromPelon(const pelon::Node &value) {
  Textline t;
  TryFromPelon(value, &t);
  return t;
}

Textline Textline::FromPelonObject(const pelon::Node &value) {
  Textline t;
  TryObject(value, &t);
  return t;
}

Textline Textline::FromPelonArray(const pelon::Node &value) {
  Textline t;
  TryArray(value, &t);
  return t;
}

void Textline::UpdateBoxFromRoi() {
  // Overwrites box throughout the subtree, the reverse of UpdateRoiFromBox. Whichever of roi and
  // box was edited last decides which of the two to call.
  box = BoxFromRoi(roi);
  for (Textline &c : childs) c.UpdateBoxFromRoi();
}

void Textline::UpdateRoiFromBox() {
  roi = RoiFromBox(box);
  for (Textline &c : childs) c.UpdateRoiFromBox();
}

bool Textline::IsMultiline() const {
  if (childs.empty()) return false;
  // A single child counts only when it has neither a name nor children. With more children, all
  // must share the first one's name: "a", "a" is multiline, "a", "b" is not.
  if (childs.size() == 1) return childs[0].name.empty() && childs[0].childs.empty();
  for (const Textline &c : childs)
    if (c.name != childs[0].name) return false;
  return true;
}

namespace {

// Members shared by both writers, from "roi" to "format_style".
void WriteFields(const Textline &t, const pelon::Node &out) {
  // A local copy, since t is const and the item is created from a non-const pointer.
  pelora_area2d_t roi = t.roi;
  // Points win over the rectangle: when roi_points is set, roi isn't written at all and reads back
  // as zeros.
  out.AddMember("roi", t.roi_points.empty()
                           ? pelon::Document(pelon_create_ext_object(PELON_AREA2D, &roi))
                           : PointsToPelon(t.roi_points));
  out.AddMember("score", pelon::Document(pelon_create_double(t.score)));
  // UTF-8 text wins over content, so a change made only to content isn't written while
  // content_utf8 is non-empty.
  if (!t.content_utf8.empty()) {
    out.AddMember("content", pelon::Document(pelon_create_string(t.content_utf8.c_str())));
  } else {
    // Only a pointer is passed, without a length, so the terminator that c_str() guarantees marks
    // the end of the text. WstringFromPelon drops that unit again on reading.
    auto *units = const_cast<char16_t *>(t.content.c_str());
    out.AddMember("content", pelon::Document(pelon_create_ext_object(PELON_WSTRING, units)));
  }
  out.AddMember("name", pelon::Document(pelon_create_string(t.name.c_str())));
  if (!t.model_name.empty())
    out.AddMember("model_name", pelon::Document(pelon_create_string(t.model_name.c_str())));
  if (!t.char_positions.empty()) {
    pelon::Document chars(pelon::kArray);
    // Positions set the number of entries. A missing score is logged and its member left out,
    // while scores beyond the last position are not written.
    for (size_t i = 0; i < t.char_positions.size(); ++i) {
      pelon::Document c(pelon::kObject);
      if (i < t.char_scores.size()) {
        c.AddMember("score", pelon::Document(pelon_create_double(t.char_scores[i])));
      } else {
        KIT_LOG(PELORA_LOG_ERR, "add textline scoree failed\n");
      }
      c.AddMember("pos", pelon::Document(pelon_create_int(t.char_positions[i])));
      Append(chars.Item(), std::move(c));
    }
    out.AddMember("chars", chars);
  }
  if (!t.format_style.empty()) {
    pelon::Document styles(pelon::kArray);
    for (const std::string &s : t.format_style)
      Append(styles.Item(), pelon::Document(pelon_create_string(s.c_str())));
    out.AddMember("format_style", styles);
  }
}

}  // namespace

pelon::Document Textline::ToPelonTree() const {
  pelon::Document out(pelon::kObject);
  WriteFields(*this, out.Root());
  // Derived from the children on each write; the readers here don't look at it.
  if (IsMultiline()) out.AddMember("multiline", pelon::Document(pelon_create_true()));
  if (!childs.empty()) {
    pelon::Document list(pelon::kArray);
    for (const Textline &c : childs) Append(list.Item(), c.ToPelonTree());
    out.AddMember("childs", list);
  }
  return out;
}

void Textline::ToPelonFlat(pelon_t *array, int32_t *counter, int32_t parent_id,
                           int32_t depth) const {
  // Saved at once, because the recursion below advances the shared counter.
  const int32_t my_id = *counter;
  std::vector<int32_t> child_ids;
  for (const Textline &c : childs) {
    // The child's id is taken before descending, so ids run in pre-order while items are appended
    // in post-order. For A with child A1, followed by B, the ids are 0, 1 and 2, and the array
    // holds A1, A, B. LinkFlat looks entries up by id, so that order doesn't matter to it.
    ++*counter;
    child_ids.push_back(*counter);
    c.ToPelonFlat(array, counter, my_id, depth + 1);
  }
  // A negative depth marks the container record: its children are written, its own fields are not.
  if (depth < 0) return;
  pelon::Document out(pelon::kObject);
  if (!child_ids.empty()) {
    pelon::Document ids(pelon::kArray);
    for (int32_t c : child_ids) Append(ids.Item(), pelon::Document(pelon_create_int(c)));
    out.AddMember("child_id", ids);
  }
  out.AddMember("id", pelon::Document(pelon_create_int(my_id)));
  WriteFields(*this, out.Root());
  // Records at depth 0 have no written parent, so the member is left out. TryArray rebuilds the
  // tree from "child_id" alone.
  if (depth != 0) out.AddMember("parent_id", pelon::Document(pelon_create_int(parent_id)));
  Append(array, std::move(out));
}

pelon::Document Textline::MakePelon() const {
  if (as_tree) return ToPelonTree();
  pelon::Document out(pelon::kArray);
  // Starts at -1 because the counter is raised before each use, which gives the first child id 0
  // and yields the 0 to n - 1 range LinkFlat requires.
  int32_t counter = -1;
  ToPelonFlat(out.Item(), &counter, -1, -1);
  return out;
}

pelon::Document Textline::ToPelon(int32_t tree) {
  // Changes the record: box is the source here, so an edit made only to roi is overwritten unless
  // UpdateBoxFromRoi ran first.
  UpdateRoiFromBox();
  // Remembered on the record, so later MakePelon calls use the same form.
  as_tree = tree;
  return MakePelon();
}

}  // namespace TANSY
}  // namespace Pelora
