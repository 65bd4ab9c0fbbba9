#!/usr/bin/env python3
"""Every source path the layer library writes in its log lines names one of its files.

A user reads "[YEWWrapper ...][yewwrapper_m/src/yewwrapper/layers/pooling_base:31]" and opens
layers/pooling_base.h or .cc. The paths are the library's own constants; this lists them all
(the library's sources, not its tests, comments left out) and fails on any that leads to no
file, and on a file that writes a path other than its own: a file that is moved or split must
take its constant along.

Usage: source_paths_check.py LIBRARY_DIR   (the folder holding log.h)
"""
import os
import re
import sys

PREFIX = "yewwrapper_m/src/yewwrapper/"
# The generated schema code's name for itself; the one path with no source of that stem.
GENERATED = {"netmodelimpl.pb"}
LITERAL = re.compile(r'"' + re.escape(PREFIX) + r'([^"]*)"')
COMMENT = re.compile(r"^\s*//.*$", re.M)


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("tests",))
        for name in sorted(files):
            if name.endswith((".cc", ".h")):
                yield os.path.relpath(os.path.join(folder, name), root)


def main():
    root = sys.argv[1]
    stems = {path.rsplit(".", 1)[0] for path in sources(root)}
    logged = {}
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for match in LITERAL.finditer(COMMENT.sub("", f.read())):
                logged.setdefault(match.group(1), []).append(path)
    missing = sorted(p for p in logged if p not in stems and p not in GENERATED)
    for path in missing:
        print("no file for %s%s (written in %s)" % (PREFIX, path, ", ".join(logged[path])))
    foreign = sorted((f, p) for p, files in logged.items() if p not in GENERATED
                     for f in files if f.rsplit(".", 1)[0] != p)
    for path, written in foreign:
        print("%s writes the path of another file, %s%s" % (path, PREFIX, written))
    print("%d source paths logged, %d without a file, %d written outside their file" %
          (len(logged), len(missing), len(foreign)))
    if not logged:
        print("found no source path: is %s the library folder?" % root)
        return 1
    return 1 if missing or foreign else 0


if __name__ == "__main__":
    sys.exit(main())
