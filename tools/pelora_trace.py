#!/usr/bin/python3
"""Reads the profiler's trace files: 216-byte pointcut records, nothing else.

  pelora_trace.py text FILE [--allow-partial]
      one line per record: "<time_us> <phase> <name>.<operation> object=0x<hex> thread=<id>"
  pelora_trace.py chrome FILE [-o OUT] [--pid N] [--allow-partial]
      trace-event JSON for a trace viewer: one event per record

A malformed file gives exit status 1 and one line naming the file and the record or byte offset.
Standard library only.
"""
import argparse
import json
import os
import struct
import sys

RECORD = struct.Struct("<128s64sQQIcc2s")
assert RECORD.size == 216


class TraceError(Exception):
    pass


def decode(field, what, index, path):
    end = field.find(b"\0")
    if end < 0:
        raise TraceError("%s: record %d (byte offset %d): %s field without its NUL"
                         % (path, index, index * RECORD.size, what))
    return field[:end].decode("utf-8", "backslashreplace")


def read_records(path, allow_partial):
    """The records as tuples, every one checked before any is returned, and the bytes of a
    partial record skipped at the end."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise TraceError("%s: %s" % (path, e.strerror or e))
    whole = len(data) - len(data) % RECORD.size
    if whole != len(data):
        if not allow_partial:
            raise TraceError("%s: length %d is not a multiple of %d (partial record at byte "
                             "offset %d)" % (path, len(data), RECORD.size, whole))
    records = []
    for index, fields in enumerate(RECORD.iter_unpack(memoryview(data)[:whole])):
        name, operation, time_us, obj, thread_id, phase, kind, _ = fields
        if phase not in (b"B", b"E"):
            raise TraceError("%s: record %d (byte offset %d): phase 0x%02x is not 'B' or 'E'"
                             % (path, index, index * RECORD.size, phase[0]))
        records.append((decode(name, "name", index, path),
                        decode(operation, "operation", index, path),
                        time_us, obj, thread_id, phase.decode(), chr(kind[0])))
    return records, len(data) - whole


def text_lines(records):
    for name, operation, time_us, obj, thread_id, phase, _ in records:
        yield "%d %s %s.%s object=0x%x thread=%d\n" % (time_us, phase, name, operation, obj,
                                                        thread_id)


def chrome_trace(records, pid):
    events = [{"name": "%s.%s" % (name, operation), "cat": kind, "ph": phase, "ts": time_us,
               "pid": pid, "tid": thread_id, "args": {"object": "0x%x" % obj}}
              for name, operation, time_us, obj, thread_id, phase, kind in records]
    return {"traceEvents": events, "displayTimeUnit": "ms"}


def main(argv):
    parser = argparse.ArgumentParser(description="Reads profiler trace files.")
    sub = parser.add_subparsers(dest="command", required=True)
    text = sub.add_parser("text", help="one line per record")
    chrome = sub.add_parser("chrome", help="trace-event JSON")
    for p in (text, chrome):
        p.add_argument("file")
        p.add_argument("--allow-partial", action="store_true",
                       help="skip a partial record at the end instead of failing")
    chrome.add_argument("-o", "--output", help="output file (default: standard output)")
    chrome.add_argument("--pid", type=int, default=1, help="process id of every event")
    args = parser.parse_args(argv)

    try:
        records, skipped = read_records(args.file, args.allow_partial)
        if skipped:
            print("%s: skipped %d bytes of a partial record at byte offset %d"
                  % (args.file, skipped, len(records) * RECORD.size), file=sys.stderr)
        if args.command == "text":
            out = sys.stdout.buffer
            for line in text_lines(records):
                out.write(line.encode("utf-8"))
            out.flush()
        else:
            text = json.dumps(chrome_trace(records, args.pid))
            if args.output:
                try:
                    with open(args.output, "w", encoding="utf-8") as f:
                        f.write(text + "\n")
                except OSError as e:
                    raise TraceError("%s: %s" % (args.output, e.strerror or e))
            else:
                sys.stdout.write(text + "\n")
                sys.stdout.flush()
    except TraceError as e:
        print("pelora_trace: %s" % e, file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader of the output went away; keep the interpreter's final flush quiet.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
