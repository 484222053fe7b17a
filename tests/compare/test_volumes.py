"""Self-extractors that mksfx builds from a folder, single and split into
volumes, stored and deflated, with and without entry encryption and DES body
encryption: sfx-extract must reproduce the input folder exactly (contents,
mtimes, the read-only attribute as file mode), find the further volumes
beside the first, and say which part is missing when one is.
"""
import os
import random
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc

WHEN = sc.local_time(2022, 3, 4, 5, 6, 8)
DATA_PER_VOLUME = 59000     # the split size is this plus the stub's size


def build_input(root):
    rnd = random.Random(4711)
    files = {
        # Random data keeps its size under Deflate, so the cuts fall where the
        # sizes say: with about 58,900 data bytes per volume, b.bin starts near
        # the end of volume 1 and ends in volume 3, and f.bin, after the small
        # entries, runs from volume 3 into volume 4.
        "a.bin": rnd.randbytes(50000),
        "b.bin": rnd.randbytes(100000),
        "f.bin": rnd.randbytes(30000),
        "c.txt": b"small\n",
        "empty": b"",
        "d/e/text.txt": b"".join(b"line %d of some text\n" % i for i in range(6000)),
        "d/readonly.txt": b"keep me\n",
    }
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "d/empty-folder"))
    sc.set_tree_times(root, WHEN)
    os.chmod(os.path.join(root, "d/readonly.txt"), 0o444)


# (name, mksfx options, sfx-extract options); SPLIT is filled in by main.
SPLIT = "split"
CASES = [
    ("single-deflate", [], []),
    ("single-stored", ["--store"], []),
    ("single-entry-encrypted", ["--entry-password", "pw1"], ["--password", "pw1"]),
    ("single-des-body", ["--password", "despass"], ["--password", "despass"]),
    ("split-deflate", ["--split", SPLIT], []),
    ("split-stored", ["--split", SPLIT, "--store"], []),
    ("split-stored-entry-encrypted", ["--split", SPLIT, "--store", "--entry-password", "pw2"],
     ["--password", "pw2"]),
    ("split-deflate-entry-encrypted", ["--split", SPLIT, "--entry-password", "pw3"], ["--password", "pw3"]),
    ("split-des-body", ["--split", SPLIT, "--password", "despass"], ["--password", "despass"]),
    # AES entries that run over: the code behind the data on a later volume.
    ("split-deflate-aes", ["--split", SPLIT, "--encryption", "aes256", "--entry-password", "pw4"],
     ["--password", "pw4"]),
    ("split-stored-aes", ["--split", SPLIT, "--store", "--encryption", "aes256", "--entry-password", "pw5"],
     ["--password", "pw5"]),
]


def volumes_of(folder):
    """set.exe, set-2.exe, set-3.exe, ... in volume order."""
    def number(n):
        return 1 if n == "set.exe" else int(n[len("set-"):-len(".exe")])
    return sorted((n for n in os.listdir(folder) if n.endswith(".exe")), key=number)


def split_sizes(folder, vols):
    """The split entry size behind the marker of every continuation volume."""
    out = []
    for n in vols[1:]:
        with open(os.path.join(folder, n), "rb") as f:
            data = f.read()
        at = data.find(sc.MARKER)
        out.append(struct.unpack_from("<I", data, at + 8)[0] if at >= 0 else None)
    return out


