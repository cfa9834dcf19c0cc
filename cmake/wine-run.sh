#!/usr/bin/env bash
# Runs a Windows program of the windows preset under Wine: CMake's emulator
# for the cross build (test discovery and every test). The Wine prefix is the
# build folder's own (WINEPREFIX, which the preset sets); no WINEPATH: the
# programs need no DLL but this build's own (libcurl is linked in) and
# Windows' own. Wine's own warnings stay off stderr. The prefix is
# made and its server held by cmake/wine-prefix.sh, here too if nobody did,
# so that no Wine helper started by a test holds the test's output.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
"$(dirname "$0")/wine-prefix.sh" start
exec wine "$@"
