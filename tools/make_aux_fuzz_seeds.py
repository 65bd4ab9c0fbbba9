"""Seeds of the image-file and .npy fuzz targets of pelora_aux, written at build time.

  make_aux_fuzz_seeds.py OUT   writes OUT/images (small PNG, JPG and BMP files) and OUT/npy
"""
import os
import sys

import cv2
import numpy as np


def main(out):
    images, npy = os.path.join(out, "images"), os.path.join(out, "npy")
    os.makedirs(images, exist_ok=True)
    os.makedirs(npy, exist_ok=True)
    rng = np.random.default_rng(7)
    pictures = {
        "gray": rng.integers(0, 256, (5, 7), dtype=np.uint8),
        "bgr": rng.integers(0, 256, (6, 4, 3), dtype=np.uint8),
        "bgra": rng.integers(0, 256, (3, 5, 4), dtype=np.uint8),
    }
    for name, img in pictures.items():
        for ext, params in ((".png", []), (".bmp", []), (".jpg", [cv2.IMWRITE_JPEG_QUALITY, 90])):
            if ext == ".jpg" and name == "bgra":
                continue
            ok, data = cv2.imencode(ext, img, params)
            assert ok
            with open(os.path.join(images, name + ext), "wb") as f:
                f.write(data.tobytes())
    ok, data = cv2.imencode(".jpg", pictures["bgr"], [cv2.IMWRITE_JPEG_PROGRESSIVE, 1])
    with open(os.path.join(images, "progressive.jpg"), "wb") as f:
        f.write(data.tobytes())
    arrays = {
        "f4_2x3": np.arange(6, dtype=np.float32).reshape(2, 3),
        "u1_1d": np.arange(5, dtype=np.uint8),
        "u1_nchw": np.arange(2 * 3 * 2 * 2, dtype=np.uint8).reshape(2, 3, 2, 2),
        "f4_6d": np.zeros((1, 2, 1, 2, 1, 2), dtype=np.float32),
        "f4_fortran": np.asfortranarray(np.ones((2, 3), dtype=np.float32)),
        "be_f4": np.ones(3, dtype=">f4"),
        "f8": np.ones(2, dtype="<f8"),
    }
    for name, a in arrays.items():
        np.save(os.path.join(npy, name + ".npy"), a)


if __name__ == "__main__":
    main(sys.argv[1])
