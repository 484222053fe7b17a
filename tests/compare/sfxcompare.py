"""Helpers of the comparison tests: building self-extractors from plain ZIP
files, running sfx-extract and Info-ZIP unzip on the same file, and comparing
the trees they leave.

Every test script takes the same arguments (see parse_args) and exits non-zero
when a check fails, printing every failed check first.
"""
import argparse
import atexit
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sfxfixture import MARKER, STAMP_END, STAMP_IDENTITY, STAMP_NUMBER, config_block, fake_stub  # noqa: E402  (MARKER for the test scripts)

# Local time with daylight saving, so that a time taken as UTC instead of local
# time shows as a difference of one or two hours. Set on import, before the
# scripts compute their fixture times.
TEST_TZ = "Europe/Berlin"
os.environ["TZ"] = TEST_TZ
time.tzset()

# In a sanitizer build a report ends the program with status 1 by default,
# which reads as "some entries failed". A status of its own shows it as a crash.
SANITIZER_STATUS = 86
for _var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
    os.environ[_var] = (os.environ.get(_var, "") + ":exitcode=%d" % SANITIZER_STATUS).lstrip(":")


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--sfx-extract", required=True)
    p.add_argument("--mksfx", default="")
    p.add_argument("--stub", default="")
    p.add_argument("--corpus", default="")
    p.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = p.parse_args()
    if not (a.stub and os.path.exists(a.stub)):
        # Without the Windows stub any image will do natively; mksfx needs one too.
        fd, a.stub = tempfile.mkstemp(prefix="sfxcmp-stub-", suffix=".exe")
        with os.fdopen(fd, "wb") as f:
            f.write(fake_stub(body_size=0))
        atexit.register(os.unlink, a.stub)
    return a


class Checks:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.passed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
            print("FAIL: " + what, flush=True)
        return ok

    def finish(self):
        print("%s: %d checks passed, %d failed" % (self.name, self.passed, len(self.failures)))
        sys.exit(1 if self.failures else 0)


class Scratch:
    """A scratch folder for one test script, removed at the end."""

    def __init__(self, args, name):
        self.root = tempfile.mkdtemp(prefix="sfxcmp-%s-" % name)
        self.keep = args.keep
        self.n = 0

    def folder(self, name):
        self.n += 1
        path = os.path.join(self.root, "%03d-%s" % (self.n, name))
        os.makedirs(path)
        return path

    def close(self):
        if self.keep:
            print("scratch kept in " + self.root)
        else:
            # Read-only files and folders are made writable first so they can go.
            for dirpath, dirnames, filenames in os.walk(self.root):
                for n in dirnames + filenames:
                    p = os.path.join(dirpath, n)
                    if not os.path.islink(p):
                        os.chmod(p, 0o755)
            shutil.rmtree(self.root, ignore_errors=True)


# --- Building self-extractors ----------------------------------------------

def stub_bytes(args):
    with open(args.stub, "rb") as f:
        return f.read()


def relocate_zip(data, shift):
    """Adds shift to the stored offsets of a ZIP (end record and every central
    header), as `zip -A` does. Damaged archives are patched as far as their
    records can be followed; what cannot be followed stays as it is."""
    buf = bytearray(data)
    eocd = buf.rfind(b"PK\x05\x06")
    if eocd < 0 or eocd + 22 > len(buf):
        return bytes(buf)
    count = struct.unpack_from("<H", buf, eocd + 10)[0]
    cd = struct.unpack_from("<I", buf, eocd + 16)[0]
    if cd == 0xFFFFFFFF or cd + shift > 0xFFFFFFFF:
        return bytes(buf)
    struct.pack_into("<I", buf, eocd + 16, cd + shift)
    pos = cd
    for _ in range(count):
        if pos < 0 or pos + 46 > len(buf) or buf[pos:pos + 4] != b"PK\x01\x02":
            break
        off = struct.unpack_from("<I", buf, pos + 42)[0]
        if off != 0xFFFFFFFF and off + shift <= 0xFFFFFFFF:
            struct.pack_into("<I", buf, pos + 42, off + shift)
        n, e, c = struct.unpack_from("<HHH", buf, pos + 28)
        pos += 46 + n + e + c
    return bytes(buf)


def wrap_zip(args, zip_path, exe_path, flags=(0, 0, 0, 0), strings=("", "", "", "")):
    """stub + marker + configuration + the ZIP with its offsets made absolute."""
    with open(zip_path, "rb") as f:
        data = f.read()
    prefix = stub_bytes(args) + config_block(flags, strings)
    with open(exe_path, "wb") as f:
        f.write(prefix + relocate_zip(data, len(prefix)))


