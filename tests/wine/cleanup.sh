#!/usr/bin/env bash
# Ends what setup.sh started: the prefix's wineserver and the Xvfb by its pid.
STATE=$1
if [ -d "$STATE/prefix" ]; then
    WINEPREFIX=$STATE/prefix wineserver -k 2>/dev/null || true
fi
if [ -f "$STATE/xvfb.pid" ]; then
    kill "$(cat "$STATE/xvfb.pid")" 2>/dev/null || true
    rm -f "$STATE/xvfb.pid" "$STATE/display"
fi
exit 0
