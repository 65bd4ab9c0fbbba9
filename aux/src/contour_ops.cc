// pelora_frame_find_contours: the border follower on a gray host frame, its point lists turned
// into caller-owned arrays.
#include <new>
#include <vector>

#include "contour_arrays.h"

namespace pelora::aux {
namespace {

// Finds contours in a gray frame and hands them to the caller as nested arrays. A device frame is
// first downloaded, the finder fills two vectors of lists, and contours_to_arrays turns each
// vector into an outer array of inner arrays. Every step after the argument checks either
// completes or leaves both outputs NULL, so the caller never receives one result without the
// other's conversion having succeeded.
constexpr int32_t kArrayOfArrays = 64;
constexpr int32_t kPoint2i = 8;  // PELON_POINT2I
constexpr int32_t kInt32 = 67;

void free_nested(pelora_array_t **outer) {
  if (!*outer) return;
  auto **inner = static_cast<pelora_array_t **>((*outer)->data);
  // The inner arrays go first, since their pointers live in the outer array's data.
  for (uint64_t i = 0; i < (*outer)->count; ++i) pelora_array_free(&inner[i]);
  pelora_array_free(outer);
}

// One outer array of inner arrays, each filled by put(list, element data); NULL for no lists.
// False when an array cannot be made; nothing is left allocated then.
template <typename List, typename Put>
bool to_nested(const std::vector<List> &lists, int32_t type, uint64_t elem_size, Put put,
               ArrayAlloc alloc, pelora_array_t **out) {
  *out = nullptr;
  if (lists.empty()) return true;
  pelora_array_t *outer = alloc(kArrayOfArrays, sizeof(void *), lists.size());
  if (!outer) return false;
  auto **inner = static_cast<pelora_array_t **>(outer->data);
  // All slots are cleared before the first inner allocation, because free_nested walks the whole
  // outer array. If list 2 of 5 fails, slots 2 to 4 must hold NULL and not leftover memory.
  for (size_t i = 0; i < lists.size(); ++i) inner[i] = nullptr;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].empty()) continue;  // the finder makes none; an empty list stays NULL
    inner[i] = alloc(type, elem_size, lists[i].size());
    if (!inner[i]) {
      free_nested(&outer);
      return false;
    }
    put(lists[i], inner[i]->data);
  }
  *out = outer;
  return true;
}

}  // namespace

int contours_to_arrays(const std::vector<std::vector<yew::cv::Point>> &contours,
                       const std::vector<std::vector<int32_t>> &hierarchy,
                       pelora_array_t **contour_out, pelora_array_t **hierarchy_out,
                       ArrayAlloc alloc) {
  *contour_out = nullptr;
  *hierarchy_out = nullptr;
  auto put_points = [](const std::vector<yew::cv::Point> &list, void *data) {
    auto *p = static_cast<pelora_point2i_t *>(data);
    for (size_t k = 0; k < list.size(); ++k) p[k] = {list[k].x, list[k].y};
  };
  auto put_values = [](const std::vector<int32_t> &list, void *data) {
    auto *p = static_cast<int32_t *>(data);
    for (size_t k = 0; k < list.size(); ++k) p[k] = list[k];
  };
  pelora_array_t *c = nullptr, *h = nullptr;
  // If the first conversion fails, the second is skipped and c is still NULL, so free_nested has
  // nothing to do. If the second fails, it has already released its own arrays and only c remains
  // to be freed.
  if (!to_nested(contours, kPoint2i, sizeof(pelora_point2i_t), put_points, alloc, &c) ||
      !to_nested(hierarchy, kInt32, sizeof(int32_t), put_values, alloc, &h)) {
    free_nested(&c);
    return kFailed;
  }
  *contour_out = c;
  *hierarchy_out = h;
  return kOk;
}

}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API int pelora_frame_find_contours(const pelora_frame_t *src, int mode,
                                                          int method, pelora_point2i_t offset,
                                                          pelora_array_t **contours,
                                                          pelora_array_t **hierarchy) {
  static const char *const kName = "pelora_frame_find_contours";
  // These checks run before the outputs are cleared, so a call rejected here leaves the caller's
  // pointers as they were.
  if (!src || !contours || !hierarchy) return kInvalid;
  if (src->pixfmt != PELORA_PIXFMT_GRAY) return kUnsupported;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  *contours = nullptr;
  *hierarchy = nullptr;
  // Owns the downloaded copy until the function returns. The result arrays hold coordinates, not
  // pointers into the pixels, so they outlive it.
  HostFrames host;
  const pelora_frame_t *s = src;
  if (is_device(src)) {
    AUX_LOG(TRC, "Device api not support, fallback to CPU - [%s]!\n", kName);
    if (int status = pelora_frame_download(src, &host.src)) return status;
    s = host.src;
  }
  std::vector<std::vector<yew::cv::Point>> points;
  std::vector<std::vector<int32_t>> levels;
  try {
    // The finder takes height before width. Its vectors can grow with the image content, so
    // running out of memory is caught here and does not cross the C interface.
    yew::cv::x86::findContoursU8C1(s->height, s->width, s->stride[0], s->plane[0], mode, method,
                                   points, levels, offset.x, offset.y);
  } catch (const std::bad_alloc &) {
    AUX_LOG(ERR, "%s: out of memory\n", kName);
    return kFailed;
  }
  return contours_to_arrays(points, levels, contours, hierarchy, pelora_array_alloc);
}
