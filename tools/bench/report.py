#!/usr/bin/env python3
"""Turns the benchmark's results.tsv into the Markdown report (stdout).

Each line of results.tsv is KEY<TAB>VALUE; timing keys (time.GROUP.COMMAND)
repeat once per round and are reduced to their median here."""
import statistics
import sys
from collections import defaultdict

values = defaultdict(list)
for line in open(sys.argv[1], encoding="utf-8"):
    key, _, value = line.rstrip("\n").partition("\t")
    values[key].append(value)


def one(key, default=None):
    v = values.get(key)
    return v[-1] if v and v[-1] != "" else default


def num(key):
    try:
        return float(one(key))
    except (TypeError, ValueError):
        return None


def median(key):
    v = [float(x) for x in values.get(key, [])]
    return statistics.median(v) if v else None


def fmt(x, unit="", digits=3):
    return "n/a" if x is None else f"{x:.{digits}f}{unit}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(r, limit, at_least=False):
    if r is None:
        return "n/a"
    return "yes" if (r >= limit if at_least else r <= limit) else "**no**"


def seconds(group, cmd):
    status = one(f"status.{group}.{cmd}")
    return status if status else median(f"time.{group}.{cmd}")


def cell(x):
    return x if isinstance(x, str) else fmt(x, " s")


def t(x):
    return None if isinstance(x, str) else x


out = []
w = out.append
quick = one("meta.quick") == "1"
w("# Benchmark report" + (" (quick mode: small payloads, not the targets' sizes)" if quick else ""))
w("")
w(f"- Command: `{one('meta.command', 'tools/bench.sh')}` (`make bench` runs `tools/bench.sh`); {one('meta.date')}; "
  f"commit {one('meta.commit')}")
w(f"- Machine: {one('meta.cpu')}; {one('meta.runs')} timed rounds per command, alternating, medians of wall time; "
  "one untimed warm-up run of each command, whose output was compared with the payload")
w(f"- Peers: {one('ver.unzip', 'unzip ?')}; {one('ver.7z', '7z ?')}; {one('ver.bsdtar', 'bsdtar ?')}; "
  f"{one('ver.wine', 'wine ?')}")
w("")
w("## Payloads")
w("")
w("| payload | files | folders | bytes | zip -6 bytes |")
w("|---|---:|---:|---:|---:|")
names = {"tree": "mixed tree", "file": "one large file", "small": "small files",
         "real": "real tree (this system's docs and headers)", "tiny": "tiny text files",
         "real-small": "real tree, entries up to 16 KiB",
         "memsmall": "memory, small archive", "membig": "memory, large archive",
         "headers": "held out: C headers", "python": "held out: a Python library",
         "node": "held out: a Node module cache"}
# The held-out trees this system has (bench.sh records them).
held = (one("held", "") or "").split()
for p in ["tree", "file", "small", "real", "tiny"] + held + ["memsmall", "membig"]:
    w(f"| {names[p]} | {one('files.' + p, '-')} | {one('folders.' + p, '-')} | {one('bytes.' + p, '-')} | "
      f"{one('zipbytes.' + p, '-')} |")
w("")
w("The real tree is a copy of this machine's /usr/include and /usr/share/doc (regular files in sorted path order, "
  "up to the cap), so it is the same only on the same system; the tiny text files are 32 bytes to 4 KiB, "
  "log-uniform, half of them below 360 bytes. The held-out trees are copies of this system's /usr/include, "
  "its newest /usr/lib/python3.x and its Node module cache (/usr/lib/node_modules), each up to the cap: small "
  "files as three other writers laid them out, which no setting of the generator chose.")
w("")

w("## Native extraction (median wall time)")
w("")
w("| payload | sfx-extract | unzip | 7z x | unzipsfx | bsdtar -xf | ours / 7z | target | ours / unzip | target | "
  "ours / fastest peer | target |")
