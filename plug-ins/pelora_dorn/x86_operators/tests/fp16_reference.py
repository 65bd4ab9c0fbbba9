"""Half-precision reference conversions by numpy: every half value to float32, and the given
float32 values to float16. Usage: fp16_reference.py <floats in> <halves->f32 out> <f32->halves out>"""
import sys

import numpy as np

floats_in, f32_out, f16_out = sys.argv[1:4]
np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).astype(np.float32).tofile(f32_out)
with np.errstate(over="ignore", invalid="ignore"):
    np.fromfile(floats_in, dtype=np.float32).astype(np.float16).tofile(f16_out)
