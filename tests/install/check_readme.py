#!/usr/bin/env python3
"""The usage blocks of the README are what the tools print for --help.

    check_readme.py README.md TOOL-BINARY...

For each tool, the README must hold a fenced block that starts with
"usage: NAME" (NAME the binary's file name), and that block must be the
tool's --help output exactly.
"""
import difflib
import os
import re
import subprocess
import sys

readme, tools = sys.argv[1], sys.argv[2:]
blocks = re.findall(r"^```\n(.*?)^```$", open(readme, encoding="utf-8").read(), re.S | re.M)
failed = 0
for tool in tools:
    name = os.path.basename(tool)
    shown = [b for b in blocks if b.startswith("usage: %s " % name)]
    printed = subprocess.run([tool, "--help"], check=True, capture_output=True, text=True).stdout
    if len(shown) != 1:
        print("FAIL: %s has %d usage blocks of %s, not one" % (readme, len(shown), name))
        failed += 1
    elif shown[0] != printed:
        print("FAIL: the usage block of %s in %s differs from %s --help:" % (name, readme, name))
        sys.stdout.writelines(difflib.unified_diff(shown[0].splitlines(True), printed.splitlines(True),
                                                   "README.md", name + " --help"))
        failed += 1
    else:
        print("ok: %s --help is the README's block" % name)
sys.exit(1 if failed else 0)
