// The seven reference kinds: an item keeps the address of a reference-counted kit object and owns
// one reference on it (a frame or tensor item owns a record of its own sharing the storage).
#include <stdlib.h>
#include <string.h>

#include "buffer_internal.h"
#include "kit_types.h"
#include "live_objects.h"
#include "pelon_text.h"
#include "pelora/pelon_types.h"
#include "pelora/pelora_frame.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_objects.h"
#include "pelora/pelora_tensor.h"

namespace pelora {

namespace {

using lib::LiveTake;

constexpr char kPtrKey[] = "ptr";

// What ends a printed address: the last reference on a buffer, the free of the item's own
// record, or (models) the last document item holding it.
enum class Ends { kBuffer, kRecord, kModel };

struct Kind {
  uint8_t code;
  const char *tag;
  void *(*ref)(void *object);  // the item's own reference, NULL on failure
  void (*unref)(void *object);
  Ends ends;
  pelora_buffer_t *(*anchor)(void *object);  // kBuffer: the buffer whose end ends a print
  LiveTake take;                             // kBuffer and kRecord: runs under the registry lock
};

// Features, arrays and packets: a header whose references are references on its buffer. The
// header is freed only after that buffer, so a header whose entry is still found is not freed
// yet; the buffer's count decides whether it may still be taken. A header without buffer has
// nothing to count on (and its free would free it at once), so no item takes it.
template <typename T, T *(*Ref)(T *)>
void *ref_header(void *object) {
  auto *h = static_cast<T *>(object);
  return h->buffer ? Ref(h) : nullptr;
}
template <typename T>
pelora_buffer_t *header_buffer(void *object) {
  return static_cast<T *>(object)->buffer;
}
template <typename T>
void *take_header(void *object, pelora_buffer_t *anchor) {
  auto *h = static_cast<T *>(object);
  return h->buffer == anchor && lib::buffer_ref_if_alive(anchor) ? h : nullptr;
}

void unref_feature(void *o) {
  auto *f = static_cast<pelora_feature_t *>(o);
  pelora_feature_free(&f);
}
void unref_packet(void *o) {
  auto *p = static_cast<pelora_packet_t *>(o);
  pelora_packet_free(&p);
}
void unref_array(void *o) {
  auto *a = static_cast<pelora_array_t *>(o);
  pelora_array_free(&a);
}

void *ref_buffer(void *o) { return pelora_buffer_ref(static_cast<pelora_buffer_t *>(o)); }
void unref_buffer(void *o) {
  auto *b = static_cast<pelora_buffer_t *>(o);
  pelora_buffer_free(&b);
}
pelora_buffer_t *buffer_itself(void *o) { return static_cast<pelora_buffer_t *>(o); }
void *take_buffer(void *o, pelora_buffer_t *anchor) {
  return o == anchor && lib::buffer_ref_if_alive(anchor) ? o : nullptr;
}

// Frames and tensors: the reference is a new record; a found record is not freed yet and still
// holds its storage, so a record of its own can be made from it.
void *ref_frame(void *o) { return pelora_frame_ref(static_cast<const pelora_frame_t *>(o)); }
void unref_frame(void *o) {
  auto *f = static_cast<pelora_frame_t *>(o);
  pelora_frame_free(&f);
}
void *take_frame(void *o, pelora_buffer_t *) { return ref_frame(o); }

void *ref_tensor(void *o) { return pelora_tensor_ref(static_cast<pelora_tensor_t *>(o)); }
void unref_tensor(void *o) {
  auto *t = static_cast<pelora_tensor_t *>(o);
  pelora_tensor_free(&t);
}
void *take_tensor(void *o, pelora_buffer_t *) { return ref_tensor(o); }

// Models: every item's reference is counted as a holder of the model.
void *ref_model(void *o) {
  pelora_model_t *m = pelora_model_ref(static_cast<pelora_model_t *>(o));
  if (m && lib::live_model_hold(m) != 0) pelora_model_unload(&m);
  return m;
}
void unref_model(void *o) {
  lib::live_model_drop(o);  // before the reference goes: a counted holder always holds one
  auto *m = static_cast<pelora_model_t *>(o);
  pelora_model_unload(&m);
}

constexpr Kind kKinds[] = {
    {PELON_FEATURE, "FTR", ref_header<pelora_feature_t, pelora_feature_ref>, unref_feature,
     Ends::kBuffer, header_buffer<pelora_feature_t>, take_header<pelora_feature_t>},
    {PELON_BUFFER, "BUF", ref_buffer, unref_buffer, Ends::kBuffer, buffer_itself, take_buffer},
    {PELON_PACKET, "PKT", ref_header<pelora_packet_t, pelora_packet_ref>, unref_packet,
     Ends::kBuffer, header_buffer<pelora_packet_t>, take_header<pelora_packet_t>},
    {PELON_FRAME, "FRM", ref_frame, unref_frame, Ends::kRecord, nullptr, take_frame},
    {PELON_TENSOR, "TSR", ref_tensor, unref_tensor, Ends::kRecord, nullptr, take_tensor},
    {PELON_MODEL, "MDL", ref_model, unref_model, Ends::kModel, nullptr, nullptr},
    {PELON_ARRAY, "ARR", ref_header<pelora_array_t, pelora_array_ref>, unref_array, Ends::kBuffer,
     header_buffer<pelora_array_t>, take_header<pelora_array_t>},
};

bool payload(const Kind &k, const pelon_t *item, void **object) {
  const void *p = kit_payload(item, k.code, sizeof(void *));
  if (!p) return false;
  memcpy(object, p, sizeof(void *));
  return true;
}

// The object of an item that holds a reference of its own; false for any other block, whose
// bytes are then never used as an address.
bool held(const Kind &k, const pelon_t *item, void **object) {
  return payload(k, item, object) &&
         lib::live_item_holds(k.code, pelon_get_binary_data(item), *object);
}

// An item over a reference the caller hands over (given up again when no item can be made).
pelon_t *item_holding(const Kind &k, void *own) {
  pelon_t *item = pelon_create_binary(k.code, &own, sizeof own);
  if (item && lib::live_item_add(k.code, pelon_get_binary_data(item), own) != 0) {
    pelon_shallow_delete(&item);
  }
  if (!item) k.unref(own);
  return item;
}

pelon_t *create(const Kind &k, void *object) {
  void *own = object ? k.ref(object) : nullptr;
  return own ? item_holding(k, own) : nullptr;
}

int get(const Kind &k, const pelon_t *item, void **data) {
  void *object;
  if (!data || !held(k, item, &object)) return PELORA_E_INVALID_ARGUMENT;
  *data = object;
  return 0;
}

// The item is the byte copy of its source, whose reference keeps the object alive meanwhile.
pelon_t *duplicate(const Kind &k, const pelon_t *item) {
  void *object;
  return payload(k, item, &object) && lib::live_object_held(k.code, object) ? create(k, object)
                                                                            : nullptr;
}

// Whatever types were registered when the item was made: only an item's own reference goes.
void release(const Kind &k, pelon_t *item) {
  void *object;
  if (payload(k, item, &object) &&
      lib::live_item_remove(k.code, pelon_get_binary_data(item), object)) {
    k.unref(object);
  }
}

int note_printed(const Kind &k, void *object) {
  if (!object) return 0;
  switch (k.ends) {
    case Ends::kBuffer: {
      // A header without buffer prints, but its text is never read back as an object.
      pelora_buffer_t *anchor = k.anchor(object);
      return anchor ? lib::live_note_printed(k.code, object, anchor) : 0;
    }
    case Ends::kRecord:
      return lib::live_note_printed(k.code, object, nullptr);
    case Ends::kModel:
      lib::live_model_note_printed(object);
      return 0;
  }
  return 0;
}

int to_pelon(const Kind &k, const pelon_t *item, pelon_t **out) {
  if (!out) return PELORA_E_INVALID_ARGUMENT;
  *out = nullptr;
  if (!pelon_is_binary(item)) return PELORA_E_NOT_SUPPORTED;
  void *object;
  if (!held(k, item, &object)) return PELORA_E_INVALID_ARGUMENT;
  char *text = pelon_base64_encode(&object, sizeof object);
  if (!text) return PELORA_E_OUT_OF_MEMORY;
  pelon_t *ptr = pelon_create_string(text);
  free(text);
  pelon_t *result = ptr ? pelon_create_object() : nullptr;
  if (!result) {
    pelon_deep_delete(&ptr);
    return PELORA_E_OUT_OF_MEMORY;
  }
  pelon_add_item_to_object_with_const_name(result, kPtrKey, ptr);
  int rc = note_printed(k, object);
  if (rc != 0) {
    pelon_deep_delete(&result);
    return rc;
  }
  *out = result;
  return 0;
}

// Only an address this process printed, of an object still alive, becomes an item again.
int from_pelon(const Kind &k, const pelon_t *object, pelon_t **out) {
  if (!out) return PELORA_E_INVALID_ARGUMENT;
  *out = nullptr;
  const char *text = pelon_get_string(pelon_get_object_item(object, kPtrKey));
  if (!text) return PELORA_E_INVALID_ARGUMENT;
  size_t n = 0;
  unsigned char *bytes = pelon_base64_decode(text, strlen(text), &n);
  if (!bytes) return PELORA_E_INVALID_ARGUMENT;
  void *address = nullptr;
  const bool whole = n == sizeof address;  // exactly what a print writes
  if (whole) memcpy(&address, bytes, sizeof address);
  free(bytes);
  if (!whole) return PELORA_E_INVALID_ARGUMENT;
  void *own = k.ends == Ends::kModel ? lib::live_model_take(address)
                                     : lib::live_take(k.code, address, k.take);
  if (!own) {
    KIT_LOG(PELORA_LOG_WRN,
                  "[pelon] [%s] ptr %p is no live object printed by this process, left as it "
                  "is\n",
                  k.tag, address);
    return PELORA_E_FAIL;
  }
  *out = item_holding(k, own);
  return *out ? 0 : PELORA_E_OUT_OF_MEMORY;
}

template <size_t I>
constexpr pelon_extend_handle_t handle() {
  using B = KitBind<Kind, kKinds, I>;
  return {kKinds[I].code,
          kKinds[I].tag,
          B::template Of<create>::call,
          B::template Of<get>::call,
          B::template Of<duplicate>::call,
          B::template Of<release>::call,
          B::template Of<to_pelon>::call,
          B::template Of<from_pelon>::call};
}

constexpr pelon_extend_handle_t kHandles[] = {handle<0>(), handle<1>(), handle<2>(), handle<3>(),
                                              handle<4>(), handle<5>(), handle<6>()};
static_assert(sizeof kHandles / sizeof kHandles[0] == sizeof kKinds / sizeof kKinds[0],
              "one handle per kind");

}  // namespace

pelon_extend_handle_t kit_reference_type(uint8_t code) {
  for (const pelon_extend_handle_t &h : kHandles) {
    if (h.code == code) return h;
  }
  return pelon_extend_handle_t{0, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

pelon_extend_handle_t kit_reference_keeper(uint8_t code) {
  pelon_extend_handle_t h = kit_reference_type(code);
  h.create = nullptr;
  h.get = nullptr;
  h.to_pelon = nullptr;
  h.from_pelon = nullptr;
  return h;
}

bool kit_reference_items_live() { return lib::live_item_count() != 0; }

}  // namespace pelora
