# Resampling references on float32 inputs (the interpolation in float32, whose source positions
# are single precision like ours; the rearrangements are exact). inputs[0]: rows (N, C, H, W, OH, OW) of the
# interpolation cases, inputs[1] their inputs one after another; inputs[2]: rows (N, C, H, W, r)
# of the rearrangement cases, inputs[3] for each an up input (N, C r r, H, W) then a down input
# (N, C, H r, W r). Outputs: one bilinear result per interpolation case (torch, corners
# aligned), then per rearrangement case the pixel shuffle of the up input, the nearest-neighbour
# upsampling of the up input by r and the space-to-channel result of the down input.
import numpy as np
import torch
import torch.nn.functional as F

at = 0
for N, C, H, W, OH, OW in inputs[0].reshape(-1, 6).astype(int).tolist():
    x = torch.from_numpy(inputs[1][at:at + N * C * H * W].reshape(N, C, H, W).astype(np.float32))
    at += N * C * H * W
    outputs.append(F.interpolate(x, size=(OH, OW), mode="bilinear", align_corners=True).numpy())

at = 0
for N, C, H, W, r in inputs[2].reshape(-1, 5).astype(int).tolist():
    n = N * C * r * r * H * W
    up = inputs[3][at:at + n].reshape(N, C * r * r, H, W)
    down = inputs[3][at + n:at + 2 * n].reshape(N, C, H * r, W * r)
    at += 2 * n
    outputs.append(F.pixel_shuffle(torch.from_numpy(up.copy()), int(r)).numpy())
    outputs.append(np.repeat(np.repeat(up, r, axis=2), r, axis=3))
    # output channel (f r + d) C + e, pixel (h, w) = input channel e, pixel (h r + f, w r + d)
    outputs.append(down.reshape(N, C, H, r, W, r).transpose(0, 3, 5, 1, 2, 4)
                   .reshape(N, r * r * C, H, W))
