#!/usr/bin/env python3
"""Checks that every declaration of the public header says what it does.

Every exported function (a line starting "KW_EXPORT ") and every callback
type (a "typedef" of a function pointer) of include/tormeld.h must follow
directly on a comment: the line before it ends with "*/".

  scripts/check_header_comments.py [ROOT]   exit status 0 when every
                                            declaration has its comment, 1
                                            with the ones that lack it
"""
import os
import re
import sys

HEADER = os.path.join("include", "tormeld.h")
DECLARATION = re.compile(r"^(KW_EXPORT\s|typedef\s[^;]*\(\*)")
CALLBACK_NAME = re.compile(r"\(\*\s*(\w+)\)")
FUNCTION_NAME = re.compile(r"\b(\w+)\s*\(")


def undocumented(text):
    """The (line number, name) of every declaration without its comment."""
    lines = text.split("\n")
    missing = []
    for number, line in enumerate(lines, start=1):
        if not DECLARATION.match(line):
            continue
        previous = lines[number - 2].rstrip() if number >= 2 else ""
        if previous.endswith("*/"):
            continue
        match = CALLBACK_NAME.search(line) or FUNCTION_NAME.search(line)
        name = match.group(1) if match else line.strip()
        missing.append((number, name))
    return missing


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    with open(os.path.join(root, HEADER), encoding="utf-8") as f:
        missing = undocumented(f.read())
    for number, name in missing:
        print(f"{HEADER}:{number}: {name} has no comment of what it does and returns")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
