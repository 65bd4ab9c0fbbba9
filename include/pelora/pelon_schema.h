/* Schema builder and validator: a subset of JSON Schema written in pelon text. */
#ifndef PELON_SCHEMA_H
#define PELON_SCHEMA_H

#include "pelora/pelon.h"
#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* Parses text and inlines every "$ref" (a definition of the root's "definitions", or a kit type
 * name such as "PELON_FRAME"); the caller deletes the result with pelon_deep_delete. NULL when
 * the text does not parse, or (logged) when a reference is missing, circular or too large. */
PELORA_API pelon_t *pelon_schema_build(const char *text);

/* 0 when item matches schema; -4 when it does not or either is NULL (the first reason logged). */
PELORA_API int pelon_schema_validate(const pelon_t *schema, const pelon_t *item);

PELORA_END_DECLS

#endif
