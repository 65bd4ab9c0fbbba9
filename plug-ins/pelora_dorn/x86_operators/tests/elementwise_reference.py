"""Reference results of the element-wise operators by torch (float64 on float32 inputs).

Usage: elementwise_reference.py <family> <out file>
       elementwise_reference.py all <out folder>

For every shape of the table it writes one case: int64 N, C, H, W, int64 array count, then each
array as int64 length and float64 values: the inputs first, then the expected outputs, in the
order the family's test reads them."""
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F

SHAPES = [(n, c, h, w) for n in (1, 2) for c in (1, 3, 8, 17) for (h, w) in ((1, 1), (7, 7), (13, 17))]
SMALL = [(1, 1, 1, 1), (1, 3, 2, 3), (2, 3, 3, 2), (2, 5, 1, 4)]


def f32(rng, shape, lo=-4.0, hi=4.0):
    return torch.from_numpy(rng.uniform(lo, hi, size=shape).astype(np.float32).astype(np.float64))


def batch_normalised(x, eps):
    """(x - batch mean) / sqrt(biased batch variance + eps) per channel (also for one value)."""
    mean = x.mean(dim=(0, 2, 3), keepdim=True)
    var = ((x - mean) ** 2).mean(dim=(0, 2, 3), keepdim=True)
    return (x - mean) / torch.sqrt(var + eps)


def forward(name, rng, shape):
    n, c, h, w = shape
    x = f32(rng, shape)
    if name == "sigmoid":
        return [x, torch.sigmoid(x)]
    if name == "tanh":
        return [x, torch.tanh(x)]
    if name == "hswish":
        return [x, F.hardswish(x)]
    if name == "relu":
        return [x, torch.relu(x)]
    if name == "prelu":
        s = f32(rng, (c,), -1.0, 1.0)
        return [x, s, F.prelu(x, s)]
    if name == "softmax_channel":
        x = x * 4
        return [x, torch.softmax(x, dim=1)]
    if name == "softmax_instance":
        return [x, torch.softmax(x.reshape(n, -1), dim=1).reshape(shape)]
    if name == "lrn_across":
        size, alpha, beta, k = 5, 0.5, 0.6, 1.5
        return [x, F.local_response_norm(x, size, alpha, beta, k)]
    if name == "lrn_within":
        size, alpha, beta = 3, 0.5, 0.6
        pooled = F.avg_pool2d(x * x, size, stride=1, padding=(size - 1) // 2, count_include_pad=True)
        return [x, x * (1 + alpha * pooled) ** -beta]
    if name == "bn_batch":
        scale, shift = f32(rng, (c,), 0.5, 2.0), f32(rng, (c,))
        y = batch_normalised(x, 1e-3) * scale.reshape(1, c, 1, 1) + shift.reshape(1, c, 1, 1)
        return [x, scale, shift, y]
    if name == "bn_stored":
        scale, shift = f32(rng, (c,), 0.5, 2.0), f32(rng, (c,))
        mean, var = f32(rng, (c,)), f32(rng, (c,), 0.1, 3.0)
        return [x, scale, shift, mean, var, F.batch_norm(x, mean, var, scale, shift, training=False, eps=1e-3)]
    if name == "batch_norm_global":
        mean, var, factor = f32(rng, (c,)), f32(rng, (c,), 0.1, 3.0), f32(rng, (1,), 0.5, 4.0)
        inv = 1 / factor.float().double()
        y = F.batch_norm(x, mean * inv, var * inv, training=False, eps=1e-4)
        return [x, mean, var, factor, y]
    if name == "normalize":
        norm = torch.sqrt((x.reshape(n, -1) ** 2).sum(dim=1) + 1e-12).reshape(n, 1, 1, 1)
        return [x, 0.5 * x / norm]
    if name == "scale":
        s, b = f32(rng, (c,)), f32(rng, (c,))
        return [x, s, b, x * s.reshape(1, c, 1, 1) + b.reshape(1, c, 1, 1)]
    if name == "eltwise":
        a, b, d = x, f32(rng, shape), f32(rng, shape)
        coeff = f32(rng, (3,), -2.0, 2.0)
        return [a, b, d, coeff, torch.maximum(torch.maximum(a, b), d), a * b * d,
                coeff[0] * a + coeff[1] * b + coeff[2] * d]
    raise SystemExit("unknown family " + name)


def backward(name, rng, shape):
    n, c, h, w = shape
    x = f32(rng, shape).requires_grad_()
    dy = f32(rng, shape)
    extra = []
    if name == "softmax_channel_grad":
        y = torch.softmax(x, dim=1)
    elif name == "softmax_instance_grad":
        y = torch.softmax(x.reshape(n, -1), dim=1).reshape(shape)
    elif name == "sigmoid_grad":
        y = torch.sigmoid(x)
    elif name == "tanh_grad":
        y = torch.tanh(x)
    elif name == "relu_grad":
        y = torch.relu(x)
    elif name == "prelu_grad":
        s = f32(rng, (c,), -1.0, 1.0)
        extra = [s]
        y = F.prelu(x, s)
    elif name == "power_grad":
        with torch.no_grad():
            x.abs_().add_(0.5)
        p, scale, shift = (float(np.float32(v)) for v in (1.7, 0.7, 0.3))  # the record's floats
        y = (scale * x + shift) ** p
    elif name == "batch_norm_grad":
        y = batch_normalised(x, 1e-4)
        var = ((x - x.mean(dim=(0, 2, 3), keepdim=True)) ** 2).mean(dim=(0, 2, 3), keepdim=True)
        extra = [torch.sqrt(var + 1e-4).expand(shape).detach()]
    elif name == "lrn_across_grad":
        y = F.local_response_norm(x, 3, 0.5, 0.625, 1.5)  # constants exact in float
    elif name == "lrn_within_grad":
        pooled = F.avg_pool2d(x * x, 3, stride=1, padding=1, count_include_pad=True)
        y = x * (1 + 0.5 * pooled) ** -0.625
    elif name == "eltwise_prod_grad":
        b = f32(rng, shape)
        extra = [b]
        y = x * b
    else:
        raise SystemExit("unknown family " + name)
    y.backward(dy)
    return [x.detach(), dy] + extra + [y.detach(), x.grad]


FAMILIES = ["sigmoid", "tanh", "hswish", "relu", "prelu", "softmax_channel", "softmax_instance",
            "lrn_across", "lrn_within", "bn_batch", "bn_stored", "batch_norm_global", "normalize",
            "scale", "eltwise", "softmax_channel_grad", "softmax_instance_grad", "sigmoid_grad",
            "tanh_grad", "relu_grad", "prelu_grad", "power_grad", "batch_norm_grad",
            "lrn_across_grad", "lrn_within_grad", "eltwise_prod_grad"]


def write_family(name, path):
    grad = name.endswith("_grad")
    rng = np.random.RandomState(7)
    with open(path, "wb") as out:
        for shape in SMALL if grad else SHAPES:
            arrays = backward(name, rng, shape) if grad else forward(name, rng, shape)
            out.write(struct.pack("<5q", *shape, len(arrays)))
            for a in arrays:
                v = a.detach().reshape(-1).numpy().astype(np.float64)
                out.write(struct.pack("<q", v.size))
                out.write(v.tobytes())


def main():
    # "all <dir>" writes every family to <dir>/<family>: torch starts once per test program.
    if sys.argv[1] == "all":
        for name in FAMILIES:
            write_family(name, sys.argv[2] + "/" + name)
    else:
        write_family(sys.argv[1], sys.argv[2])


main()