w("|---|---:|---:|---:|---:|---:|---:|---|---:|---|---:|---|")
for p in ["tree", "file", "small", "real", "tiny"] + held:
    s = {c: seconds(p, c) for c in ["ours", "unzip", "7z", "unzipsfx", "bsdtar"]}
    ours = t(s["ours"])
    r7, ru = ratio(ours, t(s["7z"])), ratio(ours, t(s["unzip"]))
    peers = [t(s[c]) for c in ["unzip", "7z", "unzipsfx", "bsdtar"] if t(s[c]) is not None]
    rf = ratio(ours, min(peers)) if peers else None
    times = " | ".join(cell(s[c]) for c in ["ours", "unzip", "7z", "unzipsfx", "bsdtar"])
    if p == "small":
        w(f"| {names[p]} | {times} | {fmt(r7)} | - | {fmt(ru)} | - | {fmt(rf)} | <= 1.0: {verdict(rf, 1.0)} |")
    elif p in ["real", "tiny"] + held:
        w(f"| {names[p]} | {times} | {fmt(r7)} | - | {fmt(ru)} | - | {fmt(rf)} | <= 0.8: {verdict(rf, 0.8)} |")
    else:
        w(f"| {names[p]} | {times} | {fmt(r7)} | <= 0.8: {verdict(r7, 0.8)} | {fmt(ru)} | <= 0.7: {verdict(ru, 0.7)} "
          f"| {fmt(rf)} | - |")
w("")

w("## sfx-extract's threads (median wall time)")
w("")
w("`-j 1` (the table above) decodes and writes one entry after the other; `-j N` (one thread per processor, the "
  "default) decodes and writes entries on N threads while the loop makes the next files. Ratios to the fastest "
  "peer of the table above.")
w("")
w("| payload | -j 1 | -j N | -j 1 / fastest peer | target | -j N / fastest peer | target | -j N / -j 1 |")
w("|---|---:|---:|---:|---|---:|---|---:|")
for p in ["tree", "file", "small", "real", "tiny"] + held:
    one_, many = t(seconds(p, "ours")), t(seconds(p, "ours-jN"))
    peers = [t(seconds(p, c)) for c in ["unzip", "7z", "unzipsfx", "bsdtar"] if t(seconds(p, c)) is not None]
    fastest = min(peers) if peers else None
    r1, rn = ratio(one_, fastest), ratio(many, fastest)
    tn = "-" if p == "file" else f"<= 0.5: {verdict(rn, 0.5)}"
    w(f"| {names[p]} | {fmt(one_, ' s')} | {fmt(many, ' s')} | {fmt(r1)} | <= 0.8: {verdict(r1, 0.8)} | {fmt(rn)} | "
      f"{tn} | {fmt(ratio(many, one_))} |")
w("")
w("## The stub with a 2 ms close under Wine (small files, median wall time)")
w("")
w("Test builds of the stub whose every close of a file takes 2 ms more (as a virus scanner makes it on Windows): "
  "closing each file in line, and on the stub's closer threads.")
w("")
inl, thr = t(seconds("close2ms", "inline")), t(seconds("close2ms", "threads"))
rc = ratio(inl, thr)
w("| files | in line | on threads | in line / on threads | target |")
w("|---:|---:|---:|---:|---|")
w(f"| {one('files.small', '-')} | {fmt(inl, ' s')} | {fmt(thr, ' s')} | {fmt(rc)} | >= 3.0: {verdict(rc, 3.0, True)} |")
w("")

w("## The stub under Wine, unattended (median wall time)")
w("")
w("Floor: an empty-file creation loop (one CreateFileA and CloseHandle per file, the payload's number of files "
  "and folders) under the same Wine; start: the same program creating no file (Wine's process start).")
w("")
w("| payload | stub | floor | start | native unzip | stub / unzip | (stub - floor) / unzip | target | "
  "floor per file |")
