"""Reference results of the matrix, recurrent and correlation operators (float64).

Usage: matrix_reference.py <out dir>

Writes one file per family into the folder. Each case is written as: int64 header length, the int64 header values, int64 array count, then
each array as int64 length and float64 values. For the large products ("fc", "matmul") the
inputs are not written: both sides make them with gen() from the seeds in the header."""
import struct
import sys

import numpy as np
import torch

torch.set_default_dtype(torch.float64)


def gen(seed, n, scale=1.0):
    """float32 values in [-1, 1) x scale from a multiplicative hash, as the C++ side makes them."""
    i = np.arange(n, dtype=np.uint64)
    h = (i * np.uint64(2654435761) + np.uint64(seed * 40503)) % np.uint64(2 ** 32)
    return ((h.astype(np.float64) / 2.0 ** 32 * 2.0 - 1.0) * scale).astype(np.float32).astype(np.float64)


def write_case(out, header, arrays):
    out.write(struct.pack("<q", len(header)))
    out.write(struct.pack("<%dq" % len(header), *header))
    out.write(struct.pack("<q", len(arrays)))
    for a in arrays:
        a = np.ascontiguousarray(np.asarray(a, dtype=np.float64).ravel())
        out.write(struct.pack("<q", a.size))
        out.write(a.tobytes())


PRODUCT_SHAPES = [(m, n, k) for m in (1, 4, 16, 17) for n in (1, 10, 1000) for k in (1, 9, 2048)]


def fc(out):
    for seed, (m, n, k) in enumerate(PRODUCT_SHAPES):
        x = gen(3 * seed, m * k).reshape(m, k)
        w = gen(3 * seed + 1, n * k).reshape(n, k)
        b = gen(3 * seed + 2, n)
        write_case(out, [m, n, k, seed], [x @ w.T + b])


def fc_grad(out):
    rng = np.random.default_rng(5)
    for m, n, k in ((1, 1, 1), (3, 2, 4), (4, 10, 9), (17, 5, 33)):
        x = torch.tensor(rng.uniform(-1, 1, (m, k)).astype(np.float32).astype(np.float64), requires_grad=True)
        w = torch.tensor(rng.uniform(-1, 1, (n, k)).astype(np.float32).astype(np.float64), requires_grad=True)
        b = torch.tensor(rng.uniform(-1, 1, n).astype(np.float32).astype(np.float64), requires_grad=True)
        dy = torch.tensor(rng.uniform(-1, 1, (m, n)).astype(np.float32).astype(np.float64))
        y = x @ w.T + b
        (y * dy).sum().backward()
        write_case(out, [m, n, k], [x.detach(), w.detach(), b.detach(), dy, x.grad, w.grad, b.grad])


# (mode, batch of A, batch of B): every mode over every product shape, the batch pairs in turn.
BATCHES = ((1, 1), (1, 2), (2, 1), (2, 2))


def matmul_cases():
    i = 0
    for mode in (1, 2, 3, 4):
        for (m, n, k) in PRODUCT_SHAPES:
            # The largest products take most of the sanitizer run's time: one batch each, and
            # beside mode 1 only at M 1, 4 and 17 (17 holds a full tile and its tail).
            heavy = n * k > 100000
            if heavy and mode != 1 and m == 16:
                continue
            yield mode, m, n, k, (1, 1) if heavy else BATCHES[i % 4], i
            i += 1


def matmul(out):
    for mode, m, n, k, (ba, bb), seed in matmul_cases():
        a = gen(2 * seed, ba * m * k).reshape(ba, *((k, m) if mode in (3, 4) else (m, k)))
        b = gen(2 * seed + 1, bb * n * k).reshape(bb, *((n, k) if mode in (2, 4) else (k, n)))
        if mode in (3, 4):
            a = a.transpose(0, 2, 1)
        if mode in (2, 4):
            b = b.transpose(0, 2, 1)
        write_case(out, [mode, m, n, k, ba, bb, seed], [np.matmul(a, b)])


def f32(rng, shape, scale=1.0):
    return (rng.uniform(-1, 1, shape) * scale).astype(np.float32).astype(np.float64)


