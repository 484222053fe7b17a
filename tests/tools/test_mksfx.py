"""Script tests of mksfx: builds self-extractors and checks them with Info-ZIP
unzip (which reads the prefixed file because its offsets are absolute), with
sfxcheck (an independent reader of the layout and of the streaming mode of
split sets) and by their refusals.

usage: test_mksfx.py MKSFX [STUB]   (STUB: the real stub, used when it exists)
"""
import fnmatch
import os
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pefixtures  # noqa: E402
import sfxcheck  # noqa: E402
import sfxfixture  # noqa: E402
from sfxcheck import read_bytes  # noqa: E402

MKSFX = None
REAL_STUB = None


def run(*args, ok=True):
    p = subprocess.run([MKSFX] + [str(a) for a in args], capture_output=True, text=True, errors="replace")
    if ok and p.returncode != 0:
        raise AssertionError("mksfx %s failed: %s" % (" ".join(map(str, args)), p.stderr))
    return p


def unzip(*args):
    return subprocess.run(["unzip"] + list(args), capture_output=True, text=True)


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mksfx-test-")
        self.stub = os.path.join(self.tmp, "stub.exe")
        with open(self.stub, "wb") as f:
            f.write(sfxfixture.fake_stub())
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.out)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def tree(self, files, name="in"):
        """A folder from {relative path: bytes or None (folder)}."""
        root = os.path.join(self.tmp, name)
        os.makedirs(root, exist_ok=True)
        for rel, data in files.items():
            p = os.path.join(root, rel)
            if data is None:
                os.makedirs(p, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data)
        return root

    def sample(self):
        return self.tree({
            "readme.txt": b"hello\n" * 400,
            "bin/data.bin": bytes((i * 7919) & 0xFF for i in range(9000)),
            "bin/sig.dat": b"xx" + sfxcheck.LOCAL_SIG + b"yy" * 50,  # signature inside stored data
            "empty/": None,
            "zero.txt": b"",
            "z/last.txt": b"the end",
        })

    def out_files(self):
        return sorted(os.listdir(self.out))

    def clear_out(self):
        """Empties the output folder; returns what was in it."""
        left = self.out_files()
        for f in left:
            os.remove(os.path.join(self.out, f))
        return left

    def assert_built_or_refused(self, p, what):
        """The run built, or refused with a message and wrote nothing."""
        self.assertIn(p.returncode, (0, 1), "%s crashed: %s" % (what, p.stderr))
        left = self.clear_out()
        if p.returncode == 1:
            self.assertIn("mksfx: error:", p.stderr)
            self.assertEqual(left, [])


