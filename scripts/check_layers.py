#!/usr/bin/env python3
"""Checks that every include in src/ and tools/ keeps to the floors.

The floors are read from the picture in docs/DESIGN.md (section 1): the
fenced block after the line "Floors, highest first:", one floor per line,

     8  access/  index/   what they hold ...

a number and the folders of src/ on that floor. A file in src/X may include
the public header, files of its own folder, and files of folders on lower
floors; folders on one floor do not include each other. tools/ sits above
every floor and reaches the library only through the public header.

The picture must match the tree: every folder of src/ is on a floor, and
every folder on a floor exists.

  scripts/check_layers.py [ROOT]    exit status 0 when every include keeps
                                    to the floors, 1 with the violations
"""
import os
import re
import sys

PUBLIC_HEADER = "tormeld.h"
PICTURE_START = "Floors, highest first:"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
FLOOR_LINE = re.compile(r"^\s*(\d+)\s+((?:[a-z_0-9]+/\s*)+)")
SOURCE_SUFFIXES = (".h", ".cc", ".c")


def read_floors(design_path):
    """Returns {folder: floor} from the picture in docs/DESIGN.md."""
    with open(design_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == PICTURE_START)
    except StopIteration:
        raise SystemExit(f"{design_path}: no line '{PICTURE_START}' before the picture of the floors")
    floors = {}
    fence = 0
    for line in lines[start + 1:]:
        if line.strip().startswith("```"):
            fence += 1
            if fence == 2:
                break
            continue
        if fence != 1:
            continue
        m = FLOOR_LINE.match(line)
        if not m:
            continue
        for folder in m.group(2).split():
            floors[folder.rstrip("/")] = int(m.group(1))
    if not floors:
        raise SystemExit(f"{design_path}: the picture of the floors names no folder")
    return floors


def sources(directory):
    for base, _, names in os.walk(directory):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(base, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def check(root):
    """Returns the list of violations (empty when the tree keeps the floors)."""
    src = os.path.join(root, "src")
    floors = read_floors(os.path.join(root, "docs", "DESIGN.md"))
    problems = []
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in floors:
            problems.append(f"src/{folder}/ is on no floor of the picture in docs/DESIGN.md")
    for folder in sorted(floors):
        if folder not in folders:
            problems.append(f"docs/DESIGN.md puts {folder}/ on floor {floors[folder]}, "
                            f"but there is no src/{folder}/")

    def relative(path):
        return os.path.relpath(path, root)

    for folder in folders:
        own = floors.get(folder)
        if own is None:
            continue
        for path in sources(os.path.join(src, folder)):
            for number, target in includes(path):
                top = target.split("/")[0] if "/" in target else None
                where = f"{relative(path)}:{number}: #include \"{target}\""
                if top is None:
                    if target != PUBLIC_HEADER and not os.path.exists(
                            os.path.join(os.path.dirname(path), target)):
                        continue  # a system header
                    if target != PUBLIC_HEADER:
                        problems.append(f"{where}: name the folder ({folder}/{target})")
                    continue
                if top not in floors:
                    if os.path.isdir(os.path.join(src, top)):
                        continue  # reported above as a folder on no floor
                    continue  # a system header with a directory (sys/stat.h)
                if top == folder:
                    continue
                if floors[top] == own:
                    problems.append(f"{where}: {folder}/ and {top}/ share floor {own}; "
                                    f"neither includes the other")
                elif floors[top] > own:
                    problems.append(f"{where}: {folder}/ (floor {own}) includes {top}/ "
                                    f"(floor {floors[top]}), which is above it")

    tools = os.path.join(root, "tools")
    if os.path.isdir(tools):
        for path in sources(tools):
            for number, target in includes(path):
                top = target.split("/")[0] if "/" in target else None
                if top in floors or (top is None and target != PUBLIC_HEADER and
                                     os.path.exists(os.path.join(src, target))):
                    problems.append(f"{relative(path)}:{number}: #include \"{target}\": the tool "
                                    f"reaches the library only through {PUBLIC_HEADER}")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) run against the floors of docs/DESIGN.md")
        return 1
    print("check_layers: every include keeps to the floors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
