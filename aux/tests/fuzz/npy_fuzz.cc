// .npy files of any content through the reader (from a file of the input's bytes, as the export
// takes a path; scripts/fuzz-aux-npy closes the reader's standard error): a tensor that comes back
// must have the element type and dims of a well-formed file and survive a write and a read of its
// own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelora/pelora_aux.h"
#include "pelora/pelora_env.h"
#include "pelora/pelora_log.h"

namespace {

std::string scratch(const char *what) {
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(base) + "/aux_npy_fuzz_" + std::to_string(getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    pelora_log_set_level(PELORA_LOG_ERR + 1);
    return pelora_env_init("aux_npy_fuzz") == 0;
  }();
  static const std::string in = scratch(".npy"), out = scratch("_out.npy");
  if (!ready) return 0;
  FILE *fp = fopen(in.c_str(), "wb");
  if (!fp) return 0;
  const bool written = fwrite(data, 1, size, fp) == size;
  fclose(fp);
  if (!written) return 0;
  pelora_tensor_t *t = pelora_tensor_from_npy(in.c_str(), "fuzz", PELORA_MEM_HOST);
  unlink(in.c_str());
  if (!t) return 0;
  const int type = t->meta.elem_type;
  if ((type != PELORA_DATA_FLOAT32 && type != PELORA_DATA_UINT8) || t->meta.ndims < 1 ||
      t->meta.ndims > 6) {
    std::abort();
  }
  // Round trips of small tensors only: a short file may declare up to the reader's cap.
  if (pelora_tensor_count(&t->meta) * pelora_data_type_size(type) > (1u << 20)) {
    pelora_tensor_free(&t);
    return 0;
  }
  if (pelora_tensor_to_npy(t, out.c_str()) != 0) std::abort();
  pelora_tensor_t *back = pelora_tensor_from_npy(out.c_str(), "back", PELORA_MEM_HOST);
  unlink(out.c_str());
  if (!back || back->meta.ndims != t->meta.ndims ||
      memcmp(back->meta.dims, t->meta.dims, sizeof t->meta.dims) != 0 ||
      memcmp(back->data, t->data, pelora_tensor_count(&t->meta) * pelora_data_type_size(type)) !=
          0) {
    std::abort();
  }
  pelora_tensor_free(&back);
  pelora_tensor_free(&t);
  return 0;
}
