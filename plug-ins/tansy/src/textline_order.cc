// Reading order and line grouping of a Textline's children, seen as boxes on a page.
#include <algorithm>
#include <cstdlib>

#include "textline.h"

namespace Pelora {
namespace TANSY {

// Coordinates come from requests, so sums and differences are taken in 64 bits.
std::vector<LineGroup> Textline::ReadingOrder() const {
  const size_t n = childs.size();
  if (n == 1) {  // what the passes below give for one child
    std::vector<LineGroup> one(1);
    one[0].indices.push_back(0);
    return one;
  }
  auto rect = [this](int32_t k) -> const pelora_area2d_t & { return childs[k].roi; };
  std::vector<int32_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = static_cast<int32_t>(k);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const pelora_area2d_t &ra = rect(a), &rb = rect(b);
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });

  std::vector<bool> visited(n, false);
  LineGroup out;
  out.indices.reserve(n);
  size_t first = 0;  // every position before it is visited
  std::vector<size_t> row;
  while (true) {
    while (first < n && visited[first]) ++first;
    if (first == n) break;
    // The row of the seed: positions whose centre lies within the seed's vertical extent.
    const pelora_area2d_t &seed = rect(order[first]);
    const int64_t lo = seed.top, hi = int64_t{seed.top} + seed.height;
    row.assign(1, first);
    for (size_t j = first + 1; j < n; ++j) {
      if (visited[j]) continue;
      const pelora_area2d_t &r = rect(order[j]);
      const int64_t centre = int64_t{r.top} + r.height / 2;
      if (lo <= centre && centre <= hi) row.push_back(j);
    }
    std::sort(row.begin(), row.end(),
              [&](size_t a, size_t b) { return rect(order[a]).left < rect(order[b]).left; });
    // Left to right, each child close enough to the one appended last; the others wait for a
    // later pass.
    for (size_t i = 0; i < row.size(); ++i) {
      const size_t p = row[i];
      if (i > 0) {
        const pelora_area2d_t &q = rect(out.indices.back());
        const int64_t gap = int64_t{q.left} + q.width - rect(order[p]).left;
        if (std::llabs(gap) > int64_t{q.width}) continue;
      }
      out.indices.push_back(order[p]);
      visited[p] = true;
    }
  }
  std::vector<LineGroup> groups;
  groups.push_back(std::move(out));
  return groups;
}

std::vector<LineGroup> Textline::GroupLines(float threshold) const {
  const size_t n = childs.size();
  auto b = [this](size_t k) -> const Box & { return childs[k].box; };
  std::vector<std::vector<size_t>> links(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const float x = static_cast<float>(int64_t{b(i).bottom} - b(j).top);
      const float y = static_cast<float>(int64_t{b(j).bottom} - b(i).top);
      const int64_t hi = int64_t{b(i).bottom} - b(i).top, hj = int64_t{b(j).bottom} - b(j).top;
      // In float on purpose: a zero height gives an infinity (or NaN for no overlap).
      if (std::min(x, y) / static_cast<float>(std::min(hi, hj)) > threshold) {
        links[i].push_back(j);
        links[j].push_back(i);
      }
    }
  }

  std::vector<int64_t> label(n, -1);
  std::vector<size_t> stack;
  for (size_t k = 0; k < n; ++k) {
    if (label[k] != -1) continue;
    label[k] = static_cast<int64_t>(k);
    stack.assign(1, k);
    while (!stack.empty()) {
      const size_t u = stack.back();
      stack.pop_back();
      for (size_t v : links[u]) {
        if (label[v] != -1) continue;
        label[v] = static_cast<int64_t>(k);
        stack.push_back(v);
      }
    }
  }

  std::vector<LineGroup> groups;
  std::vector<int64_t> group_of(n, -1);  // label -> group
  for (size_t k = 0; k < n; ++k) {
    const size_t l = static_cast<size_t>(label[k]);
    if (group_of[l] < 0) {
      group_of[l] = static_cast<int64_t>(groups.size());
      groups.push_back(LineGroup{{}, b(k).top, b(k).bottom});  // bottom until the end
    }
    LineGroup &g = groups[group_of[l]];
    g.indices.push_back(static_cast<int32_t>(k));
    g.top = std::min(g.top, b(k).top);
    g.height = std::max(g.height, b(k).bottom);
  }
  for (LineGroup &g : groups)
    g.height = static_cast<int32_t>(static_cast<uint32_t>(g.height) - static_cast<uint32_t>(g.top));
  std::sort(groups.begin(), groups.end(),
            [](const LineGroup &a, const LineGroup &c) { return a.top < c.top; });
  return groups;
}

}  // namespace TANSY
}  // namespace Pelora
