// Shared by the pelon tests: counting allocation hooks (every test ends with nothing
// outstanding), allocation failure injection, and a reference-counted extension type.
#ifndef PELON_TEST_SUPPORT_H
#define PELON_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "pelora/pelon.h"

namespace pelon_testing {

inline std::atomic<long> &live_allocations() {
  static std::atomic<long> n{0};
  return n;
}
// Allocations left before the hook starts failing; negative means never.
inline std::atomic<long> &allocation_budget() {
  static std::atomic<long> n{-1};
  return n;
}

inline void *counting_malloc(size_t size) {
  if (allocation_budget().load() >= 0 && allocation_budget().fetch_sub(1) <= 0) return nullptr;
  void *p = malloc(size);
  if (p) ++live_allocations();
  return p;
}

inline void counting_free(void *p) {
  if (!p) return;
  --live_allocations();
  free(p);
}

// Runs op with its first, second, ... allocation failing until it succeeds; after every run
// nothing it made may be left over. check runs after each attempt.
inline void fail_each_allocation(const char *name, const std::function<bool()> &op,
                                 const std::function<void(long budget)> &check = {}) {
  const long baseline = live_allocations();
  for (long budget = 0;; ++budget) {
    ASSERT_LT(budget, 1000) << name << " never succeeded";
    allocation_budget() = budget;
    bool ok = op();
    allocation_budget() = -1;
    EXPECT_EQ(live_allocations(), baseline) << name << " budget " << budget;
    if (check) check(budget);
    if (ok) break;
  }
}

// Installs the counting hooks; at the end nothing may be outstanding and the registry is empty.
class PelonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_allocations() = 0;
    allocation_budget() = -1;
    pelon_set_hooks(counting_malloc, counting_free);
  }
  void TearDown() override {
    allocation_budget() = -1;
    pelon_unregister_all_extend_type();
    EXPECT_EQ(live_allocations().load(), 0) << "pelon allocations outstanding";
    pelon_reset_hooks();
  }
  std::string print(const pelon_t *item, int formatted = 0) {
    char *text = pelon_print(item, formatted);
    if (!text) return "<print failed>";
    std::string s(text);
    pelon_free_string(&text);
    return s;
  }
};

// A compact rendering that does not go through the printer, for checking tree contents.
inline std::string dump(const pelon_t *item) {
  if (!item) return "<null>";
  switch (item->type & PELON_TYPE_MASK) {
    case PELON_TYPE_NULL:
      return "null";
    case PELON_TYPE_TRUE:
      return "true";
    case PELON_TYPE_FALSE:
      return "false";
    case PELON_TYPE_INT:
      return std::to_string(item->value.i64);
    case PELON_TYPE_DOUBLE: {
      char b[32];
      snprintf(b, sizeof b, "%g", item->value.dbl);
      return b;
    }
    case PELON_TYPE_STRING:
      return std::string("\"") + (item->value.str ? item->value.str : "") + "\"";
    case PELON_TYPE_BINARY:
      return "bin(" + std::to_string(pelon_get_binary_type(item)) + "," +
             std::to_string(pelon_get_binary_length(item)) + ")";
    case PELON_TYPE_ARRAY:
    case PELON_TYPE_OBJECT: {
      bool object = (item->type & PELON_TYPE_MASK) == PELON_TYPE_OBJECT;
      std::string s = object ? "{" : "[";
      for (const pelon_t *c = item->child; c; c = c->next) {
        if (c != item->child) s += ",";
        if (object) s += std::string("\"") + (c->key ? c->key : "") + "\":";
        s += dump(c);
      }
      return s + (object ? "}" : "]");
    }
    default:
      return "<kind " + std::to_string(item->type & PELON_TYPE_MASK) + ">";
  }
}

// An array of n objects, each with a key, a text and a number of its own: several blocks' worth.
inline std::string records(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) {
    if (i) text += ",";
    text += "{\"key" + std::to_string(i) + "\":\"value \\\"" + std::to_string(i) + "\\\"\",\"n\":" +
            std::to_string(i) + "}";
  }
  return text + "]";
}

