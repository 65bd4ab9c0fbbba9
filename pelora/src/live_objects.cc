// Entries of printed kit objects: one hash table of nodes, chained by (code, address) and, for
// entries that end with a buffer, by that buffer. Addresses are only compared, never read.
#include "mutex_guard.h"
#include "live_objects.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>

#include "pelora/pelon_types.h"
#include "pelora/pelora_model.h"

namespace pelora::lib {

namespace {

struct Node {
  uintptr_t object;  // items: the payload's address
  uintptr_t anchor;  // 0 when no buffer ends the entry
  uintptr_t held;    // items: the object the payload names
  uint8_t code;
  bool printed;     // models: printed while held
  int32_t holders;  // models: document items holding the model
  Node *next_key;
  Node *next_anchor;
};

struct Table {
  Node **by_key = nullptr;
  Node **by_anchor = nullptr;
  size_t buckets = 0;  // a power of two, 0 before the first entry
  size_t count = 0;
};

// Never destroyed: free hooks may still run while the process exits.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Table g_table;
// Reference items holding a reference of their own, keyed by (code, payload address), and the
// objects they hold, keyed by (code, object) with the number of such items.
Table g_items;
Table g_held;
// Entries the free hooks look for; lets the hooks skip the lock when there are none. An entry is
// made while a printed item holds its object, so the free that ends it always sees the count.
std::atomic<long> g_watched{0};

size_t mix(uintptr_t v) {
  uint64_t x = static_cast<uint64_t>(v);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

size_t key_slot(const Table &t, uint8_t code, uintptr_t object) {
  return (mix(object) + code * 0x9e3779b97f4a7c15ull) & (t.buckets - 1);
}
size_t anchor_slot(const Table &t, uintptr_t anchor) { return mix(anchor) & (t.buckets - 1); }

Node *find(const Table &t, uint8_t code, uintptr_t object) {
  if (t.buckets == 0) return nullptr;
  for (Node *n = t.by_key[key_slot(t, code, object)]; n; n = n->next_key) {
    if (n->code == code && n->object == object) return n;
  }
  return nullptr;
}

void link(Table &t, Node *n) {
  Node *&head = t.by_key[key_slot(t, n->code, n->object)];
  n->next_key = head;
  head = n;
  n->next_anchor = nullptr;
  if (n->anchor) {
    Node *&ahead = t.by_anchor[anchor_slot(t, n->anchor)];
    n->next_anchor = ahead;
    ahead = n;
  }
}

// Doubles the buckets when the table is full; a failed growth keeps the old (longer) chains.
bool reserve_one(Table &t) {
  if (t.buckets != 0 && t.count < t.buckets) return true;
  const size_t grown = t.buckets ? t.buckets * 2 : 64;
  auto **by_key = static_cast<Node **>(calloc(grown, sizeof(Node *)));
  auto **by_anchor = static_cast<Node **>(calloc(grown, sizeof(Node *)));
  if (!by_key || !by_anchor) {
    free(by_key);
    free(by_anchor);
    return t.buckets != 0;
  }
  Table next;
  next.by_key = by_key;
  next.by_anchor = by_anchor;
  next.buckets = grown;
  next.count = t.count;
  for (size_t i = 0; i < t.buckets; ++i) {
    for (Node *n = t.by_key[i]; n;) {
      Node *following = n->next_key;
      link(next, n);
      n = following;
    }
  }
  free(t.by_key);
  free(t.by_anchor);
  t = next;
  return true;
}

Node *insert(Table &t, uint8_t code, uintptr_t object, uintptr_t anchor) {
  if (!reserve_one(t)) return nullptr;
  auto *n = static_cast<Node *>(calloc(1, sizeof(Node)));
  if (!n) return nullptr;
  n->code = code;
  n->object = object;
  n->anchor = anchor;
  link(t, n);
  ++t.count;
  if (&t == &g_table && code != PELON_MODEL) g_watched.fetch_add(1);
  return n;
}

Node *find(uint8_t code, uintptr_t object) { return find(g_table, code, object); }
Node *insert(uint8_t code, uintptr_t object, uintptr_t anchor) {
  return insert(g_table, code, object, anchor);
}

void unlink_key(Table &t, Node *n) {
  for (Node **p = &t.by_key[key_slot(t, n->code, n->object)]; *p; p = &(*p)->next_key) {
    if (*p == n) {
      *p = n->next_key;
      return;
    }
  }
}

void unlink_anchor(Node *n) {
  if (!n->anchor) return;
  for (Node **p = &g_table.by_anchor[anchor_slot(g_table, n->anchor)]; *p; p = &(*p)->next_anchor) {
    if (*p == n) {
      *p = n->next_anchor;
      return;
    }
  }
}

void erase(Node *n) {
  unlink_key(g_table, n);
  unlink_anchor(n);
  --g_table.count;
  if (n->code != PELON_MODEL) g_watched.fetch_sub(1);
  free(n);
}

// Entries of the item tables, which are never chained by anchor.
void erase_item(Table &t, Node *n) {
  unlink_key(t, n);
  --t.count;
  free(n);
}

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

int live_item_add(uint8_t code, const void *payload, const void *object) {
  MutexGuard lock(&g_lock);
  Node *h = find(g_held, code, addr(object));
  if (!h && !(h = insert(g_held, code, addr(object), 0))) return PELORA_E_OUT_OF_MEMORY;
  Node *n = insert(g_items, code, addr(payload), 0);
  if (!n) {
    if (h->holders == 0) erase_item(g_held, h);
    return PELORA_E_OUT_OF_MEMORY;
  }
  n->held = addr(object);
  ++h->holders;
  return 0;
}

bool live_item_holds(uint8_t code, const void *payload, const void *object) {
  MutexGuard lock(&g_lock);
  Node *n = find(g_items, code, addr(payload));
  return n && n->held == addr(object);
}

bool live_object_held(uint8_t code, const void *object) {
  MutexGuard lock(&g_lock);
  return find(g_held, code, addr(object)) != nullptr;
}

bool live_item_remove(uint8_t code, const void *payload, const void *object) {
  MutexGuard lock(&g_lock);
  Node *n = find(g_items, code, addr(payload));
  if (!n || n->held != addr(object)) return false;
  erase_item(g_items, n);
  Node *h = find(g_held, code, addr(object));
  if (h && --h->holders <= 0) erase_item(g_held, h);
  return true;
}

size_t live_item_count() {
  MutexGuard lock(&g_lock);
  return g_items.count;
}

int live_note_printed(uint8_t code, const void *object, pelora_buffer_t *anchor) {
  MutexGuard lock(&g_lock);
  if (Node *n = find(code, addr(object))) {
    // Printed before; a header whose buffer was exchanged since ends with the new one.
    if (n->anchor != addr(anchor)) {
      unlink_anchor(n);
      n->anchor = addr(anchor);
      if (n->anchor) {
        Node *&head = g_table.by_anchor[anchor_slot(g_table, n->anchor)];
        n->next_anchor = head;
        head = n;
      }
    }
    return 0;
  }
  return insert(code, addr(object), addr(anchor)) ? 0 : PELORA_E_OUT_OF_MEMORY;
}

void *live_take(uint8_t code, const void *object, LiveTake take) {
  MutexGuard lock(&g_lock);
  Node *n = find(code, addr(object));
  if (!n) return nullptr;
  return take(const_cast<void *>(object), reinterpret_cast<pelora_buffer_t *>(n->anchor));
}

void live_buffer_gone(const pelora_buffer_t *buffer) {
  if (g_watched.load() == 0) return;
  MutexGuard lock(&g_lock);
  if (g_table.buckets == 0) return;
  const uintptr_t a = addr(buffer);
  Node **p = &g_table.by_anchor[anchor_slot(g_table, a)];
  while (*p) {
    Node *n = *p;
    if (n->anchor != a) {
      p = &n->next_anchor;
      continue;
    }
    *p = n->next_anchor;
    n->anchor = 0;  // already out of the anchor chain
    erase(n);
  }
}

void live_record_gone(uint8_t code, const void *record) {
  if (g_watched.load() == 0) return;
  MutexGuard lock(&g_lock);
  if (Node *n = find(code, addr(record))) erase(n);
}

int live_model_hold(const void *model) {
  MutexGuard lock(&g_lock);
  Node *n = find(PELON_MODEL, addr(model));
  if (!n && !(n = insert(PELON_MODEL, addr(model), 0))) return PELORA_E_OUT_OF_MEMORY;
  ++n->holders;
  return 0;
}

void live_model_drop(const void *model) {
  MutexGuard lock(&g_lock);
  Node *n = find(PELON_MODEL, addr(model));
  if (n && --n->holders <= 0) erase(n);
}

void live_model_note_printed(const void *model) {
  MutexGuard lock(&g_lock);
  if (Node *n = find(PELON_MODEL, addr(model))) n->printed = true;
}

void *live_model_take(const void *model) {
  MutexGuard lock(&g_lock);
  Node *n = find(PELON_MODEL, addr(model));
  if (!n || !n->printed || n->holders <= 0) return nullptr;
  // A holder's reference keeps the model alive, so this one is never taken from zero.
  pelora_model_t *m = pelora_model_ref(static_cast<pelora_model_t *>(const_cast<void *>(model)));
  if (m) ++n->holders;
  return m;
}

}  // namespace pelora::lib
