#!/usr/bin/python3
"""Installs a build of the kit into a fresh prefix and uses it from outside, as an application
would, with nothing of the build folder reachable.

    install_check.py --build DIR --source DIR --cmake CMAKE --cc CC --cxx CXX [--flags "FLAGS"]
                     [--link-flags "FLAGS"]

The build folder is neither moved nor hidden (other tests run from it meanwhile): every installed
library, plug-in and program has to carry no path of the build machine (readelf), and every
program runs with an empty environment, where the loader's own trace (LD_DEBUG) has to show each
library and plug-in of the kit loaded from the prefix. In that state the examples are built with
find_package(pelora) and, apart, with pkg-config; their client finds a keyword with the score of
the nested scorer (of a text that is not UTF-8 too), the example plug-in answers by name from the
prefix, the installed wordguard_demo answers one line, a keyword package made with the installed
tools works (its keyword's traditional forms score like it), and a C++ file that includes only
the wrapper header compiles. Then the prefix is moved: pkg-config names the new folder, and the
client and the example plug-in built with it from there work.
--flags (the kit's sanitizer options) are given to the examples' compiler, --link-flags to
their linker: the libraries of a sanitizer build need that runtime in the program.
"""

import argparse
import glob
import json
import math
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

LIBRARIES = ["pelora_core", "pelora", "pelora_aux"]
PLUGINS = ["pelora_dorn", "profiler", "quill", "sorrel", "tansy", "wordguard"]
TOOLS = ["make_wordguard_package.py", "make_tansy_package.py", "loom_graph.py", "yncr_model.py",
         "pelora_trace.py"]
