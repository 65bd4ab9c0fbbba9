#!/usr/bin/python3
"""Writes the seeds of package_fuzz into the folder given: real tar (GNU, POSIX) and ZIP
(deflated, stored) packages, nested ones included, each behind the file name to read and a line
feed."""
import io
import os
import sys
import tarfile
import zipfile

META = b'{"version": {"major": 1, "minor": 2, "patch": 3}, "model_type": "fuzz"}'
FILES = {"meta.json": META, "dir/a.txt": b"alpha", "big.bin": b"z" * 3000}


def tar_of(entries, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as t:
        for name, data in entries.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def zip_of(entries, method):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=method) as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data, compress_type=method)
    return out.getvalue()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    inner_tar = tar_of({"meta.json": META, "dir/a.txt": FILES["dir/a.txt"]}, tarfile.PAX_FORMAT)
    inner_zip = zip_of({"dir/a.txt": FILES["dir/a.txt"], "big.bin": FILES["big.bin"]},
                       zipfile.ZIP_DEFLATED)
    stored_zip = zip_of({"meta.json": META}, zipfile.ZIP_STORED)
    gnu = tar_of({"meta.json": META, "dir/a.txt": FILES["dir/a.txt"], "inner.zip": inner_zip},
                 tarfile.GNU_FORMAT)
    posix = tar_of({"meta.json": META, "inner.tar": inner_tar, "big.bin": FILES["big.bin"]},
                   tarfile.PAX_FORMAT)
    outer_zip = zip_of({"meta.json": META, "inner.tar": inner_tar, "dir/a.txt": FILES["dir/a.txt"]},
                       zipfile.ZIP_DEFLATED)
    seeds = [("meta.json", gnu), ("inner.zip|dir/a.txt", gnu), ("inner.tar|meta.json", posix),
             ("big.bin", posix), ("META.JSON", outer_zip), ("inner.tar|dir/a.txt", outer_zip),
             ("meta.json", stored_zip), ("dir/a.txt", inner_zip)]
    for n, (name, package) in enumerate(seeds):
        with open(os.path.join(folder, "seed%d" % n), "wb") as f:
            f.write(name.encode() + b"\n" + package)


if __name__ == "__main__":
    main()
