// Reading named files out of a model package held in memory (tar or ZIP) or out of a folder.
#ifndef PELORA_CORE_PACKAGE_H
#define PELORA_CORE_PACKAGE_H

#include <stddef.h>
#include <stdint.h>

namespace pelora::core {

enum PackageKind { kPackageNone = 0, kPackageTar = 1, kPackageZip = 2, kPackageFolder = 3 };

// What a package's bytes are; a folder is never recognised from bytes.
PackageKind package_kind(const void *data, size_t size);

// Reads `name` from the package. Archives: no buffer address is a size query (-3 with *size set);
// *buffer NULL gets a new malloc'd buffer of exactly the file size; a caller buffer needs a
// capacity (*size in) of at least the file size, else -3 and nothing copied. Folders answer a size
// query with 0 and refuse a too small caller buffer with -3 as well. *size receives the file size
// (0 when absent). A name "outer|inner" reads inner from the archive stored as outer.
// Results: 0, -1 bad arguments, -3, -4 ZIP not openable, -7 absent, -8 unusable, -25 extraction.
int package_read_file(const void *data, size_t size, bool folder, const char *name,
                      void **buffer, size_t *out_size);

// The kinds' own readers, with the protocol above (no nested names).
int tar_read_file(const uint8_t *data, size_t size, const char *name, void **buffer,
                  size_t *out_size);
int zip_read_file(const uint8_t *data, size_t size, const char *name, void **buffer,
                  size_t *out_size);
int folder_read_file(const char *folder, size_t folder_len, const char *name, void **buffer,
                     size_t *out_size);

// The largest ZIP entry that is extracted (the declared size is checked before anything is
// allocated); returns the previous limit. Default: 2 GiB - 1, like the whole-file reader.
uint64_t package_set_entry_limit(uint64_t bytes);
uint64_t package_entry_limit();

// Shared by the archive readers: the buffer protocol for a found entry of `length` bytes. On 0,
// *target is where the bytes go (*allocated tells whether it is a new buffer, which the reader
// frees itself should the copy fail); otherwise the protocol's status.
int archive_claim_buffer(size_t length, void **buffer, size_t *out_size, uint8_t **target,
                         bool *allocated);

// Overwrites and frees bytes that held package contents.
void wipe_and_free(void *bytes, size_t size);

constexpr size_t kModelTypeSize = 128;
constexpr size_t kModelTypeMaxChars = 126;

// Reads meta.json of a package: the version number (major * 10000 + minor * 100 + patch) and the
// model type (at most 126 characters). 0, or -8 for every failure.
int read_model_meta(const void *data, size_t size, bool folder, int *version,
                    char model_type[kModelTypeSize]);

}  // namespace pelora::core

#endif