def write_split_set(args, zip_data, cuts, exe_path, split_sizes=None):
    """A multi-volume set by hand: the ZIP's bytes cut at the offsets in cuts,
    each piece behind its own copy of the stub, whose volume stamp (STAMP_NUMBER, STAMP_MORE)
    gets the volume's number and whether another follows. The first piece
    follows the marker and configuration block of a multi-volume set, every
    further one the marker and its split entry size (split_sizes, one per
    continuation volume; 0 by default: no entry's data runs into it). The
    volumes are exe_path and NAME-2.exe, NAME-3.exe, ... beside it; streaming
    mode reads no stored offset, so the ZIP is not relocated. Returns the
    volumes' paths."""
    stub = bytearray(stub_bytes(args))
    bounds = [0] + list(cuts) + [len(zip_data)]
    count = len(bounds) - 1
    sizes = split_sizes or [0] * (count - 1)
    base = exe_path[:-len(".exe")]
    paths = []
    for i in range(count):
        struct.pack_into("<HB", stub, STAMP_NUMBER, i + 1, 1 if i + 1 < count else 0)
        head = config_block((0, 0, 1, 0)) if i == 0 else MARKER + struct.pack("<I", sizes[i - 1])
        path = exe_path if i == 0 else "%s-%d.exe" % (base, i + 1)
        with open(path, "wb") as f:
            f.write(bytes(stub) + head + zip_data[bounds[i]:bounds[i + 1]])
        paths.append(path)
    return paths


def mksfx_cmd(args, *more):
    return [args.mksfx, "--stub", args.stub] + list(more)


def make_sfx(args, zip_path, exe_path):
    """The self-extractor of a plain ZIP: by mksfx when it is built, else by
    hand. An archive that mksfx refuses (it declines some entry kinds that the
    extractor still reads) is wrapped by hand, with a note."""
    if args.mksfx and os.path.exists(args.mksfx):
        r = subprocess.run(mksfx_cmd(args, "-o", exe_path, zip_path), capture_output=True, text=True)
        if r.returncode == 0:
            return
        print("note: wrapped by hand, mksfx refused %s: %s" % (os.path.basename(zip_path), r.stderr.strip()))
    wrap_zip(args, zip_path, exe_path)


# --- Running the two extractors ---------------------------------------------

def run_extract(args, exe, dest, *opts, timeout=120, stdin=subprocess.DEVNULL, cwd=None):
    cmd = [args.sfx_extract, "-q"] + list(opts) + ["-d", dest, exe]
    return subprocess.run(cmd, stdin=stdin, capture_output=True, timeout=timeout, cwd=cwd)


def run_unzip(exe, dest, password=None, timeout=120):
    cmd = ["unzip", "-o", "-qq"]
    if password is not None:
        cmd += ["-P", password]
    cmd += [exe, "-d", dest]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


# --- Comparing trees ---------------------------------------------------------

def tree(root):
    """relative path -> ("dir",) or ("file", sha256, size, mtime, owner-writable)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir",)
            elif stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            else:
                with open(p, "rb") as f:
                    h = hashlib.sha256(f.read()).hexdigest()
                out[rel] = ("file", h, st.st_size, int(st.st_mtime), bool(st.st_mode & stat.S_IWUSR))
    return out


def compare_trees(ours, theirs, check_mtime=True, check_writable=True):
    """Differences between two trees as readable lines; [] when they agree."""
    diffs = []
    for rel in sorted(set(ours) | set(theirs)):
        a, b = ours.get(rel), theirs.get(rel)
        if a is None:
            diffs.append("%s: missing from sfx-extract's output" % rel)
        elif b is None:
            diffs.append("%s: only in sfx-extract's output" % rel)
        elif a[0] != b[0]:
            diffs.append("%s: %s here, %s from unzip" % (rel, a[0], b[0]))
        elif a[0] == "file":
            if a[1] != b[1] or a[2] != b[2]:
                diffs.append("%s: contents differ (%d bytes here, %d from unzip)" % (rel, a[2], b[2]))
            if check_mtime and a[3] != b[3]:
                diffs.append("%s: mtime %s here, %s from unzip" % (rel, time.ctime(a[3]), time.ctime(b[3])))
            if check_writable and a[4] != b[4]:
                diffs.append("%s: %s here, %s from unzip" % (rel, "writable" if a[4] else "read-only",
                                                             "writable" if b[4] else "read-only"))
    return diffs


def set_tree_times(root, when):
    """Gives every file an even-second mtime: the MS-DOS time keeps 2-second
    steps, so unzip's time from an extended-timestamp field and the DOS time
    agree exactly."""
    for dirpath, dirnames, filenames in os.walk(root):
        for n in filenames:
            os.utime(os.path.join(dirpath, n), (when, when))


def local_time(y, mo, d, h, mi, s):
    return int(time.mktime((y, mo, d, h, mi, s, 0, 0, -1)))
