#!/usr/bin/python3
"""Writes a tansy model package: a one-block text encoder and a max-pool classifier for the
pelora_dorn backend and its default operator module.

    make_tansy_package.py --variant handset|random --form tar|zip|folder --out PATH
                          [--flagged FILE] [--seed INT] [--reference PATH]

handset   attention and feed-forward weights are zero, so every token keeps its (normalised)
          embedding; tokens holding a flagged character have 1 in feature 0, all others 0. The
          classifier scores a text sigmoid(5) when it holds a flagged token, sigmoid(-5) if not.
          --flagged names a UTF-8 text file: each non-whitespace character of it is flagged.
random    every weight drawn from --seed (default 1); for tests against the float64 forward.

--reference PATH writes the float64 forward of this package for a fixed list of texts
(REFERENCE_CASES) as JSON {"cases": [{"name", "text", "ids", "score"}], ...} or, for a name
ending in ".npz", as arrays. The archives are deterministic: members sorted, fixed time, owner 0,
mode 0644, so the same arguments give the same bytes.
"""

import argparse
import base64
import io
import json
import math
import os
import sys
import tarfile
import tempfile
import unicodedata
import zipfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loom_graph  # noqa: E402

# Network sizes. window_size counts [CLS] and [SEP]; P = WINDOW_SIZE - 2 ids per window.
WINDOW_SIZE = 16
WINDOW_STEP = 8
FEATURES = 16
HIDDEN = 32
CLASSIFIER_BATCH = 128
LN_EPS = 1e-5
MASK_PENALTY = 1e4
HANDSET_LOGIT = 5.0

ARCHIVE_TIME = 1577836800  # 2020-01-01 00:00:00 UTC
ZIP_TIME = (2020, 1, 1, 0, 0, 0)

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
ASCII_PUNCT = [chr(c) for c in range(33, 127) if not chr(c).isalnum()]
FULL_WIDTH_PUNCT = ([chr(c) for c in range(0xFF01, 0xFF10)] + [chr(c) for c in range(0xFF1A, 0xFF21)]
                    + [chr(c) for c in range(0xFF3B, 0xFF41)] + [chr(c) for c in range(0xFF5B, 0xFF5F)]
                    + list("、。〈〉《》「」『』【】〔〕“”‘’…—·"))
WORDS = ["the", "and", "of", "to", "in", "is", "it", "you", "that", "for", "on", "with", "this",
         "free", "money", "win", "click", "here", "now", "call", "hello", "world", "price", "buy",
         "sale", "offer", "text", "line", "page", "ok"]
CJK_FIRST, CJK_LAST = 0x4E00, 0x9FA5

# Texts of the float64 reference: CJK characters, lower-case ASCII words, digits and punctuation
# only, whose tokens the small tokenizer below gives exactly as the plug-in's BERT tokenizer does.
# "one" is a single token, "p" and "p1" are P and P + 1 tokens, "three" spans three windows (and
# ends with pads); the "batch" texts go in one request.
_HAN = "我们的文本里有一些汉字用来测试模型输出是否与参考一致并且覆盖多个窗口的情况下面还有更多内容"
REFERENCE_CASES = [
    ("one", _HAN[:1]),
    ("p", _HAN[:WINDOW_SIZE - 2]),
    ("p1", _HAN[:WINDOW_SIZE - 1]),
    ("three", _HAN[3:30]),
    ("batch0", "hello world 价格123元！"),
    ("batch1", _HAN[5:9]),
    ("batch2", "click here 免费领取，now"),
    ("batch3", _HAN[10:31] + "ok"),
    ("batch4", "测"),
]


class PackageError(Exception):
    pass


# ----------------------------------------------------------------------------- vocabulary

def normalise(text):
    """The tokenizer's view of a text: NFD without marks and controls, ASCII lowered."""
    out = []
    for ch in unicodedata.normalize("NFD", text):
        if unicodedata.category(ch) in ("Mn", "Cc", "Cf"):
            continue
        out.append(ch.lower() if "A" <= ch <= "Z" else ch)
    return "".join(out)


