"""numpy model of the frame-to-tensor sample fill and of the batch placement geometry.

  tensor_fill_model.py fill DIR    for every DIR/fill_N.txt (fmt colour dtype H W mean*3 std*3 pad*3)
                                   and its frame DIR/fill_N_frame.npy (rows x cols x bytes, uint8)
                                   writes the expected sample DIR/fill_N_want.npy (1 x P x H x W)
  tensor_fill_model.py place DIR   for every line "fw fh x y w h W H fit" of DIR/place.txt prints
                                   "dx dy dw dh sx sy" (sx, sy as float32 bit patterns in hex)
"""
import glob
import math
import os
import sys

import numpy as np

f32 = np.float32


def store(v, dtype):
    if dtype == "float32":
        return v.astype(np.float32)
    return (np.trunc(v.astype(np.float64)).astype(np.int64) & 0xFF).astype(np.uint8)


def fill(frame, fmt, colour, dtype, H, W, mean, std, pad):
    m, s, p = [list(map(f32, t)) for t in (mean, std, pad)]
    if colour == 0:  # BGR tensor: the R, G, B triples reversed
        m, s, p = m[::-1], s[::-1], p[::-1]
    rows, cols = min(frame.shape[0], H), min(frame.shape[1], W)
    img = frame[:rows, :cols].astype(np.int32)
    if colour == 2:
        if fmt == "gray":
            y = img[:, :, 0]
        else:
            r = img[:, :, 0 if fmt == "rgb24" else 2]
            g = img[:, :, 1]
            b = img[:, :, 2 if fmt == "rgb24" else 0]
            y = np.minimum(255, (4899 * r + 9617 * g + 1868 * b + 8192) >> 14)
        planes = [(y.astype(np.float32) - m[1]) / s[1]]
        pads = [p[1]]
    else:
        red, blue = (0, 2) if fmt == "rgb24" else (2, 0)
        order = [red, 1, blue] if colour == 1 else [blue, 1, red]
        planes = [(img[:, :, order[k]].astype(np.float32) - m[k]) * (f32(1) / s[k]) for k in range(3)]
        pads = p
    out = np.empty((1, len(planes), H, W), dtype=np.float32 if dtype == "float32" else np.uint8)
    for k, plane in enumerate(planes):
        out[0, k, :, :] = store(np.array([pads[k]], dtype=np.float32), dtype)[0]
        out[0, k, :rows, :cols] = store(plane, dtype)
    return out


def rnd(num, den):
    with np.errstate(divide="ignore", invalid="ignore"):
        q = f32(num) / f32(den)
    if not np.isfinite(q):
        return 0
    q = float(q)
    return int(math.copysign(math.floor(abs(q) + 0.5), q))


def place(fw, fh, x, y, w, h, W, H, fit):
    sx, sy = f32(w) / f32(W), f32(h) / f32(H)
    if fit == 0:
        sx = sy = max(sx, sy)
    elif fit != 1:
        sx = sy = f32(0)
    clamp = lambda v, hi: max(0, min(v, hi))
    x0, y0 = clamp(x, fw), clamp(y, fh)
    iw, ih = max(0, clamp(x + w, fw) - x0), max(0, clamp(y + h, fh) - y0)
    return rnd(x0 - x, sx), rnd(y0 - y, sy), rnd(iw, sx), rnd(ih, sy), sx, sy


def main():
    what, d = sys.argv[1], sys.argv[2]
    if what == "fill":
        for spec in sorted(glob.glob(os.path.join(d, "fill_*.txt"))):
            a = open(spec).read().split()
            fmt, colour, dtype, H, W = a[0], int(a[1]), a[2], int(a[3]), int(a[4])
            nums = list(map(float, a[5:14]))
            frame = np.load(spec[:-4] + "_frame.npy")
            np.save(spec[:-4] + "_want.npy", fill(frame, fmt, colour, dtype, H, W, nums[0:3], nums[3:6], nums[6:9]))
    else:
        for line in open(os.path.join(d, "place.txt")):
            dx, dy, dw, dh, sx, sy = place(*map(int, line.split()))
            print(dx, dy, dw, dh, f32(sx).view(np.uint32), f32(sy).view(np.uint32))


if __name__ == "__main__":
    main()
