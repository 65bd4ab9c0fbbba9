#!/usr/bin/python3
"""Builds the default wordguard model package, or the flagged-character list of its nested scorer.

Usage:
  make_wordguard_package.py flagged --keywords <wordguard.json>
                                    [--variants <Unihan_Variants.txt[.bz2]>] --out <text file>
  make_wordguard_package.py package --keywords <wordguard.json>
                                    --variants <Unihan_Variants.txt[.bz2]>
                                    --tansy <tansy package> --out <package.tar>

"flagged" writes the Han characters (U+4E00..U+9FA5, the ones the scorer's vocabulary holds as
tokens) of every keyword, each once, in code point order, on one line. With --variants it adds
each Han character that the package's dictionary (public/dict.txt, made from the same file)
makes a partner of a keyword character as the plug-in reads it (a character's first line in
either field names its partner), so that a variant hit scores like the keyword.

"package" writes a tar holding, in name order:
  meta.json                 version 1.0.5, model_type "wordguard"
  parameters.json           {"tansy_model": "tansy/PM_tansy_1.0.0.tar"}
  public/dict.txt           every traditional/simplified pair of one BMP character each from the
                            kSimplifiedVariant and kTraditionalVariant fields, "traditional TAB
                            simplified" per line, and every full-width form U+FF01..U+FF5E with
                            the ASCII character of its <wide> decomposition in this python's
                            Unicode data, "full-width TAB ASCII" per line; sorted, LF ends
  public/wordguard.json     the keyword list, byte for byte
  tansy/PM_tansy_1.0.0.tar  the nested scorer package, byte for byte
The tar is written as the tansy generator writes its own (fixed time, owner and mode), so the
same inputs give the same bytes.
"""

import argparse
import bz2
import json
import os
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_tansy_package import tar_bytes  # noqa: E402  the same deterministic tar form

TANSY_ENTRY = "tansy/PM_tansy_1.0.0.tar"
META = {"version": {"major": 1, "minor": 0, "patch": 5}, "model_type": "wordguard"}
PARAMETERS = {"tansy_model": TANSY_ENTRY}
FLAGGED_FIRST = 0x4E00
FLAGGED_LAST = 0x9FA5


def fail(message):
    sys.exit("make_wordguard_package.py: " + message)


def read_keywords(path):
    """The raw bytes and the checked entries of the keyword list."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        fail("%s: %s" % (path, e))
    types = doc.get("types")
    entries = doc.get("wordguard")
    if not isinstance(types, dict) or not isinstance(entries, list) or not entries:
        fail("%s: needs a \"types\" table and a non-empty \"wordguard\" list" % path)
    seen = set()
    for i, e in enumerate(entries):
        where = "%s: entry %d" % (path, i)
        if not isinstance(e, dict) or not all(isinstance(e.get(k), str)
                                              for k in ("keyword", "type", "sub_type")):
            fail(where + " needs text members keyword, type and sub_type")
        if not e["keyword"] or e["keyword"] in seen:
            fail("%s: keyword %r is empty or listed twice" % (where, e["keyword"]))
        seen.add(e["keyword"])
        sub_types = types.get(e["type"], {}).get("sub_types", {})
        if e["sub_type"] not in sub_types:
            fail("%s: type %s / sub_type %s is not in the types table"
                 % (where, e["type"], e["sub_type"]))
    return raw, entries


def dictionary_partners(pairs):
    """Each character's partner in either direction, as the plug-in reads dict_text(pairs): a
    key keeps the value of its first line."""
    forward, reverse = {}, {}
    for line in dict_text(pairs).decode("utf-8").splitlines():
        first, second = line.split("\t")
        forward.setdefault(first, second)
        reverse.setdefault(second, first)
    return forward, reverse


def flagged_characters(entries, pairs=None):
    chars = {c for e in entries for c in e["keyword"]}
    if pairs:
        forward, reverse = dictionary_partners(pairs)
        chars |= {t for partners in (forward, reverse) for t, k in partners.items() if k in chars}
    return "".join(sorted(c for c in chars if FLAGGED_FIRST <= ord(c) <= FLAGGED_LAST))


def single_bmp(field):
    """The character of a "U+XXXX" field, or None when it is not one BMP character."""
    if not field.startswith("U+"):
        return None
    code = int(field[2:], 16)
    return chr(code) if code <= 0xFFFF else None


def variant_pairs(path):
    """(traditional, simplified) pairs of two different BMP characters, from the file as it stands
    or compressed with bzip2."""
    pairs = set()
    with open(path, "rb") as raw:
        compressed = raw.read(3) == b"BZh"
    with (bz2.open if compressed else open)(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3 or fields[1] not in ("kSimplifiedVariant", "kTraditionalVariant"):
                continue
            own = single_bmp(fields[0])
            if own is None:
                continue
            for value in fields[2].split():
                other = single_bmp(value.split("<", 1)[0])
                if other is None or other == own:
                    continue
                if fields[1] == "kSimplifiedVariant":
                    pairs.add((own, other))
                else:
                    pairs.add((other, own))
    if not pairs:
        fail("%s: no variant pairs found" % path)
    return pairs


def width_pairs():
    """(full-width, ASCII) pairs of the forms U+FF01..U+FF5E, from their <wide> decompositions."""
    pairs = set()
    for code in range(0xFF01, 0xFF5F):
        fields = unicodedata.decomposition(chr(code)).split()
        if len(fields) == 2 and fields[0] == "<wide>" and 0x21 <= int(fields[1], 16) <= 0x7E:
            pairs.add((chr(code), chr(int(fields[1], 16))))
    if len(pairs) != 0xFF5F - 0xFF01:
        fail("the Unicode data (%s) decomposes %d of the 94 full-width forms to ASCII"
             % (unicodedata.unidata_version, len(pairs)))
    return pairs


def dictionary_pairs(path):
    """Every pair of the package's dictionary: the variant pairs of path and the width pairs."""
    return variant_pairs(path) | width_pairs()