def read_flagged(path):
    if path is None:
        return []
    with open(path, "r", encoding="utf-8") as f:
        text = f.read()
    flagged = []
    for ch in text:
        if ch.isspace() or ord(ch) > 0xFFFF:
            # Characters above U+FFFF reach the tokenizer as two units and never form a token.
            continue
        for n in normalise(ch):
            if n not in flagged:
                flagged.append(n)
    return flagged


def vocabulary(flagged):
    tokens = list(SPECIALS)
    letters = [chr(c) for c in range(ord("a"), ord("z") + 1)]
    digits = [chr(c) for c in range(ord("0"), ord("9") + 1)]
    tokens += letters + ["##" + c for c in letters] + digits + ["##" + d for d in digits]
    tokens += ASCII_PUNCT + FULL_WIDTH_PUNCT + WORDS
    tokens += [chr(c) for c in range(CJK_FIRST, CJK_LAST + 1)]
    seen = set(tokens)
    # A flagged character outside the list above gets a token of its own (and a word-piece form
    # when it can continue a word), so that it can be told apart from [UNK].
    for ch in flagged:
        for t in (ch, "##" + ch):
            if t not in seen and (t == ch or _joins_words(ch)):
                tokens.append(t)
                seen.add(t)
    return tokens


def _joins_words(ch):
    cp = ord(ch)
    cjk = 0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0xF900 <= cp <= 0xFAFF
    return not cjk and not _is_punct(ch)


def _is_punct(ch):
    cp = ord(ch)
    if 33 <= cp <= 47 or 58 <= cp <= 64 or 91 <= cp <= 96 or 123 <= cp <= 126:
        return True
    return unicodedata.category(ch).startswith("P")


def flagged_token_ids(tokens, flagged):
    if not flagged:
        return []
    marks = set(flagged)
    ids = []
    for i, t in enumerate(tokens):
        if t in SPECIALS:
            continue
        body = t[2:] if t.startswith("##") and len(t) > 2 else t
        if any(ch in marks for ch in body):
            ids.append(i)
    return ids


def tokenize(text, index):
    """Token ids of a reference text (see REFERENCE_CASES for the characters it may hold)."""
    ids = []
    i = 0
    while i < len(text):
        ch = text[i]
        if "a" <= ch <= "z":
            j = i
            while j < len(text) and "a" <= text[j] <= "z":
                j += 1
            ids += _word_pieces(text[i:j], index)
            i = j
            continue
        i += 1
        if ch == " ":
            continue
        cp = ord(ch)
        if not (CJK_FIRST <= cp <= CJK_LAST or ch.isdigit() or _is_punct(ch)):
            raise PackageError("reference text holds %r, which the small tokenizer does not know"
                               % ch)
        ids.append(index.get(ch, index["[UNK]"]))
    return ids


def _word_pieces(word, index):
    pieces = []
    start = 0
    while start < len(word):
        end = len(word)
        while end > start:
            piece = word[start:end] if start == 0 else "##" + word[start:end]
            if piece in index:
                pieces.append(index[piece])
                break
            end -= 1
        if end == start:
            return [index["[UNK]"]]
        start = end
    return pieces


# ----------------------------------------------------------------------------- weights

