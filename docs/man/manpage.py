#!/usr/bin/env python3
"""Writes a tool's manual page from its --help and --version output and a
template (TOOL.1.in), so that the page and the help text cannot disagree.

    manpage.py TOOL-BINARY TEMPLATE OUT.1

The template is troff with these placeholders, filled from the help text:
  @VERSION@      the last word of `TOOL --version`
  @SYNOPSIS@     the usage lines ("usage: ..." and the lines indented below it)
  @DESCRIPTION@  the paragraphs between the usage lines and the options
  @OPTIONS@      each option line ("  -x, --long ARG   what it does") and its
                 indented continuation lines
  @NOTES@        the paragraphs after the options, but for one that begins
                 with "Exit status:"
The help text's "Exit status:" paragraph ("0 all extracted, 1 ...") is not
copied; its codes must be the ones the template's EXIT STATUS section lists
(as ".B N" lines), or the page is not written. OUT.1.gz is written beside
OUT.1 (no name and no time in the gzip header, so builds repeat byte for byte).
"""
import gzip
import re
import subprocess
import sys


def escape(text):
    """Plain text as troff input: backslashes and minus signs escaped, and a
    line that would start with a control character made literal."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + l if l[:1] in (".", "'") else l for l in text.split("\n"))


def words(usage):
    """An option or usage line with its flags bold and its argument names
    (FILE, OUT.exe, PW, N) italic."""
    def one(m):
        w = m.group(0)
        if w.startswith("-"):
            return "\\fB" + escape(w) + "\\fR"
        if re.fullmatch(r"[A-Z][A-Z0-9]*(\.exe)?", w):
            return "\\fI" + escape(w) + "\\fR"
        return escape(w)
    return re.sub(r"[^\s\[\]|,]+", one, usage)


def paragraphs(lines):
    out, cur = [], []
    for l in lines + [""]:
        if l.strip():
            cur.append(l.strip())
        elif cur:
            out.append(cur)
            cur = []
    return out


def parse_help(text):
    lines = text.rstrip("\n").split("\n")
    if not lines[0].startswith("usage: "):
        sys.exit("manpage.py: the help text does not start with 'usage: '")
    usage = [lines[0][len("usage: "):]]
    i = 1
    while i < len(lines) and lines[i].startswith(" ") and lines[i].strip():
        usage.append(lines[i].strip())
        i += 1
    before, options, after = [], [], []
    for l in lines[i:]:
        if re.match(r"  -", l):
            usage, _, desc = l.strip().partition("  ")
            options.append([usage.strip(), [desc.strip()] if desc.strip() else []])
        elif options and l.startswith("    ") and not after:
            options[-1][1].append(l.strip())
        elif options:
            after.append(l)
        else:
            before.append(l)
    if not options:
        sys.exit("manpage.py: no option lines found in the help text")
    return usage, paragraphs(before), options, paragraphs(after)


def exit_codes(par):
    return re.findall(r"(?:^|, )(\d+) ", " ".join(par)[len("Exit status:"):].strip())


def main():
    tool, template, out = sys.argv[1:4]
    run = lambda arg: subprocess.run([tool, arg], check=True, capture_output=True, text=True).stdout
    usage, before, options, after = parse_help(run("--help"))
    version = run("--version").split()[-1]

    page = open(template, encoding="utf-8").read()
    notes = [p for p in after if not p[0].startswith("Exit status:")]
    for p in after:
        if p[0].startswith("Exit status:"):
            listed = re.findall(r"^\.B (\d+)$", page.split(".SH EXIT STATUS", 1)[-1].split("\n.SH", 1)[0], re.M)
            if exit_codes(p) != listed:
                sys.exit("manpage.py: the help text gives the exit codes %s, %s lists %s"
                         % (exit_codes(p), template, listed))

    fill = {
        "@VERSION@": escape(version),
        "@SYNOPSIS@": "\n.br\n".join(words(u) for u in usage),
        "@DESCRIPTION@": "\n.PP\n".join(escape("\n".join(p)) for p in before),
        "@OPTIONS@": "\n".join(".TP\n" + words(usage) + "\n" + escape("\n".join(desc)) for usage, desc in options),
        "@NOTES@": "\n.PP\n".join(escape("\n".join(p)) for p in notes),
    }
    for key, value in fill.items():
        page = page.replace(key, value)
    left = re.findall(r"@[A-Z_]+@", page)
    if left:
        sys.exit("manpage.py: unknown placeholders in %s: %s" % (template, " ".join(left)))
    # No blank lines (troff prints them) and no paragraph break left empty
    # before a section by a placeholder with nothing to fill in.
    page = re.sub(r"\n{2,}", "\n", page)
    page = re.sub(r"^\.PP\n(?=\.SH)", "", page, flags=re.M)
    with open(out, "w", encoding="utf-8") as f:
        f.write(page)
    with open(out + ".gz", "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as z:
            z.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
