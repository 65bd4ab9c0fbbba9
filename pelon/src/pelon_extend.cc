// Extension type registry and the four places where documents consult it: release, duplicate
// fix-up, print conversion and parse conversion.
#include <stdlib.h>
#include <string.h>

#include "pelon_internal.h"
#include "pelon_stack.h"
#include "pelon_walk.h"
#include "pelora/pelora_log.h"

namespace {

struct Registration {
  pelon_extend_handle_t handle;
  Registration *next;
};

// Most recently registered first. Filled at library start-up, emptied at shut-down.
Registration *g_registry = nullptr;

const pelon_extend_handle_t kNoHandle = {0, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

uint8_t item_code(const pelon_t *item) {
  if (!item || pelon_kind(item) != PELON_TYPE_BINARY || !item->value.bin) return 0;
  return item->value.bin->code;
}

const pelon_extend_handle_t *find_by_tag(const char *tag) {
  for (Registration *r = g_registry; r; r = r->next) {
    if (strcmp(r->handle.tag, tag) == 0) return &r->handle;
  }
  return nullptr;
}

bool remove_code(int code) {
  for (Registration **p = &g_registry; *p; p = &(*p)->next) {
    if ((*p)->handle.code == code) {
      Registration *gone = *p;
      *p = gone->next;
      free(gone);
      return true;
    }
  }
  return false;
}

// Outcome of converting one item for printing.
enum class Conv { kOk, kDropped, kNoMemory };

// Leaf conversion: an extension item becomes its tagged Object, anything else a plain copy.
Conv convert_leaf(const pelon_t *item, pelon_t **out) {
  *out = nullptr;
  const pelon_extend_handle_t *handle = pelon_find_extend_handle(item_code(item));
  if (!handle || !handle->to_pelon) {
    *out = pelon_duplicate(item, 0);
    return *out ? Conv::kOk : Conv::kNoMemory;
  }
  pelon_t *object = nullptr;
  int status = handle->to_pelon(item, &object);
  // A type that ran out of memory fails the print; any other failure leaves the item out.
  if (status == PELORA_E_OUT_OF_MEMORY) return Conv::kNoMemory;
  if (status != 0 || !object) return Conv::kDropped;
  // Without its tag the text would not read back as the extension item, so a missing tag fails
  // the print instead of standing in as null.
  pelon_t *tag = pelon_create_const_string(handle->tag);
  if (!tag) {
    pelon_deep_delete(&object);
    return Conv::kNoMemory;
  }
  pelon_add_item_to_object_with_const_name(object, PELON_CODE_KEY, tag);
  *out = object;
  return Conv::kOk;
}

// Adds a converted child to its converted parent: under an owned copy of the source's key when
// the parent is an Object.
bool attach(pelon_t *parent, const pelon_t *source, pelon_t *converted) {
  if (pelon_kind(parent) == PELON_TYPE_OBJECT && source->key) {
    bool same = converted->key && !(converted->type & PELON_KEY_IS_CONST) &&
                strcmp(converted->key, source->key) == 0;
    if (!same) {
      char *key = pelon_strdup(source->key, pelon_current_hooks());
      if (!key) return false;
      if (converted->key && !(converted->type & PELON_KEY_IS_CONST)) pelon_free(converted->key);
      converted->key = key;
      converted->type &= ~PELON_KEY_IS_CONST;
    }
  }
  pelon_add_item_to_array(parent, converted);
  return true;
}

// Parse conversion of one item; true when the item is a tagged Object, converted or not, so that
// nothing below it is visited.
bool convert_tagged(pelon_t *x) {
  if (pelon_kind(x) != PELON_TYPE_OBJECT) return false;
  pelon_t *code = pelon_get_object_item(x, PELON_CODE_KEY);
  if (!code) return false;
  const char *tag = pelon_get_string(code);
  if (!tag) return true;
  const pelon_extend_handle_t *handle = find_by_tag(tag);
  if (!handle || !handle->from_pelon) return true;
  pelon_t *made = nullptr;
  if (handle->from_pelon(x, &made) != 0 || !made) return true;
  // x keeps its key, its key flag and its place; made leaves with x's former members.
  int32_t xt = x->type;
  int32_t mt = made->type;
  x->type = (mt & ~PELON_KEY_IS_CONST) | (xt & PELON_KEY_IS_CONST);
  made->type = (xt & ~PELON_KEY_IS_CONST) | (mt & PELON_KEY_IS_CONST);
  auto value = x->value;
  x->value = made->value;
  made->value = value;
  pelon_t *child = x->child;
  x->child = made->child;
  made->child = child;
  // The former members are discarded with whatever they hold.
  pelon_deep_delete(&made);
  return true;
}

}  // namespace

const pelon_extend_handle_t *pelon_find_extend_handle(int code) {
  if (code == 0) return nullptr;
  for (Registration *r = g_registry; r; r = r->next) {
    if (r->handle.code == code) return &r->handle;
  }
  return nullptr;
}

int pelon_register_extend_type(pelon_extend_handle_t handle) {
  // Code 0 stands for every non-extension item, so a type there would be consulted for all.
  if (handle.code == 0 || !handle.tag) {
    PELORA_LOG_TAGGED(PELORA_LOG_ERR, "",
                      "Fail to register extension PelON type [%s] as type code [%d], it is "
                      "reserved!\n",
                      handle.tag ? handle.tag : "", handle.code);
    return PELORA_E_INVALID_ARGUMENT;
  }
  if (const pelon_extend_handle_t *taken = pelon_find_extend_handle(handle.code)) {
    PELORA_LOG_TAGGED(PELORA_LOG_ERR, "",
                      "Fail to register extension PelON type [%s] as type code [%d], it has been "
                      "occupied by [%s]!\n",
                      handle.tag, handle.code, taken->tag);
    return PELORA_E_FAIL;
  }
  Registration *r = static_cast<Registration *>(malloc(sizeof(Registration)));
  if (!r) return PELORA_E_OUT_OF_MEMORY;
  r->handle = handle;
  r->next = g_registry;
  g_registry = r;
  return 0;
}

void pelon_unregister_extend_type(int code) {
  if (code < 0 || code > 255) return;
  remove_code(code);
}

void pelon_unregister_all_extend_type(void) {
  while (g_registry) {
    Registration *next = g_registry->next;
    free(g_registry);
    g_registry = next;
  }
}

pelon_extend_handle_t pelon_get_extend_handle(int code) {
  const pelon_extend_handle_t *h = pelon_find_extend_handle(code & 0xFF);
  return h ? *h : kNoHandle;
}

pelon_extend_handle_t pelon_set_extend_handle(pelon_extend_handle_t handle) {
  pelon_extend_handle_t old = pelon_get_extend_handle(handle.code);
  if (old.code != 0) remove_code(old.code);
  pelon_register_extend_type(handle);
  return old;
}

pelon_t *pelon_create_ext_object(int code, void *object) {
  const pelon_extend_handle_t *h = pelon_find_extend_handle(code & 0xFF);
  return h && h->create ? h->create(object) : nullptr;
}

int pelon_get_ext_data(const pelon_t *item, void **data) {
  if (!data) return PELORA_E_INVALID_ARGUMENT;
  const pelon_extend_handle_t *h = pelon_find_extend_handle(item_code(item));
  if (!h || !h->get) return PELORA_E_INVALID_ARGUMENT;
  return h->get(item, data);
}

uint8_t pelon_get_ext_type(const pelon_t *item) { return item_code(item); }

int pelon_is_ext_object(const pelon_t *item) { return item_code(item) != 0; }

void pelon_release_chain(pelon_t *chain) {
  if (!g_registry) return;
  for (pelon_t *item = chain; item; item = item->next) {
    if (item->type & PELON_IS_REFERENCE) continue;
    const pelon_extend_handle_t *h = pelon_find_extend_handle(item_code(item));
    if (h && h->release) h->release(item);
  }
}

int pelon_extend_fix_up(pelon_t *copy) {
  const pelon_extend_handle_t *h = pelon_find_extend_handle(item_code(copy));
  if (!h || !h->duplicate) return 1;
  pelon_t *made = h->duplicate(copy);
  if (!made || pelon_kind(made) != PELON_TYPE_BINARY || !made->value.bin) {
    pelon_shallow_delete(&made);
    return 0;
  }
  pelon_binary_t *block = copy->value.bin;
  copy->value.bin = made->value.bin;
  made->value.bin = block;
  pelon_shallow_delete(&made);
  return 1;
}

pelon_t *pelon_print_convert(const pelon_t *item, int *dropped) {
  *dropped = 0;
  if (!item) return nullptr;
  pelon_t *root = nullptr;
  if (!item->child) {
    Conv c = convert_leaf(item, &root);
    if (c == Conv::kDropped) *dropped = 1;
    return root;
  }
  root = pelon_duplicate(item, 0);
  if (!root) return nullptr;

  bool ok = pelon_build_beside(item, root, [](const pelon_t *source, pelon_t *parent, pelon_t *&,
                                               bool *go_on) -> pelon_t * {
    pelon_t *converted = nullptr;
    Conv c = Conv::kNoMemory;
    if (source->child) {
      converted = pelon_duplicate(source, 0);
      if (converted) c = Conv::kOk;
    } else {
      c = convert_leaf(source, &converted);
    }
    if (c == Conv::kDropped) return nullptr;
    if (c == Conv::kOk && attach(parent, source, converted)) return converted;
    pelon_deep_delete(&converted);
    *go_on = false;
    return nullptr;
  });
  // Running out of memory fails the whole print rather than leaving parts of it out.
  if (!ok) pelon_deep_delete(&root);
  return root;
}

bool pelon_needs_print_convert(const pelon_t *item) {
  if (!g_registry) return false;
  const pelon_t *cur = item;
  PelonStack<const pelon_t *> pending;  // next siblings still to visit
  for (;;) {
    const pelon_extend_handle_t *h = pelon_find_extend_handle(item_code(cur));
    if (h && h->to_pelon) return true;
    if (cur->child) {
      if (cur != item && cur->next && !pending.push(cur->next)) return true;
      cur = cur->child;
      continue;
    }
    cur = cur != item ? cur->next : nullptr;
    if (!cur) {
      if (pending.empty()) return false;
      cur = pending.top();
      pending.pop();
    }
  }
}

void pelon_parse_extend(pelon_t *root) {
  if (!root || convert_tagged(root) || !root->child) return;
  PelonStack<pelon_t *> pending;
  if (!pending.push(root->child)) return;
  while (!pending.empty()) {
    pelon_t *x = pending.top();
    pending.pop();
    if (x->next && !pending.push(x->next)) return;
    if (!convert_tagged(x) && x->child && !pending.push(x->child)) return;
  }
}
