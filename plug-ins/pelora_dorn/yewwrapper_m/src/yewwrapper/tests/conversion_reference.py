"""Reference conversions by numpy for the tensor float transfers.

Usage: conversion_reference.py <out dir>

Writes inputs.f32 (the floats), f16.u16 (each as float16) and f16back.f32 (those halves as float32),
and for each quantisation case k in quant.txt ("<scale bits> <min bits>" per line) u8_<k>.levels
(level = (x - min) * (1 / scale) in float32, 255 above 255, 0 below 0 or for NaN, else rounded half
away from zero) and u8_<k>.floats (level * scale + min in float32)."""
import os
import sys

import numpy as np

out_dir = sys.argv[1]
os.makedirs(out_dir, exist_ok=True)
rng = np.random.default_rng(71)

f32 = np.float32
edges = np.array([0.0, -0.0, 0.5, 1.5, 2.5, -0.5, 65504.0, 65520.0, 1e-8, 6.1e-5, 5.96e-8,
                  np.inf, -np.inf, np.nan, 254.5, 255.49, 255.5, 1e30, -1e30], dtype=f32)
values = np.concatenate([edges, (rng.standard_normal(4000) * 50).astype(f32),
                         rng.uniform(-3, 3, 1000).astype(f32),
                         # values that land on half levels of the cases below
                         (np.arange(-20, 280, dtype=f32) + f32(0.5)) * f32(0.05) - f32(3.0)])
values.astype(f32).tofile(os.path.join(out_dir, "inputs.f32"))
with np.errstate(over="ignore"):
    halves = values.astype(np.float16)
halves.view(np.uint16).tofile(os.path.join(out_dir, "f16.u16"))
halves.astype(f32).tofile(os.path.join(out_dir, "f16back.f32"))

cases = [(f32(0.05), f32(-3.0)), (f32(1.0) / f32(127.0), f32(-1.0)), (f32(0.1), f32(0.0)),
         (f32(0.3), f32(2.0))]
with open(os.path.join(out_dir, "quant.txt"), "w") as q:
    for k, (scale, lo) in enumerate(cases):
        q.write("%08x %08x\n" % (scale.view(np.uint32), lo.view(np.uint32)))
        with np.errstate(invalid="ignore", over="ignore"):
            v = (values - lo) * (f32(1.0) / scale)
            # float32 v plus 0.5 is exact in float64, so the floor rounds half away from zero.
            rounded = np.floor(v.astype(np.float64) + 0.5)
            levels = np.where(v > 255, 255, np.where((v < 0) | np.isnan(v), 0, rounded))
        levels = levels.astype(np.uint8)
        levels.tofile(os.path.join(out_dir, "u8_%d.levels" % k))
        (levels.astype(f32) * scale + lo).astype(f32).tofile(os.path.join(out_dir, "u8_%d.floats" % k))
