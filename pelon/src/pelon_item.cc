// pelon items: creation, building, navigation, values, detaching, replacing, copying, deleting.
#include <stdlib.h>
#include <string.h>

#include "pelon_block.h"
#include "pelon_internal.h"
#include "pelon_stack.h"
#include "pelon_walk.h"
#include "pelora/pelora_log.h"

namespace {

pelon_hooks_t g_hooks = {malloc, free, realloc};

bool owns_text(const pelon_t *item) {
  int kind = pelon_kind(item);
  return !(item->type & PELON_IS_REFERENCE) &&
         (kind == PELON_TYPE_STRING || kind == PELON_TYPE_RAW);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool keys_match(const char *a, const char *b, bool case_sensitive) {
  if (case_sensitive) return strcmp(a, b) == 0;
  if (a == b) return true;
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
    if (*a == '\0') return true;
  }
}

pelon_t *find_member(const pelon_t *object, const char *key, bool case_sensitive) {
  if (!object || !key) return nullptr;
  for (pelon_t *c = object->child; c; c = c->next) {
    if (c->key && keys_match(c->key, key, case_sensitive)) return c;
  }
  return nullptr;
}

pelon_t *last_child(const pelon_t *parent) {
  pelon_t *c = parent->child;
  if (!c) return nullptr;
  if (c->prev) return c->prev;
  while (c->next) c = c->next;
  return c;
}

void append(pelon_t *parent, pelon_t *item) {
  pelon_t *first = parent->child;
  item->next = nullptr;
  if (!first) {
    parent->child = item;
    item->prev = item;
    return;
  }
  pelon_t *last = last_child(parent);
  last->next = item;
  item->prev = last;
  first->prev = item;
}

void insert_before(pelon_t *parent, pelon_t *target, pelon_t *item) {
  item->next = target;
  item->prev = target->prev;
  target->prev = item;
  if (target == parent->child) {
    parent->child = item;
  } else {
    item->prev->next = item;
  }
}

// item is known to be a child of parent.
pelon_t *detach(pelon_t *parent, pelon_t *item) {
  pelon_t *first = parent->child;
  if (item != first) item->prev->next = item->next;
  if (item->next) item->next->prev = item->prev;
  if (item == first) {
    parent->child = item->next;
  } else if (!item->next) {
    first->prev = item->prev;
  }
  item->next = nullptr;
  item->prev = nullptr;
  return item;
}

bool is_child(const pelon_t *parent, const pelon_t *item) {
  for (const pelon_t *c = parent->child; c; c = c->next) {
    if (c == item) return true;
  }
  return false;
}

// Puts replacement into old's place among parent's children; old keeps its links cleared.
void take_place(pelon_t *parent, pelon_t *old, pelon_t *replacement) {
  replacement->next = old->next;
  replacement->prev = old->prev;
  if (replacement->next) replacement->next->prev = replacement;
  if (old == parent->child) {
    if (old->prev == old) replacement->prev = replacement;
    parent->child = replacement;
  } else {
    replacement->prev->next = replacement;
    if (!replacement->next) parent->child->prev = replacement;
  }
  old->next = nullptr;
  old->prev = nullptr;
}

void set_owned_key(pelon_t *item, char *key) {
  if (!(item->type & PELON_KEY_IS_CONST) && item->key != key && pelon_separate(item, item->key)) {
    pelon_free(item->key);
  }
  item->key = key;
  item->type &= ~PELON_KEY_IS_CONST;
}

// Frees what item owns besides its children and its node: text, block, key.
void free_parts(pelon_t *item, const pelon_block_t *block, const pelon_hooks_t &hooks) {
  if (owns_text(item) && item->value.str && !pelon_in_block(block, item->value.str)) {
    hooks.deallocate(item->value.str);
  }
  if (pelon_kind(item) == PELON_TYPE_BINARY && !(item->type & PELON_IS_REFERENCE) &&
      item->value.bin) {
    hooks.deallocate(item->value.bin);
  }
  if (!(item->type & PELON_KEY_IS_CONST) && item->key && !pelon_in_block(block, item->key)) {
    hooks.deallocate(item->key);
  }
}

// Frees nodes one after another; items of one block give their count back together.
class NodeFreer {
 public:
  explicit NodeFreer(const pelon_hooks_t &hooks) : hooks_(hooks) {}
  NodeFreer(const NodeFreer &) = delete;
  NodeFreer &operator=(const NodeFreer &) = delete;
  ~NodeFreer() {
    if (run_) pelon_block_drop(run_, count_, hooks_);
  }
  void free(pelon_t *item) {
    pelon_block_t *block = pelon_block_of(item);
    free_parts(item, block, hooks_);
    if (!block) {
      hooks_.deallocate(item);
      return;
    }
    if (block != run_) {
      if (run_) pelon_block_drop(run_, count_, hooks_);
      run_ = block;
      count_ = 0;
    }
    ++count_;
  }

