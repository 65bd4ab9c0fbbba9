#!/usr/bin/python3
"""Times the tansy layout encoder of tools/make_tansy_package.py run by torch: the same float32 graph
(embeddings, three layer norms, one attention block with the pad mask, the erf GELU feed-forward)
over a batch of windows, on the CPU with one thread.

    tansy_torch_encoder.py --windows W [--repeats R] [--seed S]

Prints "seconds <median seconds of one forward over W windows> windows <W>".
"""

import argparse
import math
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import make_tansy_package as pkg  # noqa: E402


def encoder(w):
    t = {k: torch.tensor(np.asarray(v, dtype=np.float32)) for k, v in w.items()}
    eps = torch.tensor(pkg.LN_EPS, dtype=torch.float32)
    scale = torch.tensor(1.0 / math.sqrt(pkg.FEATURES), dtype=torch.float32)
    rsqrt2 = torch.tensor(1.0 / math.sqrt(2.0), dtype=torch.float32)

    def layer_norm(x, g, b):
        d = x - x.mean(dim=-1, keepdim=True)
        s = torch.sqrt((d * d).mean(dim=-1, keepdim=True) + eps)
        return d / s * g + b

    def forward(ids, mask, position):
        x = layer_norm(t["tok_emb"][ids] + t["pos_emb"][position], t["ln0_g"], t["ln0_b"])
        q = x @ t["wq"] + t["bq"]
        k = x @ t["wk"] + t["bk"]
        v = x @ t["wv"] + t["bv"]
        scores = (q @ k.transpose(1, 2)) * scale
        bias = (mask[:, None, :] - 1.0) * pkg.MASK_PENALTY
        p = torch.softmax(scores + bias, dim=-1)
        a = (p @ v) @ t["wo"] + t["bo"]
        x1 = layer_norm(x + a, t["ln1_g"], t["ln1_b"])
        h = x1 @ t["w1"] + t["b1"]
        g = h * 0.5 * (torch.erf(h * rsqrt2) + 1.0)
        return layer_norm(x1 + (g @ t["w2"] + t["b2"]), t["ln2_g"], t["ln2_b"])

    return forward


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, required=True)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    torch.set_num_threads(1)
    vocab = pkg.vocabulary([])
    forward = encoder(pkg.random_weights(len(vocab), args.seed))
    rng = np.random.default_rng(args.seed)
    W, S = args.windows, pkg.WINDOW_SIZE
    ids = torch.tensor(rng.integers(5, len(vocab), size=(W, S)), dtype=torch.long)
    mask = torch.ones((W, S), dtype=torch.float32)
    mask[:, S - 3:] = 0.0
    position = torch.arange(S, dtype=torch.long)[None, :].expand(W, S)
    times = []
    with torch.no_grad():
        forward(ids[:8], mask[:8], position[:8])
        for _ in range(args.repeats):
            start = time.perf_counter()
            forward(ids, mask, position)
            times.append(time.perf_counter() - start)
    print("seconds %.9f windows %d" % (sorted(times)[len(times) // 2], W))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
