"""Writes model files for the C++ tests through tools/yncr_model.py's module interface, one
interpreter for a whole table: <base>/<i>.json -> <i>.bin and <i>.map (the layout, one
"dotted.path offset" per line), or <i>.err with the refusal.
    model_tool_driver.py TOOL BASE COUNT UNCHECKED(0|1)"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[1])))
import yncr_model  # noqa: E402


def flat(prefix, value, out):
    if isinstance(value, dict):
        for key, v in value.items():
            flat(prefix + key + ".", v, out)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            flat(prefix + str(i) + ".", v, out)
    elif value is not None:
        out.append("%s %d" % (prefix[:-1], value))


base, count, unchecked = sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
for i in range(count):
    path = os.path.join(base, str(i))
    layout = {}
    try:
        with open(path + ".json", encoding="utf-8") as f:
            data = yncr_model.encode(f.read(), unchecked, layout)
    except yncr_model.ModelError as e:
        with open(path + ".err", "w") as f:
            f.write(str(e))
        continue
    with open(path + ".bin", "wb") as f:
        f.write(data)
    lines = []
    flat("", layout, lines)
    with open(path + ".map", "w") as f:
        f.write("\n".join(lines) + "\n")