def handset_weights(vocab_size, flagged_ids):
    F, H = FEATURES, HIDDEN
    w = {
        "tok_emb": np.zeros((vocab_size, F)),
        "pos_emb": np.zeros((WINDOW_SIZE, F)),
        "ln0_g": np.ones(F), "ln0_b": np.zeros(F),
        "wq": np.zeros((F, F)), "bq": np.zeros(F),
        "wk": np.zeros((F, F)), "bk": np.zeros(F),
        "wv": np.zeros((F, F)), "bv": np.zeros(F),
        "wo": np.zeros((F, F)), "bo": np.zeros(F),
        "ln1_g": np.ones(F), "ln1_b": np.zeros(F),
        "w1": np.zeros((F, H)), "b1": np.zeros(H),
        "w2": np.zeros((H, F)), "b2": np.zeros(F),
        "ln2_g": np.ones(F), "ln2_b": np.zeros(F),
        "cls_w": np.zeros((F, 1)), "cls_b": np.zeros(1),
    }
    for i in flagged_ids:
        w["tok_emb"][i, 0] = 1.0
    # Feature 0 of a flagged token after the three normalisations: one token through the layout.
    probe = np.zeros((1, WINDOW_SIZE), dtype=np.int64)
    c = 1.0
    if flagged_ids:
        probe[0, 1] = flagged_ids[0]
        c = layout_forward(w, probe, np.ones((1, WINDOW_SIZE)))[0, 1, 0]
    w["cls_w"][0, 0] = 2.0 * HANDSET_LOGIT / c
    w["cls_b"][0] = -HANDSET_LOGIT
    return w


def random_weights(vocab_size, seed):
    F, H = FEATURES, HIDDEN
    rng = np.random.default_rng(seed)
    n = rng.standard_normal
    return {
        "tok_emb": n((vocab_size, F)), "pos_emb": 0.5 * n((WINDOW_SIZE, F)),
        "ln0_g": 1 + 0.1 * n(F), "ln0_b": 0.1 * n(F),
        "wq": n((F, F)) / math.sqrt(F), "bq": 0.1 * n(F),
        "wk": n((F, F)) / math.sqrt(F), "bk": 0.1 * n(F),
        "wv": n((F, F)) / math.sqrt(F), "bv": 0.1 * n(F),
        "wo": n((F, F)) / math.sqrt(F), "bo": 0.1 * n(F),
        "ln1_g": 1 + 0.1 * n(F), "ln1_b": 0.1 * n(F),
        "w1": n((F, H)) / math.sqrt(F), "b1": 0.1 * n(H),
        "w2": n((H, F)) / math.sqrt(H), "b2": 0.1 * n(F),
        "ln2_g": 1 + 0.1 * n(F), "ln2_b": 0.1 * n(F),
        "cls_w": 0.5 * n((F, 1)) / math.sqrt(F), "cls_b": 0.1 * n(1),
    }


# ----------------------------------------------------------------------------- float64 forward

def _layer_norm(x, g, b):
    mean = x.mean(axis=-1, keepdims=True)
    d = x - mean
    var = (d * d).mean(axis=-1, keepdims=True)
    return d / np.sqrt(var + LN_EPS) * g + b


def _erf(x):
    return np.vectorize(math.erf)(x)


def layout_forward(w, ids, mask):
    """ids, mask: [W, S] -> features [W, S, F], the layout graph's arithmetic in float64."""
    S = ids.shape[1]
    x = _layer_norm(w["tok_emb"][ids] + w["pos_emb"][np.arange(S)][None], w["ln0_g"], w["ln0_b"])
    q = x @ w["wq"] + w["bq"]
    k = x @ w["wk"] + w["bk"]
    v = x @ w["wv"] + w["bv"]
    scores = q @ k.transpose(0, 2, 1) * (1.0 / math.sqrt(FEATURES))
    scores = scores + ((mask - 1.0) * MASK_PENALTY)[:, None, :]
    scores = scores - scores.max(axis=-1, keepdims=True)
    p = np.exp(scores)
    p = p / p.sum(axis=-1, keepdims=True)
    a = (p @ v) @ w["wo"] + w["bo"]
    x1 = _layer_norm(x + a, w["ln1_g"], w["ln1_b"])
    h = x1 @ w["w1"] + w["b1"]
    g = 0.5 * h * (1.0 + _erf(h / math.sqrt(2.0)))
    f = g @ w["w2"] + w["b2"]
    return _layer_norm(x1 + f, w["ln2_g"], w["ln2_b"])


