# The Wine and X environment in which the Wine tests, the demo and the
# benchmark run the stub: a private X server (Xvfb), one Wine prefix and a
# wineserver kept alive between the programs that run in it. Sourced by
# bash scripts; the X server's state lives in a folder STATE (display: its
# display number, xvfb.pid, xvfb.log).

# wine_env PREFIX: the variables of every Wine run. No Mono or Gecko install
# on the first start; no debug output.
wine_env() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# wine_start_display STATE: starts an Xvfb on a display it picks itself (it
# writes the number to fd 3) and exports DISPLAY. Its own session (setsid),
# so that the terminal's signals and process group do not reach it.
wine_start_display() {
    local state=$1 i
    mkdir -p "$state"
    rm -f "$state/display"
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" \
        >"$state/xvfb.log" 2>&1 </dev/null &
    echo $! >"$state/xvfb.pid"
    for i in $(seq 100); do
        [ -s "$state/display" ] && break
        sleep 0.1
    done
    [ -s "$state/display" ] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; return 1; }
    wine_use_display "$state"
}

# wine_use_display STATE: the display that wine_start_display started.
wine_use_display() {
    DISPLAY=:$(cat "$1/display")
    export DISPLAY
}

# wine_prepare_prefix LOG: creates the prefix on its first use (about 20 s),
# wineboot's output going to LOG; then keeps a wineserver running for it, so
# that each later program starts without paying for a server of its own (one
# that already runs for the prefix serves as well).
wine_prepare_prefix() {
    local rc=0
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >"$1" 2>&1 || rc=$?
        wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
    wineserver -p </dev/null >/dev/null 2>&1 || true
    return $rc
}

# wine_stop STATE: ends the prefix's wineserver and the Xvfb of STATE, if
# wine_start_display started one there.
wine_stop() {
    local state=$1
    if [ -d "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid" "$state/display"
    fi
    return 0
}

# winpath PATH: the Linux path as the program sees it (Wine maps Z: to /).
winpath() {
    local p
    p=$(realpath -m "$1")
    echo "Z:${p//\//\\}"
}