 private:
  const pelon_hooks_t &hooks_;
  pelon_block_t *run_ = nullptr;
  size_t count_ = 0;
};

// The child/next links form a binary tree; rotating each first child up in front of its parent
// turns it into one chain, children before their parent, with no recursion and no memory. An
// item whose children are not owned is not descended into.
inline bool owns_children(const pelon_t *item) {
  return item->child && !(item->type & PELON_IS_REFERENCE);
}

// Chains one item and everything below it (its next is NULL), children before their parent;
// visit sees each item first, in pre-order. Returns the chain's last item (item itself).
template <typename Visit>
pelon_t *chain_tree(pelon_t *item, pelon_t **head, Visit &visit) {
  pelon_t **link = head;  // the link that points at cur
  pelon_t *cur = item;
  *link = cur;
  visit(cur);
  for (;;) {
    if (owns_children(cur)) {
      pelon_t *first = cur->child;
      cur->child = first->next;
      first->next = cur;
      *link = first;
      cur = first;
      visit(cur);
    } else if (cur->next) {
      // A finished item's next is its parent, seen before.
      link = &cur->next;
      cur = cur->next;
    } else {
      return cur;
    }
  }
}

// True when item owns something besides its node that its block does not hold.
bool has_parts(const pelon_t *item, const pelon_block_t *block) {
  return (owns_text(item) && item->value.str && !pelon_in_block(block, item->value.str)) ||
         (pelon_kind(item) == PELON_TYPE_BINARY && !(item->type & PELON_IS_REFERENCE) &&
          item->value.bin) ||
         (!(item->type & PELON_KEY_IS_CONST) && item->key && !pelon_in_block(block, item->key));
}

// Deletes root, the items following it and everything below them. One walk sees every item: it
// releases the extension payloads when asked (all of them before anything is freed) and counts
// the items of each block, so that afterwards a block takes back its count at once and its items
// are not visited again. Only an item that owns something outside its block, or is an
// allocation of its own, is set aside and freed as one. The walk reads only child, next and
// type of an item it has seen, so prev links the set-aside items and the first item of each run
// of one block's items (its value holding the run's count).
void delete_trees(pelon_t *root, const pelon_hooks_t &hooks, bool release) {
  pelon_t *aside = nullptr;
  pelon_t *runs = nullptr;  // the current run's first item
  pelon_block_t *run_block = nullptr;
  auto visit = [&](pelon_t *item) {
    // Only extension items (Binary with a code) have anything to release.
    if (release && (item->type & (PELON_TYPE_MASK | PELON_IS_REFERENCE)) == PELON_TYPE_BINARY &&
        item->value.bin && item->value.bin->code) {
      pelon_release_item(item);
    }
    pelon_block_t *block = pelon_block_of(item);
    if (!block || has_parts(item, block)) {
      item->prev = aside;
      aside = item;
    } else if (block == run_block) {
      ++runs->value.i64;
    } else {
      item->prev = runs;
      item->value.i64 = 1;
      runs = item;
      run_block = block;
    }
  };
  for (pelon_t *top = root; top;) {
    pelon_t *following = top->next;
    top->next = nullptr;
    pelon_t *head;
    chain_tree(top, &head, visit);
    top = following;
  }
  // A block's live count covers every run of it and its set-aside items, so it stays until the
  // last of them is counted off: each link is read before its count is.
  while (runs) {
    pelon_t *next = runs->prev;
    pelon_block_drop(pelon_block_of(runs), static_cast<size_t>(runs->value.i64), hooks);
    runs = next;
  }
  NodeFreer freer(hooks);
  while (aside) {
    pelon_t *next = aside->prev;
    freer.free(aside);
    aside = next;
  }
}

void free_chain(pelon_t *chain, const pelon_hooks_t &hooks) {
  NodeFreer freer(hooks);
  while (chain) {
    pelon_t *next = chain->next;
    freer.free(chain);
    chain = next;
  }
}

pelon_t *create_kind(int kind) {
  pelon_t *item = pelon_new_item(g_hooks);
  if (item) item->type = kind;
  return item;
}

// One node of a copy: kind without flags, value, owned text or block, key; extension payloads
// get their own reference through the type's duplicate operation.
pelon_t *copy_node(const pelon_t *src, const pelon_hooks_t &hooks) {
  pelon_t *copy = pelon_new_item(hooks);
  if (!copy) return nullptr;
  int kind = pelon_kind(src);
  copy->type = kind;
  copy->value = src->value;
  if ((kind == PELON_TYPE_STRING || kind == PELON_TYPE_RAW) && src->value.str) {
    copy->value.str = pelon_strdup(src->value.str, hooks);
    if (!copy->value.str) {
      hooks.deallocate(copy);
      return nullptr;
    }
  } else if (kind == PELON_TYPE_BINARY && src->value.bin) {
    size_t size = sizeof(pelon_binary_t) + src->value.bin->length;
    copy->value.bin = static_cast<pelon_binary_t *>(hooks.allocate(size));
    if (!copy->value.bin) {
      hooks.deallocate(copy);
      return nullptr;
    }
    memcpy(copy->value.bin, src->value.bin, size);
  }
  if (src->key) {
    if (src->type & PELON_KEY_IS_CONST) {
      copy->key = src->key;
      copy->type |= PELON_KEY_IS_CONST;
    } else {
      copy->key = pelon_strdup(src->key, hooks);
      if (!copy->key) {
        free_chain(copy, hooks);
        return nullptr;
      }
    }
  }
  if (!pelon_extend_fix_up(copy)) {
    // The byte copy holds no reference of its own: free it without release.
    free_chain(copy, hooks);
    return nullptr;
  }
  return copy;
}

// Shared by the member adders: the new item is deleted when it cannot be added.
pelon_t *add_new_member(pelon_t *object, const char *key, pelon_t *item) {
  if (!item) return nullptr;
  if (!object || !key) {
    pelon_deep_delete(&item);
    return nullptr;
  }
  char *copy = pelon_strdup(key, g_hooks);
  if (!copy) {
    pelon_deep_delete(&item);
    return nullptr;
  }
  set_owned_key(item, copy);
  append(object, item);
  return item;
}

pelon_t *make_reference(const pelon_t *item) {
  pelon_t *ref = pelon_new_item(g_hooks);
  if (!ref) return nullptr;
  ref->type = pelon_kind(item) | PELON_IS_REFERENCE;
  ref->child = item->child;
  ref->value = item->value;
  return ref;
}

template <typename Make>
pelon_t *create_list(int count, Make make) {
  if (count < 0) return nullptr;
  pelon_t *array = pelon_create_array();
  pelon_t *last = nullptr;
  for (int i = 0; array && i < count; ++i) {
    pelon_t *item = make(i);
    if (!item) {
      pelon_deep_delete(&array);
      break;
    }
    if (last) {
      last->next = item;
      item->prev = last;
    } else {
      array->child = item;
    }
    last = item;
  }
  return array;
}

// Result of comparing two items without looking at their children.
enum class Cmp { kFalse, kTrue, kDescend };

Cmp compare_node(const pelon_t *a, const pelon_t *b) {
  if (!a || !b) return Cmp::kFalse;
  int kind = pelon_kind(a);
  if (kind != pelon_kind(b)) return Cmp::kFalse;
  switch (kind) {
    case PELON_TYPE_FALSE:
    case PELON_TYPE_TRUE:
    case PELON_TYPE_NULL:
    case PELON_TYPE_DOUBLE:
    case PELON_TYPE_INT:
    case PELON_TYPE_STRING:
    case PELON_TYPE_RAW:
    case PELON_TYPE_ARRAY:
    case PELON_TYPE_OBJECT:
      break;
    default:  // Binary, invalid and unknown kinds never compare equal
      return Cmp::kFalse;
  }
  if (a == b) return Cmp::kTrue;
  switch (kind) {
    case PELON_TYPE_DOUBLE:
      return a->value.dbl == b->value.dbl ? Cmp::kTrue : Cmp::kFalse;
    case PELON_TYPE_INT:
      return a->value.i64 == b->value.i64 ? Cmp::kTrue : Cmp::kFalse;
    case PELON_TYPE_STRING:
    case PELON_TYPE_RAW:
      return a->value.str && b->value.str && strcmp(a->value.str, b->value.str) == 0
                 ? Cmp::kTrue
                 : Cmp::kFalse;
    case PELON_TYPE_ARRAY:
    case PELON_TYPE_OBJECT:
      return Cmp::kDescend;
    default:
      return Cmp::kTrue;
  }
}

}  // namespace

