#!/usr/bin/env bash
# Fixture of the Wine tests: one X server (Xvfb) and one Wine prefix for the
# whole run, with a persistent wineserver so that every test starts quickly.
# The state lives in $1 (the tests' build folder): display, pids, prefix.
set -euo pipefail
STATE=$1
mkdir -p "$STATE"
"$(dirname "$0")/cleanup.sh" "$STATE" || true

# Xvfb picks a free display itself and writes its number to fd 3.
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$STATE/display" \
    >"$STATE/xvfb.log" 2>&1 < /dev/null &
echo $! > "$STATE/xvfb.pid"
for _ in $(seq 100); do
    [ -s "$STATE/display" ] && break
    sleep 0.1
done
[ -s "$STATE/display" ] || { echo "Xvfb did not start"; cat "$STATE/xvfb.log"; exit 1; }

export DISPLAY=:$(cat "$STATE/display")
export WINEPREFIX=$STATE/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i > "$STATE/wineboot.log" 2>&1
    wineserver -w < /dev/null > /dev/null 2>&1
fi
# Kept alive between the tests; cleanup.sh ends it.
wineserver -p < /dev/null > /dev/null 2>&1
echo "display $DISPLAY, prefix $WINEPREFIX"
