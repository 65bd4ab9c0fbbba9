// Frame operations that reach their work through the implementation table, and the crops.
#include "aux_internal.h"

namespace pelora::aux {
namespace {

// Carries its own newline and is passed as an argument to a plain string format, never as the
// format itself.
constexpr const char *kNoDeviceApi = "No device api found, pls rebuild with [-DPELORA_DEVICE=...]!\n";

// Returns true when the frame was refused, and has then already logged why. It reads src at once,
// so callers test src for null first.
bool refuse_afbc(const pelora_frame_t *src, const char *name) {
  if (src->pixfmt != PELORA_PIXFMT_AFBC) return false;
  AUX_LOG(ERR, "`%s` unsupport fmt: afbc, first called `pelora_frame_cvt_color` from afbc to nv12\n",
          name);
  return true;
}

// Runs a table entry on src and *dst (host copies for device frames, after the notice). A
// failure frees a destination the call allocated.
template <typename Entry>
int run_entry(const pelora_frame_t *src, pelora_frame_t **dst, bool allocated, const char *name,
              const char *device_notice, Entry entry) {
  // The notice does not end the call: the entry still runs, on host copies.
  if (is_device(src)) AUX_LOG(ERR, "%s", device_notice);
  const int status = run_on_host(src, dst, name, entry);
  // The status is saved before the clean-up, so the caller sees the entry's own error.
  if (status != kOk && allocated) pelora_frame_free(dst);
  return status;
}

// Steps shared by resize, rotate and equalisation up to the entry: the destination prepared
// and matched. A destination allocated here is freed again when a check fails.
int prepare_destination(const pelora_frame_t *src, pelora_frame_t **dst, pelora_size2d_t size,
                        const char *name, bool *allocated) {
  *allocated = *dst == nullptr;
  // On failure the caller can simply return, since everything allocated here is gone. On success
  // it must carry the allocated flag on to whatever step may still fail.
  int status = prepare_required_frame(src, dst, size, name);
  // A destination supplied by the caller may have another format or memory type, which the table
  // entries are not asked to convert.
  if (status == kOk) status = is_same_frame_fmt_and_memtype(src, *dst, name);
  if (status == kOk && !fits_kernel_offsets(*dst, name)) status = kInvalid;
  if (status != kOk && *allocated) pelora_frame_free(dst);
  return status;
}

using WarpEntry = int (*)(const pelora_frame_t *, pelora_frame_t *, const float *, uint8_t);

// Takes the destination by plain pointer: a warp cannot deduce an output size from its matrix, so
// the caller must bring a frame whose size defines the result.
int warp(const pelora_frame_t *src, pelora_frame_t *dst, const float *matrix, uint8_t border_value,
         const char *name, WarpEntry entry) {
  if (!src) return kInvalid;
  // This comes before the remaining pointer checks, so a compressed source reports kUnsupported
  // even when dst or matrix is null.
  if (refuse_afbc(src, name)) return kUnsupported;
  if (!dst || !matrix || !src->plane[0] || !dst->plane[0]) return kInvalid;
  if (int status = is_same_frame_fmt_and_memtype(src, dst, name)) return status;
  if (!fits_kernel_offsets(src, name) || !fits_kernel_offsets(dst, name)) return kInvalid;
  // &dst is the address of this function's own parameter, there to fit the signature of run_entry.
  // The false flag keeps the caller's frame from being freed on failure.
  return run_entry(src, &dst, false, name, kNoDeviceApi,
                   [&](const pelora_frame_t *s, pelora_frame_t *d) {
                     // The matrix and the border value are bound here, which lets run_entry call
                     // every entry with just two frames.
                     return entry(s, d, matrix, border_value);
                   });
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API int pelora_frame_resize(const pelora_frame_t *src, pelora_frame_t **dst,
                                                   pelora_size2d_t size) {
  static const char *const kName = "pelora_frame_resize";
  if (!src) return kInvalid;
  if (refuse_afbc(src, kName)) return kUnsupported;
  if (!dst) return kInvalid;
  // The kernels need sides of at least 1.
  if (size.width < 1 || size.height < 1) return kInvalid;
  // The source is checked before allocation; prepare_destination does the same for the
  // destination.
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  bool allocated = false;
  if (int status = prepare_destination(src, dst, size, kName, &allocated)) return status;
  // Compared after the destination is prepared, so the copy meets the same format and memory
  // checks as a real resize.
  if (size.width == src->width && size.height == src->height) {
    AUX_LOG(TRC, "[%s] Scale ratio is 1, degrade to pelora_frame_copy to speed up.\n", kName);
    const int status = pelora_frame_copy(src, dst);
    // This path bypasses run_entry and therefore has to release the destination itself.
    if (status != kOk && allocated) pelora_frame_free(dst);
    return status;
  }
  // The entry receives the requested size as well as the frames.
  return run_entry(src, dst, allocated, kName, kNoDeviceApi,
                   [&](const pelora_frame_t *s, pelora_frame_t *d) {
                     return aux_host_api.resize(s, d, size);
                   });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_scale(const pelora_frame_t *src, pelora_frame_t **dst,
                                                  float scale) {
  // Written as a negated comparison so that NaN is refused along with zero and negative scales. A
  // null dst is caught later by pelora_frame_resize.
  if (!src || !(scale > 0)) return kInvalid;
  if (refuse_afbc(src, "pelora_frame_scale")) return kUnsupported;
  // Computed in float so that an oversized product can be detected before it is converted to an
  // integer.
  const float w = static_cast<float>(src->width) * scale;
  const float h = static_cast<float>(src->height) * scale;
  // Products beyond the int32 range cannot be a frame size; converting them would be undefined.
  if (!(w < 2147483648.0f) || !(h < 2147483648.0f)) return kInvalid;
  // The conversion drops the fraction: 641 * 0.5 = 320.5 becomes 320. A side of 3 scaled by 0.25
  // becomes 0, which pelora_frame_resize refuses.
  return pelora_frame_resize(src, dst, {static_cast<int32_t>(w), static_cast<int32_t>(h)});
}

PELORA_EXTERN_C PELORA_API int pelora_frame_rotate(const pelora_frame_t *src, pelora_frame_t **dst,
                                                   int rotate) {
  static const char *const kName = "pelora_frame_rotate";
  if (!src) return kInvalid;
  if (refuse_afbc(src, kName)) return kUnsupported;
  // The range test relies on the rotation constants being ordered from 90 to 270.
  if (!dst || rotate < PELORA_ROTATE_90 || rotate > PELORA_ROTATE_270) return kInvalid;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  // A quarter turn either way swaps the sides: 640 x 480 needs a 480 x 640 destination, while a
  // half turn keeps the size.
  const pelora_size2d_t size = rotate == PELORA_ROTATE_180
                                   ? pelora_size2d_t{src->width, src->height}
                                   : pelora_size2d_t{src->height, src->width};
  bool allocated = false;
  if (int status = prepare_destination(src, dst, size, kName, &allocated)) return status;
  // The table entry takes degrees as a float, not the constant. After the range check, a value
  // that is neither of the first two is taken as 270.
  const float angle = rotate == PELORA_ROTATE_90 ? 90.0f : rotate == PELORA_ROTATE_180 ? 180.0f : 270.0f;
  return run_entry(src, dst, allocated, kName, kNoDeviceApi,
                   [&](const pelora_frame_t *s, pelora_frame_t *d) {
                     return aux_host_api.rotate(s, d, angle);
                   });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_warpaffine_with_border(const pelora_frame_t *src,
                                                                   pelora_frame_t *dst,
                                                                   const float matrix[6],
                                                                   uint8_t border_value) {
  // Affine and perspective warps share all checks in warp; the table entry and the matrix length,
  // 6 against 9 floats, are what differ.
  return warp(src, dst, matrix, border_value, "pelora_frame_warpaffine_with_border",
              aux_host_api.warpaffine);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_warpaffine(const pelora_frame_t *src, pelora_frame_t *dst,
                                                       const float matrix[6]) {
  // Areas of the output with no source pixel get the border value 0.
  return pelora_frame_warpaffine_with_border(src, dst, matrix, 0);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_warpperspective_with_border(const pelora_frame_t *src,
                                                                        pelora_frame_t *dst,
                                                                        const float matrix[9],
                                                                        uint8_t border_value) {
  // The matrix length cannot be checked through the pointer, so the caller must supply all 9
  // values.
  return warp(src, dst, matrix, border_value, "pelora_frame_warpperspective_with_border",
              aux_host_api.warpperspective);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_warpperspective(const pelora_frame_t *src,
                                                            pelora_frame_t *dst,
                                                            const float matrix[9]) {
  // Uses border value 0, like pelora_frame_warpaffine.
  return pelora_frame_warpperspective_with_border(src, dst, matrix, 0);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_equalize_hist(const pelora_frame_t *src,
                                                          pelora_frame_t **dst) {
  static const char *const kName = "pelora_frame_equalize_hist";
  if (!src || !dst) return kInvalid;
  // A single-channel test made before any allocation; colour frames have to be converted by the
  // caller first.
  if (src->pixfmt != PELORA_PIXFMT_GRAY) {
    AUX_LOG(ERR, "Only support the histogram of a fmt:[gray] image. input fmt:[%s]\n",
            fmt_name(src->pixfmt));
    return kUnsupported;
  }
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  bool allocated = false;
  // Equalisation keeps the size. On failure the helper has already freed what it allocated.
  if (int status = prepare_destination(src, dst, {src->width, src->height}, kName, &allocated)) {
    return status;
  }
  const int status = run_entry(src, dst, allocated, kName,
                               "No device api found, pls rebuild with specific device on!\n",
                               [](const pelora_frame_t *s, pelora_frame_t *d) {
                                 return aux_host_api.equalize_hist(s, d);
                               });
  // Done after success only, because a failed run may have freed *dst.
  if (status == kOk) inherit_frame_info(src, *dst);
  return status;
}

PELORA_EXTERN_C PELORA_API int pelora_frame_crop(const pelora_frame_t *src, pelora_frame_t **dst,
                                                 const pelora_area2d_t *roi) {
  static const char *const kName = "pelora_frame_crop";
  if (!src) return kInvalid;
  if (refuse_afbc(src, kName)) return kUnsupported;
  if (!dst || !roi) return kInvalid;
  // Crop runs the prepare and match steps itself instead of using prepare_destination, so it keeps
  // its own flag and frees once at the end.
  const bool allocated = *dst == nullptr;
  // The region sets the size of the destination; its position is used later by frame_crop_inner.
  int status = prepare_required_frame(src, dst, {roi->width, roi->height}, kName);
  if (status == kOk) status = is_same_frame_fmt_and_memtype(src, *dst, kName);
  if (status == kOk) {
    // This branch only logs. Host and device frames both go through the same frame_crop_inner
    // call.
    if (is_device(src)) {
      AUX_LOG(ERR, "%s", kNoDeviceApi);
      AUX_LOG(TRC, "Device crop failed, fallback to use get_roi and pelora_frame_copy "
                   "implementation.\n");
    }
    status = frame_crop_inner(src, dst, roi);
  }
  // One exit for the prepare, match and crop steps, so a failure in any of them releases a frame
  // made here.
  if (status != kOk && allocated) pelora_frame_free(dst);
  return status;
}

PELORA_EXTERN_C PELORA_API int pelora_frame_crop_batch(const pelora_frame_t *const *src,
                                                       size_t count, pelora_frame_t **dst,
                                                       const pelora_area2d_t *roi) {
  static const char *const kName = "pelora_frame_crop_batch";
  // A count of 0 is an error rather than an empty success, and it also protects the reads of
  // src[0] and dst[0] below.
  if (count == 0 || !src || !dst || !roi) return kInvalid;
  // A null first source is let through here because the loop below reports it with its own
  // message.
  if (src[0] && refuse_afbc(src[0], kName)) return kUnsupported;
  for (size_t i = 0; i < count; ++i) {
    if (!src[i] || !src[i]->plane[0]) {
      AUX_LOG(ERR, "%s invalid input\n", kName);
      return kInvalid;
    }
    // Mixed outputs are refused so that a single flag, taken from dst[0], can tell who owns every
    // frame in the batch.
    if ((dst[i] == nullptr) != (dst[0] == nullptr)) {
      AUX_LOG(ERR, "%s output should be all none-null or all null\n", kName);
      return kInvalid;
    }
  }
  // Comparing neighbours is enough: if each frame equals the one before it, all are equal. The
  // loop starts at 1, so a batch of one passes.
  for (size_t i = 1; i < count; ++i) {
    const pelora_frame_t *a = src[i - 1], *b = src[i];
    if (a->pixfmt != b->pixfmt || a->width != b->width || a->height != b->height ||
        pelora_frame_mem_type(a) != pelora_frame_mem_type(b)) {
      return kInvalid;
    }
  }
  const bool allocate = dst[0] == nullptr;
  // Called only when every slot was null on entry, so it cannot free a caller's frame. Slots not
  // yet reached are still null at that point.
  auto free_all = [&] {
    for (size_t i = 0; i < count; ++i) pelora_frame_free(&dst[i]);
  };
  if (allocate) {
    for (size_t i = 0; i < count; ++i) {
      // Each region has its own size, so the outputs may differ in size although the sources may
      // not.
      if (int status = prepare_required_frame(src[i], &dst[i], {roi[i].width, roi[i].height},
                                              kName)) {
        free_all();
        return status;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    // A mismatch ends the call here only for frames allocated above. For the caller's own frames
    // the same test is made again by pelora_frame_crop, whose status is then returned.
    if (is_same_frame_fmt_and_memtype(src[i], dst[i], kName) != kOk && allocate) {
      free_all();
      return kInvalid;
    }
  }
  // Testing the first source is enough, since the memory types were found equal above.
  if (pelora_frame_mem_type(src[0]) == PELORA_MEM_DEVICE) {
    AUX_LOG(ERR, "%s", kNoDeviceApi);
    AUX_LOG(TRC, "Device batch crop failed, fallback to pelora_frame_crop loop.\n");
  }
  for (size_t i = 0; i < count; ++i) {
    // dst[i] is already set, so pelora_frame_crop treats it as the caller's and does not free it
    // on failure; free_all does that for the whole batch. With caller-supplied frames, the crops
    // finished before the failure stay in place.
    if (int status = pelora_frame_crop(src[i], &dst[i], &roi[i])) {
      if (allocate) free_all();
      return status;
    }
  }
  return kOk;
}