def sign_with_ghost(path):
    """Gives a volume a certificate table as a signer appends it: the file
    padded with zeros to a multiple of 8 bytes, a WIN_CERTIFICATE record
    (length, revision 2.0, type PKCS#7) behind it, named by the PE header's
    data directory entry 4. The record's bytes hold a local header of a
    stored, empty "ghost.txt": no part of the set, which ends where the
    table begins."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data += bytes(-len(data) % 8)
    ghost = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0x21, 0, 0, 0, 9, 0) + b"ghost.txt"
    cert = struct.pack("<IHH", 0, 0x0200, 0x0002) + b"\x30\x82" + ghost + b"\x00" * 20
    cert += bytes(-len(cert) % 8)
    cert = struct.pack("<I", len(cert)) + cert[4:]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<II", data, pe + 152, len(data), len(cert))
    with open(path, "wb") as f:
        f.write(bytes(data) + cert)


def found_cases(args, checks, scratch, src, want, split):
    """Sets that find their parts: first volumes whose names go beyond ASCII
    (the name pattern is cut at a character boundary), extracted from another
    folder; two sets in one folder whose volumes carry the same numbers, one
    set renamed so that only its name pattern finds it (the set identity in
    each volume picks the right one); a FIFO of the pattern beside them (never
    opened: it would wait for a writer). The volumes of all three are renamed,
    so that only the name pattern finds them (natively a pattern cut inside a
    character still matches bytewise; under Wine it matched nothing)."""
    work = scratch.folder("found")
    other_src = os.path.join(work, "other-in")
    os.makedirs(other_src)
    with open(os.path.join(other_src, "other.bin"), "wb") as f:
        f.write(random.Random(5).randbytes(150000))
    sets = os.path.join(work, "sets")
    os.makedirs(sets)
    for name, source in (("Café", src), ("日本", src), ("setup", src), ("setu2", other_src)):
        r = subprocess.run(sc.mksfx_cmd(args, "-o", os.path.join(sets, name + ".exe"), "--split", split, source),
                           capture_output=True, text=True)
        checks.check(r.returncode == 0, "mksfx %s: %s" % (name, r.stderr.strip()))
    for name in ("Café", "日本", "setup"):
        for n in range(2, 10):
            old = os.path.join(sets, "%s-%d.exe" % (name, n))
            if os.path.exists(old):
                os.rename(old, os.path.join(sets, "%s-part%d.exe" % (name, n)))
    os.mkfifo(os.path.join(sets, "Caf-0.exe"))
    for name in ("Café", "日本", "setup"):
        out = os.path.join(work, "out-" + name)
        e = sc.run_extract(args, os.path.join(sets, name + ".exe"), out, cwd=scratch.root, timeout=60)
        msg = e.stderr.decode(errors="replace").strip()
        diffs = sc.compare_trees(sc.tree(out), want) if os.path.isdir(out) else ["no output"]
        checks.check(e.returncode == 0 and not diffs, "%s set: exit %d %s %s" % (name, e.returncode, msg, diffs))
        l = subprocess.run([args.sfx_extract, "--list", os.path.join(sets, name + ".exe")], capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        checks.check(l.returncode == 0 and b"other.bin" not in l.stdout,
                     "%s set: --list exit %d %s" % (name, l.returncode, l.stderr))
    # Volume 2 of setu2 under the name setup-2.exe and no volume 2 of setup:
    # refused by name, and the part is missing.
    shutil.copyfile(os.path.join(sets, "setu2-2.exe"), os.path.join(sets, "setup-2.exe"))
    os.rename(os.path.join(sets, "setup-part2.exe"), os.path.join(work, "setup-part2.exe"))
    out = os.path.join(work, "out-foreign")
    e = sc.run_extract(args, os.path.join(sets, "setup.exe"), out, timeout=60)
    msg = e.stderr.decode(errors="replace")
    checks.check(e.returncode == 4 and "setup-2.exe belongs to another archive and is not used" in msg and
                 "part 2 of the archive was not found" in msg and "other.bin" not in sc.tree(out),
                 "a volume of another set in the place of volume 2: exit %d %s" % (e.returncode, msg.strip()))


def main():
    args = sc.parse_args()
    split = str(len(sc.stub_bytes(args)) + DATA_PER_VOLUME)
    checks = sc.Checks("volumes")
    if not (args.mksfx and os.path.exists(args.mksfx)):
        print("mksfx is not built; nothing to test")
        sys.exit(77)
    scratch = sc.Scratch(args, "volumes")
    try:
        src = scratch.folder("input")
        build_input(src)
        want = sc.tree(src)
        for name, mk_opts, ex_opts in CASES:
            work = scratch.folder(name)
            exe = os.path.join(work, "set.exe")
            mk_opts = [split if o == SPLIT else o for o in mk_opts]
            r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, *mk_opts, src), capture_output=True, text=True)
            if not checks.check(r.returncode == 0, "%s: mksfx failed: %s" % (name, r.stderr.strip())):
                continue
            vols = volumes_of(work)
            if "--split" in mk_opts:
                checks.check(len(vols) >= 4, "%s: expected at least 4 volumes, got %s" % (name, vols))
                # Two continuation volumes in a row that an entry runs into: it spans three.
                sizes = split_sizes(work, vols)
                checks.check(any(a and b for a, b in zip(sizes, sizes[1:])),
                             "%s: no entry spans three volumes (split sizes %s)" % (name, sizes))
            # Extract from another folder: the volumes must be found beside the first.
            out = os.path.join(work, "out")
            e = sc.run_extract(args, exe, out, *ex_opts, cwd=scratch.root)
            checks.check(e.returncode == 0, "%s: exit %d: %s" % (name, e.returncode, e.stderr.decode(errors="replace").strip()))
            diffs = sc.compare_trees(sc.tree(out), want) if os.path.isdir(out) else ["no output"]
            for d in diffs:
                checks.check(False, "%s: %s" % (name, d.replace("unzip", "the input")))
            checks.check(not diffs, "%s: output equals the input folder" % name)

            l = subprocess.run([args.sfx_extract, "--list"] + ex_opts[:2] + [exe], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=120)
            listing = l.stdout.decode(errors="replace")
            checks.check(l.returncode == 0, "%s: --list exit %d %s" % (name, l.returncode, l.stderr))
            for rel in ("a.bin", "b.bin", "c.txt", "d/e/text.txt", "d/readonly.txt", "f.bin"):
                checks.check(rel in listing, "%s: --list lacks %s:\n%s" % (name, rel, listing))
            if "--split" in mk_opts:
                checks.check("in %d volumes" % len(vols) in listing,
                             "%s: --list does not report %d volumes:\n%s" % (name, len(vols), listing))
            if "aes256" in mk_opts:
                # Each file's line names its real method and AES-256 (the
                # empty file too); the folders have no encryption.
                files = [l for l in listing.splitlines() if l.endswith(("bin", "txt", "empty"))]
                method = "Stored     0" if "--store" in mk_opts else "Deflate    8"
                checks.check(len(files) == 7 and all("AES-256" in l for l in files) and
                             any(method in l for l in files) and "AES " not in listing,
                             "%s: --list of AES entries:\n%s" % (name, listing))

            if name == "split-des-body":
                # The body password: wrong, or none and no terminal to ask on.
                for opts, said in ((["--password", "not-it"], "wrong password for the archive"),
                                   ([], "give the password with --password")):
                    e = sc.run_extract(args, exe, os.path.join(work, "out-bad"), *opts)
                    msg = e.stderr.decode(errors="replace")
                    checks.check(e.returncode == 4 and said in msg,
                                 "%s %s: exit %d, %s" % (name, opts, e.returncode, msg.strip()))
                    checks.check(not os.path.exists(os.path.join(work, "out-bad")),
                                 "%s %s: destination made although nothing can be extracted" % (name, opts))

            if "--split" in mk_opts and name == "split-deflate":
                # The last part missing: the run stops and names the part.
                last = os.path.join(work, vols[-1])
                shutil.move(last, last + ".away")
                out2 = os.path.join(work, "out-missing")
                e = sc.run_extract(args, exe, out2)
                msg = e.stderr.decode(errors="replace")
                checks.check(e.returncode == 4 and ("part %d of the archive was not found" % len(vols)) in msg,
                             "%s without its last part: exit %d, %s" % (name, e.returncode, msg.strip()))
                shutil.move(last + ".away", last)

                # A local header signature in the last four bytes of the set
                # is no header for the extraction's scan (it needs a fifth
                # byte); the listing scans the same way and ends cleanly.
                with open(last, "rb") as f:
                    original = f.read()
                with open(last, "ab") as f:
                    f.write(b"PK\x03\x04")
                l = subprocess.run([args.sfx_extract, "--list", exe], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=120)
                checks.check(l.returncode == 0 and ("in %d volumes" % len(vols)) in l.stdout.decode(errors="replace"),
                             "%s with PK 03 04 as its last bytes: --list exit %d %s" % (name, l.returncode, l.stderr))
                e = sc.run_extract(args, exe, os.path.join(work, "out-tail"))
                checks.check(e.returncode == 0, "%s with PK 03 04 as its last bytes: exit %d %s" %
                             (name, e.returncode, e.stderr.decode(errors="replace").strip()))
                with open(last, "wb") as f:
                    f.write(original)

                # The first and the last volume signed (the others would be
                # padded inside entry data, which mksfx warns about): the
                # listing walks the set as the extraction does, up to each
                # certificate table, and shows no entry of a table's bytes:
                # it is the unsigned set's.
                unsigned = listing
                saved = {p: open(p, "rb").read() for p in (os.path.join(work, n) for n in (vols[0], vols[-1]))}
                for p in saved:
                    sign_with_ghost(p)
                l = subprocess.run([args.sfx_extract, "--list", exe], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=120)
                listing = l.stdout.decode(errors="replace")
                checks.check(l.returncode == 0 and listing == unsigned,
                             "%s signed: --list exit %d %s:\n%s" % (name, l.returncode, l.stderr, listing))
                out3 = os.path.join(work, "out-signed")
                e = sc.run_extract(args, exe, out3)
                checks.check(e.returncode == 0 and not sc.compare_trees(sc.tree(out3), want),
                             "%s signed: exit %d %s" % (name, e.returncode, e.stderr.decode(errors="replace").strip()))
                for p, data in saved.items():
                    with open(p, "wb") as f:
                        f.write(data)
        found_cases(args, checks, scratch, src, sc.tree(src), split)
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
