#!/usr/bin/env bash
# Ends what setup.sh started: the prefix's wineserver and the Xvfb.
source "$(dirname "$0")/../../tools/wine-env.sh"
STATE=$1
wine_env "$STATE/prefix"
wine_stop "$STATE"