def gru(out):
    rng = np.random.default_rng(7)
    for t in (1, 7, 50):
        for b in (1, 3):
            for h in (8, 64):
                for d in (1, 2):
                    for has_h0 in (0, 1):
                        i = h
                        s = 1.0 / np.sqrt(h)
                        ws = [[f32(rng, (3 * h, i), s), f32(rng, (3 * h, h), s), f32(rng, 3 * h, s),
                               f32(rng, 3 * h, s)] for _ in range(d)]
                        x = f32(rng, (t, b, i))
                        h0 = f32(rng, (d, b, h)) if has_h0 else np.zeros((d, b, h))
                        net = torch.nn.GRU(i, h, bidirectional=(d == 2))
                        with torch.no_grad():
                            for di, sfx in enumerate(("", "_reverse")[:d]):
                                getattr(net, "weight_ih_l0" + sfx).copy_(torch.tensor(ws[di][0]))
                                getattr(net, "weight_hh_l0" + sfx).copy_(torch.tensor(ws[di][1]))
                                getattr(net, "bias_ih_l0" + sfx).copy_(torch.tensor(ws[di][2]))
                                getattr(net, "bias_hh_l0" + sfx).copy_(torch.tensor(ws[di][3]))
                            y, hn = net(torch.tensor(x), torch.tensor(h0))
                        arrays = [x, h0] + [a for wd in ws for a in wd] + [y, hn]
                        write_case(out, [t, b, i, h, d, has_h0], arrays)


def seq_cases():
    # T, N, I, H, cont, static: restart markers and the static input on and off, tails of 1.
    for t, n, i, h in ((1, 1, 1, 1), (4, 3, 5, 6), (6, 2, 3, 4), (3, 1, 7, 2)):
        for has_cont in (0, 1):
            for has_s in (0, 1):
                yield t, n, i, h, has_cont, has_s


