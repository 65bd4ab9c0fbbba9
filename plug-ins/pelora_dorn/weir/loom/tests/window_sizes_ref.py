"""Output shapes of torch's sliding-window functions for the cases in a file.

One case a line, "<op> <ints...>", answered by one line of extents (or "error") in the same order:
  conv   n c h w oc kh kw sh sw ph pw dh dw g
  deconv n c h w oc kh kw sh sw ph pw g
  pool   n c h w kh kw sh sw ph pw ceil
  unfold n c h w kh kw sh sw ph pw dh dw
Inputs live on the meta device: torch works out the shapes without computing anything.
"""
import sys

import torch
import torch.nn.functional as F


def zeros(*shape):
    return torch.zeros(*shape, device="meta")


def run(op, v):
    if op == "conv":
        n, c, h, w, oc, kh, kw, sh, sw, ph, pw, dh, dw, g = v
        return F.conv2d(zeros(n, c, h, w), zeros(oc, c // g, kh, kw), stride=(sh, sw),
                        padding=(ph, pw), dilation=(dh, dw), groups=g).shape
    if op == "deconv":
        n, c, h, w, oc, kh, kw, sh, sw, ph, pw, g = v
        return F.conv_transpose2d(zeros(n, c, h, w), zeros(c, oc // g, kh, kw), stride=(sh, sw),
                                  padding=(ph, pw), groups=g).shape
    if op == "pool":
        n, c, h, w, kh, kw, sh, sw, ph, pw, ceil = v
        return F.max_pool2d(zeros(n, c, h, w), (kh, kw), stride=(sh, sw), padding=(ph, pw),
                            ceil_mode=bool(ceil)).shape
    if op == "unfold":
        n, c, h, w, kh, kw, sh, sw, ph, pw, dh, dw = v
        return F.unfold(zeros(n, c, h, w), (kh, kw), dilation=(dh, dw), padding=(ph, pw),
                        stride=(sh, sw)).shape
    raise ValueError(op)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            try:
                shape = run(parts[0], [int(x) for x in parts[1:]])
                print(" ".join(str(x) for x in shape))
            except (RuntimeError, ValueError):
                print("error")


main()
