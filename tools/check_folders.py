#!/usr/bin/env python3
"""Checks the include graph between the folders of src/.

Every `#include "folder/file"` of a file in src/F/ is an edge F -> folder.
The folders stand in one order, lowest first; a folder may include only
folders before it, which also rules out every cycle. A folder the order
does not know is an error too, so that a new one gets its place on purpose.

    tools/check_folders.py [--print] [SRC]

--print lists the edges. Exit status 0 when the graph keeps the order.
"""
import pathlib
import re
import sys

# Lowest first; docs/DESIGN.md explains each layer.
ORDER = ["os", "zip", "base", "decode", "container", "extract", "ui", "app"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def edges(src):
    found = {}
    for path in sorted(src.glob("*/*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.parent.name
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target != folder:
                found.setdefault((folder, target), []).append(path.relative_to(src).as_posix())
    return found


def main(argv):
    args = [a for a in argv if a != "--print"]
    src = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent / "src")
    graph = edges(src)
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    problems = []
    for folder in sorted(folders - set(ORDER)):
        problems.append(f"src/{folder} has no place in the layer order of tools/check_folders.py")
    rank = {name: i for i, name in enumerate(ORDER)}
    for (a, b), files in sorted(graph.items()):
        if "--print" in argv:
            print(f"{a} -> {b}  ({', '.join(files)})")
        if a in rank and b in rank and rank[b] > rank[a]:
            problems.append(f"src/{a} includes src/{b}, which lies above it: {', '.join(files)}")
    for p in problems:
        print(p)
    if not problems:
        print("folders of src/ in order: " + " < ".join(f for f in ORDER if f in folders))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
