/* Kit object extension types: the codes under which pelora_init registers the kit's objects and
 * small records as pelon extension items, and the records carried by value.
 *
 * Reference kinds (feature, buffer, packet, frame, tensor, model, array) keep the object address
 * in an 8-byte block and own one reference on the object; a frame or tensor item owns a record of
 * its own that shares the storage. pelon_get_ext_data hands out that pointer without adding a
 * reference. Value kinds keep a copy of the record; pelon_get_ext_data copies it into the storage
 * whose address the caller puts into *data (a UTF item copies its whole block, whose size
 * pelon_get_binary_length gives).
 *
 * In text a reference item is {"ptr": "<base64 of the address>", "#pelon_code": "<tag>"}. Parsing
 * turns such an Object back into an item only while the object it names is alive and its address
 * was handed out by a print in this process (for a model: while some document item still holds
 * it); any other "ptr" Object stays a plain Object. */
#ifndef PELON_TYPES_H
#define PELON_TYPES_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_frame.h" /* pelora_area2d_t */

PELORA_BEGIN_DECLS

/* Type codes; the tag of each is the value of "#pelon_code" in text. */
typedef enum pelon_extend_type_e {
  PELON_FEATURE = 1, /* "FTR", pelora_feature_t * */
  PELON_BUFFER = 2,  /* "BUF", pelora_buffer_t * */
  PELON_PACKET = 3,  /* "PKT", pelora_packet_t * */
  PELON_FRAME = 4,   /* "FRM", pelora_frame_t * (the item's own record) */
  PELON_TENSOR = 5,  /* "TSR", pelora_tensor_t * (the item's own record) */
  PELON_MODEL = 6,   /* "MDL", pelora_model_t * */
  PELON_PLUGIN = 7,  /* a schema type name only; no type is registered */
  PELON_POINT2I = 8, /* "PTI", pelora_point2i_t */
  PELON_POINT2F = 9, /* "PTF", pelora_point2f_t */
  PELON_SIZE2D = 10, /* "SIZ", pelora_size2d_t */
  PELON_AREA2D = 11, /* "RCT", pelora_area2d_t */
  PELON_ARRAY = 12,  /* "ARR", pelora_array_t * */
  PELON_WSTRING = 13 /* "UTF", UTF-16 units with their terminating zero unit */
} pelon_extend_type_e;

typedef struct pelora_point2i_t {
  int32_t x;
  int32_t y;
} pelora_point2i_t;

typedef struct pelora_point2f_t {
  float x;
  float y;
} pelora_point2f_t;

typedef struct pelora_size2d_t {
  int32_t width;
  int32_t height;
} pelora_size2d_t;

PELORA_STATIC_ASSERT(sizeof(pelora_point2i_t) == 8, "pelora_point2i_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_point2i_t, y) == 4, "pelora_point2i_t layout");
PELORA_STATIC_ASSERT(sizeof(pelora_point2f_t) == 8, "pelora_point2f_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_point2f_t, y) == 4, "pelora_point2f_t layout");
PELORA_STATIC_ASSERT(sizeof(pelora_size2d_t) == 8, "pelora_size2d_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_size2d_t, height) == 4, "pelora_size2d_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_area2d_t, top) == 4, "pelora_area2d_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_area2d_t, width) == 8, "pelora_area2d_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_area2d_t, height) == 12, "pelora_area2d_t layout");

PELORA_END_DECLS

#endif
