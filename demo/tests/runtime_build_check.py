#!/usr/bin/env python3
"""Checks that the kit builds for a user without the test and benchmark oracles.

Reads both package sets of scripts/install-deps, configures the kit in a fresh folder with tests and
benchmarks off and every oracle's find_package disabled, traces every lookup that configure makes,
and fails when the runtime set names an oracle, the full set misses one, a lookup asks for one, or
the generated build links one. With --build it also builds the demo and runs it on one line (the
whole of what scripts/demo does; too slow for every test run).

usage: runtime_build_check.py SOURCE_DIR WORK_DIR [--build]   (CMAKE names the cmake to run)
"""
import json
import os
import re
import shutil
import subprocess
import sys

ORACLE_PACKAGES = [
    "googletest", "libgtest-dev", "libgmock-dev", "libbenchmark-dev", "clang", "lld",
    "libopenblas-dev", "libdnnl-dev", "libopencv-dev", "python3-opencv", "python3-torch",
    "python3-torchvision", "python3-ahocorasick", "python3-websocket", "chromium", "nodejs", "npm",
]
# What find_package names, and what find_library / find_program / pkg-config look for.
ORACLE_FIND_PACKAGES = ["GTest", "GMock", "benchmark", "OpenCV", "OpenMP", "Torch", "BLAS", "dnnl"]
ORACLE_LOOKUP = re.compile(
    r"\b(gtest|gmock|benchmark|openblas|blas|dnnl|mkldnn|opencv\w*|torch\w*|node|npm|chromium)\b",
    re.IGNORECASE)
ORACLE_LINK = re.compile(r"(?:\blib|(?<!\S)-l)(gtest|gmock|benchmark|openblas|dnnl|opencv_\w+|torch\w*)\b")
LOOKUPS = {"find_package", "find_library", "find_program", "find_path", "find_file",
           "pkg_check_modules", "pkg_search_module"}


def listed(source, name):
    out = subprocess.run([os.path.join(source, "scripts", "install-deps"), "--list", name],
                         check=True, capture_output=True, text=True).stdout
    return out.split()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source, work = sys.argv[1], sys.argv[2]
    build_too = "--build" in sys.argv[3:]
    failures = []

    runtime, full = listed(source, "runtime"), listed(source, "all")
    for name in (runtime, full):
        if len(set(name)) != len(name):
            failures.append("a package is named twice in a set")
    failures += [f"runtime set names the oracle {p}" for p in runtime if p in ORACLE_PACKAGES]
    failures += [f"full set misses the oracle {p}" for p in ORACLE_PACKAGES if p not in full]
    failures += [f"full set misses the runtime package {p}" for p in runtime if p not in full]

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    build = os.path.join(work, "build")
    trace = os.path.join(work, "trace.json")
    cmake = os.environ.get("CMAKE", "cmake")
    configure = [cmake, "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=",
                 "-DPELORA_BUILD_TESTS=OFF", "-DPELORA_BUILD_BENCH=OFF",
                 "--trace-expand", "--trace-format=json-v1", "--trace-redirect=" + trace]
    configure += [f"-DCMAKE_DISABLE_FIND_PACKAGE_{p}=ON" for p in ORACLE_FIND_PACKAGES]
    done = subprocess.run(configure, capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout, done.stderr, sep="\n")
        failures.append("configure without the oracles failed")
    else:
        with open(trace, encoding="utf-8") as f:
            for line in f:
                call = json.loads(line)
                if call.get("cmd", "").lower() not in LOOKUPS:
                    continue
                args = " ".join(call.get("args", []))
                if ORACLE_LOOKUP.search(args):
                    failures.append(f"{call.get('file')}:{call.get('line')}: "
                                    f"{call['cmd']}({args}) looks for an oracle")
        with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
            linked = sorted(set(m.group(0) for m in ORACLE_LINK.finditer(f.read())))
        failures += [f"the runtime build links {lib}" for lib in linked]

    if build_too and not failures:
        subprocess.run([cmake, "--build", build, "--target", "wordguard_demo", "wordguard",
                        "tansy", "pelora_dorn", "wordguard_default_package"], check=True)
        run = subprocess.run([os.path.join(build, "bin", "wordguard_demo")], cwd=build,
                             input="a line of text\n", capture_output=True, text=True, timeout=300)
        if run.returncode != 0 or '"targets"' not in run.stdout:
            print(run.stdout, run.stderr, sep="\n")
            failures.append(f"the demo built without the oracles failed (exit {run.returncode})")

    for f in failures:
        print("runtime_build_check:", f)
    if not failures:
        print("runtime_build_check: the runtime build looks for and links no oracle")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
