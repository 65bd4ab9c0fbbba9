# Pooling references by torch in float64 on float32 inputs. inputs[0]: one row of 12 integers
# per case (N, C, H, W, kh, kw, sh, sw, ph, pw, ceil, mode); inputs[1]: the cases' inputs one
# after another. Per case five outputs: torch's output dims (N, C, OH, OW), the output, the max
# indices (empty for averages), the output gradient used and the input gradient.
import torch
import torch.nn.functional as F

cases = inputs[0].reshape(-1, 12).astype(int)
at = 0
for row in cases:
    N, C, H, W, kh, kw, sh, sw, ph, pw, ceil, mode = (int(v) for v in row)
    n = N * C * H * W
    x = torch.from_numpy(inputs[1][at:at + n].reshape(N, C, H, W).copy()).requires_grad_()
    at += n
    if mode == 0:
        y, idx = F.max_pool2d(x, (kh, kw), (sh, sw), (ph, pw), ceil_mode=bool(ceil),
                              return_indices=True)
    else:
        y = F.avg_pool2d(x, (kh, kw), (sh, sw), (ph, pw), ceil_mode=bool(ceil),
                         count_include_pad=(mode == 1))
        idx = torch.zeros(0)
    g = torch.sin(torch.arange(y.numel(), dtype=torch.float64) * 0.7).reshape(y.shape)
    y.backward(g)
    outputs.append(list(y.shape))
    outputs.append(y.detach().numpy())
    outputs.append(idx.numpy())
    outputs.append(g.numpy())
    outputs.append(x.grad.numpy())
