#!/usr/bin/env bash
# The demo: packs samples/demo into a self-extractor with mksfx, runs it under
# Wine and walks the wizard to its end.
#
# With a DISPLAY the wizard opens on it for you to use (set DEMO_HEADLESS=1 to
# get the scripted run anyway). Without one, a private Xvfb is started, a
# script walks the four pages (answering the overwrite question that a stale
# readme.txt in the destination raises) and a screenshot of each page is saved
# under build/demo/. Either way the extracted tree is printed at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/tools/wine-env.sh"
WIN32_BUILD=${WIN32_BUILD:-$ROOT/build/win32}
STUB=$WIN32_BUILD/sfxstub.exe
DRIVER=$WIN32_BUILD/tests/win32/wizdriver.exe
MKSFX=${NATIVE_BUILD:-$ROOT/build/native}/mksfx
OUT=${DEMO_OUT:-$ROOT/build/demo}
for f in "$STUB" "$MKSFX" "$DRIVER"; do
    [ -e "$f" ] || { echo "demo: $f is missing; run make native first" >&2; exit 1; }
done

rm -rf "$OUT/extracted" "$OUT"/*.png "$OUT/signals"
mkdir -p "$OUT/extracted" "$OUT/signals"
SFX=$OUT/demo-setup.exe
"$MKSFX" --stub "$STUB" -o "$SFX" --title "Sample Archive" \
    --text-file "$ROOT/samples/welcome.txt" --confirm-overwrite "$ROOT/samples/demo"
echo "built $SFX ($(stat -c %s "$SFX") bytes; stub $(stat -c %s "$STUB") bytes)"

wine_env "$OUT/wine"
trap 'wine_stop "$OUT/signals"' EXIT

if [ -z "${DISPLAY:-}" ] || [ -n "${DEMO_HEADLESS:-}" ]; then
    HEADLESS=1
    wine_start_display "$OUT/signals"
else
    HEADLESS=
fi

[ -f "$WINEPREFIX/system.reg" ] || echo "creating the Wine prefix $WINEPREFIX (once, about 20 s)"
wine_prepare_prefix "$OUT/wineboot.log"

SCRIPT=$OUT/signals/script.txt
DEST=$(winpath "$OUT/extracted")
if [ -z "$HEADLESS" ]; then
    echo "The wizard opens on $DISPLAY; its destination page proposes $DEST."
    printf 'env TEMP %s\nstart %s\nexit 1\n' "$DEST" "$(winpath "$SFX")" > "$SCRIPT"
    WIZDRIVER_TIMEOUT=3600 wine "$DRIVER" "$(winpath "$SCRIPT")" < /dev/null > "$OUT/driver.log" 2>&1 ||
        { cat "$OUT/driver.log"; exit 1; }
else
    # Wine draws the window frames itself: there is no window manager.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f > /dev/null 2>&1
    echo "an older copy" > "$OUT/extracted/readme.txt"
    S=$(winpath "$OUT/signals")
    cat > "$SCRIPT" <<END
env TEMP $DEST
start $(winpath "$SFX")
wait wizard
expect wizard 101 "Next >"
signal $S\\1-welcome
waitfile $S\\go-1-welcome
key wizard return
expect wizard 109 Browse
signal $S\\2-destination
waitfile $S\\go-2-destination
key wizard return
wait "Confirm Overwrite"
move "Confirm Overwrite" 0 0
expect wizard 106 " Extracting: $DEST\\readme.txt"
signal $S\\3-progress
waitfile $S\\go-3-progress
click "Confirm Overwrite" 113
expect wizard 102 Finish
signal $S\\4-complete
waitfile $S\\go-4-complete
key wizard return
exit 0
END
    wine "$DRIVER" "$(winpath "$SCRIPT")" < /dev/null > "$OUT/driver.log" 2>&1 &
    DRIVER_PID=$!
    for page in 1-welcome 2-destination 3-progress 4-complete; do
        for _ in $(seq 600); do
            [ -e "$OUT/signals/$page" ] || ! kill -0 $DRIVER_PID 2>/dev/null && break
            sleep 0.1
        done
        [ -e "$OUT/signals/$page" ] || { cat "$OUT/driver.log"; echo "demo: no $page page" >&2; exit 1; }
        read -r x y w h _ < "$OUT/signals/$page"   # then the X window, for key events
        sleep 0.3   # let the X server finish drawing
        import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/$page.png"
        echo "screenshot $OUT/$page.png"
        touch "$OUT/signals/go-$page"
    done
    wait $DRIVER_PID || { cat "$OUT/driver.log"; exit 1; }
fi

echo "extracted tree ($OUT/extracted):"
(cd "$OUT/extracted" && find . -mindepth 1 | sort | sed 's|^\./|  |')