// The dump of records()' element i.
inline std::string expected_record(int i) {
  return "{\"key" + std::to_string(i) + "\":\"value \"" + std::to_string(i) + "\"\",\"n\":" +
         std::to_string(i) + "}";
}

// Detaches every child of array, in order.
inline std::vector<pelon_t *> detach_all(pelon_t *array) {
  std::vector<pelon_t *> items;
  while (pelon_t *item = pelon_detach_from_array(array, 0)) items.push_back(item);
  return items;
}

// Two pages, the second unreadable: text placed by at_page_end ends (its NUL included) on the
// last byte of the first, so any read past it faults.
class PageEnd {
 public:
  PageEnd() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    if (base_) mprotect(base_ + page_, page_, PROT_NONE);
  }
  PageEnd(const PageEnd &) = delete;
  PageEnd &operator=(const PageEnd &) = delete;
  ~PageEnd() {
    if (base_) munmap(base_, 2 * page_);
  }
  bool ok() const { return base_ != nullptr; }
  // A copy of text whose NUL is the page's last byte.
  const char *at_page_end(const std::string &text) {
    char *start = base_ + page_ - (text.size() + 1);
    memcpy(start, text.c_str(), text.size() + 1);
    return start;
  }

 private:
  size_t page_ = 0;
  char *base_ = nullptr;
};

// A reference-counted object carried by pointer, like the kit's objects.
struct Counted {
  int id;
  int refs;
};

constexpr uint8_t kCountedCode = 42;
constexpr const char *kCountedTag = "CNT";

// Objects that from_pelon may find again by id (text never carries the address here).
inline Counted *&counted_slot(int id) {
  static Counted *slots[16] = {};
  return slots[id & 15];
}

inline pelon_t *counted_create(void *object) {
  Counted *c = static_cast<Counted *>(object);
  if (!c) return nullptr;
  pelon_t *item = pelon_create_binary(kCountedCode, &c, sizeof c);
  if (item) ++c->refs;
  return item;
}

inline Counted *counted_payload(const pelon_t *item) {
  if (pelon_get_binary_type(item) != kCountedCode || pelon_get_binary_length(item) != sizeof(void *))
    return nullptr;
  Counted *c;
  memcpy(&c, pelon_get_binary_data(item), sizeof c);
  return c;
}

inline int counted_get(const pelon_t *item, void **data) {
  Counted *c = counted_payload(item);
  if (!c) return -1;
  *data = c;
  return 0;
}

inline pelon_t *counted_duplicate(const pelon_t *item) { return counted_create(counted_payload(item)); }

inline void counted_release(pelon_t *item) {
  if (Counted *c = counted_payload(item)) --c->refs;
}

inline int counted_to_pelon(const pelon_t *item, pelon_t **out) {
  Counted *c = counted_payload(item);
  if (!c || c->id < 0) return -1;  // a negative id stands for an object that cannot be described
  pelon_t *object = pelon_create_object();
  if (!object) return -3;
  pelon_t *id = pelon_create_int(c->id);
  if (!id) {
    pelon_deep_delete(&object);
    return -3;
  }
  pelon_add_item_to_object_with_const_name(object, "id", id);
  *out = object;
  return 0;
}

inline int counted_from_pelon(const pelon_t *object, pelon_t **out) {
  const pelon_t *id = pelon_get_object_item(object, "id");
  if (!pelon_is_number(id)) return -1;
  Counted *c = counted_slot(static_cast<int>(pelon_get_double(id)));
  if (!c) return -1;
  *out = counted_create(c);
  return *out ? 0 : -3;
}

inline pelon_extend_handle_t counted_handle() {
  return pelon_extend_handle_t{kCountedCode,     kCountedTag,     counted_create,
                               counted_get,      counted_duplicate, counted_release,
                               counted_to_pelon, counted_from_pelon};
}

}  // namespace pelon_testing

#endif
