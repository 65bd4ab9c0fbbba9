"""A plain, independent model of fennel's BertTokenizer over the real libutf8proc.

usage: bert_reference.py LIBUTF8PROC < requests > answers
Each request line is "V <hex>" (load this vocabulary text, replacing the last one) or
"T <hex>" (encode this text); each T line is answered by one line of ids, space-separated.
"""
import ctypes
import sys

MAX_WORD_BYTES = 100
CAT_MN, CAT_PC, CAT_PO, CAT_ZS, CAT_CC, CAT_CF = 6, 12, 18, 23, 26, 27


class Utf8proc:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        self._nfd = lib.utf8proc_NFD
        self._nfd.restype = ctypes.c_void_p
        self._nfd.argtypes = [ctypes.c_char_p]
        self._category = lib.utf8proc_category
        self._category.restype = ctypes.c_int
        self._category.argtypes = [ctypes.c_int32]
        self._free = ctypes.CDLL(None).free
        self._free.argtypes = [ctypes.c_void_p]
        self._categories = {}

    def nfd(self, data):
        """NFD of the bytes up to the first NUL, or None when they are not valid UTF-8."""
        pointer = self._nfd(data)
        if not pointer:
            return None
        try:
            return ctypes.string_at(pointer)
        finally:
            self._free(pointer)

    def category(self, unit):
        c = self._categories.get(unit)
        if c is None:
            c = self._categories[unit] = self._category(unit)
        return c


def load_vocab(text):
    vocab = {}
    next_id = 0
    for piece in text.split(b"\n"):
        piece = piece.rstrip(b"\r\n")
        if piece:
            vocab[piece] = next_id
            next_id += 1
    return vocab


def is_cjk(u):
    return 0x4E00 <= u <= 0x9FFF or 0x3400 <= u <= 0x4DBF or 0xF900 <= u <= 0xFAFF


def is_punctuation(lib, u):
    if 33 <= u <= 47 or 58 <= u <= 64 or 91 <= u <= 96 or 123 <= u <= 126:
        return True
    return CAT_PC <= lib.category(u) <= CAT_PO


def collapse(data):
    words = []
    current = bytearray()
    for b in data:
        if b in b" \t\r\n":
            if current:
                words.append(bytes(current))
                current = bytearray()
        else:
            current.append(b)
    if current:
        words.append(bytes(current))
    return b" ".join(words)


def basic_words(lib, data):
    nfd = lib.nfd(collapse(data))
    if nfd is None:
        return None
    lowered = bytes(b + 32 if 65 <= b <= 90 else b for b in nfd)
    raw16 = lowered.decode("utf-8").encode("utf-16-le")
    units = [raw16[i] | (raw16[i + 1] << 8) for i in range(0, len(raw16), 2)]

    cleaned = []
    for u in units:
        if u in (0, 0xFFFD):
            continue
        if u in (9, 10, 13, 32):
            cleaned.append(32)
            continue
        c = lib.category(u)
        if c in (CAT_CC, CAT_CF, CAT_MN):
            continue
        cleaned.append(32 if c == CAT_ZS else u)

    out = []
    for u in cleaned:
        if is_cjk(u) or is_punctuation(lib, u):
            if out and out[-1] != 32:
                out.append(32)
            out.extend((u, 32))
        elif u == 32:
            if out and out[-1] != 32:
                out.append(32)
        else:
            out.append(u)
    if out and out[-1] == 32:
        out.pop()

    text = b"".join(u.to_bytes(2, "little") for u in out).decode("utf-16-le").encode("utf-8")
    return [w for w in text.split(b" ") if w]


def wordpiece(vocab, word):
    ids = []
    start, end, first = 0, len(word), True
    while start < end:
        candidate = word[start:end] if first else b"##" + word[start:end]
        if candidate in vocab:
            ids.append(vocab[candidate])
            start, end, first = end, len(word), False
        else:
            end -= 1
    if first:
        ids.append(vocab[b"[UNK]"])
    return ids


def encode(lib, vocab, data):
    words = basic_words(lib, data)
    if words is None:
        return []
    ids = []
    for word in words:
        if len(word) > MAX_WORD_BYTES:
            ids.append(vocab[b"[UNK]"])
        else:
            ids.extend(wordpiece(vocab, word))
    return ids


def main():
    lib = Utf8proc(sys.argv[1])
    vocab = {}
    answers = []
    for line in sys.stdin.buffer:
        kind, _, payload = line.rstrip(b"\n").partition(b" ")
        data = bytes.fromhex(payload.decode("ascii"))
        if kind == b"V":
            vocab = load_vocab(data)
        elif kind == b"T":
            answers.append(" ".join(str(i) for i in encode(lib, vocab, data)))
        else:
            sys.exit("bert_reference: bad request line %r" % line[:40])
    sys.stdout.write("".join(a + "\n" for a in answers))


if __name__ == "__main__":
    main()
