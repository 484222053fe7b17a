#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, once.
# Safe to run again: it returns at once when everything is there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# dpkg-dev for dpkg-shlibdeps, which writes the Depends line of `make package`;
# groff-base for the test that renders the manual pages; lintian for the
# package check; python3-cryptography for the AES reader of the layout tests
# (tests/tools/sfxcheck.py).
PKGS="cmake make g++ g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
      wine wine32:i386 wine64 xvfb xdotool x11-utils imagemagick zip unzip p7zip-full
      libdeflate-dev zlib1g-dev liblzma-dev libbz2-dev libzstd-dev zstd libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
      openssl libssl-dev python3 python3-cryptography hyperfine time strace linux-perf libarchive-tools
      dpkg-dev groff-base icoutils osslsigncode lintian"
for p in $PKGS; do have_pkg "$p" || need+=("$p"); done
[ ${#need[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