class SingleVolume(Base):
    def test_folder_archive_reads_with_unzip_and_matches_the_folder(self):
        src = self.sample()
        os.chmod(os.path.join(src, "readme.txt"), 0o444)
        os.utime(os.path.join(src, "zero.txt"), (1500000001, 1500000001))  # odd second
        exe = os.path.join(self.out, "setup.exe")
        run("-o", exe, "--stub", self.stub, "--title", "Title", src)
        t = unzip("-t", exe)
        self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
        self.assertNotIn("extra bytes", t.stdout + t.stderr)
        z = zipfile.ZipFile(exe)
        names = [i.filename for i in z.infolist()]
        self.assertEqual(names, sorted(names))
        want = sfxcheck.folder_entries(src)
        self.assertEqual(set(names), set(want))
        data = read_bytes(exe)
        _, _, _, a = sfxcheck.read_config(data)
        self.assertEqual(min(i.header_offset for i in z.infolist()), a)
        for i in z.infolist():
            folder, content = want[i.filename]
            self.assertEqual(z.read(i), content)
            attr = 0x10 if folder else (0x21 if i.filename == "readme.txt" else 0x20)
            self.assertEqual(i.external_attr & 0xFF, attr, i.filename)
            flags = struct.unpack_from("<H", data, i.header_offset + 6)[0]
            self.assertEqual(flags >> 8, attr, i.filename)
            self.assertEqual(i.flag_bits >> 8, attr, i.filename)
            st = os.stat(os.path.join(src, i.filename))
            date, time = sfxcheck.dos_datetime(st.st_mtime)
            self.assertEqual(struct.unpack_from("<HH", data, i.header_offset + 10), (time, date))
        self.assertEqual(z.getinfo("readme.txt").compress_type, zipfile.ZIP_DEFLATED)
        self.assertEqual(z.getinfo("zero.txt").compress_type, zipfile.ZIP_STORED)

    def test_incompressible_data_is_stored_and_store_stores_everything(self):
        src = self.tree({"rand.bin": os.urandom(3000), "text.txt": b"a" * 3000})
        for opts, methods in ((), {"rand.bin": 0, "text.txt": 8}), (("--store",), {"rand.bin": 0, "text.txt": 0}):
            exe = os.path.join(self.out, "s.exe")
            run("-o", exe, "--stub", self.stub, *opts, src)
            z = zipfile.ZipFile(exe)
            self.assertEqual({i.filename: i.compress_type for i in z.infolist()}, methods)
            self.assertEqual(z.testzip(), None)

    # Python's zipfile reads LZMA entries (method 14) on its own: an
    # independent check of the header, the properties and the stream.
    def test_method_lzma(self):
        text = b"".join(b"line %d of a text that repeats itself\n" % (i % 300) for i in range(20000))
        src = self.tree({"text.txt": text, "rand.bin": os.urandom(3000), "empty.txt": b""})
        sizes = {}
        for level in ("1", "6", "9"):
            exe = os.path.join(self.out, "l%s.exe" % level)
            run("-o", exe, "--stub", self.stub, "--method", "lzma", "--level", level, src)
            z = zipfile.ZipFile(exe)
            self.assertEqual({i.filename: i.compress_type for i in z.infolist()},
                             {"text.txt": zipfile.ZIP_LZMA, "rand.bin": 0, "empty.txt": 0})
            info = z.getinfo("text.txt")
            self.assertEqual(info.flag_bits & 0x0002, 2, "the end marker is announced")
            self.assertEqual(info.extract_version, 63)
            self.assertEqual(z.testzip(), None)
            self.assertEqual(z.read("text.txt"), text)
            sizes[level] = info.compress_size
        deflated = os.path.join(self.out, "d.exe")
        run("-o", deflated, "--stub", self.stub, "--level", "12", src)
        self.assertLess(sizes["9"], zipfile.ZipFile(deflated).getinfo("text.txt").compress_size)
        for args, message in ((["--method", "lzma", "--level", "10"], "from 0 to 9 with --method lzma"),
                              (["--method", "bzip2"], "--method takes deflate or lzma")):
            r = run("-o", os.path.join(self.out, "x.exe"), "--stub", self.stub, *args, src, ok=False)
            self.assertIn(message, r.stderr)

    def test_configuration_block(self):
        src = self.tree({"a.txt": b"a"})
        textfile = os.path.join(self.tmp, "welcome.txt")
        with open(textfile, "wb") as f:
            f.write(b"line 1\nline 2\r\nline 3\n")
        cases = [
            (["--title", "T", "--text", "hi", "--dir", "C:\\Prog", "--run", "a.txt"],
             (0, 0, 0, 0), [b"C:\\Prog", b"a.txt", b"T", b"hi"]),
            (["--confirm-overwrite", "--unattended", "--text-file", textfile],
             (1, 1, 0, 0), [b"", b"", b"", b"line 1\r\nline 2\r\nline 3\r\n"]),
            (["--dir", "d" * 259, "--run", "r" * 299, "--title", "t" * 79, "--text", "x" * 999],
             (0, 0, 0, 0), [b"d" * 259, b"r" * 299, b"t" * 79, b"x" * 999]),
        ]
        for args, flags, strings in cases:
            with self.subTest(args=args[:2]):
                exe = os.path.join(self.out, "c.exe")
                run("-o", exe, "--stub", self.stub, *args, src)
                data = read_bytes(exe)
                m, f, s, a = sfxcheck.read_config(data)
                self.assertEqual(m, os.path.getsize(self.stub))
                self.assertEqual(data[:m], read_bytes(self.stub))
                self.assertEqual((f, s), (flags, strings))
                self.assertEqual(data[a:a + 4], sfxcheck.LOCAL_SIG)
                self.assertEqual(unzip("-t", exe).returncode, 0)

    def test_installer_mode_sets_the_options_byte_of_the_first_volume(self):
        src = self.tree({"my setup.exe": b"MZ", "data.bin": os.urandom(30000)})
        exe = os.path.join(self.out, "setup.exe")
        for args, byte in (([], 0), (["--run-and-wait", '"my setup.exe" /quiet'], 1)):
            with self.subTest(args=args):
                p = run("-o", exe, "--stub", self.stub, *args, src)
                self.assertNotIn("names no entry", p.stderr)
                data = read_bytes(exe)
                self.assertEqual(data[1008], byte)
                self.assertEqual(sfxcheck.read_config(data)[2][1], b'"my setup.exe" /quiet' if byte else b"")
                # Split: the first volume only is read; every volume still extracts.
                self.clear_out()
                run("-o", exe, "--stub", self.stub, "--split", "16K", *args, src)
                self.assertEqual(read_bytes(exe)[1008], byte)
                self.clear_out()
        p = run("-o", exe, "--stub", self.stub, "--run-and-wait", "missing.exe /q", src)
        self.assertIn("--run-and-wait missing.exe names no entry", p.stderr)

    def test_entry_password_traditional(self):
        src = self.sample()
        exe = os.path.join(self.out, "e.exe")
        run("-o", exe, "--stub", self.stub, "--encryption", "zipcrypto", "--entry-password", "s3cret", src)
        t = unzip("-t", "-P", "s3cret", exe)
        self.assertEqual(t.returncode, 0, t.stdout)
        z = zipfile.ZipFile(exe)
        for i in z.infolist():
            self.assertEqual(i.flag_bits & 1, 0 if i.filename.endswith("/") else 1, i.filename)
        self.assertNotEqual(unzip("-t", "-P", "wrong", exe).returncode, 0)
        secret = os.path.join(self.tmp, "secret.txt")
        with open(secret, "w") as f:
            f.write("from file\r\nsecond line\n")
        run("-o", exe, "--stub", self.stub, "--encryption", "zipcrypto", "--entry-password-file", secret, src)
        self.assertEqual(unzip("-t", "-P", "from file", exe).returncode, 0)

    # AES-256 by default: method 99 with the AES block in both headers
    # (AE-1 keeps the CRC-32; AE-2, with CRC-32 0, below 20 bytes), read by
    # 7-Zip and by libarchive's bsdtar, independent readers; a salt of the
    # system's random source in every build.
    @unittest.skipUnless(shutil.which("7z") and shutil.which("bsdtar"), "7z or bsdtar missing")
    def test_entry_password_aes(self):
        files = {"readme.txt": b"hello\n" * 400, "bin/data.bin": bytes((i * 7919) & 0xFF for i in range(9000)),
                 "zero.txt": b"", "tiny.txt": b"19 bytes of a text.", "\u041f\u0440\u0438\u0432\u0435\u0442.txt": b"twenty bytes of text", "empty/": None}
        src = self.tree(files)
        password = "p\u00e4ss w\u00f6rd"
        salts = []
        for build in range(2):
            exe = os.path.join(self.out, "a%d.exe" % build)
            run("-o", exe, "--stub", self.stub, "--entry-password", password, src)
            data = read_bytes(exe)
            z = zipfile.ZipFile(exe)
            for i in z.infolist():
                if i.filename.endswith("/"):
                    self.assertEqual((i.flag_bits & 1, i.compress_type), (0, 0), i.filename)
                    continue
                self.assertEqual((i.flag_bits & 1, i.compress_type), (1, 99), i.filename)
                at = i.extra.find(b"\x01\x99\x07\x00")
                self.assertGreaterEqual(at, 0, i.filename)
                version, vendor, strength, method = struct.unpack("<H2sBH", i.extra[at + 4:at + 11])
                small = i.file_size < 20
                self.assertEqual((version, vendor, strength), (2 if small else 1, b"AE", 3), i.filename)
                self.assertEqual(i.CRC == 0, small, i.filename)
                if small:   # stored: salt, verifier, data, code
                    self.assertEqual(i.compress_size, 16 + 2 + i.file_size + 10, i.filename)
                local = i.header_offset
                name_len, extra_len = struct.unpack("<HH", data[local + 26:local + 30])
                self.assertIn(i.extra[at:at + 11], data[local + 30 + name_len:local + 30 + name_len + extra_len])
                if i.filename == "readme.txt":
                    salts.append(data[local + 30 + name_len + extra_len:][:16])
            t = subprocess.run(["7z", "t", "-p" + password, exe], capture_output=True, text=True)
            self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
            bad = subprocess.run(["7z", "t", "-pwrong", exe], capture_output=True, text=True)
            self.assertNotEqual(bad.returncode, 0)
            dest = os.path.join(self.tmp, "bsdtar%d" % build)
            os.mkdir(dest)
            b = subprocess.run(["bsdtar", "--passphrase", password, "-xf", exe], cwd=dest, capture_output=True)
            self.assertEqual(b.returncode, 0, b.stderr)
            for rel, content in files.items():
                if content is not None:
                    self.assertEqual(read_bytes(os.path.join(dest, rel)), content, rel)
        self.assertNotEqual(salts[0], salts[1])
        # 7-Zip's AES entries are copied into one volume, never into a split set.
        zip_a = os.path.join(self.tmp, "7z-aes.zip")
        subprocess.run(["7z", "a", "-tzip", "-bso0", "-mem=AES256", "-pseven", zip_a, "readme.txt"], cwd=src, check=True)
        run("-o", os.path.join(self.out, "copy.exe"), "--stub", self.stub, zip_a)
        p = run("-o", os.path.join(self.out, "split.exe"), "--stub", self.stub, "--split", "100K", zip_a, ok=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("the entry readme.txt is AES-encrypted", p.stderr)

    @unittest.skipUnless(shutil.which("openssl"), "openssl missing")
    def test_des_body_decrypts_to_the_plain_layout(self):
        src = self.sample()
        exe = os.path.join(self.out, "d.exe")
        p = run("-o", exe, "--stub", self.stub, "--password", "pass1234xyz", src, ok=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        data = read_bytes(exe)
        m, flags, _, a = sfxcheck.read_config(data)
        self.assertEqual(flags, (0, 0, 0, 1))
        body = data[a:]
        self.assertEqual(len(body) % 8, 2)    # 50-byte header and whole blocks
        plain = sfxcheck.des_decrypt_body(body, "pass1234")  # only 8 characters form the key
        self.assertEqual(plain[:4], sfxcheck.LOCAL_SIG)
        joined = os.path.join(self.out, "joined.zip")
        with open(joined, "wb") as f:
            f.write(data[:a] + plain)
        t = unzip("-t", joined)
        self.assertEqual(t.returncode, 0, t.stdout + t.stderr)

    def test_real_stub(self):
        if not REAL_STUB:
            self.skipTest("real stub not built")
        src = self.sample()
        exe = os.path.join(self.out, "real.exe")
        run("-o", exe, "--stub", REAL_STUB, src)
        self.assertEqual(unzip("-t", exe).returncode, 0)
        m, _, _, _ = sfxcheck.read_config(read_bytes(exe))
        self.assertEqual(m, os.path.getsize(REAL_STUB))


class ZipInput(Base):
    def build(self, zpath, *extra):
        exe = os.path.join(self.out, "z.exe")
        run("-o", exe, "--stub", self.stub, *extra, zpath)
        return exe

    def test_info_zip_archive_with_comment(self):
        src = self.sample()
        zpath = os.path.join(self.tmp, "in.zip")
        subprocess.run(["zip", "-qr", zpath, "."], cwd=src, check=True)
        subprocess.run(["zip", "-qz", zpath], input=b"an archive comment\n", check=True)
        exe = self.build(zpath)
        t = unzip("-t", exe)
        self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
        self.assertNotIn("extra bytes", t.stdout + t.stderr)
        z, orig = zipfile.ZipFile(exe), zipfile.ZipFile(zpath)
        self.assertEqual(z.comment, orig.comment)
        self.assertEqual([(i.filename, i.CRC) for i in z.infolist()], [(i.filename, i.CRC) for i in orig.infolist()])

    def test_extra_fields_comments_and_a_prefixed_archive(self):
        zpath = os.path.join(self.tmp, "py.zip")
        with zipfile.ZipFile(zpath, "w") as z:
            for n in range(3):
                info = zipfile.ZipInfo("f%d.txt" % n, (2020, 5, 17, 10, 30, 4))
                info.extra = struct.pack("<HH", 0xCAFE, 6) + b"extra%d" % n
                info.comment = b"comment %d" % n
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, b"data %d " % n * 50)
            z.comment = b"PK\x03\x04 in the comment"
        prefixed = os.path.join(self.tmp, "prefixed.zip")
        with open(prefixed, "wb") as f:
            f.write(b"JUNK" * 100 + read_bytes(zpath))   # offsets not counting the prefix
        for path in (zpath, prefixed):
            with self.subTest(path=os.path.basename(path)):
                exe = self.build(path)
                self.assertEqual(unzip("-t", exe).returncode, 0)
                z = zipfile.ZipFile(exe)
                self.assertEqual([i.comment for i in z.infolist()], [b"comment 0", b"comment 1", b"comment 2"])
                self.assertEqual(z.read("f2.txt"), b"data 2 " * 50)
                _, _, _, a = sfxcheck.read_config(read_bytes(exe))
                self.assertEqual(z.infolist()[0].header_offset, a)

    def test_split_leaves_out_a_central_directory_the_scan_would_misread(self):
        zpath = os.path.join(self.tmp, "sig.zip")
        with zipfile.ZipFile(zpath, "w") as z:
            info = zipfile.ZipInfo("a.txt", (2020, 1, 1, 0, 0, 0))
            info.comment = b"looks like PK\x03\x04 a header"
            z.writestr(info, b"a" * 300)
            z.writestr("b.txt", b"b" * 300)
        exe = os.path.join(self.out, "setup.exe")
        p = run("-o", exe, "--stub", self.stub, "--split", os.path.getsize(self.stub) + 400, zpath)
        self.assertIn("central directory is left out", p.stderr)
        vols = sfxcheck.open_set(exe)
        self.assertEqual([(e["name"], e["data"]) for e in sfxcheck.walk_set(vols)],
                         [("a.txt", b"a" * 300), ("b.txt", b"b" * 300)])
        self.assertNotIn(b"PK\x01\x02", vols[-1].bytes[vols[-1].data_start:])

    def test_split_from_zip_relays_entries_with_attribute_bytes(self):
        src = self.sample()
        zpath = os.path.join(self.tmp, "in.zip")
        subprocess.run(["zip", "-qr", zpath, "."], cwd=src, check=True)
        exe = os.path.join(self.out, "zsplit.exe")
        run("-o", exe, "--stub", self.stub, "--split", 5000, zpath)
        got = {e["name"]: e for e in sfxcheck.walk_set(sfxcheck.open_set(exe))}
        want = sfxcheck.folder_entries(src)
        self.assertEqual(set(got), set(want))
        for name, (folder, content) in want.items():
            self.assertEqual(got[name]["data"], content)
            self.assertEqual(bool(got[name]["attr"] & 0x10), folder, name)


class Refusals(Base):
    def zip_with(self, mutate):
        zpath = os.path.join(self.tmp, "m%d.zip" % len(os.listdir(self.tmp)))
        with zipfile.ZipFile(zpath, "w") as z:
            z.writestr("a.txt", b"a" * 100)
        data = bytearray(read_bytes(zpath))
        mutate(data)
        with open(zpath, "wb") as f:
            f.write(data)
        return zpath

    def bad_stub(self, mutate):
        s = bytearray(sfxfixture.fake_stub())
        mutate(s)
        p = os.path.join(self.tmp, "bad_stub.exe")
        with open(p, "wb") as f:
            f.write(s)
        return p

    def test_refusals_leave_nothing_behind(self):
        src = self.tree({"a.txt": b"a" * 100, "b.txt": b"b" * 3000})
        eocd = lambda d: d.rfind(b"PK\x05\x06")
        # An Info-ZIP encrypted archive (data descriptor flag set).
        zip_e = os.path.join(self.tmp, "e.zip")
        subprocess.run(["zip", "-q", "-P", "pw", zip_e, "a.txt"], cwd=src, check=True)
        cases = [
            ("title too long", ["--title", "t" * 80, src], "--title"),
            ("dir too long", ["--dir", "d" * 260, src], "--dir"),
            ("run too long", ["--run", "r" * 300, src], "--run"),
            ("text too long", ["--text", "x" * 1000, src], "--text"),
            ("no input", [os.path.join(self.tmp, "missing")], "cannot find"),
            ("not a zip", [self.stub], "not a ZIP"),
            ("split too small", ["--split", os.path.getsize(self.stub) + 16 + 35, src], "--split is too small"),
            ("split name too short", ["--split", 100000, src], "more than 4 characters"),
            ("entry password too long", ["--entry-password", "p" * 41, src], "40"),
            ("empty entry password", ["--entry-password", "", src], "empty"),
            ("password too long", ["--password", "p" * 40, src], "39"),
            ("zip64 offset marker without ZIP64 records",
             [self.zip_with(lambda d: d.__setitem__(slice(eocd(d) + 16, eocd(d) + 20), b"\xff" * 4))], "ZIP64"),
            ("zip64 value missing", [self.zip_with(lambda d: d.__setitem__(slice(d.find(b"PK\x01\x02") + 24,
                                                                              d.find(b"PK\x01\x02") + 28), b"\xff" * 4))],
             "ZIP64"),
            ("multi-disk", [self.zip_with(lambda d: d.__setitem__(slice(eocd(d) + 4, eocd(d) + 6), b"\x01\x00"))],
             "multi-disk"),
            ("bad method", [self.zip_with(lambda d: d.__setitem__(slice(d.find(b"PK\x01\x02") + 10,
                                                                        d.find(b"PK\x01\x02") + 12), b"\x0c\x00"))],
             "method 12"),
            ("offset past the data", [self.zip_with(lambda d: d.__setitem__(slice(d.find(b"PK\x01\x02") + 42,
                                                                                  d.find(b"PK\x01\x02") + 46),
                                                                            b"\x00\x10\x00\x00"))],
             "no local header"),
            ("backslash in a name", [self.tree({"a\\b.txt": b"x"}, name="bs")], "backslash"),
            ("colon in a name", [self.tree({"a:b.txt": b"x"}, name="colon")], "colon"),
            # Bit 0 of the local flags only: the data would be taken as plain
            # by one reader and as encrypted by the other.
            ("encryption in one header only", [self.zip_with(lambda d: d.__setitem__(6, d[6] | 1))],
             "disagree about encryption"),
            # A damaged name with terminal control bytes is never printed raw.
            ("control bytes in a damaged entry's name",
             [self.zip_with(lambda d: (d.__setitem__(slice(d.find(b"PK\x01\x02") + 46, d.find(b"PK\x01\x02") + 51),
                                                     b"\x1b[2J\x07"),
                                       d.__setitem__(slice(d.find(b"PK\x01\x02") + 10, d.find(b"PK\x01\x02") + 12),
                                                     b"\x0c\x00")))],
             "the entry ?[2J? uses compression method 12"),
            ("entry password with a zip", ["--entry-password", "pw", zip_e], "folder input"),
            ("unknown encryption", ["--encryption", "aes", "--entry-password", "pw", src], "aes256 or zipcrypto"),
            ("encryption without an entry password", ["--encryption", "aes256", src], "applies to --entry-password"),
            ("run and run-and-wait", ["--run", "a.txt", "--run-and-wait", "a.txt", src], "exclude each other"),
            ("run-and-wait without a program", ["--run-and-wait", " /q", src], "takes a program"),
            ("elevate without a manifest", ["--elevate", src], "resource"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                name = "a.ex" if what == "split name too short" else "setup.exe"
                p = run("-o", os.path.join(self.out, name), "--stub", self.stub, *args, ok=False)
                left = self.clear_out()
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(message, p.stderr)
                self.assertNotRegex(p.stderr, "[\x00-\x09\x0b-\x1f\x7f]")
                self.assertEqual(left, [])

    def test_an_output_that_is_not_a_regular_file_is_left_as_it_is(self):
        """The output is written under a temporary name and renamed over OUT:
        over a FIFO (or a device, as for -o /dev/null run as root) that would
        put a regular file in its place. Refused, and the FIFO stays."""
        src = self.tree({"a.txt": b"a"})
        fifo = os.path.join(self.out, "setup.exe")
        os.mkfifo(fifo)
        for args in ([], ["--split", "100000"]):
            with self.subTest(args=args):
                p = run("-o", fifo, "--stub", self.stub, *args, src, ok=False)
                self.assertEqual(p.returncode, 1)
                self.assertIn("setup.exe is not a regular file", p.stderr)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                self.assertEqual(sorted(os.listdir(self.out)), ["setup.exe"])

    def test_files_of_2_gib_or_more_are_refused_by_their_size(self):
        # Sparse files: no disk. mksfx runs with 1 GiB of address space, so a
        # refusal that first reads the file into memory fails the run.
        def sparse(path, size):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.truncate(size)
            return path
        big_zip = sparse(os.path.join(self.tmp, "big", "in.zip"), 3 << 30)
        folder = self.tree({"a.txt": b"a"}, name="bigtree")
        sparse(os.path.join(folder, "sub", "huge.bin"), 2 << 30)
        sanitized = b"__asan_init" in read_bytes(MKSFX)
        limit = None if sanitized else lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        exe = os.path.join(self.out, "setup.exe")
        cases = [
            ("a ZIP input of 3 GiB", [big_zip], 1, "in.zip is 2 GiB or larger; the self-extractor reads"),
            ("a file of 2 GiB in a folder", [folder], 0, "huge.bin is left out: it is 2 GiB or larger"),
            ("the same with --strict", ["--strict", folder], 1, "huge.bin cannot be archived: it is 2 GiB or larger"),
        ]
        for what, args, status, message in cases:
            with self.subTest(what):
                p = subprocess.run([MKSFX, "-o", exe, "--stub", self.stub] + args, capture_output=True,
                                   text=True, preexec_fn=limit)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(message, p.stderr)
                if status == 0:
                    self.assertEqual(zipfile.ZipFile(exe).namelist(), ["a.txt", "sub/"])
                self.clear_out()

    def test_what_a_folder_cannot_archive_is_left_out_or_refused_with_strict(self):
        src = self.tree({"a.txt": b"a", "sub/b.txt": b"b"})
        os.symlink("nowhere", os.path.join(src, "dangling"))
        os.symlink("..", os.path.join(src, "sub", "loop"))
        os.mkfifo(os.path.join(src, "sub", "fifo"))
        exe = os.path.join(self.out, "setup.exe")
        p = run("-o", exe, "--stub", self.stub, src)
        for name in ("dangling", "sub/loop", "sub/fifo"):
            self.assertRegex(p.stderr, "warning: .*%s is left out" % name)
        self.assertEqual(sorted(zipfile.ZipFile(exe).namelist()), ["a.txt", "sub/", "sub/b.txt"])
        self.clear_out()
        p = run("-o", exe, "--stub", self.stub, "--strict", src, ok=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn("dangling cannot be archived: a symbolic link", p.stderr)
        self.assertEqual(self.out_files(), [])

    def test_truncated_and_damaged_archives_are_refused_cleanly(self):
        """Every prefix of a small archive, and byte changes in its headers:
        mksfx either builds or refuses with a message, and never crashes."""
        zpath = os.path.join(self.tmp, "t.zip")
        with zipfile.ZipFile(zpath, "w") as z:
            z.writestr("dir/", b"")
            z.writestr("a.txt", b"a" * 200, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr("b.txt", b"b" * 20)
            z.comment = b"c"
        good = read_bytes(zpath)
        variants = [good[:n] for n in range(len(good))]
        for at in range(0, len(good), 3):
            for value in (0x00, 0xFF, 0x7F):
                d = bytearray(good)
                d[at] = value
                variants.append(bytes(d))
        bad = os.path.join(self.tmp, "bad.zip")
        exe = os.path.join(self.out, "x.exe")
        for i, data in enumerate(variants):
            with open(bad, "wb") as f:
                f.write(data)
            for extra in ((), ("--split", 5000)):
                p = run("-o", exe, "--stub", self.stub, *extra, bad, ok=False)
                self.assert_built_or_refused(p, "variant %d" % i)

    def test_unusable_stubs(self):
        src = self.tree({"a.txt": b"a"})
        cases = [
            ("stamp bytes not zero", lambda s: s.__setitem__(sfxfixture.STAMP_IDENTITY + 1, 1),
             "%d..%d" % (sfxfixture.STAMP_NUMBER, sfxfixture.STAMP_END - 1)),
            ("section table past the stamp", lambda s: struct.pack_into("<H", s, 0x86, 20), "section table"),
            ("marker inside", lambda s: s.__setitem__(slice(2000, 2008), sfxfixture.MARKER), "marker"),
            ("not an executable", lambda s: s.__setitem__(slice(0, 2), b"ZM"), "MZ"),
        ]
        for what, mutate, message in cases:
            with self.subTest(what):
                p = run("-o", os.path.join(self.out, "x.exe"), "--stub", self.bad_stub(mutate), src, ok=False)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(message, p.stderr)
                self.assertEqual(self.out_files(), [])

    def test_failed_split_removes_every_volume(self):
        src = self.tree({"a.bin": os.urandom(20000)})
        blocker = os.path.join(self.out, "setup-3.exe")
        os.mkdir(blocker)    # the rename of volume 3 onto a folder fails
        p = run("-o", os.path.join(self.out, "setup.exe"), "--stub", self.stub, "--split", 8000, src, ok=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertEqual(self.out_files(), ["setup-3.exe"])


class Split(Base):
    def check_set(self, exe, src, limit, entry_password=None, password=None):
        vols = sfxcheck.open_set(exe, password)
        stub = read_bytes(self.stub)
        for n, v in enumerate(vols, 1):
            raw = read_bytes(v.path)
            self.assertLessEqual(len(raw), limit)
            self.assertEqual(v.number, n)
            self.assertEqual(v.more, 1 if n < len(vols) else 0)
            self.assertEqual(raw[:sfxfixture.STAMP_NUMBER], stub[:sfxfixture.STAMP_NUMBER])
            pattern = sfxcheck.volume_name_pattern(os.path.basename(exe)).lower()
            self.assertTrue(fnmatch.fnmatchcase(os.path.basename(v.path).lower(), pattern), v.path)
        self.assertEqual(vols[0].flags[2], 1)
        entries = sfxcheck.walk_set(vols, entry_password)
        want = sfxcheck.folder_entries(src)
        self.assertEqual([e["name"] for e in entries], sorted(want))
        for e in entries:
            self.assertEqual(e["data"], want[e["name"]][1], e["name"])
        return vols, entries

    def boundaries(self, vols, entries, limit):
        """Which kinds of volume boundary the set has."""
        kinds = set()
        for i, v in enumerate(vols[1:], 1):
            if v.split_size:
                kinds.add("inside data")
            elif any(e["volume"] == i and e["pos"] == v.data_start for e in entries):
                prev = [e for e in entries if e["volume"] == i - 1]
                # the last entry of the previous volume filled it to the limit
                if prev and prev[-1]["comp"] and prev[-1]["pos"] + 30 + len(prev[-1]["name"]) + \
                        prev[-1]["comp"] == len(vols[i - 1].bytes) and vols[i - 1].file_size == limit:
                    kinds.add("data ends at volume end")
                else:
                    kinds.add("between entries")
        return kinds

    def test_sweep_of_volume_sizes_covers_every_boundary(self):
        src = self.sample()
        seen = set()
        stub_size = os.path.getsize(self.stub)
        for limit in range(stub_size + 200, stub_size + 1400, 19):
            for d in os.listdir(self.out):
                os.remove(os.path.join(self.out, d))
            exe = os.path.join(self.out, "setup.exe")
            with self.subTest(limit=limit):
                run("-o", exe, "--stub", self.stub, "--store", "--split", limit, src)
                vols, entries = self.check_set(exe, src, limit)
                seen |= self.boundaries(vols, entries, limit)
                spanning = [e for e in entries if e["comp"] == 0 and e["size"] > 0]
                for e in spanning:
                    self.assertTrue(vols[e["volume"] + 1].split_size, e["name"])
        self.assertLessEqual({"inside data", "between entries"}, seen)

    def test_entry_data_ending_exactly_at_a_volume_end(self):
        src = self.tree({"a.bin": b"a" * 500, "b.bin": b"b" * 50})
        limit = os.path.getsize(self.stub) + 16 + 30 + 5 + 500    # stub, empty configuration, a.bin
        exe = os.path.join(self.out, "setup.exe")
        run("-o", exe, "--stub", self.stub, "--store", "--split", limit, src)
        vols, entries = self.check_set(exe, src, limit)
        self.assertEqual(self.boundaries(vols, entries, limit), {"data ends at volume end"})
        self.assertEqual(entries[0]["comp"], 500)           # the size is recorded: it does not run over
        self.assertEqual(vols[1].split_size, 0)

    def test_entry_spanning_three_volumes_with_deflate_and_entry_password(self):
        src = self.tree({"a.txt": b"A" * 50, "big.bin": os.urandom(6000), "c.txt": b"text " * 2000,
                         "d.txt": b"last"})
        limit = os.path.getsize(self.stub) + 2000
        exe = os.path.join(self.out, "setup.exe")
        run("-o", exe, "--stub", self.stub, "--split", limit, "--entry-password", "pw", src)
        vols, entries = self.check_set(exe, src, limit, entry_password="pw")
        big = [e for e in entries if e["name"] == "big.bin"][0]
        self.assertEqual(big["comp"], 0)
        spanned = [v for v in vols if v.split_size == 6000]   # data length behind the 12-byte header
        self.assertGreaterEqual(len(spanned), 2)

    @unittest.skipUnless(shutil.which("7z"), "7z missing")
    def test_aes_entries_that_run_over(self):
        """AES-256 entries in a set: those that run over record no size, and
        every continuation volume they reach stores their size behind the
        salt and verifier (data and code); the entry's first volume holds
        none of the code, which the extractor would take for data there (the
        reader asserts it). Read by the independent reader, and the joined
        stretches by 7-Zip. Volume sizes in steps of a byte put the cut
        everywhere around the code: where big.bin's data would end within
        the code's length before its first volume's end, that volume ends
        with the data."""
        src = self.tree({"a.txt": b"A" * 50, "big.bin": os.urandom(6000), "c.txt": b"text " * 2000,
                         "d.txt": b"last"})
        stub_size = os.path.getsize(self.stub)
        ended_early = 0
        for limit in [stub_size + 2000] + list(range(stub_size + 6150, stub_size + 6210)):
            for d in os.listdir(self.out):
                os.remove(os.path.join(self.out, d))
            exe = os.path.join(self.out, "setup.exe")
            with self.subTest(limit=limit):
                run("-o", exe, "--stub", self.stub, "--split", limit, "--encryption", "aes256", "--entry-password",
                    "pw", src)
                vols, entries = self.check_set(exe, src, limit, entry_password="pw")
                big = [e for e in entries if e["name"] == "big.bin"][0]
                if big["comp"] != 0:
                    continue     # it fits its volume whole
                self.assertEqual(big["method"], 99)
                first = vols[big["volume"]]
                if big["volume"] + 1 < len(vols) and first.file_size < limit and vols[big["volume"] + 1].split_size:
                    ended_early += 1
                if limit != stub_size + 2000:
                    continue
                self.assertGreaterEqual(len([v for v in vols if v.split_size == 6000 + 10]), 2)
                # The stretches joined, with the local headers' sizes from
                # the central directory (7-Zip holds the zeros of an entry
                # that runs over for a header error).
                data = bytearray(vols[0].bytes + b"".join(v.bytes[v.data_start:] for v in vols[1:]))
                joined = os.path.join(self.tmp, "joined.zip")
                with open(joined, "wb") as f:
                    f.write(data)
                with zipfile.ZipFile(joined) as z:
                    for info in z.infolist():
                        struct.pack_into("<I", data, info.header_offset + 18, info.compress_size)
                with open(joined, "wb") as f:
                    f.write(data)
                out = os.path.join(self.tmp, "7z-out")
                shutil.rmtree(out, ignore_errors=True)
                x = subprocess.run(["7z", "x", "-ppw", "-o" + out, joined], capture_output=True, text=True)
                self.assertEqual(x.returncode, 0, x.stdout + x.stderr)
                for name, (folder, content) in sfxcheck.folder_entries(src).items():
                    with open(os.path.join(out, name), "rb") as f:
                        self.assertEqual(f.read(), content, name)
        self.assertGreater(ended_early, 0)

    @unittest.skipUnless(shutil.which("openssl"), "openssl missing")
    def test_split_with_des_body(self):
        src = self.sample()
        limit = os.path.getsize(self.stub) + 1500
        exe = os.path.join(self.out, "setup.exe")
        p = run("-o", exe, "--stub", self.stub, "--store", "--split", limit, "--password", "k3y", src, ok=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        vols, _ = self.check_set(exe, src, limit, password="k3y")
        self.assertEqual(vols[0].flags, (0, 0, 1, 1))
        self.assertGreater(len(vols), 3)

    def test_central_directory_of_the_joined_stretches(self):
        src = self.sample()
        exe = os.path.join(self.out, "setup.exe")
        run("-o", exe, "--stub", self.stub, "--split", os.path.getsize(self.stub) + 3000, src)
        vols = sfxcheck.open_set(exe)
        joined = os.path.join(self.tmp, "joined.zip")
        with open(joined, "wb") as f:
            f.write(vols[0].bytes)
            for v in vols[1:]:
                f.write(v.bytes[v.data_start:])
        t = unzip("-t", joined)
        self.assertEqual(t.returncode, 0, t.stdout + t.stderr)


class Names(Base):
    """Names beyond ASCII come out as written: marked with flag bit 11 and
    given an Info-ZIP Unicode Path field (0x7075) in a single file, stored in
    code page 437 where they fit (else as UTF-8 bytes) with that field in a
    split set; the unmarked UTF-8 names of a copied ZIP get bit 11. Warnings
    only for what still cannot come out as written."""

    NAMES = {"café.txt": b"c" * 3000, "日本/中.txt": bytes(range(256)) * 200, "plain.txt": b"p"}

    @staticmethod
    def unicode_path(extra):
        pos = 0
        while pos + 4 <= len(extra):
            tag, size = struct.unpack_from("<HH", extra, pos)
            # Extractors take version 1 only.
            if tag == 0x7075 and extra[pos + 4] == 1:
                return struct.unpack_from("<I", extra, pos + 5)[0], extra[pos + 9:pos + 4 + size].decode()
            pos += 4 + size
        return None

    def test_single_file_from_a_folder(self):
        src = self.tree(self.NAMES)
        exe = os.path.join(self.out, "setup.exe")
        p = run("-o", exe, "--stub", self.stub, src)
        self.assertNotIn("warning", p.stderr)
        data = read_bytes(exe)
        z = zipfile.ZipFile(exe)
        for i in z.infolist():
            raw = i.filename.encode()
            beyond = any(b >= 0x80 for b in raw)
            self.assertEqual(bool(i.flag_bits & 0x0800), beyond, i.filename)
            nlen, xlen = struct.unpack_from("<HH", data, i.header_offset + 26)
            local_extra = data[i.header_offset + 30 + nlen:i.header_offset + 30 + nlen + xlen]
            for extra in (i.extra, local_extra):
                self.assertEqual(self.unicode_path(extra), (zlib.crc32(raw), i.filename) if beyond else None)
        listed = unzip("-Z1", exe).stdout.split("\n")
        for name in self.NAMES:
            self.assertIn(name, listed)

    def test_split_size_suffixes(self):
        """K and M count 1,024 and 1,048,576 bytes: the first volume of a set
        whose data runs over fills the limit to the byte."""
        for size, limit in (("9000", 9000), ("8K", 8192), ("8k", 8192), ("1M", 1048576), ("1m", 1048576)):
            with self.subTest(size):
                src = self.tree({"big.bin": os.urandom(2 * limit + 5000)}, name="in-" + size)
                exe = os.path.join(self.out, "setup.exe")
                run("-o", exe, "--stub", self.stub, "--store", "--split", size, src)
                vols = sfxcheck.open_set(exe)
                sizes = [len(read_bytes(v.path)) for v in vols]
                self.assertEqual(sizes[0], limit)
                self.assertLessEqual(max(sizes), limit)
                self.clear_out()

    def test_split_set(self):
        src = self.tree(dict(self.NAMES, **{"big.bin": os.urandom(20000)}))
        exe = os.path.join(self.out, "setup.exe")
        p = run("-o", exe, "--stub", self.stub, "--split", "8K", src)
        self.assertNotIn("warning", p.stderr)
        vols = sfxcheck.open_set(exe)
        self.assertGreater(len(vols), 1)
        stored = {}
        for e in sfxcheck.walk_set(vols):
            b = vols[e["volume"]].bytes
            nlen, xlen = struct.unpack_from("<HH", b, e["pos"] + 26)
            raw = e["name"].encode("latin-1")
            field = self.unicode_path(b[e["pos"] + 30 + nlen:e["pos"] + 30 + nlen + xlen])
            stored[field[1] if field else raw.decode()] = raw
            if field:
                self.assertEqual(field[0], zlib.crc32(raw))
        self.assertEqual(stored["café.txt"], "café.txt".encode("cp437"))
        self.assertEqual(stored["日本/"], "日本/".encode())
        self.assertEqual(stored["日本/中.txt"], "日本/中.txt".encode())
        self.assertEqual(stored["plain.txt"], b"plain.txt")

    def test_copied_zip_and_warnings(self):
        src = self.tree(self.NAMES)
        zp = os.path.join(self.tmp, "infozip.zip")
        subprocess.run(["zip", "-qr", zp, "."], cwd=src, check=True)
        self.assertFalse(any(i.flag_bits & 0x0800 for i in zipfile.ZipFile(zp).infolist()))
        exe = os.path.join(self.out, "setup.exe")
        p = run("-o", exe, "--stub", self.stub, zp)
        self.assertNotIn("warning", p.stderr)
        for i in zipfile.ZipFile(exe).infolist():
            self.assertEqual(bool(i.flag_bits & 0x0800), any(ord(c) >= 0x80 for c in i.filename), i.filename)
            self.assertIn(i.filename.rstrip("/"), list(self.NAMES) + ["日本"])
        # A Linux name that is not UTF-8 cannot come out as written, nor a
        # character Windows forbids.
        odd = self.tree({"a": b""}, name="odd")
        with open(os.path.join(odd.encode(), b"caf\xe9.txt"), "wb") as f:
            f.write(b"x")
        with open(os.path.join(odd, "what?.txt"), "wb") as f:
            f.write(b"x")
        p = run("-o", exe, "--stub", self.stub, odd)
        self.assertIn("is not UTF-8", p.stderr)
        self.assertIn("holds a character Windows does not allow", p.stderr)
        self.assertEqual(p.stderr.count("warning"), 2, p.stderr)


def resources(path):
    """{(type, name, language): bytes} of every resource, as wrestool reads them."""
    listing = subprocess.run(["wrestool", "-l", path], capture_output=True, text=True, check=True).stdout
    out = {}
    for line in listing.splitlines():
        fields = dict(f.lstrip("-").split("=", 1) for f in line.split()[:3])
        key = (fields["type"], fields["name"], fields["language"])
        out[key] = subprocess.run(["wrestool", "-x", "--raw", "--type=" + key[0], "--name=" + key[1],
                                   "--language=" + key[2], path], capture_output=True, check=True).stdout
    return out


@unittest.skipUnless(shutil.which("wrestool") and shutil.which("osslsigncode"), "needs icoutils and osslsigncode")
class Resources(Base):
    """--icon and --version-info over the real stub, read back with wrestool
    (icoutils), the PE reader of pefixtures and osslsigncode."""
    INFO = ["--version-info", "ProductName=Gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
            "--version-info", "fileversion=1.2.3.4",     # keys in any case
            "--version-info", "CompanyName=Example Ltd.",
            "--version-info", "LegalCopyright=(c) 2026",
            "--version-info", "OriginalFilename=setup.exe"]

    def setUp(self):
        super().setUp()
        if not REAL_STUB:
            self.skipTest("real stub not built")
        self.ico = os.path.join(self.tmp, "test.ico")
        with open(self.ico, "wb") as f:
            f.write(pefixtures.make_ico())
        self.src = self.tree({"a.txt": b"a" * 3000, "b.bin": os.urandom(30000)})

    def build(self, *args, stub=None, name="setup.exe"):
        exe = os.path.join(self.out, name)
        run("-o", exe, "--stub", stub or REAL_STUB, *args, self.src)
        return exe

    def check_headers(self, data, stub_data):
        """The image of data (a volume) is laid out as a linker would: sections
        in order without gaps, SizeOfImage, SizeOfInitializedData and the
        resource slot matching the section table, checksum of the whole file."""
        pe, old = pefixtures.Pe(data), pefixtures.Pe(stub_data)
        self.assertEqual(data[:0x40], stub_data[:0x40])
        self.assertEqual(pe.size_of_headers, old.size_of_headers)
        for a, b in zip(pe.sections, pe.sections[1:]):
            self.assertEqual(b["va"], a["va"] + (max(a["vsize"], a["raw_size"]) + 0xFFF) // 0x1000 * 0x1000, b["name"])
        stored = [s for s in pe.sections if s["raw_size"]]
        for a, b in zip(stored, stored[1:]):
            self.assertEqual(b["raw"], a["raw"] + a["raw_size"], b["name"])
        last = pe.sections[-1]
        self.assertEqual(pe.size_of_image, last["va"] + (last["vsize"] + 0xFFF) // 0x1000 * 0x1000)
        init = sum(s["raw_size"] for s in pe.sections if s["flags"] & 0x40)
        old_init = sum(s["raw_size"] for s in old.sections if s["flags"] & 0x40)
        self.assertEqual(pe.initialized_data - init, old.initialized_data - old_init)
        rsrc = next(s for s in pe.sections if s["name"] == ".rsrc")
        self.assertEqual(pe.dirs[2], (rsrc["va"], rsrc["vsize"]))
        self.assertEqual(pe.checksum, pefixtures.pe_checksum(data, pe.pe))
        for s in pe.sections:    # every other section's bytes are the stub's
            if s["name"] != ".rsrc":
                self.assertEqual(pe.section_data(s["name"]), old.section_data(s["name"]), s["name"])
        return pe

    def test_icon_and_version_replace_only_their_resources(self):
        exe = self.build("--icon", self.ico, *self.INFO)
        self.assertEqual(unzip("-t", exe).returncode, 0)
        got, old = resources(exe), resources(REAL_STUB)
        # Every other resource (the manifest, ...) unchanged.
        keep = {k: v for k, v in old.items() if k[0] not in ("3", "14", "16")}
        self.assertEqual({k: v for k, v in got.items() if k[0] not in ("3", "14", "16")}, keep)
        self.assertTrue(any(k[0] == "24" for k in keep))
        # The icon: group 100 (the number the program loads) lists each image
        # of the .ico, in order, with the icon file's directory fields.
        lang = next(k[2] for k in old if k[0] == "14")
        group = got[("14", "100", lang)]
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, 3))
        ico = pefixtures.make_ico()
        for i, (_, image) in enumerate(pefixtures.icon_images()):
            entry = group[6 + 14 * i:6 + 14 * (i + 1)]
            self.assertEqual(entry[:12], ico[6 + 16 * i:6 + 16 * i + 12])
            number, = struct.unpack_from("<H", entry, 12)
            self.assertEqual(got[("3", str(number), lang)], image)
        self.assertEqual(sorted(k for k in got if k[0] == "3"), [("3", str(n), lang) for n in (1, 2, 3)])
        # The version: UTF-16 strings, numbers from FileVersion for both.
        fixed, strings, translations = pefixtures.parse_version(got[("16", "1", "1033")])
        self.assertEqual(fixed[:6], (0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x10002, 0x30004))
        self.assertEqual(fixed[8:10], (0x40004, 1))    # Windows NT, application
        self.assertEqual(translations, [0x409, 1200])
        self.assertEqual(strings, {
            ("040904B0", "ProductName"): "Gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
            ("040904B0", "FileVersion"): "1.2.3.4",
            ("040904B0", "CompanyName"): "Example Ltd.",
            ("040904B0", "LegalCopyright"): "(c) 2026",
            ("040904B0", "OriginalFilename"): "setup.exe"})
        self.check_headers(read_bytes(exe), read_bytes(REAL_STUB))

    def test_each_kind_alone_keeps_the_other(self):
        old = resources(REAL_STUB)
        only_version = resources(self.build(*self.INFO[:4]))
        self.assertEqual({k: v for k, v in only_version.items() if k[0] != "16"}, old)
        _, strings, _ = pefixtures.parse_version(only_version[("16", "1", "1033")])
        self.assertEqual(sorted(k for _, k in strings), ["FileVersion", "ProductName"])
        only_icon = resources(self.build("--icon", self.ico))
        self.assertFalse(any(k[0] == "16" for k in only_icon))
        self.assertEqual({k: v for k, v in only_icon.items() if k[0] not in ("3", "14")},
                         {k: v for k, v in old.items() if k[0] not in ("3", "14")})
        fixed, _, _ = pefixtures.parse_version(resources(self.build(
            "--version-info", "ProductVersion=7.65535"))[("16", "1", "1033")])
        self.assertEqual(fixed[2:6], (0x7FFFF, 0, 0x7FFFF, 0))    # FileVersion takes ProductVersion's

    def test_every_volume_of_a_split_set_carries_the_same_resources(self):
        exe = self.build("--icon", self.ico, *self.INFO, "--split", os.path.getsize(REAL_STUB) + 20000)
        vols = sfxcheck.open_set(exe)
        self.assertGreaterEqual(len(vols), 2)
        first = read_bytes(vols[0].path)
        stub_len = pefixtures.Pe(first).image_end()
        for n, v in enumerate(vols, 1):
            data = read_bytes(v.path)
            self.check_headers(data, read_bytes(REAL_STUB))
            masked = bytearray(data[:stub_len])
            pe = pefixtures.Pe(data)
            masked[pe.pe + 88:pe.pe + 92] = first[pe.pe + 88:pe.pe + 92]      # each file its own checksum
            stamp = slice(sfxfixture.STAMP_NUMBER, sfxfixture.STAMP_MORE + 1)
            masked[stamp] = first[stamp]                                      # and its own stamp
            self.assertEqual(bytes(masked), first[:stub_len], v.path)
            self.assertEqual(v.number, n)
        self.assertEqual(resources(vols[-1].path), resources(exe))

    def test_a_signature_of_the_result_verifies(self):
        exe = self.build("--icon", self.ico, *self.INFO)
        key, cert, signed = (os.path.join(self.tmp, n) for n in ("key.pem", "cert.pem", "signed.exe"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Throw-away test signer",
                        "-days", "1", "-keyout", key, "-out", cert], capture_output=True, check=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", exe, "-out", signed],
                       capture_output=True, check=True)
        v = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed], capture_output=True, text=True)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn("Signature verification: ok", v.stdout)
        self.assertEqual(unzip("-t", signed).returncode, 0)

    def test_a_relocation_section_behind_the_resources_moves_with_them(self):
        stub = os.path.join(self.tmp, "reloc-stub.exe")
        blocks = ((0x1000, [0x3004, 0x3010]), (0x2000, [0, 0]))
        with open(stub, "wb") as f:
            f.write(pefixtures.add_reloc_section(read_bytes(REAL_STUB), blocks))
        exe = self.build("--icon", self.ico, *self.INFO, stub=stub)
        data = read_bytes(exe)
        pe = self.check_headers(data, read_bytes(stub))
        reloc = pe.sections[-1]
        self.assertEqual(reloc["name"], ".reloc")
        self.assertEqual(pe.dirs[5], (reloc["va"], reloc["vsize"]))
        self.assertEqual(pe.section_data(".reloc"), pefixtures.Pe(read_bytes(stub)).section_data(".reloc"))
        self.assertEqual(unzip("-t", exe).returncode, 0)

    def test_damaged_resource_directories_and_icons_are_refused_cleanly(self):
        """Byte changes in the stub's resource directory and every prefix of
        the icon: mksfx either builds or refuses with a message, and never
        crashes or writes on refusal."""
        stub = read_bytes(REAL_STUB)
        rsrc = next(s for s in pefixtures.Pe(stub).sections if s["name"] == ".rsrc")
        variants = []
        for at in range(rsrc["raw"], rsrc["raw"] + 0x100, 2):
            for value in (0x00, 0xFF, 0x80):
                d = bytearray(stub)
                d[at] = value
                variants.append(("stub", bytes(d)))
        good = pefixtures.make_ico()
        variants += [("ico", good[:n]) for n in range(0, len(good), 37)]
        exe = os.path.join(self.out, "x.exe")
        bad = os.path.join(self.tmp, "bad")
        for i, (kind, data) in enumerate(variants):
            with open(bad, "wb") as f:
                f.write(data)
            args = ("--stub", bad, "--version-info", "Comments=x") if kind == "stub" else ("--icon", bad)
            p = run("-o", exe, "--stub", REAL_STUB, *args, self.src, ok=False)
            self.assert_built_or_refused(p, "variant %d" % i)

    def test_refusals_name_the_file_or_key_and_write_nothing(self):
        good = pefixtures.make_ico()
        bmp16 = pefixtures.icon_images()[0][1]

        def ico(name, data):
            p = os.path.join(self.tmp, name)
            with open(p, "wb") as f:
                f.write(data)
            return p

        def reloc_stub(name, blocks, slot=True):
            return ico(name, pefixtures.add_reloc_section(read_bytes(REAL_STUB), blocks, name.encode()[:8], slot))

        cases = [
            ("text file", ["--icon", ico("notes.ico", b"just some text\n" * 10)], "notes.ico is not a valid .ico"),
            ("cursor", ["--icon", ico("arrow.ico", struct.pack("<HHH", 0, 2, 1) + good[6:])], "arrow.ico is not a valid"),
            ("no image", ["--icon", ico("empty.ico", struct.pack("<HHH", 0, 1, 0))], "empty.ico is not a valid"),
            ("cut short", ["--icon", ico("short.ico", good[:-1])], "short.ico is not a valid"),
            ("directory cut", ["--icon", ico("dir.ico", good[:30])], "dir.ico is not a valid"),
            ("image not bmp or png", ["--icon", ico("odd.ico", good[:6 + 16 * 3] + b"\0" * (len(good) - 54))],
             "odd.ico is not a valid"),
            ("image inside the directory", ["--icon", ico("overlap.ico", struct.pack("<HHHBBBBHHII", 0, 1, 1, 16, 16, 0, 0, 1,
                                                                                      32, len(bmp16), 6) + bmp16)],
             "overlap.ico is not a valid"),
            ("missing icon", ["--icon", os.path.join(self.tmp, "missing.ico")], "missing.ico"),
            ("unknown key", ["--version-info", "Product=Name"], "unknown key Product"),
            ("no equals sign", ["--version-info", "ProductName"], "KEY=VALUE"),
            ("given twice", ["--version-info", "CompanyName=a", "--version-info", "companyname=b"], "CompanyName is given twice"),
            ("not utf-8", ["--version-info", b"Comments=\xff\xfe".decode("utf-8", "surrogateescape")], "Comments"),
        ] + [("version " + v, ["--version-info", "FileVersion=" + v], "FileVersion=" + v)
             for v in ("1.2.3.4.5", "1.2.x", "1..2", "65536", "", "1.2.", "-1", "1.2.3.4 ")] + [
            ("product version", ["--version-info", "ProductVersion=v2"], "ProductVersion=v2"),
            ("section behind that is no relocation", ["--icon", self.ico],
             "the section .extra follows the resource section", reloc_stub(".extra", ((0x1000, []),), slot=False)),
            ("relocations into the resources", ["--icon", self.ico], "relocates the page 0x10000",
             None),
        ]
        for case in cases:
            what, args, message = case[:3]
            stub = case[3] if len(case) > 3 else None
            if what == "relocations into the resources":
                rsrc = next(s for s in pefixtures.Pe(read_bytes(REAL_STUB)).sections if s["name"] == ".rsrc")
                stub = reloc_stub(".reloc", ((rsrc["va"], []),))
                message = "relocates the page 0x%X" % rsrc["va"]
            with self.subTest(what):
                exe = os.path.join(self.out, "setup.exe")
                argv = [MKSFX, "-o", exe, "--stub", stub or REAL_STUB] + args + [self.src]
                p = subprocess.run([a.encode("utf-8", "surrogateescape") if isinstance(a, str) else a for a in argv],
                                   capture_output=True, text=True, errors="replace")
                left = self.clear_out()
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(left, [])


if __name__ == "__main__":
    MKSFX = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2 and os.path.isfile(sys.argv[2]):
        REAL_STUB = sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
