#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build tree,
# its control fields and file list checked, installed into a scratch root
# with dpkg --root (the machine's own packages are not touched; apt-get only
# simulates the install against them), the installed tools used there, and
# the package removed again. The package's files are also left unpacked in
# WORK/unpacked for the Wine case (installed_package in tests/wine/run.sh).
#
# usage: package_test.sh BUILD-DIR WORK-DIR VERSION STUB
set -euo pipefail
BUILD=$1 W=$2 VERSION=$3 STUB=$4
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The fixture's names are outside code page 1252 and its times on both sides
# of a daylight-saving change, so both are checked through the install too.
export LC_ALL=C.UTF-8 TZ=Europe/Berlin

rm -rf "$W"
mkdir -p "$W"
cd "$W"
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$W/cpack" > cpack.log 2>&1 || { cat cpack.log; fail "cpack"; }
ARCH=$(dpkg --print-architecture)
DEB=$W/cpack/sfx_${VERSION}_$ARCH.deb
[ -f "$DEB" ] || { ls "$W/cpack"; fail "no package $DEB"; }

# Control fields. Depends comes from dpkg-shlibdeps: the libraries the
# programs link must be named, and the machine that built them must satisfy
# every one of them without installing anything else.
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = sfx ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version), the build says $VERSION"
[ "$(field Architecture)" = "$ARCH" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no Maintainer or Description"
depends=$(field Depends)
for lib in libc6 libdeflate0; do
    [[ ", $depends," == *", $lib ("* ]] || fail "Depends lacks $lib: $depends"
done
apt-get install -s --no-install-recommends "$DEB" > apt.log 2>&1 || { cat apt.log; fail "apt-get install -s"; }
[ "$(grep -E '^(Inst|Remv) ' apt.log | cut -d' ' -f1,2)" = "Inst sfx" ] ||
    { cat apt.log; fail "installing the package would install or remove other packages"; }

# The file list: mode, owner and path of every file (folders aside).
dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { print $1, $2, $6 }' > files.txt
cat > files.expected <<END
-rwxr-xr-x root/root ./usr/bin/mksfx
-rwxr-xr-x root/root ./usr/bin/sfx-extract
-rw-r--r-- root/root ./usr/share/doc/sfx/LICENSE
-rw-r--r-- root/root ./usr/share/doc/sfx/README.md
-rw-r--r-- root/root ./usr/share/doc/sfx/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/sfx/copyright
-rw-r--r-- root/root ./usr/share/man/man1/mksfx.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/sfx-extract.1.gz
-rw-r--r-- root/root ./usr/share/sfx/sfxstub.exe
END
diff files.expected files.txt || fail "the package's files differ from the expected list"

# Debian's own checks of a package find no error (a malformed Maintainer, no
# changelog or copyright file were such errors).
command -v lintian > /dev/null || fail "lintian is not installed (tools/install-deps.sh installs it)"
lintian --allow-root --tag-display-limit 0 "$DEB" > lintian.log 2>&1 || true
cat lintian.log
! grep -q '^E: ' lintian.log || fail "lintian finds errors in the package"

# Installed into an empty root: dpkg needs only its database there. The
# root holds no libc, so dependencies are not checked (apt-get did that
# above); --path-include undoes any path-exclude of the host's dpkg
# configuration (minimal images drop manual pages and docs).
R=$W/root
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates"
touch "$R/var/lib/dpkg/status" "$R/var/lib/dpkg/available"
dpkg --root="$R" --log=/dev/null --force-depends --path-include='*' -i "$DEB" > dpkg.log 2>&1 ||
    { cat dpkg.log; fail "dpkg -i"; }
dpkg-query --admindir="$R/var/lib/dpkg" -W -f='${Status}' sfx | grep -qx "install ok installed" ||
    fail "the package is not installed in $R"
dpkg-deb -x "$DEB" "$W/unpacked"

U=$R/usr
cmp "$U/share/sfx/sfxstub.exe" "$STUB" || fail "the installed stub is not the stub of the build"
for tool in mksfx sfx-extract; do
    [ "$("$U/bin/$tool" --version)" = "$tool $VERSION" ] || fail "$tool --version: $("$U/bin/$tool" --version)"
    # Stripped: the build tree keeps its debugging information, the package not.
    readelf -S "$U/bin/$tool" > "$tool.sections"
    ! grep -q '\.debug_' "$tool.sections" || fail "$tool in the package is not stripped"
    # The manual page renders without a warning from groff.
    zcat "$U/share/man/man1/$tool.1.gz" | groff -man -Tutf8 -ww -P-cbou > "$tool.txt" 2> "$tool.warnings"
    [ ! -s "$tool.warnings" ] || { cat "$tool.warnings"; fail "groff warns about $tool(1)"; }
    grep -q "^NAME" "$tool.txt" && grep -q -- "--version" "$tool.txt" || fail "$tool(1) renders without its NAME or options"
done

# The installed mksfx builds a self-extractor that the installed sfx-extract
# extracts as the files were: names, contents and times. (Info-ZIP unzip 6.0
# is no reference here: it reads the names of entries made on MS-DOS, as
# mksfx marks them, in code page 437 even when flag bit 11 says UTF-8; the
# Wine case compares with it on ASCII names.)
mkdir -p in/данные in/Ελληνικά
printf 'κείμενο\n' > in/Ελληνικά/κείμενο.txt
seq 1 20000 > in/данные/числа.txt
head -c 50000 /dev/urandom > in/random.bin
touch -d '2024-07-01 12:34:56' in/данные/числа.txt
touch -d '2024-01-15 08:00:02' in/random.bin in/Ελληνικά/κείμενο.txt
"$U/bin/mksfx" -o setup.exe --title "Installed" in > mksfx.log 2>&1 || { cat mksfx.log; fail "installed mksfx"; }
cmp -n "$(stat -c %s "$STUB")" setup.exe "$STUB" || fail "the self-extractor does not begin with the installed stub"
"$U/bin/sfx-extract" --list setup.exe > list.txt || { cat list.txt; fail "installed sfx-extract --list"; }
grep -q "Installed" list.txt && grep -q "κείμενο.txt" list.txt || { cat list.txt; fail "--list shows neither title nor names"; }
"$U/bin/sfx-extract" -q -d out setup.exe || fail "installed sfx-extract: exit status $?"
diff -r in out || fail "the extracted tree differs from the input"
file_times() { (cd "$1" && find . -type f -printf '%P %TY-%Tm-%Td %TH:%TM:%.2TS\n' | sort); }
[ "$(file_times in)" = "$(file_times out)" ] || { diff <(file_times in) <(file_times out) || true; fail "file times differ from the input's"; }

# Removed, it leaves nothing but dpkg's own database.
dpkg --root="$R" --log=/dev/null -r sfx > dpkg-r.log 2>&1 || { cat dpkg-r.log; fail "dpkg -r"; }
left=$(cd "$R" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path ./var/lib -not -path ./var)
[ -z "$left" ] || fail "left after removal: $left"
echo "ok: package $DEB"
