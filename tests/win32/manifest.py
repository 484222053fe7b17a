"""manifest.py EXE [MKSFX]: the application manifest of the stub, resource
type 24 (RT_MANIFEST) id 1, asks for no elevation (asInvoker) and declares
the systems from Vista to 10/11, and the PE header names Vista (6.0) as the
oldest system, as the manifest does. With MKSFX, the same holds for a
self-extractor that mksfx writes over that stub, whatever mksfx does to the
stub's resources on the way, and one built with --elevate asks for
requireAdministrator (with an icon too, which rewrites the resources again)."""
import os
import struct
import subprocess
import sys
import tempfile

from pe import DIR_RESOURCE, Image

RT_MANIFEST, CREATEPROCESS_MANIFEST_ID = 24, 1
SUPPORTED_OS = {  # the compatibility ids of Windows, by system
    "Vista": "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def manifest(path):
    image = Image(open(path, "rb").read())
    d = image.data
    base = image.offset(image.directory(DIR_RESOURCE)[0])

    def entry(directory, wanted):
        named, ids = struct.unpack_from("<HH", d, base + directory + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", d, base + directory + 16 + 8 * i)
            if wanted is None or ident == wanted:
                return target & 0x7FFFFFFF
        return None

    types = entry(0, RT_MANIFEST)
    names = types is not None and entry(types, CREATEPROCESS_MANIFEST_ID)
    leaf = names and entry(names, None)   # the first language
    if not leaf:
        return None
    rva, size = struct.unpack_from("<II", d, base + leaf)
    return bytes(d[image.offset(rva):image.offset(rva) + size]).decode("utf-8")


def check(path, level="asInvoker"):
    text = manifest(path)
    if text is None:
        sys.exit("FAIL: %s has no manifest resource (type 24, id 1)" % path)
    if 'requestedExecutionLevel level="%s"' % level not in text or text.count("level=") != 1:
        sys.exit("FAIL: %s: the manifest does not ask for %s alone" % (path, level))
    image = Image(open(path, "rb").read())
    os_version = struct.unpack_from("<HH", image.data, image.opt + 40)
    subsystem_version = struct.unpack_from("<HH", image.data, image.opt + 48)
    if os_version != (6, 0) or subsystem_version != (6, 0):
        sys.exit("FAIL: %s: the PE header names Windows %d.%d (subsystem %d.%d), not Vista (6.0)"
                 % ((path,) + os_version + subsystem_version))
    for system, guid in SUPPORTED_OS.items():
        if 'supportedOS Id="%s"' % guid not in text:
            sys.exit("FAIL: %s: the manifest does not declare Windows %s" % (path, system))
    print("ok: manifest of", path)


check(sys.argv[1])
if len(sys.argv) > 2:
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "in"))
        open(os.path.join(work, "in", "a.txt"), "w").write("a\n")
        out = os.path.join(work, "setup.exe")
        subprocess.run([sys.argv[2], "--stub", sys.argv[1], "-o", out, os.path.join(work, "in")], check=True,
                       stdout=subprocess.DEVNULL)
        check(out)
        icon = os.path.join(work, "test.ico")
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "..", "tools", "pefixtures.py"),
                        "ico", icon], check=True)
        for extra in ([], ["--icon", icon]):
            subprocess.run([sys.argv[2], "--stub", sys.argv[1], "-o", out, "--elevate"] + extra
                           + [os.path.join(work, "in")], check=True, stdout=subprocess.DEVNULL)
            check(out, "requireAdministrator")
