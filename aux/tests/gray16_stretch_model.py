"""Model of the 16-bit to 8-bit gray stretch: cut 0.01 percent of the pixels at each end of the
histogram and map the range between the cuts linearly onto 0..255.

usage: gray16_stretch_model.py width height samples.u16 out.u8
"""
import sys

import numpy as np


def stretch(samples):
    hist = np.bincount(samples.ravel(), minlength=65536).astype(np.int64)
    t = np.floor(samples.size * 0.0001)
    passed = np.concatenate(([0], np.cumsum(hist)[:-1]))  # pixels in the bins below each bin
    lower = np.flatnonzero((hist > 0) & (passed >= t))[0]
    above = np.cumsum(hist[::-1])[::-1]  # pixels in each bin and all above it
    upper = np.flatnonzero(above >= t)[-1]
    v = np.arange(65536, dtype=np.float64)
    table = np.where(v < lower, 0.0,
                     np.where(v > upper, 255.0, np.trunc((v - lower) * (255.0 / (upper - lower)))))
    return table.astype(np.uint8)[samples]


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    samples = np.fromfile(sys.argv[3], dtype='<u2', count=w * h).reshape(h, w)
    stretch(samples).tofile(sys.argv[4])


if __name__ == '__main__':
    main()
