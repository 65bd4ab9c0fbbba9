// Extension type registry and the four places where documents consult it: release, duplicate
// fix-up, print conversion and parse conversion.
#include <stdlib.h>
#include <string.h>

#include "pelon_internal.h"
#include "pelon_stack.h"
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

bool pelon_has_extend_types() { return g_registry != nullptr; }

void pelon_release_item(pelon_t *item) {
  uint8_t code = item_code(item);
  if (!code) return;
  const pelon_extend_handle_t *h = pelon_find_extend_handle(code);
  if (h && h->release) h->release(item);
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

int pelon_print_stand_in(const pelon_t *item, pelon_t **made) {
  *made = nullptr;
  const pelon_extend_handle_t *handle = pelon_find_extend_handle(item_code(item));
  if (!handle) return 1;
  if (!handle->to_pelon) {
    // The copy printed in its place is the same bytes; only a type that counts its copies sees
    // it (duplicate, then release once printed).
    if (!handle->duplicate && !handle->release) return 1;
    *made = pelon_duplicate(item, 0);
    return *made ? 1 : -1;
  }
  pelon_t *object = nullptr;
  int status = handle->to_pelon(item, &object);
  // A type that ran out of memory fails the print; any other failure leaves the item out.
  if (status == PELORA_E_OUT_OF_MEMORY) return -1;
  if (status != 0 || !object) return 0;
  // Without its tag the text would not read back as the extension item, so a missing tag fails
  // the print instead of standing in as null.
  pelon_t *tag = pelon_create_const_string(handle->tag);
  if (!tag) {
    pelon_deep_delete(&object);
    return -1;
  }
  pelon_add_item_to_object_with_const_name(object, PELON_CODE_KEY, tag);
  *made = object;
  return 1;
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
