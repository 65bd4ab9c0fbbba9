"""Writes .npy files with numpy.save for the reader's tests, or checks files the library wrote.

  npy_fixtures.py write DIR   files from numpy into DIR
  npy_fixtures.py check DIR   loads DIR/ours_*.npy and prints one line per file: name, dtype, shape,
                              and whether the elements are the expected ones
"""
import os
import sys

import numpy as np


def expected():
    return {
        "ours_f4_2x3": np.arange(6, dtype=np.float32).reshape(2, 3) * np.float32(0.5) - 1,
        "ours_u1_5": np.array([0, 1, 127, 128, 255], dtype=np.uint8),
        "ours_f4_6d": np.arange(2 * 1 * 3 * 1 * 2 * 2, dtype=np.float32).reshape(2, 1, 3, 1, 2, 2),
        "ours_view": np.arange(4 * 6, dtype=np.float32).reshape(4, 6)[1:3, 2:5],
    }


def write(d):
    np.save(os.path.join(d, "np_f4.npy"), np.array([[1.5, -2.0, 3.25], [0.0, 1e-3, -7.0]], dtype=np.float32))
    np.save(os.path.join(d, "np_u1.npy"), np.arange(24, dtype=np.uint8).reshape(2, 3, 4))
    np.save(os.path.join(d, "np_be_f4.npy"), np.ones((2, 2), dtype=">f4"))
    np.save(os.path.join(d, "np_f8.npy"), np.ones((2, 2), dtype="<f8"))
    np.save(os.path.join(d, "np_7d.npy"), np.zeros((1, 1, 1, 1, 1, 2, 1), dtype=np.float32))
    np.save(os.path.join(d, "np_6d.npy"), np.arange(8, dtype=np.float32).reshape(1, 2, 1, 2, 1, 2))
    np.save(os.path.join(d, "np_fortran.npy"), np.asfortranarray(np.arange(6, dtype=np.float32).reshape(2, 3)))
    np.save(os.path.join(d, "np_scalar.npy"), np.float32(3))
    with open(os.path.join(d, "np_short.npy"), "wb") as f:
        np.save(f, np.arange(1, 9, dtype=np.float32))
    with open(os.path.join(d, "np_short.npy"), "r+b") as f:
        f.truncate(os.path.getsize(os.path.join(d, "np_short.npy")) - 12)  # the last 3 elements


def check(d):
    for name, want in expected().items():
        got = np.load(os.path.join(d, name + ".npy"))
        same = got.dtype == want.dtype and got.shape == want.shape and np.array_equal(got, want)
        print(name, got.dtype.str, got.shape, "equal" if same else "differ")


if __name__ == "__main__":
    {"write": write, "check": check}[sys.argv[1]](sys.argv[2])
