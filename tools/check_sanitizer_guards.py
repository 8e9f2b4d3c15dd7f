#!/usr/bin/env python3
"""Fails a source that asks the compiler itself which sanitizer it builds under.

gcc names the address and thread sanitizers with macros of its own (__SANITIZE_ADDRESS__,
__SANITIZE_THREAD__), clang answers only through __has_feature: a guard written with one of them
is compiled out under the other compiler. src/platform/include/platform/sanitizers.h asks both and
names the answer (ZELCC_ASAN, ZELCC_TSAN, ...); every other file reads those names.

usage: tools/check_sanitizer_guards.py ROOT   (prints "<file>:<line>: <text>" for each such line)
"""
import os
import re
import sys

ASKS = re.compile(r"__SANITIZE_[A-Z]+__|__has_feature\s*\(\s*\w+_sanitizer\s*\)")
FOLDERS = ("src", "tests", "bench")
SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp")
THE_HEADER = os.path.join("src", "platform", "include", "platform", "sanitizers.h")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    found = 0
    for folder in FOLDERS:
        for parent, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                path = os.path.join(parent, name)
                relative = os.path.relpath(path, root)
                if not name.endswith(SUFFIXES) or relative == THE_HEADER:
                    continue
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        if ASKS.search(line):
                            print(f"{relative}:{number}: {line.strip()}  (use <platform/sanitizers.h>)")
                            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
