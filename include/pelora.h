/*
 * pelora: the public function interface of pelora_core and pelora.
 *
 * Conventions
 * - Functions are named pelora_<object>_<verb>, pelon_<verb> for documents and pelpi_<verb> for
 *   the request/response helpers.
 * - Buffers, memory pools, frame pools and models are opaque pointers; annotator and network
 *   handles are opaque beyond their first two members, the plug-in record pointer and the
 *   plug-in's own handle. Frames, tensors (with their shape), features, arrays and packets are
 *   records with a fixed public layout; their layouts are pinned with static asserts.
 * - Creators return NULL on failure; every other call returns a status code: 0 (PELORA_OK) is
 *   success, negative values and 0x84b1000x are failures (pelora_error_info gives the text).
 * - Objects made by alloc or make are shared by ref and released by free. Release functions that
 *   destroy a handle take the handle's address and set it to NULL.
 * - Texts returned by identity functions, error texts, product names and model fields belong to the
 *   library; text from pelon_print is freed with pelon_free_string, response documents with
 *   pelon_deep_delete.
 * - No call throws. Calls run on the caller's thread; a handle is used by one thread at a time.
 */
#ifndef PELORA_H
#define PELORA_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_env.h"
#include "pelora/pelora_plugin.h"
#include "pelora/pelora_device.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_aspect.h"
#include "pelora/pelon.h"
#include "pelora/pelora_lib.h"
#include "pelora/pelora_buffer.h"
#include "pelora/pelora_mempool.h"
#include "pelora/pelora_frame.h"
#include "pelora/pelora_tensor.h"
#include "pelora/pelora_objects.h"
#include "pelora/pelpi.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_nn.h"
#include "pelora/pelon_types.h"
#include "pelora/pelon_schema.h"
#include "pelora/pelora_utf.h"

#endif