def classifier_forward(w, rows):
    """rows: [R, L, F] -> scores [R]."""
    logit = rows.max(axis=1) @ w["cls_w"][:, 0] + w["cls_b"][0]
    return 1.0 / (1.0 + np.exp(-logit))


def windows_of(n):
    """The plug-in's windows over n tokens: (start, end, keep_begin, keep_end)."""
    P, step = WINDOW_SIZE - 2, WINDOW_STEP
    out = []
    start = 0
    last = False
    while start < n and not last:
        last = start + P >= n
        keep_begin = 0 if start == 0 else start + P // 2 - step // 2
        keep_end = n if last else start + P // 2 + step // 2
        out.append((start, min(start + P, n), keep_begin, keep_end))
        start += step
    return out


def score_texts(w, token_lists, special):
    """Scores of text lines as the plug-in computes them: windows of [CLS] ids [SEP] with pads
    masked at the end, the features of each window's keep range gathered into one row."""
    S, P, F, L = WINDOW_SIZE, WINDOW_SIZE - 2, FEATURES, CLASSIFIER_BATCH
    rows = np.zeros((len(token_lists), L, F))
    for r, tokens in enumerate(token_lists):
        wins = windows_of(len(tokens))
        if not wins:
            continue
        ids = np.full((len(wins), S), special["[PAD]"], dtype=np.int64)
        mask = np.ones((len(wins), S))
        for k, (start, end, _, _) in enumerate(wins):
            body = tokens[start:end]
            ids[k, 0] = special["[CLS]"]
            ids[k, 1:1 + len(body)] = body
            ids[k, 1 + len(body)] = special["[SEP]"]
            if len(body) < P:
                pads = P - len(body)
                mask[k, S - pads:] = 0.0
        out = layout_forward(w, ids, mask)
        taken = 0
        for k, (start, _, kb, ke) in enumerate(wins):
            m = min(ke - kb, L - taken)
            if m <= 0:
                break
            rows[r, taken:taken + m] = out[k, kb - start + 1:kb - start + 1 + m]
            taken += m
    return classifier_forward(w, rows)


# ----------------------------------------------------------------------------- graphs

def _const(name, array):
    a = np.ascontiguousarray(array, dtype="<f4")
    return {"name": name, "dtype": "FLOAT32", "dims": list(a.shape),
            "raw": base64.b64encode(a.tobytes()).decode("ascii")}


def _i32s(item, values):
    return {"item": item, "dtype": "INT32", "values": list(values)}


class _Graph:
    def __init__(self):
        self.ops = []
        self.count = 0

    def op(self, typecode, inputs, settings=()):
        self.count += 1
        label = "t%d" % self.count
        self.ops.append({"typecode": typecode, "inputs": list(inputs), "outputs": [label],
                         "settings": list(settings)})
        return label

    def add(self, a, b): return self.op("0x11", [a, b])
    def sub(self, a, b): return self.op("0x12", [a, b])
    def mul(self, a, b): return self.op("0x13", [a, b])
    def div(self, a, b): return self.op("0x14", [a, b])
    def sqrt(self, a): return self.op("0x1", [a])
    def matmul(self, a, b): return self.op("0x15", [a, b])
    def mean(self, a): return self.op("0x128", [a], [_i32s(1, [-1]), {"item": 2, "dtype": "INT32", "value": 1}])
    def reshape(self, a, dims): return self.op("0x10E", [a], [_i32s(1, dims)])

    def layer_norm(self, x, g, b):
        d = self.sub(x, self.mean(x))
        s = self.sqrt(self.add(self.mean(self.mul(d, d)), "eps"))
        return self.add(self.mul(self.div(d, s), g), b)

    def dense(self, x, wname, bname):
        return self.add(self.matmul(x, wname), bname)