w("|---|---:|---:|---:|---:|---:|---:|---|---:|")
for p in ["tree", "file", "small", "real"]:
    stub, floor, start, unzip = (seconds(p, c) for c in ["stub-wine", "floor-wine", "floor0-wine", "unzip"])
    rs = ratio(t(stub), t(unzip))
    above = None if t(stub) is None or t(floor) is None else t(stub) - t(floor)
    ra = ratio(above, t(unzip))
    files = num("files." + p)
    per = None if t(floor) is None or t(start) is None or not files or files < 100 else (t(floor) - t(start)) / files * 1e6
    target = {"tree": f"(stub - floor) / unzip <= 1.2: {verdict(ra, 1.2)}",
              "file": f"stub / unzip <= 1.0: {verdict(rs, 1.0)}", "small": "reported",
              "real": f"(stub - floor) / unzip <= 1.5: {verdict(ra, 1.5)}"}[p]
    w(f"| {names[p]} | {cell(stub)} | {cell(floor)} | {cell(start)} | {cell(unzip)} | {fmt(rs)} | {fmt(ra)} | "
      f"{target} | {fmt(per, ' µs', 0)} |")
w("")

w("## Deflate decode-only throughput (MB/s of output, median)")
w("")
w("Ours: the real InflateEntry, input through the input source and volume reader from a tmpfs copy of the "
  "archive, each window handed to the OS layer's write on a handle that drops it (no system call, as zlib's "
  "and libdeflate's output stays in memory). zlib: inflate from memory into a 32 KiB buffer. libdeflate: whole "
  "entries, memory to memory.")
w("")
w("The tiny files and the real tree's entries up to 16 KiB are the small entries, where setting up each block "
  "weighs most; the one large file is the large entry.")
w("")
w("Ours computes the CRC-32 of everything it decodes, as an extractor must; the plain zlib and libdeflate rows "
  "do not. The rows with +crc add each peer's own CRC-32 (zlib's crc32 on every window, libdeflate_crc32 on "
  "every entry, compared with the entry's): the targets are compared on those, like with like; the ratios to "
  "the plain rows stay beside them.")
w("")
w("| payload | ours | zlib | zlib+crc | libdeflate | libdeflate+crc | ours / zlib+crc | target | "
  "ours / libdeflate+crc | target | ours / zlib | ours / libdeflate |")
w("|---|---:|---:|---:|---:|---:|---:|---|---:|---|---:|---:|")
for p in ["tree", "file", "small", "real", "tiny", "real-small"]:
    o, z, zc, l, lc = (num(f"decode.{p}.{d}") for d in ["ours", "zlib", "zlib+crc", "libdeflate", "libdeflate+crc"])
    rz, rl = ratio(o, zc), ratio(o, lc)
    tl = {"file": f">= 0.75: {verdict(rl, 0.75, True)}", "real": "-", "tiny": "-", "real-small": "-"}.get(
        p, f">= 0.667 (within 1.5x): {verdict(rl, 1 / 1.5 - 1e-9, True)}")
    w(f"| {names[p]} | {fmt(o, '', 1)} | {fmt(z, '', 1)} | {fmt(zc, '', 1)} | {fmt(l, '', 1)} | {fmt(lc, '', 1)} "
      f"| {fmt(rz)} | >= 1.0: {verdict(rz, 1.0, True)} | {fmt(rl)} | {tl} | {fmt(ratio(o, z))} | {fmt(ratio(o, l))} |")
w("")

w("### The stub's decoder under Wine (MB/s of output, median)")
w("")
w("The same decode loop built as the stub is (i686, mingw-w64, the stub's options: -Os without a frame pointer, the table builder huft.cpp at -O2) and "
  "with -O2 for all the decoder's files (inflate.cpp, huft.cpp, input.cpp), run under Wine through the Win32 OS "
  "layer; native figures for comparison.")
