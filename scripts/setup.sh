#!/usr/bin/env bash
# Installs, with apt-get, what the named parts of the work need and the
# machine lacks; with no name, everything (what scripts/test.sh needs). Safe
# to run again: it installs only what is missing.
# Usage: scripts/setup.sh [build|suite-build|test|lab|bench|windows|all]...
#   build  compiler, CMake and the libraries of the library and the program
#          (SQLite for the program's run history, libmicrohttpd for the
#          monitor's HTTP endpoint)
#   suite-build  build, plus what configuring the test suite looks for
#          (GoogleTest, Debian's python3, help2man, valgrind): enough to
#          configure and build the default preset while scripts/test.sh
#          installs the rest beside the build
#   test   build and lab, plus the test suite's tools (GoogleTest, nginx,
#          valgrind, clang for the sanitizers and fuzzers, the style checks,
#          pytest and Node for the bindings, tmux, the packaging tools,
#          Prometheus for the monitor endpoint's tests, Chromium and
#          python3-websocket for the history page's browser test)
#   lab    the network lab only (namespaces, tc, iptables, the delay stage)
#   bench  lab, plus the references and the plots of the benchmarks (and
#          the browser of the history page's benchmark)
#   windows  the cross compiler for 64-bit Windows, Wine to run what it
#          builds, GoogleTest's source, nginx for the Windows tests' Linux
#          peers, and libcurl for Windows built from Debian's source of curl
#          (scripts/windows-curl.sh)
set -euo pipefail

build=(
  g++ cmake make pkg-config binutils
  libcurl4-openssl-dev libidn2-dev libsqlite3-dev libmicrohttpd-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev
)
lab=(
  gcc pkg-config iproute2 iptables libnetfilter-queue-dev iperf3
)
bench=(
  "${lab[@]}" nginx-light openssl curl gnuplot-nox jq time
)
suite_build=(
  "${build[@]}" libgtest-dev libgmock-dev python3 help2man valgrind
)
windows=(
  g++-mingw-w64-x86-64-posix wine wine64 googletest
  libcli11-dev libfmt-dev nlohmann-json3-dev
  dpkg-dev debian-archive-keyring gpgv
  # the Linux-side peers of the Windows tests
  nginx-light openssl python3
)
test=(
  "${suite_build[@]}" "${lab[@]}"
  nginx-light openssl gnuplot-nox jq
  clang libclang-rt-14-dev clang-format clang-tidy
  python3-pytest
  tmux
  # the server tests and the Debian packages with their man page and checks
  curl dpkg-dev file man-db lintian
  # systemd-analyze, which checks the monitor's service unit
  systemd
)

parts=("$@")
((${#parts[@]})) || parts=(all)
packages=()
bindings=0
prometheus=0
browser=0
want_windows=0
for part in "${parts[@]}"; do
  case $part in
    build) packages+=("${build[@]}") ;;
    suite-build) packages+=("${suite_build[@]}") ;;
    test | all) packages+=("${test[@]}") bindings=1 prometheus=1 browser=1 ;;
    lab) packages+=("${lab[@]}") ;;
    bench) packages+=("${bench[@]}") browser=1 ;;
    windows) packages+=("${windows[@]}") want_windows=1 ;;
    *) echo "setup: unknown part '$part' (build, suite-build, test, lab, bench, windows or all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm (for the bindings' tests) by their commands: a Node from
# elsewhere already on PATH stays, since Debian's npm package would conflict
# with it.
if ((bindings)); then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

# Prometheus and promtool (the endpoint's tests start their own server; the
# package's service is never used) by the command.
if ((prometheus)); then
  [ -x /usr/bin/prometheus ] && [ -x /usr/bin/promtool ] || missing+=(prometheus)
fi

# The history page's test and benchmark drive Debian's Chromium over its
# DevTools protocol from Debian's python3 (tests/page/cdp.py).
if ((browser)); then
  [ -x /usr/bin/chromium ] || missing+=(chromium)
  /usr/bin/python3 -c 'import websocket' 2>/dev/null || missing+=(python3-websocket)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# libcurl for Windows is not packaged: built from Debian's source, once.
if ((want_windows)); then
  "$(dirname "$0")/windows-curl.sh"
fi