/* Hooks and allocation */

pelon_hooks_t pelon_current_hooks() { return g_hooks; }
void *pelon_malloc(size_t size) { return g_hooks.allocate(size); }
void pelon_free(void *ptr) { g_hooks.deallocate(ptr); }

char *pelon_strdup(const char *text, const pelon_hooks_t &hooks) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(hooks.allocate(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

pelon_t *pelon_new_item(const pelon_hooks_t &hooks) {
  pelon_t *item = static_cast<pelon_t *>(hooks.allocate(sizeof(pelon_t)));
  if (item) memset(item, 0, sizeof(*item));
  return item;
}

void pelon_set_hooks(void *(*allocate)(size_t), void (*deallocate)(void *)) {
  g_hooks.allocate = allocate ? allocate : malloc;
  g_hooks.deallocate = deallocate ? deallocate : free;
  // A custom allocator has no matching reallocate: growth then allocates, copies and frees.
  g_hooks.reallocate = (g_hooks.allocate == malloc && g_hooks.deallocate == free) ? realloc : nullptr;
}

void pelon_reset_hooks(void) { g_hooks = {malloc, free, realloc}; }

/* Creation */

pelon_t *pelon_create_null(void) { return create_kind(PELON_TYPE_NULL); }
pelon_t *pelon_create_true(void) { return create_kind(PELON_TYPE_TRUE); }
pelon_t *pelon_create_false(void) { return create_kind(PELON_TYPE_FALSE); }
pelon_t *pelon_create_bool(int flag) { return create_kind(flag ? PELON_TYPE_TRUE : PELON_TYPE_FALSE); }
pelon_t *pelon_create_array(void) { return create_kind(PELON_TYPE_ARRAY); }
pelon_t *pelon_create_object(void) { return create_kind(PELON_TYPE_OBJECT); }

pelon_t *pelon_create_double(double x) {
  pelon_t *item = create_kind(PELON_TYPE_DOUBLE);
  if (item) item->value.dbl = x;
  return item;
}

pelon_t *pelon_create_int(int64_t x) {
  pelon_t *item = create_kind(PELON_TYPE_INT);
  if (item) item->value.i64 = x;
  return item;
}

static pelon_t *create_text(int kind, const char *text) {
  if (!text) return nullptr;
  pelon_t *item = create_kind(kind);
  if (!item) return nullptr;
  item->value.str = pelon_strdup(text, g_hooks);
  if (!item->value.str) pelon_shallow_delete(&item);
  return item;
}

pelon_t *pelon_create_string(const char *text) { return create_text(PELON_TYPE_STRING, text); }
pelon_t *pelon_create_raw(const char *raw) { return create_text(PELON_TYPE_RAW, raw); }

pelon_t *pelon_create_const_string(const char *text) {
  pelon_t *item = create_kind(PELON_TYPE_STRING | PELON_IS_REFERENCE);
  if (item) item->value.str = const_cast<char *>(text);
  return item;
}

pelon_t *pelon_create_binary(int code, const void *data, uint64_t length) {
  if (length > SIZE_MAX - sizeof(pelon_binary_t)) return nullptr;
  pelon_t *item = create_kind(PELON_TYPE_BINARY);
  if (!item) return nullptr;
  pelon_binary_t *block =
      static_cast<pelon_binary_t *>(g_hooks.allocate(sizeof(pelon_binary_t) + length));
  if (!block) {
    pelon_shallow_delete(&item);
    return nullptr;
  }
  block->code = static_cast<uint8_t>(code & 0xFF);
  block->length = length;
  if (data) {
    memcpy(block->data, data, length);
  } else {
    memset(block->data, 0, length);
  }
  item->value.bin = block;
  return item;
}

pelon_t *pelon_create_array_reference(const pelon_t *child) {
  pelon_t *item = create_kind(PELON_TYPE_ARRAY | PELON_IS_REFERENCE);
  if (item) item->child = const_cast<pelon_t *>(child);
  return item;
}

pelon_t *pelon_create_object_reference(const pelon_t *child) {
  pelon_t *item = create_kind(PELON_TYPE_OBJECT | PELON_IS_REFERENCE);
  if (item) item->child = const_cast<pelon_t *>(child);
  return item;
}

pelon_t *pelon_create_double_array(const double *numbers, int count) {
  if (!numbers) return nullptr;
  return create_list(count, [&](int i) { return pelon_create_double(numbers[i]); });
}

pelon_t *pelon_create_float_array(const float *numbers, int count) {
  if (!numbers) return nullptr;
  return create_list(count, [&](int i) { return pelon_create_double(numbers[i]); });
}

pelon_t *pelon_create_int_array(const int64_t *numbers, int count) {
  if (!numbers) return nullptr;
  return create_list(count, [&](int i) { return pelon_create_int(numbers[i]); });
}

pelon_t *pelon_create_string_array(const char *const *texts, int count) {
  if (!texts) return nullptr;
  return create_list(count, [&](int i) { return pelon_create_string(texts[i]); });
}

/* Building */

int pelon_add_item_to_array(pelon_t *array, pelon_t *item) {
  if (!array || !item || array == item) return 0;
  append(array, item);
  return 1;
}

void pelon_add_item_to_object(pelon_t *object, const char *key, pelon_t *item) {
  if (!object || !key || object == item) return;
  pelon_t *made = nullptr;
  if (!item) {
    made = item = pelon_create_null();
    if (!item) return;
  }
  char *copy = pelon_strdup(key, g_hooks);
  if (!copy) {
    pelon_shallow_delete(&made);
    return;
  }
  set_owned_key(item, copy);
  append(object, item);
}

void pelon_add_item_to_object_with_const_name(pelon_t *object, const char *key, pelon_t *item) {
  if (!object || !key || object == item) return;
  if (!item) {
    item = pelon_create_null();
    if (!item) return;
  }
  if (item->key != key) {
    if (!(item->type & PELON_KEY_IS_CONST) && pelon_separate(item, item->key)) {
      pelon_free(item->key);
    }
    item->key = const_cast<char *>(key);
    item->type |= PELON_KEY_IS_CONST;
  }
  // The same text already owned by the item stays owned, so it is neither freed nor leaked.
  append(object, item);
}

void pelon_insert_item_in_array(pelon_t *array, int index, pelon_t *item) {
  if (!array || !item || index < 0 || array == item) return;
  pelon_t *target = pelon_get_array_item(array, index);
  if (target) {
    insert_before(array, target, item);
  } else {
    append(array, item);
  }
}

pelon_t *pelon_add_null_to_object(pelon_t *o, const char *k) {
  return add_new_member(o, k, pelon_create_null());
}
pelon_t *pelon_add_true_to_object(pelon_t *o, const char *k) {
  return add_new_member(o, k, pelon_create_true());
}
pelon_t *pelon_add_false_to_object(pelon_t *o, const char *k) {
  return add_new_member(o, k, pelon_create_false());
}
pelon_t *pelon_add_bool_to_object(pelon_t *o, const char *k, int flag) {
  return add_new_member(o, k, pelon_create_bool(flag));
}
pelon_t *pelon_add_double_to_object(pelon_t *o, const char *k, double x) {
  return add_new_member(o, k, pelon_create_double(x));
}
pelon_t *pelon_add_int_to_object(pelon_t *o, const char *k, int64_t x) {
  return add_new_member(o, k, pelon_create_int(x));
}
pelon_t *pelon_add_string_to_object(pelon_t *o, const char *k, const char *text) {
  return add_new_member(o, k, pelon_create_string(text));
}
pelon_t *pelon_add_raw_to_object(pelon_t *o, const char *k, const char *raw) {
  return add_new_member(o, k, pelon_create_raw(raw));
}
pelon_t *pelon_add_object_to_object(pelon_t *o, const char *k) {
  return add_new_member(o, k, pelon_create_object());
}
pelon_t *pelon_add_array_to_object(pelon_t *o, const char *k) {
  return add_new_member(o, k, pelon_create_array());
}

int pelon_add_item_reference_to_array(pelon_t *array, const pelon_t *item) {
  if (!array || !item) return 0;
  pelon_t *ref = make_reference(item);
  if (!ref) return 0;
  append(array, ref);
  return 1;
}

int pelon_add_item_reference_to_object(pelon_t *object, const char *key, const pelon_t *item) {
  if (!object || !key || !item) return 0;
  return add_new_member(object, key, make_reference(item)) != nullptr;
}

/* Navigation and tests */

pelon_t *pelon_child(const pelon_t *item) { return item ? item->child : nullptr; }
pelon_t *pelon_next(const pelon_t *item) { return item ? item->next : nullptr; }
const char *pelon_key(const pelon_t *item) { return item ? item->key : nullptr; }

int pelon_array_size(const pelon_t *item) {
  if (!item) return 0;
  int n = 0;
  for (const pelon_t *c = item->child; c; c = c->next) ++n;
  return n;
}

pelon_t *pelon_get_array_item(const pelon_t *item, int index) {
  if (!item || index < 0) return nullptr;
  pelon_t *c = item->child;
  while (c && index > 0) {
    c = c->next;
    --index;
  }
  return c;
}

pelon_t *pelon_get_object_item(const pelon_t *object, const char *key) {
  return find_member(object, key, true);
}

pelon_t *pelon_get_object_item_case_insensitive(const pelon_t *object, const char *key) {
  return find_member(object, key, false);
}

int pelon_has_child(const pelon_t *object, const char *key) {
  return find_member(object, key, false) != nullptr;
}

int pelon_empty(const pelon_t *item) { return !item || !item->child; }

static int kind_is(const pelon_t *item, int kind) { return item && pelon_kind(item) == kind; }
int pelon_is_null(const pelon_t *item) { return kind_is(item, PELON_TYPE_NULL); }
int pelon_is_true(const pelon_t *item) { return kind_is(item, PELON_TYPE_TRUE); }
int pelon_is_false(const pelon_t *item) { return kind_is(item, PELON_TYPE_FALSE); }
int pelon_is_double(const pelon_t *item) { return kind_is(item, PELON_TYPE_DOUBLE); }
int pelon_is_int(const pelon_t *item) { return kind_is(item, PELON_TYPE_INT); }
int pelon_is_binary(const pelon_t *item) { return kind_is(item, PELON_TYPE_BINARY); }
int pelon_is_string(const pelon_t *item) { return kind_is(item, PELON_TYPE_STRING); }
int pelon_is_array(const pelon_t *item) { return kind_is(item, PELON_TYPE_ARRAY); }
int pelon_is_object(const pelon_t *item) { return kind_is(item, PELON_TYPE_OBJECT); }
int pelon_is_raw(const pelon_t *item) { return kind_is(item, PELON_TYPE_RAW); }
int pelon_is_invalid(const pelon_t *item) { return kind_is(item, PELON_TYPE_INVALID); }
int pelon_is_bool(const pelon_t *item) { return pelon_is_true(item) || pelon_is_false(item); }
int pelon_is_number(const pelon_t *item) { return pelon_is_double(item) || pelon_is_int(item); }

/* Values */

const char *pelon_get_string(const pelon_t *item) {
  return pelon_is_string(item) ? item->value.str : nullptr;
}

double pelon_get_double(const pelon_t *item) {
  if (pelon_is_double(item)) return item->value.dbl;
  if (pelon_is_int(item)) return static_cast<double>(item->value.i64);
  return 0.0;
}

int64_t pelon_get_int(const pelon_t *item) {
  if (pelon_is_int(item)) return item->value.i64;
  if (!pelon_is_double(item)) return 0;
  PELORA_LOG_TAGGED(PELORA_LOG_TRC, "", "[%s] Cast double to int64.\n", "pelon_get_int");
  double x = item->value.dbl;
  // The negated test also catches NaN; the bounds are exact powers of two.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}

void *pelon_get_binary_data(const pelon_t *item) {
  return pelon_is_binary(item) && item->value.bin ? item->value.bin->data : nullptr;
}

uint64_t pelon_get_binary_length(const pelon_t *item) {
  return pelon_is_binary(item) && item->value.bin ? item->value.bin->length : 0;
}

uint8_t pelon_get_binary_type(const pelon_t *item) {
  return pelon_is_binary(item) && item->value.bin ? item->value.bin->code : 0;
}

/* Removing, replacing */

pelon_t *pelon_detach_item_via_ptr(pelon_t *parent, pelon_t *item) {
  // A pointer that is not a child would corrupt both lists, so it is refused.
  if (!parent || !item || !is_child(parent, item)) return nullptr;
  return detach(parent, item);
}

pelon_t *pelon_detach_from_array(pelon_t *array, int index) {
  pelon_t *item = pelon_get_array_item(array, index);
  return item ? detach(array, item) : nullptr;
}

pelon_t *pelon_detach_item_from_object(pelon_t *object, const char *key) {
  pelon_t *item = find_member(object, key, true);
  return item ? detach(object, item) : nullptr;
}

pelon_t *pelon_detach_item_from_object_case_insensitive(pelon_t *object, const char *key) {
  pelon_t *item = find_member(object, key, false);
  return item ? detach(object, item) : nullptr;
}

void pelon_delete_item_from_array(pelon_t *array, int index) {
  pelon_t *item = pelon_detach_from_array(array, index);
  pelon_deep_delete(&item);
}

void pelon_delete_item_from_object(pelon_t *object, const char *key) {
  pelon_t *item = pelon_detach_item_from_object(object, key);
  pelon_deep_delete(&item);
}

void pelon_delete_item_from_object_case_insensitive(pelon_t *object, const char *key) {
  pelon_t *item = pelon_detach_item_from_object_case_insensitive(object, key);
  pelon_deep_delete(&item);
}

int pelon_replace_item_via_ptr(pelon_t *parent, pelon_t *item, pelon_t *replacement) {
  if (!parent || !item || !replacement) return 0;
  if (item == replacement) return 1;
  if (!is_child(parent, item)) return 0;
  // Exchange keys, so that deleting item frees what replacement no longer uses. A key carved
  // from item's block moves only within that block; elsewhere replacement takes a copy. A key
  // carved from replacement's block goes with that block, so item does not free it.
  char *given = item->key;
  const int32_t given_const = item->type & PELON_KEY_IS_CONST;
  if (given && !given_const && !pelon_separate(item, given) &&
      pelon_block_of(item) != pelon_block_of(replacement)) {
    given = pelon_strdup(given, g_hooks);
    if (!given) return 0;
  }
  char *former = replacement->key;
  const int32_t former_const = replacement->type & PELON_KEY_IS_CONST;
  if (former && !former_const && !pelon_separate(replacement, former)) former = nullptr;
  replacement->key = given;
  replacement->type = (replacement->type & ~PELON_KEY_IS_CONST) | given_const;
  item->key = former;
  item->type = (item->type & ~PELON_KEY_IS_CONST) | former_const;
  take_place(parent, item, replacement);
  pelon_deep_delete(&item);
  return 1;
}

int pelon_replace_item_in_array(pelon_t *array, int index, pelon_t *replacement) {
  if (!replacement) return 0;
  pelon_t *item = pelon_get_array_item(array, index);
  if (!item) return 0;
  if (item == replacement) return 1;
  take_place(array, item, replacement);
  pelon_deep_delete(&item);
  return 1;
}

static int replace_member(pelon_t *object, const char *key, pelon_t *replacement,
                          bool case_sensitive) {
  if (!replacement || !key) return 0;
  pelon_t *item = find_member(object, key, case_sensitive);
  if (!item) return 0;
  if (item == replacement) return 1;
  char *copy = pelon_strdup(key, g_hooks);
  if (!copy) return 0;
  set_owned_key(replacement, copy);
  take_place(object, item, replacement);
  pelon_deep_delete(&item);
  return 1;
}

int pelon_replace_item_in_object(pelon_t *object, const char *key, pelon_t *replacement) {
  return replace_member(object, key, replacement, true);
}

int pelon_replace_item_in_object_case_insensitive(pelon_t *object, const char *key,
                                                  pelon_t *replacement) {
  return replace_member(object, key, replacement, false);
}

/* Copying and deleting */

pelon_t *pelon_duplicate(const pelon_t *item, int recurse) {
  if (!item) return nullptr;
  const pelon_hooks_t hooks = g_hooks;
  pelon_t *root = copy_node(item, hooks);
  if (!root || !recurse || !item->child) return root;

  bool ok = pelon_build_beside(item, root, [&](const pelon_t *source, pelon_t *parent,
                                                pelon_t *&last, bool *go_on) -> pelon_t * {
    pelon_t *copy = copy_node(source, hooks);
    if (!copy) {
      *go_on = false;
      return nullptr;
    }
    // Copied lists leave the first child's prev NULL.
    if (last) {
      last->next = copy;
      copy->prev = last;
    } else {
      parent->child = copy;
    }
    last = copy;
    return copy;
  });
  if (!ok) pelon_deep_delete(&root);
  return root;
}

void pelon_shallow_delete(pelon_t **root) {
  if (!root || !*root) return;
  delete_trees(*root, g_hooks, false);
  *root = nullptr;
}

void pelon_deep_delete(pelon_t **root) {
  if (!root || !*root) return;
  // Every payload is released before any item of the tree is freed.
  delete_trees(*root, g_hooks, pelon_has_extend_types());
  *root = nullptr;
}

/* Comparing */

int pelon_compare(const pelon_t *a, const pelon_t *b, int case_sensitive) {
  Cmp first = compare_node(a, b);
  if (first != Cmp::kDescend) return first == Cmp::kTrue;
  const bool cs = case_sensitive != 0;

  // Array frames walk both child lists together. Object frames look every member of a up in b,
  // then every member of b up in a.
  struct Frame {
    const pelon_t *a;
    const pelon_t *b;
    const pelon_t *cur_a;
    const pelon_t *cur_b;
    int phase;  // objects: 0 members of a in b, 1 members of b in a
  };
  PelonStack<Frame> stack;
  auto open = [&](const pelon_t *x, const pelon_t *y) {
    return stack.push(Frame{x, y, x->child, y->child, 0});
  };
  if (!open(a, b)) return 0;
  while (!stack.empty()) {
    Frame &f = stack.top();
    const pelon_t *x;
    const pelon_t *y;
    if (pelon_kind(f.a) == PELON_TYPE_ARRAY) {
      if (!f.cur_a && !f.cur_b) {
        stack.pop();
        continue;
      }
      if (!f.cur_a || !f.cur_b) return 0;
      x = f.cur_a;
      y = f.cur_b;
      f.cur_a = x->next;
      f.cur_b = y->next;
    } else if (f.phase == 0) {
      if (!f.cur_a) {
        f.phase = 1;
        continue;
      }
      x = f.cur_a;
      f.cur_a = x->next;
      y = find_member(f.b, x->key, cs);
      if (!y) return 0;
    } else {
      if (!f.cur_b) {
        stack.pop();
        continue;
      }
      y = f.cur_b;
      f.cur_b = y->next;
      x = find_member(f.a, y->key, cs);
      if (!x) return 0;
      // The first member of b under this key was already compared with x in phase 0.
      if (find_member(f.b, y->key, cs) == y) continue;
    }
    Cmp r = compare_node(x, y);
    if (r == Cmp::kFalse) return 0;
    if (r == Cmp::kDescend && !open(x, y)) return 0;
  }
  return 1;
}