def seq_inputs(rng, t, n, i, h, g, has_cont, has_s):
    x = f32(rng, (t, n, i))
    cont = np.ones((t, n))
    if has_cont:
        cont = rng.choice([1.0, 2.0, 0.0, -1.0], size=(t, n), p=[0.5, 0.1, 0.25, 0.15])
        cont[t // 2, 0] = 0.0  # a restart mid-sequence in the first sample
    s = f32(rng, (n, i)) if has_s else np.zeros((n, i))
    w_hc = f32(rng, (g * h, h), 0.5)
    b = f32(rng, g * h, 0.5)
    w_xc = f32(rng, (g * h, i), 0.5)
    w_s = f32(rng, (g * h, i), 0.5)
    dy = f32(rng, (t, n, h))
    return x, cont, s, w_hc, b, w_xc, w_s, dy


def sllstm(out):
    rng = np.random.default_rng(11)
    order = lambda a: torch.cat([a[0:1], a[1:2], a[3:4], a[2:3]]).flatten(0, 1)  # i f o g -> i f g o
    for t, n, i, h, has_cont, has_s in seq_cases():
        x, cont, s, w_hc, b, w_xc, w_s, dy = seq_inputs(rng, t, n, i, h, 4, has_cont, has_s)
        X, S = torch.tensor(x, requires_grad=True), torch.tensor(s, requires_grad=True)
        Whc, B = torch.tensor(w_hc, requires_grad=True), torch.tensor(b, requires_grad=True)
        Wxc, Ws = torch.tensor(w_xc, requires_grad=True), torch.tensor(w_s, requires_grad=True)
        cell = torch.nn.LSTMCell(2 * i, h)
        for p in cell.parameters():
            p.requires_grad_(False)
        blocks = lambda a: a.reshape(4, h, -1) if a.dim() == 2 else a.reshape(4, h, 1)
        w_ih = order(blocks(torch.cat([Wxc, Ws if has_s else torch.zeros_like(Ws)], dim=1)))
        w_hh = order(blocks(Whc))
        b_ih = order(blocks(B)).flatten()
        hs, c_prev, h_prev = [], torch.zeros(n, h), torch.zeros(n, h)
        for step in range(t):
            if step > 0:
                keep = torch.tensor(cont[step] > 0, dtype=torch.float64).unsqueeze(1)
                h_prev, c_prev = h_prev * keep, c_prev * keep
            inp = torch.cat([X[step], S], dim=1)
            h_prev, c_prev = torch._VF.lstm_cell(inp, (h_prev, c_prev), w_ih, w_hh, b_ih, torch.zeros(4 * h))
            hs.append(h_prev)
        y = torch.stack(hs)
        (y * torch.tensor(dy)).sum().backward()
        write_case(out, [t, n, i, h, has_cont, has_s],
                   [x, cont, s, w_hc, b, w_xc, w_s, dy, y.detach(), X.grad, S.grad, Whc.grad, B.grad,
                    Wxc.grad, Ws.grad])


def grnn_forward(x, cont, s, w_hc, b, w_xc, w_s, has_s, lib):
    """z, r, m gates; the reset scales the recurrent projection after the product."""
    t, n, _ = x.shape
    h = w_hc.shape[1]
    hp = lib.zeros((n, h))
    ys = []
    for step in range(t):
        if step > 0:
            keep = (cont[step] > 0).astype(np.float64)[:, None]
            hp = ys[-1] * (torch.tensor(keep) if lib is torch else keep)
        g = x[step] @ w_xc.T + b
        if has_s:
            g = g + s @ w_s.T
        rec = hp @ w_hc.T
        z = 1 / (1 + lib.exp(-(g[:, :h] + rec[:, :h])))
        r = 1 / (1 + lib.exp(-(g[:, h:2 * h] + rec[:, h:2 * h])))
        m = lib.tanh(r * rec[:, 2 * h:] + g[:, 2 * h:])
        ys.append(z * hp + (1 - z) * m)
    return lib.stack(ys)


def slgrnn(out):
    rng = np.random.default_rng(13)
    for t, n, i, h, has_cont, has_s in seq_cases():
        x, cont, s, w_hc, b, w_xc, w_s, dy = seq_inputs(rng, t, n, i, h, 3, has_cont, has_s)
        y_np = grnn_forward(x, cont, s, w_hc, b, w_xc, w_s, has_s, np)
        ts = [torch.tensor(a, requires_grad=True) for a in (x, s, w_hc, b, w_xc, w_s)]
        y = grnn_forward(ts[0], cont, ts[1], ts[2], ts[3], ts[4], ts[5], has_s, torch)
        (y * torch.tensor(dy)).sum().backward()
        grads = [a.grad if a.grad is not None else torch.zeros_like(a) for a in ts]
        write_case(out, [t, n, i, h, has_cont, has_s],
                   [x, cont, s, w_hc, b, w_xc, w_s, dy, y_np] + grads)


def corr2d(out):
    rng = np.random.default_rng(17)
    # Ns, Cs, Hs, Ws, Nt, Ct, kH, kW, groups
    for ns, cs, hs, ws, nt, ct, kh, kw, g in ((1, 1, 1, 1, 1, 1, 1, 1, 1), (1, 4, 9, 11, 1, 8, 3, 4, 1),
                                               (2, 4, 9, 11, 1, 8, 3, 4, 2), (4, 6, 7, 13, 2, 12, 5, 3, 3),
                                               (2, 2, 5, 17, 2, 2, 5, 9, 2), (1, 3, 8, 8, 1, 3, 8, 8, 1)):
        search = f32(rng, (ns, cs, hs, ws))
        templ = f32(rng, (nt, ct, kh, kw))
        ln, a = cs // g, ct // cs
        t = a * ln
        oh, ow = hs - kh + 1, ws - kw + 1
        y = np.zeros((ns, g * a, oh, ow))
        win = np.lib.stride_tricks.sliding_window_view(search, (kh, kw), axis=(2, 3))  # ns cs oh ow kh kw
        for nn in range(ns):
            ti = nn // (ns // nt)
            for q in range(g):
                for o in range(a):
                    f = templ[ti, q * t + o * ln:q * t + (o + 1) * ln]  # ln kh kw
                    y[nn, q * a + o] = np.einsum("chwij,cij->hw", win[nn, q * ln:(q + 1) * ln], f)
        write_case(out, [ns, cs, hs, ws, nt, ct, kh, kw, g], [search, templ, y])


FAMILIES = {"fc": fc, "fc_grad": fc_grad, "matmul": matmul, "gru": gru, "sllstm": sllstm,
            "slgrnn": slgrnn, "corr2d": corr2d}

if __name__ == "__main__":
    for name, family in FAMILIES.items():
        with open("%s/%s" % (sys.argv[1], name), "wb") as f:
            family(f)