def layout_description(w):
    F, S = FEATURES, WINDOW_SIZE
    g = _Graph()
    window_input = lambda name: {"name": name, "dtype": "FLOAT32", "dims": [1, S, 1, 1]}
    names = ["tok_emb", "pos_emb", "ln0_g", "ln0_b", "wq", "bq", "wk", "bk", "wv", "bv", "wo",
             "bo", "ln1_g", "ln1_b", "w1", "b1", "w2", "b2", "ln2_g", "ln2_b"]
    constants = [_const(n, w[n]) for n in names]
    constants += [_const("eps", [LN_EPS]), _const("one", [1.0]), _const("penalty", [MASK_PENALTY]),
                  _const("scale", [1.0 / math.sqrt(F)]), _const("half", [0.5]),
                  _const("rsqrt2", [1.0 / math.sqrt(2.0)])]
    ids = g.reshape("id", [0, -1])
    pos = g.reshape("position", [0, -1])
    emb = g.add(g.op("0x12C", ["tok_emb", ids], [{"item": 1, "dtype": "INT32", "value": 0}]),
                g.op("0x12C", ["pos_emb", pos], [{"item": 1, "dtype": "INT32", "value": 0}]))
    x = g.layer_norm(emb, "ln0_g", "ln0_b")
    q = g.dense(x, "wq", "bq")
    k = g.dense(x, "wk", "bk")
    v = g.dense(x, "wv", "bv")
    kt = g.op("0x114", [k], [_i32s(1, [0, 2, 1])])
    scores = g.mul(g.matmul(q, kt), "scale")
    bias = g.mul(g.sub(g.reshape("mask", [0, 1, -1]), "one"), "penalty")
    p = g.op("0x10B", [g.add(scores, bias)], [{"item": 1, "dtype": "UINT32", "value": 2}])
    a = g.dense(g.matmul(p, v), "wo", "bo")
    x1 = g.layer_norm(g.add(x, a), "ln1_g", "ln1_b")
    h = g.dense(x1, "w1", "b1")
    gelu = g.mul(g.mul(h, "half"), g.add(g.op("0x138", [g.mul(h, "rsqrt2")]), "one"))
    out = g.layer_norm(g.add(x1, g.dense(gelu, "w2", "b2")), "ln2_g", "ln2_b")
    return {"version": 1, "header": "tansy layout",
            "inputs": [window_input("id"), window_input("mask"), window_input("position")],
            "constants": constants, "ops": g.ops, "outputs": [{"tensor": out, "name": "output"}]}


def classifier_description(w):
    g = _Graph()
    pooled = g.op("0x127", ["feature"], [_i32s(1, [1]), {"item": 2, "dtype": "INT32", "value": 0}])
    logit = g.op("0x104", [pooled, "cls_w", "cls_b"],
                 [{"item": 1, "dtype": "UINT32", "value": 1},
                  {"item": 3, "dtype": "INT32", "value": 1}])
    score = g.reshape(g.op("0x10A", [logit]), [0, 1, 1, 1])
    return {"version": 1, "header": "tansy classifier",
            "inputs": [{"name": "feature", "dtype": "FLOAT32",
                        "dims": [1, CLASSIFIER_BATCH, FEATURES, 1]}],
            "constants": [_const("cls_w", w["cls_w"].T), _const("cls_b", w["cls_b"])],
            "ops": g.ops, "outputs": [{"tensor": score, "name": "output"}]}


# ----------------------------------------------------------------------------- package