w("")
w("| payload | stub build | decoder -O2 | -O2 / stub build | native (x86-64 -O2) |")
w("|---|---:|---:|---:|---:|")
for p in ["tree", "file", "small", "real", "tiny"]:
    a, b, o = (num(f"decode.{p}.{d}") for d in ["win32-Os", "win32-O2", "ours"])
    w(f"| {names[p]} | {fmt(a, '', 1)} | {fmt(b, '', 1)} | {fmt(ratio(b, a))} | {fmt(o, '', 1)} |")
w("")

w("## LZMA")
w("")
w("Self-extractor sizes in bytes, stub included: mksfx at Deflate level 12 (libdeflate), mksfx --method lzma "
  "--level 9 (liblzma, one LZMA stream per entry), and 7-Zip's LZMA ZIP (7z a -tzip -mm=LZMA -mx=9) behind the "
  "same stub.")
w("")
w("| payload | Deflate 12 | LZMA | LZMA / Deflate 12 | 7-Zip LZMA ZIP | LZMA / 7-Zip |")
w("|---|---:|---:|---:|---:|---:|")
for p in ["tree", "file", "real", "tiny"]:
    d, l, z = (num(f"lzmasize.{p}.{k}") for k in ["deflate12", "lzma", "7z"])
    w(f"| {names[p]} | {fmt(d, '', 0)} | {fmt(l, '', 0)} | {fmt(ratio(l, d))} | {fmt(z, '', 0)} | {fmt(ratio(l, z))} |")
w("")
w("Decode-only throughput (MB/s of output, median) of mksfx's LZMA entries: ours is the real LzmaEntry through the "
  "input source from a tmpfs copy into the output port, CRC-32 included; liblzma its raw LZMA1 decoder from "
  "memory into a 64 KiB buffer, without and with zlib's crc32 of the output. Under Wine: the same decoder as "
  "the stub builds it (i686, -Os).")
w("")
w("| payload | ours | liblzma | liblzma+crc | ours / liblzma+crc | target | ours / liblzma | stub build under Wine "
  "| Wine / native |")
w("|---|---:|---:|---:|---:|---|---:|---:|---:|")
for p in ["tree", "file", "real", "tiny"]:
    o, l, lc, wn = (num(f"lzmadecode.{p}.{d}") for d in ["ours", "liblzma", "liblzma+crc", "win32-Os"])
    r = ratio(o, lc)
    w(f"| {names[p]} | {fmt(o, '', 1)} | {fmt(l, '', 1)} | {fmt(lc, '', 1)} | {fmt(r)} | >= 0.8: "
      f"{verdict(r, 0.8, True)} | {fmt(ratio(o, l))} | {fmt(wn, '', 1)} | {fmt(ratio(wn, o))} |")
w("")

w("## DES unwrapping")
w("")
size = num("des.bytes")
o, s = seconds("des", "ours"), seconds("des", "openssl")
mo = None if t(o) is None or not size else size / 1e6 / t(o)
ms = None if t(s) is None or not size else size / 1e6 / t(s)
rd = ratio(mo, ms)
w("| body | ours (DecryptFile) | openssl enc -des-ecb -d | ours MB/s | openssl MB/s | ours / openssl (throughput) "
  "| target |")
w("|---:|---:|---:|---:|---:|---:|---|")
w(f"| {fmt(size and size / 1e6, ' MB', 1)} | {cell(o)} | {cell(s)} | {fmt(mo, '', 1)} | {fmt(ms, '', 1)} | {fmt(rd)} "
  f"| >= 0.7: {verdict(rd, 0.7, True)} |")
w("")

w("## AES-256 and HMAC-SHA1")
w("")
w("Ours: ZipAesDecrypt over 5000-byte chunks (AES-256 in counter mode and HMAC-SHA1, the core's portable "
  "table cipher); OpenSSL: openssl enc -d -aes-256-ctr, then openssl dgst -sha1 -hmac over the same "
  "bytes (hardware AES and SHA instructions where the CPU has them).")
