#!/usr/bin/env python3
"""Writes the table of error codes in docs/ERRORS.md from what the tool says.

  errors_doc.py TORMELD DOC            writes the table between the markers
  errors_doc.py TORMELD DOC --check    fails when the table is not up to date,
                                       or a code has no English translation

TORMELD is the built tool: `tormeld errors --tsv` lists every code that the
library has a message for or the tool translates, with its class, the
library's message (UTF-8) and the translation. The table lies between the
lines "<!-- errors -->" and "<!-- end -->".
"""
import os
import re
import subprocess
import sys

START, END = "<!-- errors -->", "<!-- end -->"


def rows(tool):
    out = subprocess.run([tool, "errors", "--tsv"], check=True, capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        code, error_class, message, english = line.split("\t")
        result.append((int(code), int(error_class), message, english))
    return result


def cell(text):
    return text.replace("|", "\\|")


def table(entries):
    lines = ["| code | class | message as the library returns it | in English |",
             "|---|---|---|---|"]
    for code, error_class, message, english in entries:
        shown = f"\"{cell(message)}\"" if message else "(empty)"
        lines.append(f"| {code} | {error_class} | {shown} | {cell(english)} |")
    return "\n".join(lines)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, doc = argv[1], argv[2]
    if not os.access(tool, os.X_OK):
        print(f"errors_doc.py: {tool} is not a program (is the tool built?)", file=sys.stderr)
        return 1
    check_only = "--check" in argv[3:]
    entries = rows(tool)
    untranslated = [str(code) for code, _, _, english in entries if not english]
    if untranslated:
        print(f"errors_doc.py: no English translation in tools/messages_en.cc for "
              f"{', '.join(untranslated)}", file=sys.stderr)
        return 1
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(re.escape(START) + r"\n.*?" + re.escape(END), re.S)
    if not pattern.search(text):
        print(f"errors_doc.py: {doc} has no lines '{START}' ... '{END}'", file=sys.stderr)
        return 1
    made = pattern.sub(lambda m: f"{START}\n{table(entries)}\n{END}", text)
    if check_only:
        if made != text:
            print(f"errors_doc.py: {doc} is not up to date with the library and the tool: run "
                  f"scripts/errors_doc.py build/tormeld {doc}", file=sys.stderr)
            return 1
        return 0
    with open(doc, "w", encoding="utf-8") as f:
        f.write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
