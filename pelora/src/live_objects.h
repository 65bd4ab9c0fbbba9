// The process-wide record of kit objects whose address a print handed out, so that parsing
// accepts a "ptr" only for an object that this process printed and that is still alive.
//
// Rule: an entry is made when a reference item is printed and lives until its object goes:
// - a buffer: until its last reference goes (the buffer module reports it);
// - a feature, array or packet: until the last reference on its buffer goes, which is also when
//   the header itself is freed; the entry is anchored at that buffer;
// - a frame or tensor: the printed address is the item's own record; until that record is freed
//   (pelora_frame_free / pelora_tensor_free report it);
// - a model: the core frees models without telling libpelora, so a model entry counts the
//   document items that hold the model instead; the print stays valid while one of them lives.
// Memory reused by a new object at the same address is accepted again only after that new object
// was printed itself. Parsing never reads an address before it is found here, and takes its own
// reference while holding the lock, so an object cannot go between the look-up and the reference.
#ifndef PELORA_LIB_LIVE_OBJECTS_H
#define PELORA_LIB_LIVE_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelora_buffer.h"

namespace pelora::lib {

// Reference items that hold a reference of their own, by code and payload address (the block
// moves with the item when a copy takes it over). Only such an item is ever released, copied,
// read or printed as an object: a block of a kit code made any other way (text parsed while the
// types were not registered, pelon_create_binary) holds nothing, and its bytes are never taken
// for an address.
// add: 0, or PELORA_E_OUT_OF_MEMORY. holds: the item is recorded as holding object. held: some
// item of that code holds object (a copy's bytes name what its source holds). remove: forgets
// the item; true when it was recorded as holding object (its reference is then the caller's to
// give up). count: items recorded.
int live_item_add(uint8_t code, const void *payload, const void *object);
bool live_item_holds(uint8_t code, const void *payload, const void *object);
bool live_object_held(uint8_t code, const void *object);
bool live_item_remove(uint8_t code, const void *payload, const void *object);
size_t live_item_count();

// Remembers that a print handed out the address of object under code. anchor: the buffer whose
// end ends the entry (for a buffer itself, for a feature, array or packet its buffer); NULL for a
// frame or tensor record. 0, or PELORA_E_OUT_OF_MEMORY.
int live_note_printed(uint8_t code, const void *object, pelora_buffer_t *anchor);

// When object was printed under code and is still alive, runs take(object, anchor) under the
// registry lock and returns its result (the caller's new reference); NULL otherwise.
using LiveTake = void *(*)(void *object, pelora_buffer_t *anchor);
void *live_take(uint8_t code, const void *object, LiveTake take);

// Free hooks: the buffer's last reference is going / the record is about to be freed.
void live_buffer_gone(const pelora_buffer_t *buffer);
void live_record_gone(uint8_t code, const void *record);

// Models, counted by the document items holding them. hold: an item took a reference (0, or
// PELORA_E_OUT_OF_MEMORY, when nothing was counted); drop: an item is about to give its reference
// up. note_printed marks a held model as printed.
int live_model_hold(const void *model);
void live_model_drop(const void *model);
void live_model_note_printed(const void *model);
// A printed model still held by an item, with one more reference (counted as held by the item
// about to be made); NULL otherwise.
void *live_model_take(const void *model);

}  // namespace pelora::lib

#endif