w("")
size = num("aes.bytes")
o, s = seconds("aes", "ours"), seconds("aes", "openssl")
mo = None if t(o) is None or not size else size / 1e6 / t(o)
ms = None if t(s) is None or not size else size / 1e6 / t(s)
w("| data | ours | openssl aes-256-ctr + HMAC-SHA1 | ours MB/s | openssl MB/s | ours / openssl (throughput) |")
w("|---:|---:|---:|---:|---:|---:|")
w(f"| {fmt(size and size / 1e6, ' MB', 1)} | {cell(o)} | {cell(s)} | {fmt(mo, '', 1)} | {fmt(ms, '', 1)} "
  f"| {fmt(ratio(mo, ms))} |")
w("")

w("## ZIP64: an archive past 4 GiB")
w("")
w("A stored entry of 4 GiB of zeros, a small entry past 4 GiB and the central directory behind it (ZIP64 end "
  "record), written sparse by tests/compare/test_large.py; decoded and checked by sfx-extract --test and by "
  "unzip -t (neither keeps the 4 GiB). The stub's positions are 32-bit: it refuses the archive as too large "
  "(exit status 4 expected).")
w("")
zsize = num("zip64.bytes")
zo, zu = seconds("zip64", "ours"), seconds("zip64", "unzip")
w("| archive | sfx-extract --test | unzip -t | ours / unzip (time) | stub under Wine (exit status) |")
w("|---:|---:|---:|---:|---:|")
w(f"| {fmt(zsize and zsize / 2**30, ' GiB', 2)} | {cell(zo)} | {cell(zu)} | {fmt(ratio(t(zo), t(zu)))} "
  f"| {one('zip64.stub', '-')} |")
w("")

w("## Peak memory (max RSS, /usr/bin/time -v)")
w("")
ms_, mb_ = num("mem.memsmall.ours"), num("mem.membig.ours")
diff = None if ms_ is None or mb_ is None else abs(mb_ - ms_)
w("| | small archive | large archive | difference | target |")
w("|---|---:|---:|---:|---|")
w(f"| archive bytes | {one('zipbytes.memsmall', '-')} | {one('zipbytes.membig', '-')} | | |")
w(f"| extracted bytes | {one('bytes.memsmall', '-')} | {one('bytes.membig', '-')} | | |")
ok = None if diff is None else (diff <= 1024 and max(ms_, mb_) < 8192)
w(f"| sfx-extract | {fmt(ms_, ' KiB', 0)} | {fmt(mb_, ' KiB', 0)} | {fmt(diff, ' KiB', 0)} | within 1 MiB and "
  f"under 8 MiB: {'n/a' if ok is None else ('yes' if ok else '**no**')} |")
w(f"| unzip (context) | {fmt(num('mem.memsmall.unzip'), ' KiB', 0)} | {fmt(num('mem.membig.unzip'), ' KiB', 0)} | | |")
w("")

w("## Stub size")
w("")
stub, usfx, z7 = num("size.stub"), num("size.unzipsfx"), num("size.7zsfx")
w("| sfxstub.exe | unzipsfx | 7-Zip console SFX (7zCon.sfx) | ours / unzipsfx | ours / 7zCon.sfx | target |")
w("|---:|---:|---:|---:|---:|---|")
w(f"| {fmt(stub, '', 0)} | {fmt(usfx, '', 0)} | {'not shipped' if z7 is None else fmt(z7, '', 0)} | "
  f"{fmt(ratio(stub, usfx))} | {fmt(ratio(stub, z7))} | <= 65536 bytes: {verdict(stub, 65536)} |")
w("")
problems = [f"- {k[7:]}: {v[-1]}" for k, v in values.items() if k.startswith("status.")]
if problems:
    w("## Problems")
    w("")
    out.extend(problems)
    w("")
print("\n".join(out))