def dict_text(pairs):
    lines = sorted("%s\t%s\n" % p for p in pairs)
    return "".join(lines).encode("utf-8")


def compact_json(value):
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True, metavar="{flagged,package}")
    keywords_help = ("the keyword list: JSON with a \"types\" table and a \"wordguard\" list of "
                     "{\"keyword\", \"type\", \"sub_type\"} entries")
    variants_help = ("the Unihan variants file (Unihan_Variants.txt, plain or .bz2), whose "
                     "traditional/simplified pairs make the package's dictionary")
    flagged = sub.add_parser("flagged", help="write the characters the nested scorer flags",
                             description="Writes the Han characters of the keywords (and, with "
                             "--variants, their dictionary partners) on one line.")
    flagged.add_argument("--keywords", required=True, metavar="JSON", help=keywords_help)
    flagged.add_argument("--variants", metavar="FILE",
                         help=variants_help + "; adds each keyword character's partners")
    flagged.add_argument("--out", required=True, metavar="FILE",
                         help="the text file to write, for make_tansy_package.py --flagged")
    package = sub.add_parser("package", help="write the wordguard package (a tar)",
                             description="Writes a wordguard package: the keyword list, the "
                             "variant dictionary and the nested scorer package, as a tar.")
    package.add_argument("--keywords", required=True, metavar="JSON", help=keywords_help)
    package.add_argument("--variants", required=True, metavar="FILE", help=variants_help)
    package.add_argument("--tansy", required=True, metavar="PACKAGE",
                         help="the nested scorer package (make_tansy_package.py --form tar)")
    package.add_argument("--out", required=True, metavar="TAR", help="the package to write")
    args = parser.parse_args()

    raw, entries = read_keywords(args.keywords)
    if args.command == "flagged":
        variants = dictionary_pairs(args.variants) if args.variants else None
        with open(args.out, "w", encoding="utf-8", newline="\n") as f:
            f.write(flagged_characters(entries, variants) + "\n")
        return
    with open(args.tansy, "rb") as f:
        tansy = f.read()
    if not tansy:
        fail("%s: the nested package is empty" % args.tansy)
    members = {
        "meta.json": compact_json(META),
        "parameters.json": compact_json(PARAMETERS),
        "public/dict.txt": dict_text(dictionary_pairs(args.variants)),
        "public/wordguard.json": raw,
        TANSY_ENTRY: tansy,
    }
    with open(args.out, "wb") as f:
        f.write(tar_bytes(members))


if __name__ == "__main__":
    main()
