"""sfx-extract on a terminal: the questions it asks and what the answers do.
Each run gets a pseudo-terminal as stdin, stdout and stderr; the script waits
for a question, types the answer and checks the outcome.

Cases: a password typed wrong then right (and never echoed), an existing
file kept with [n]o, a failed entry (data that does not decode, a CRC-32
mismatch) whose line gives the reason before the question, tried again and
skipped, the progress line's figures, a missing part of a split set located
by typing its folder.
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
        # which leaves no file; the run reports it. An entry written twice
        # takes the progress past its total: shown as 100.0% at most.
        # (case, method, damage, answers, reason)
        data_byte = (test_cli.first_data_offset, b"\xff")
        central_crc = (lambda d: d.rfind(b"PK\x01\x02") + 16, b"\x00\x00\x00\x00")
        for name, method, damage, answers, reason in (
                ("undecodable", zipfile.ZIP_DEFLATED, data_byte, "n", "damaged (its data does not decode or is cut short)"),
                ("crc", zipfile.ZIP_STORED, data_byte, "yn", "damaged (CRC-32 mismatch)"),
                ("crc deflated", zipfile.ZIP_DEFLATED, central_crc, "yyn", "damaged (CRC-32 mismatch)")):
            bad_zip = os.path.join(w, name.replace(" ", "-") + ".zip")
            test_cli.plain_zip(bad_zip, {"broken.txt": b"x" * 5000, "fine.txt": b"fine\n"}, method)
            if damage is central_crc:
                # broken.txt's central header: the first of the two
                damage = (lambda d: d.find(b"PK\x01\x02") + 16, damage[1])
            test_cli.patch(bad_zip, *damage)
            bad = os.path.join(w, name + ".exe")
            sc.wrap_zip(args, bad_zip, bad)
            dest = os.path.join(scratch.folder("error-" + name), "dest")
            t = Terminal([args.sfx_extract, "-d", dest, bad])
            seen = b""
            for answer in answers:
                checks.check(t.expect("sfx-extract: error extracting broken.txt: %s\r\n"
                                      "[y]es try again, [n]o skip it, [c]ancel the extraction:" % reason),
                             "error %s: no reason or question: %r" % (name, t.seen))
                seen += t.seen
                t.seen = b""
                t.send(answer)
            rc = t.finish()
            shown = re.findall(rb"\[([ \d]{3}\.\d)%\]", seen + t.seen)
            checks.check(all(0 <= float(v) <= 100 for v in shown), "error %s: progress %r" % (name, shown))
            checks.check(rc == 1, "error %s: exit %d, want 1: %r" % (name, rc, t.seen))
            test_cli.check_files(checks, "error " + name, dest, {"fine.txt": b"fine\n", "broken.txt": False})

        # The progress line: per mille as a percentage with one decimal, at
        # each entry's start the share of the bytes before it (12.5% and
        # 80.0% here), rising, moving inside an entry (p2.txt), and 100.0% at
        # the end; stored bytes count as decoded ones do.
        sizes = {"p1.txt": 12500, "p2.txt": 67500, "p3.txt": 20000}
        for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
            kind = "progress %s" % ("stored" if method == zipfile.ZIP_STORED else "deflated")
            progress_zip = os.path.join(w, "progress-%d.zip" % method)
            test_cli.plain_zip(progress_zip, {n: bytes(i % 251 for i in range(k)) for n, k in sizes.items()}, method)
            progress = os.path.join(w, "progress-%d.exe" % method)
            sc.wrap_zip(args, progress_zip, progress)
            dest = os.path.join(scratch.folder(kind.replace(" ", "-")), "dest")
            t = Terminal([args.sfx_extract, "-d", dest, progress])
            rc = t.finish()
            shown = re.findall(rb"\[([ \d]{3}\.\d)%\] (\S+)", t.seen)
            values = [float(v) for v, _ in shown]
            checks.check(rc == 0 and values and values == sorted(values) and values[-1] == 100.0,
                         "%s: exit %d, values %r" % (kind, rc, values))
            for want in ((b" 12.5", b"p2.txt"), (b" 80.0", b"p3.txt"), (b"100.0", b"p3.txt")):
                checks.check(want in shown, "%s: no [%s%%] %s in %r" % (kind, want[0].decode(), want[1].decode(), shown))
            checks.check(any(12.5 < float(v) < 80.0 for v, name in shown if name == b"p2.txt"),
                         "%s: no figure inside p2.txt in %r" % (kind, shown))
            checks.check(all(re.fullmatch(rb"[ \d]{2}\d\.\d", v) for v, _ in shown), "%s: digits %r" % (kind, shown))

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
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