def _json(obj):
    return (json.dumps(obj, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")


def package_files(vocab, w):
    workspace = _json({"workspaces": {"default": {}}, "input_workspace": "default"})
    parameters = {
        "window_size": WINDOW_SIZE, "window_step": WINDOW_STEP, "feature_length": FEATURES,
        "classifier_batch": CLASSIFIER_BATCH, "has_postprocess": False,
        "model_files": {
            "layout": {"net": "layout", "backend": "pelora_dorn",
                       "input": {"id": "id", "mask": "mask", "position": "position"},
                       "output": {"output": "output"}},
            "classifier": {"net": "classifier", "backend": "pelora_dorn",
                           "input": {"feature": "feature"}, "output": {"output": "output"}},
        },
    }
    return {
        "meta.json": _json({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "tansy"}),
        "public/vocab.txt": ("\n".join(vocab) + "\n").encode("utf-8"),
        "public/labels.json": _json({"0": "O"}),
        "parameters.json": _json(parameters),
        "layout.json": workspace,
        "layout": loom_graph.encode(layout_description(w)),
        "classifier.json": workspace,
        "classifier": loom_graph.encode(classifier_description(w)),
    }


def _write_atomic(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tansy_pkg.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def tar_bytes(files):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(files):
            info = tarfile.TarInfo(name)
            info.size = len(files[name])
            info.mtime = ARCHIVE_TIME
            info.mode = 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            tar.addfile(info, io.BytesIO(files[name]))
    return out.getvalue()


def zip_bytes(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100644 << 16)
            info.create_system = 3
            z.writestr(info, files[name], compresslevel=9)
    return out.getvalue()


def write_folder(path, files):
    for name in sorted(files):
        _write_atomic(os.path.join(path, *name.split("/")), files[name])


def write_reference(path, vocab, w):
    index = {t: i for i, t in enumerate(vocab)}
    special = {t: index[t] for t in SPECIALS}
    cases = [(name, text, tokenize(text, index)) for name, text in REFERENCE_CASES]
    scores = score_texts(w, [ids for _, _, ids in cases], special)
    if path.endswith(".npz"):
        buf = io.BytesIO()
        np.savez(buf, names=np.array([c[0] for c in cases]), texts=np.array([c[1] for c in cases]),
                 scores=scores)
        _write_atomic(path, buf.getvalue())
        return
    doc = {"window_size": WINDOW_SIZE, "window_step": WINDOW_STEP, "feature_length": FEATURES,
           "classifier_batch": CLASSIFIER_BATCH,
           "cases": [{"name": n, "text": t, "ids": ids, "score": float(s)}
                     for (n, t, ids), s in zip(cases, scores)]}
    _write_atomic(path, _json(doc))


def main(argv):
    parser = argparse.ArgumentParser(description="Writes a tansy model package.")
    parser.add_argument("--variant", choices=["handset", "random"], required=True,
                        help="handset: weights set by hand, a text scores sigmoid(5) when it "
                        "holds a flagged character and sigmoid(-5) if not; random: every weight "
                        "drawn from --seed")
    parser.add_argument("--form", choices=["tar", "zip", "folder"], required=True,
                        help="write the package as a tar or ZIP archive, or as a folder")
    parser.add_argument("--out", required=True, help="path of the package to write")
    parser.add_argument("--flagged", metavar="FILE",
                        help="UTF-8 text file whose every non-whitespace character is flagged "
                        "(handset)")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of the random weights (random; default 1)")
    parser.add_argument("--reference", metavar="PATH",
                        help="also write the float64 forward of the package for a fixed list of "
                        "texts, as JSON or, for a name ending in .npz, as arrays")
    args = parser.parse_args(argv[1:])
    try:
        flagged = read_flagged(args.flagged)
        vocab = vocabulary(flagged)
        if args.variant == "handset":
            w = handset_weights(len(vocab), flagged_token_ids(vocab, flagged))
        else:
            w = random_weights(len(vocab), args.seed)
        files = package_files(vocab, w)
        if args.form == "tar":
            _write_atomic(args.out, tar_bytes(files))
        elif args.form == "zip":
            _write_atomic(args.out, zip_bytes(files))
        else:
            write_folder(args.out, files)
        if args.reference:
            write_reference(args.reference, vocab, w)
    except (OSError, UnicodeDecodeError, PackageError, loom_graph.GraphError) as e:
        sys.stderr.write("make_tansy_package: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
