"""sfx-extract on a terminal: the questions it asks and what the answers do.
Each run gets a pseudo-terminal as stdin, stdout and stderr; the script waits
for a question, types the answer and checks the outcome.

Cases: a password typed wrong then right (and never echoed), an existing
file kept with [n]o, a failed entry (data that does not decode, a CRC-32
mismatch) whose line gives the reason before the question, tried again and
skipped, a missing part of a split set located by typing its folder, the
progress line over stored and deflated entries.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc
import test_cli

HANG_GUARD = 60   # seconds without the expected text before the run counts as hung


class Terminal:
    def __init__(self, cmd, cwd=None):
        self.master, slave = os.openpty()
        self.proc = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                                     start_new_session=True)
        os.close(slave)
        self.seen = b""

    def expect(self, text):
        """Reads until text appears; False when the program ends or stays silent."""
        want = text.encode()
        while want not in self.seen:
            r, _, _ = select.select([self.master], [], [], HANG_GUARD)
            if not r:
                return False
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            self.seen += chunk
        return True

    def send(self, line):
        os.write(self.master, line.encode() + b"\n")

    def finish(self):
        """Drains the output and returns the exit status."""
        while True:
            r, _, _ = select.select([self.master], [], [], HANG_GUARD)
            if not r:
                self.proc.kill()
                break
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
        rc = self.proc.wait(timeout=HANG_GUARD)
        os.close(self.master)
        return rc


def main():
    args = sc.parse_args()
    checks = sc.Checks("terminal")
    scratch = sc.Scratch(args, "terminal")
    try:
        w = scratch.folder("fixtures")
        enc_zip = os.path.join(w, "enc.zip")
        test_cli.encrypted_zip(enc_zip, w, "right")
        enc = os.path.join(w, "enc.exe")
        sc.wrap_zip(args, enc_zip, enc)

        # Password: a wrong one is asked again, the right one extracts; no echo.
        dest = os.path.join(scratch.folder("password"), "dest")
        t = Terminal([args.sfx_extract, "-d", dest, enc])
        checks.check(t.expect("Password for one.txt"), "password: no prompt: %r" % t.seen)
        t.send("wr0ng-typed")
        checks.check(t.expect("Wrong password."), "password: no second prompt: %r" % t.seen)
        t.send("right")
        rc = t.finish()
        checks.check(rc == 0, "password: exit %d: %r" % (rc, t.seen))
        checks.check(b"wr0ng-typed" not in t.seen and b": right" not in t.seen,
                     "password: a typed password was echoed: %r" % t.seen)
        test_cli.check_files(checks, "password", dest, {"one.txt": b"first secret\n" * 50})

        # Existing file, archive asks: [n]o keeps it, the rest is extracted.
        good_zip = os.path.join(w, "good.zip")
        test_cli.plain_zip(good_zip, {"a.txt": b"new a\n", "b.txt": b"new b\n"})
        confirm = os.path.join(w, "confirm.exe")
        sc.wrap_zip(args, good_zip, confirm, flags=test_cli.CONFIRM)
        dest = os.path.join(scratch.folder("overwrite"), "dest")
        os.makedirs(dest)
        with open(os.path.join(dest, "a.txt"), "wb") as f:
            f.write(b"old a\n")
        t = Terminal([args.sfx_extract, "-d", dest, confirm])
        checks.check(t.expect("replace a.txt? [y]es, [n]o, [A]ll, [N]one:"), "overwrite: no prompt: %r" % t.seen)
        t.send("n")
        rc = t.finish()
        checks.check(rc == 0, "overwrite: exit %d: %r" % (rc, t.seen))
        test_cli.check_files(checks, "overwrite", dest, {"a.txt": b"old a\n", "b.txt": b"new b\n"})

        # A failed entry: the line before the question says why, as without a
        # terminal; [y]es tries it again (and it fails again), [n]o skips it,
        # which leaves no file; the run reports it. (case, method, answers, reason)
        for name, method, answers, reason in (
                ("undecodable", zipfile.ZIP_DEFLATED, "n", "damaged (its data does not decode or is cut short)"),
                ("crc", zipfile.ZIP_STORED, "yn", "damaged (CRC-32 mismatch)")):
            bad_zip = os.path.join(w, name + ".zip")
            test_cli.plain_zip(bad_zip, {"broken.txt": b"x" * 5000, "fine.txt": b"fine\n"}, method)
            test_cli.patch(bad_zip, test_cli.first_data_offset, b"\xff")
            bad = os.path.join(w, name + ".exe")
            sc.wrap_zip(args, bad_zip, bad)
            dest = os.path.join(scratch.folder("error-" + name), "dest")
            t = Terminal([args.sfx_extract, "-d", dest, bad])
            for answer in answers:
                checks.check(t.expect("sfx-extract: error extracting broken.txt: %s\r\n"
                                      "[y]es try again, [n]o skip it, [c]ancel the extraction:" % reason),
                             "error %s: no reason or question: %r" % (name, t.seen))
                t.seen = b""
                t.send(answer)
            rc = t.finish()
            checks.check(rc == 1, "error %s: exit %d, want 1: %r" % (name, rc, t.seen))
            test_cli.check_files(checks, "error " + name, dest, {"fine.txt": b"fine\n", "broken.txt": False})

        # A split set whose later parts lie elsewhere: the folder typed is searched.
        if args.mksfx and os.path.exists(args.mksfx):
            work = scratch.folder("parts")
            src = os.path.join(work, "src")
            os.makedirs(src)
            with open(os.path.join(src, "big.bin"), "wb") as f:
                f.write(os.urandom(150000))
            exe = os.path.join(work, "set.exe")
            split = str(len(sc.stub_bytes(args)) + 59000)
            r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--split", split, src), capture_output=True)
            checks.check(r.returncode == 0, "parts: mksfx: %r" % r.stderr)
            elsewhere = os.path.join(work, "elsewhere")
            os.makedirs(elsewhere)
            moved = [n for n in os.listdir(work) if n.startswith("set-")]
            for n in moved:
                shutil.move(os.path.join(work, n), elsewhere)
            dest = os.path.join(work, "dest")
            t = Terminal([args.sfx_extract, "-d", dest, exe])
            checks.check(t.expect("Please enter the location of part 2 of the archive."),
                         "parts: no question: %r" % t.seen)
            t.send(elsewhere)
            rc = t.finish()
            checks.check(rc == 0, "parts: exit %d: %r" % (rc, t.seen))
            ok = open(os.path.join(dest, "big.bin"), "rb").read() == open(os.path.join(src, "big.bin"), "rb").read()
            checks.check(ok, "parts: big.bin differs from the input")
            checks.check(b"part 3" not in t.seen, "parts: asked again for part 3, which lies beside part 2")

        # The progress line counts every output byte, stored ones as well as
        # decoded ones: it moves through a stored entry, reaches 100%, never
        # goes back, and an entry that follows a stored one of the same size
        # starts half-way. (case, zip entries name -> (data, method), the
        # entry to look at, its start per mille)
        data = os.urandom(600000)
        for name, entries, second, start in (
                ("stored", {"a.bin": (data, zipfile.ZIP_STORED)}, None, None),
                ("mixed", {"a.bin": (data, zipfile.ZIP_STORED), "b.txt": (b"z" * len(data), zipfile.ZIP_DEFLATED)},
                 "b.txt", 500)):
            zpath = os.path.join(w, "progress-%s.zip" % name)
            with zipfile.ZipFile(zpath, "w") as z:
                for entry, (content, method) in entries.items():
                    z.writestr(zipfile.ZipInfo(entry, test_cli.DATE), content, method)
            exe = os.path.join(w, "progress-%s.exe" % name)
            sc.wrap_zip(args, zpath, exe)
            dest = os.path.join(scratch.folder("progress-" + name), "dest")
            t = Terminal([args.sfx_extract, "-d", dest, exe])
            rc = t.finish()
            checks.check(rc == 0, "progress %s: exit %d: %r" % (name, rc, t.seen[-300:]))
            shown = [(int(a) * 10 + int(b), entry) for a, b, entry in
                     re.findall(rb"\[ *(\d+)\.(\d)%\] ([^\r\x1b]*)", t.seen)]
            values = [v for v, _ in shown]
            checks.check(values and max(values) == 1000 and any(0 < v < 1000 for v in values),
                         "progress %s: the line did not move through the data: %r" % (name, values[:20]))
            checks.check(values == sorted(values), "progress %s: the line went back: %r" % (name, values))
            if second:
                at = [v for v, entry in shown if entry == second.encode()]
                checks.check(at and at[0] == start, "progress %s: %s starts at %r, want %d" % (name, second, at[:1], start))
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
