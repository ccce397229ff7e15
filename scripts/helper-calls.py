#!/usr/bin/env python3
"""The system calls the download helper makes once confined, as strace saw them.

    scripts/helper-calls.py [--log FILE] [--program NAME]... -- COMMAND [ARG...]

Runs COMMAND (a test program that downloads through the helper, or the built program) under
`strace -f`, then prints each call that a tovanel-download process (or a process of each program
NAME: the confinement probe, confinement_probe, confines itself as the helper does) or one of its
threads made after the process loaded its seccomp filter, with what it was called with where the allow-list
holds the arguments (confine/download_calls.cpp), and how often. Calls that failed are listed with
their errno too, so that a call the filter refuses on purpose (clone3, openat2) shows as such.
The log is kept in FILE when given. Compare the output with confine/download_calls.cpp after an
update of libcurl, OpenSSL or the C library, on every release the package is built for.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

LINE = re.compile(r"^(\d+) +(.*)$")
CALL = re.compile(r"^([a-z_0-9]+)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. ([a-z_0-9]+) resumed>(.*)$")
RESULT = re.compile(r"\) += (-?\d+|\?|0x[0-9a-f]+)(?: ([A-Z]+))?")

# Calls whose arguments the allow-list holds: which of them to show.
def summary(name, arguments):
    parts = [p.strip() for p in split_arguments(arguments)]
    def part(i):
        return parts[i] if i < len(parts) else "?"
    if name in ("socket", "socketpair"):
        return part(0) + ", " + part(1)
    if name == "fcntl":
        shown = part(1)
        if shown.startswith("F_SETFL"):
            shown += " " + part(2)
        return shown
    if name == "ioctl":
        return part(1)
    if name == "openat":
        return part(2)
    if name == "open":
        return part(1)
    if name == "prlimit64":
        return part(0) + ", " + part(1)
    if name == "clone":
        flags = [p for p in parts if p.startswith("flags=")]
        return ("CLONE_THREAD" if flags and "CLONE_THREAD" in flags[0] else "no CLONE_THREAD")
    if name in ("prctl", "madvise", "setsockopt", "getsockopt"):
        index = {"prctl": 0, "madvise": 2, "setsockopt": 1, "getsockopt": 1}[name]
        shown = part(index)
        if name in ("setsockopt", "getsockopt"):
            shown += ", " + part(2)
        return shown
    if name in ("mmap", "mprotect"):
        return part(2)
    return ""


def split_arguments(text):
    """The top-level arguments of a call's text (without its closing part)."""
    depth = 0
    quoted = False
    escaped = False
    current = []
    parts = []
    for ch in text:
        if quoted:
            current.append(ch)
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append("".join(current))
            current = []
            continue
        current.append(ch)
    parts.append("".join(current))
    return parts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log")
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    log = options.log or tempfile.mktemp(prefix="helper-calls.", suffix=".log")
    run = subprocess.run(["strace", "-f", "-qq", "-s", "64", "-o", log, "--"] + command)

    helpers = set()      # processes that exec'd the helper
    confined = set()     # tasks of a helper once its filter is loaded
    owner = {}           # task -> the helper process it belongs to
    pending = {}         # task -> (name, arguments) of an unfinished call
    seen = collections.Counter()
    with open(log, errors="replace") as lines:
        for raw in lines:
            match = LINE.match(raw.rstrip("\n"))
            if not match:
                continue
            task, text = int(match.group(1)), match.group(2)
            if text.endswith("<unfinished ...>"):
                call = CALL.match(text)
                if call:
                    pending[task] = (call.group(1), call.group(2)[: -len("<unfinished ...>")])
                continue
            resumed = RESUMED.match(text)
            if resumed:
                name, before = pending.pop(task, (resumed.group(1), ""))
                arguments = before + resumed.group(2)
            else:
                call = CALL.match(text)
                if not call:
                    continue
                name, arguments = call.group(1), call.group(2)
            result = RESULT.search(arguments)
            value = result.group(1) if result else "?"
            error = result.group(2) if result and result.group(2) else ""
            programs = ["/tovanel-download\""] + ["/" + p + "\"" for p in options.program]
            executed = arguments.split(",")[0]
            if name == "execve" and value == "0" and any(executed.endswith(p) for p in programs):
                helpers.add(task)
                owner[task] = task
                continue
            if task not in owner:
                continue
            if name in ("clone", "clone3") and value.isdigit() and "CLONE_THREAD" in arguments:
                owner[int(value)] = owner[task]
                if task in confined:
                    confined.add(int(value))
            if task in confined:
                seen[(name, summary(name, arguments), error)] += 1
            if name == "seccomp" and value == "0" and "SECCOMP_SET_MODE_FILTER" in arguments:
                confined.add(task)

    print(f"# {len(helpers)} helper processes, {len(confined)} confined tasks; log: {log}")
    for (name, shown, error), count in sorted(seen.items()):
        print(f"{name:20} {shown:50} {error or 'ok':10} {count}")
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
