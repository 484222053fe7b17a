#!/usr/bin/env bash
# Fixture of the Wine tests: one X server (Xvfb) and one Wine prefix for the
# whole run, with a persistent wineserver so that every test starts quickly.
# The state lives in $1 (the tests' build folder): display, pids, prefix.
set -euo pipefail
source "$(dirname "$0")/../../tools/wine-env.sh"
STATE=$1
mkdir -p "$STATE"
wine_env "$STATE/prefix"
wine_stop "$STATE"
wine_start_display "$STATE"
wine_prepare_prefix "$STATE/wineboot.log"
echo "display $DISPLAY, prefix $WINEPREFIX"
