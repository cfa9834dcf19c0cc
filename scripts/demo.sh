#!/usr/bin/env bash
# The main job on an embedded default: installs what the build needs and the
# machine lacks (scripts/setup.sh build: not the test suite's tools), builds
# the library and the linkrate program, then runs `linkrate demo`: the
# built-in server on a free loopback port and the full LAN test against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
# The program needs no test suite, and without one the configure needs no
# GoogleTest (which the build part does not install). A tree configured with
# the tests already (by scripts/test.sh, say) keeps them; the presets that
# test ask for them again in any case.
tests=OFF
grep -qx 'LINKRATE_BUILD_TESTS:BOOL=ON' build/default/CMakeCache.txt 2>/dev/null && tests=ON
cmake --preset default -DLINKRATE_BUILD_TESTS="$tests" >/dev/null
cmake --build --preset default -j "$(nproc)" --target linkrate >/dev/null
exec build/default/cli/linkrate demo "$@"
