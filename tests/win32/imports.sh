#!/usr/bin/env bash
# imports.sh STUB: the stub imports only Known DLLs, the libraries Windows
# maps from the system folder whatever the search order, so that none of its
# static imports can be planted beside it. The list is what Windows 7 to 11
# hold in common under HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs.
set -euo pipefail
STUB=$1
KNOWN=" advapi32 clbcatq comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32
        psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32 "
dlls=$(i686-w64-mingw32-objdump -p "$STUB" | sed -n 's/^\s*DLL Name: \(.*\)\.[dD][lL][lL]$/\1/p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || { echo "FAIL: no imports found in $STUB" >&2; exit 1; }
bad=0
for d in $dlls; do
    case " $(echo $KNOWN) " in
    *" $d "*) ;;
    *) echo "FAIL: $STUB imports $d.dll, which is not a Known DLL" >&2; bad=1 ;;
    esac
done
[ $bad = 0 ] && echo "ok: imports" $dlls