# A character outside the BMP first: it takes two UTF-16 units, so the keyword starts at 3.
LINE = "😀请加微信"
KEYWORD, KEYWORD_START, KEYWORD_END = "加微信", 3, 5
# The default package's hand-set scorer gives a text holding a flagged character sigmoid(5), as a
# float; a failed nested scorer would leave 1.
SCORE = struct.unpack("f", struct.pack("f", 1 / (1 + math.exp(-5))))[0]
# Only what the loader needs: no LD_LIBRARY_PATH, no paths of the build.
CLEAN_ENV = {"PATH": "/usr/bin:/bin"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


def run(cmd, env=None, cwd=None, stdin=None):
    """Runs cmd; its output, or the end of the test when it fails."""
    shown = " ".join(shlex.quote(c) for c in cmd)
    print("+ " + shown, file=sys.stderr)
    r = subprocess.run(cmd, env=env, cwd=cwd, input=stdin, capture_output=True)
    out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    if r.returncode != 0:
        sys.stderr.write(out + err)
        sys.exit("install_check.py: %s exited with %d" % (shown, r.returncode))
    return out, err


def dynamic_section(path):
    out, _ = run(["readelf", "-d", "-W", path])
    return re.findall(r"\((\w+)\)[^\[\n]*\[([^\]\n]*)\]", out)


def check_elf(path, prefix_lib, forbidden):
    """No entry that names a folder of the build machine, no RPATH, and run paths relative to the
    file, one of them leading to the prefix's libraries."""
    name = os.path.relpath(path, os.path.dirname(prefix_lib))
    runpath = []
    for tag, value in dynamic_section(path):
        check(tag != "RPATH", "%s has an RPATH entry [%s]" % (name, value))
        for f in forbidden:
            check(f not in value, "%s names the build machine's %s: %s [%s]" % (name, f, tag, value))
        if tag == "RUNPATH":
            runpath += value.split(":")
    for entry in runpath:
        check(entry.startswith("$ORIGIN"),
              "%s: run path entry %r is not relative to the file" % (name, entry))
    folders = [os.path.realpath(e.replace("$ORIGIN", os.path.dirname(path), 1)) for e in runpath]
    check(prefix_lib in folders, "%s: no run path leads to %s (%s)" % (name, prefix_lib, runpath))


def traced_run(cmd, prefix, forbidden, expect_loaded, cwd=None, stdin=None):
    """Runs cmd in the clean environment with the loader's trace; every library and plug-in of the
    kit it loads comes from the prefix, and those of expect_loaded are among them."""
    env = dict(CLEAN_ENV, LD_DEBUG="files")
    out, err = run(cmd, env=env, cwd=cwd, stdin=stdin)
    loaded = re.findall(r"calling init: (\S+)", err)
    kit = {}
    for path in loaded:
        for f in forbidden:
            check(f not in path, "%s loaded %s from the build machine's %s" % (cmd[0], path, f))
        base = os.path.basename(path)
        if base.startswith("libpelora") or base.endswith(".plp"):
            kit[re.sub(r"(\.so(\.\d+)*|\.plp)$", "", base)] = os.path.realpath(path)
    for name in expect_loaded:
        where = kit.get(name)
        check(where is not None and where.startswith(prefix + os.sep),
              "%s: %s loaded from %s, not from the prefix" % (cmd[0], name, where))
    return out


def printed_document(output):
    """The document a program printed: from a line "{" to the next line "}" (the kit's log
    lines may surround it)."""
    lines = output.split("\n")
    try:
        first = lines.index("{")
        return json.loads("\n".join(lines[first:lines.index("}", first) + 1]))
    except ValueError:
        return None


def check_char_count(client, package, prefix, forbidden, what):
    """The example plug-in, opened by name through client, counts the characters of LINE."""
    out = traced_run([client, package, LINE, "char_count"], prefix, forbidden,
                     ["libpelora_core", "libpelora", "char_count"])
    try:
        characters = printed_document(out)["targets"][0]["characters"]
    except (ValueError, KeyError, IndexError, TypeError):
        characters = None
    check(characters == len(LINE), "%s: char_count answered %r" % (what, out))


def check_wordguard_response(output, what, keyword=KEYWORD, start=KEYWORD_START, end=KEYWORD_END):
    try:
        response = printed_document(output)
        target = response["targets"][0]
        hits = target["data"]
        confidence = target["confidence"]
    except (ValueError, KeyError, IndexError, TypeError) as e:
        check(False, "%s: no wordguard response (%s) in %r" % (what, e, output))
        return
    check(response.get("id") is not None, "%s: the response lacks the request's id" % what)
    check(any(h.get("text") == keyword and h.get("start") == start and h.get("end") == end
              for h in hits), "%s: no hit %s at %d..%d in %s" % (what, keyword, start, end, hits))
    check(abs(confidence - SCORE) < 1e-7,
          "%s: confidence %r is not the nested scorer's %r" % (what, confidence, SCORE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--flags", default="")
    parser.add_argument("--link-flags", default="")
    parser.add_argument("--version", required=True)
    parser.add_argument("--libdir", required=True)
    args = parser.parse_args()
    version = args.version
    major = version.split(".")[0]
    build = os.path.realpath(args.build)
    source = os.path.realpath(args.source)
    forbidden = [build, source]
    flags = shlex.split(args.flags)
    link_flags = shlex.split(args.link_flags)

    root = os.path.realpath(tempfile.mkdtemp(prefix="pelora-install-"))
    prefix = os.path.join(root, "prefix")
    lib = os.path.join(prefix, args.libdir)
    tools = os.path.join(prefix, "share", "pelora", "tools")
    package = os.path.join(prefix, "share", "pelora", "model", "wordguard",
                           "PM_wordguard_yew_1.0.5.tar")
    run([args.cmake, "--install", build, "--prefix", prefix])

    # What the prefix holds, and that none of it reaches back.
    for name in LIBRARIES:
        so = os.path.join(lib, "lib%s.so" % name)
        check(os.path.realpath(so) == os.path.join(lib, "lib%s.so.%s" % (name, version))
              and os.readlink(so) == "lib%s.so.%s" % (name, major),
              "lib%s.so is not a link to lib%s.so.%s -> lib%s.so.%s"
              % (name, name, major, name, version))
        out, _ = run(["objdump", "-p", so])
        check(re.search(r"SONAME\s+lib%s\.so\.%s\n" % (name, major), out),
              "lib%s.so has no SONAME lib%s.so.%s" % (name, name, major))
    plugins = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(lib, "*.plp")))
    check(plugins == PLUGINS, "installed plug-ins %s, not the kit's %s" % (plugins, PLUGINS))
    elves = (glob.glob(os.path.join(lib, "lib*.so.%s" % version))
             + glob.glob(os.path.join(lib, "*.plp")) + [os.path.join(prefix, "bin", "wordguard_demo")])
    for path in elves:
        check_elf(path, lib, forbidden)
    for name in TOOLS:
        check(os.access(os.path.join(tools, name), os.X_OK), "tool %s not installed" % name)
    for name in ["pelora.h", "pelora/pelora_annotator.h", "pelora/pelora_aux.h"]:
        check(os.path.isfile(os.path.join(prefix, "include", name)), "include/%s missing" % name)

    # The examples from outside: CMake package, then pkg-config.
    examples = os.path.join(source, "examples")
    build_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root}
    cmake_build = os.path.join(root, "cmake-build")
    run([args.cmake, "-S", examples, "-B", cmake_build, "-DCMAKE_PREFIX_PATH=" + prefix,
         "-DCMAKE_C_COMPILER=" + args.cc, "-DCMAKE_C_FLAGS=" + args.flags,
         "-DCMAKE_EXE_LINKER_FLAGS=" + args.link_flags,
         "-DCMAKE_MODULE_LINKER_FLAGS=" + args.link_flags], env=build_env)
    run([args.cmake, "--build", cmake_build], env=build_env)
    # The example plug-in goes beside the core (the package's pelora_PLUGIN_DIR).
    run([args.cmake, "--install", cmake_build, "--prefix", os.path.join(root, "app")],
        env=build_env)
    check(os.path.isfile(os.path.join(lib, "char_count.plp")),
          "the example plug-in was not installed beside the core")

    def pc_compile(source, output, pc_flags, env, extra):
        """An example compiled as README does, with the flags pkg-config gave."""
        run([args.cc] + flags + extra + [os.path.join(examples, source), "-o", output]
            + shlex.split(pc_flags) + link_flags, env=env)

    pc_env = dict(build_env, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"))
    out, _ = run(["pkg-config", "--modversion", "pelora", "pelora_aux"], env=pc_env)
    check(out.split() == [version, version], "pkg-config versions %r" % out)
    out, _ = run(["pkg-config", "--variable=plugindir", "pelora"], env=pc_env)
    check(os.path.realpath(out.strip()) == lib,
          "pkg-config plugindir %r is not %s" % (out.strip(), lib))
    out, _ = run(["pkg-config", "--libs", "pelora_aux"], env=pc_env)
    check(out.split()[-3:] == ["-lpelora_aux", "-lpelora", "-lpelora_core"],
          "pelora_aux links %r" % out)
    pc_flags, _ = run(["pkg-config", "--cflags", "--libs", "pelora"], env=pc_env)
    pc_client = os.path.join(root, "pc-build", "wordguard_client")
    os.makedirs(os.path.dirname(pc_client))
    pc_compile("wordguard_client.c", pc_client, pc_flags, pc_env, ["-Wl,-rpath," + lib])

    chain = ["libpelora_core", "libpelora", "libpelora_aux", "wordguard", "tansy", "pelora_dorn"]
    for client in [os.path.join(cmake_build, "wordguard_client"),
                   os.path.join(root, "app", "bin", "wordguard_client"), pc_client]:
        out = traced_run([client, package, LINE], prefix, forbidden, chain)
        check_wordguard_response(out, client)
    # A byte that starts no UTF-8 sequence is read as U+FFFD by the search and the scorer alike.
    out, err = run([pc_client, package, os.fsdecode(b"\xff" + LINE[1:].encode("utf-8"))],
                   env=CLEAN_ENV)
    check_wordguard_response(out, "text not UTF-8", start=2, end=4)
    check("bad conversion" not in err, "text not UTF-8: the scorer refused it: %s" % err)

    check_char_count(os.path.join(cmake_build, "wordguard_client"), package, prefix, forbidden,
                     "prefix")

    # The installed demo, run where its package lies under model/.
    out = traced_run([os.path.join(prefix, "bin", "wordguard_demo")], prefix, forbidden, chain,
                     cwd=os.path.join(prefix, "share", "pelora"),
                     stdin=(LINE + "\n").encode("utf-8"))
    check_wordguard_response(out, "wordguard_demo")

    # A keyword package of one's own, made with the installed tools.
    work = os.path.join(root, "mine")
    os.makedirs(work)
    with open(os.path.join(work, "keywords.json"), "w", encoding="utf-8") as f:
        json.dump({"types": {"7": {"name": "mine", "sub_types": {"1": "test words"}}},
                   "wordguard": [{"keyword": "测试词", "type": "7", "sub_type": "1"}]},
                  f, ensure_ascii=False)
    py = ["/usr/bin/python3"]
    variants = "/usr/share/unicode/Unihan_Variants.txt.bz2"
    run(py + [os.path.join(tools, "make_wordguard_package.py"), "flagged", "--keywords",
              "keywords.json", "--variants", variants, "--out", "flagged.txt"],
        env=CLEAN_ENV, cwd=work)
    with open(os.path.join(work, "flagged.txt"), encoding="utf-8") as f:
        flagged = f.read()
    check(all(c in flagged for c in "测试词測試詞"),
          "the flagged list %r lacks the keyword or its traditional forms" % flagged)
    run(py + [os.path.join(tools, "make_tansy_package.py"), "--variant", "handset", "--form",
              "tar", "--flagged", "flagged.txt", "--out", "PM_tansy_1.0.0.tar"],
        env=CLEAN_ENV, cwd=work)
    run(py + [os.path.join(tools, "make_wordguard_package.py"), "package", "--keywords",
              "keywords.json", "--variants", variants, "--tansy", "PM_tansy_1.0.0.tar", "--out",
              "mine.tar"], env=CLEAN_ENV, cwd=work)
    for text in ["这是测试词", "這是測試詞"]:
        out, _ = run([pc_client, "mine.tar", text], env=CLEAN_ENV, cwd=work)
        check_wordguard_response(out, "own package, " + text, keyword=text[2:], start=2, end=4)
    # The other writers run from the install too.
    run(py + [os.path.join(tools, "loom_graph.py"), "-", "graph.bin"], env=CLEAN_ENV, cwd=work,
        stdin=b"{}")
    run(py + [os.path.join(tools, "yncr_model.py"), "-", "model.yncr"], env=CLEAN_ENV, cwd=work,
        stdin=b'{"graphs": [{}]}')
    run(py + [os.path.join(tools, "yncr_model.py"), "--dump", "model.yncr"], env=CLEAN_ENV,
        cwd=work)
    open(os.path.join(work, "empty.trace"), "wb").close()
    run(py + [os.path.join(tools, "pelora_trace.py"), "text", "empty.trace"], env=CLEAN_ENV,
        cwd=work)

    # A C++ program of the wrapper needs that one header.
    with open(os.path.join(work, "wrapper_only.cc"), "w") as f:
        f.write('#include "pelora/pelora_wrapper.h"\n'
                'int main() {\n  if (pelora_init("wrapper_only") != 0) return 1;\n'
                '  pelora_deinit();\n  return 0;\n}\n')
    run([args.cxx, "-std=c++17", "-fsyntax-only", "-I" + os.path.join(prefix, "include"),
         "wrapper_only.cc"], env=build_env, cwd=work)

    # The whole tree moved: pkg-config follows it, and what it builds runs from there.
    moved = os.path.join(root, "moved")
    os.rename(prefix, moved)
    moved_lib = os.path.join(moved, args.libdir)
    moved_env = dict(build_env, PKG_CONFIG_PATH=os.path.join(moved_lib, "pkgconfig"))
    pc_flags, _ = run(["pkg-config", "--cflags", "--libs", "pelora"], env=moved_env)
    named = [f[2:] for f in shlex.split(pc_flags) if f[:2] in ("-I", "-L")]
    check(len(named) == 2 and all(os.path.realpath(f) in (os.path.join(moved, "include"), moved_lib)
                                  for f in named),
          "pkg-config names %r, not the moved tree %s" % (pc_flags, moved))
    out, _ = run(["pkg-config", "--variable=plugindir", "pelora"], env=moved_env)
    plugindir = out.strip()
    check(os.path.isfile(os.path.join(plugindir, "wordguard.plp")),
          "pkg-config plugindir %r holds no wordguard.plp" % plugindir)
    moved_build = os.path.join(root, "moved-build")
    os.makedirs(moved_build)
    moved_client = os.path.join(moved_build, "wordguard_client")
    pc_compile("wordguard_client.c", moved_client, pc_flags, moved_env,
               ["-Wl,-rpath," + moved_lib])
    plugin = os.path.join(moved_build, "char_count.plp")
    pc_compile("char_count.c", plugin, pc_flags, moved_env,
               ["-shared", "-fPIC", "-fvisibility=hidden"])
    shutil.copy(plugin, plugindir)
    moved_package = os.path.join(moved, os.path.relpath(package, prefix))
    out = traced_run([moved_client, moved_package, LINE], moved, forbidden, chain)
    check_wordguard_response(out, "moved tree")
    check_char_count(moved_client, moved_package, moved, forbidden, "moved tree")

    if failures:
        sys.exit("install_check.py: %d failed checks; the install is kept in %s"
                 % (len(failures), root))
    shutil.rmtree(root)
    print("install_check.py: the install in a fresh prefix works from outside")


if __name__ == "__main__":
    main()
