#!/usr/bin/env bash
# The internet run under Wine against a libcurl control built the same way,
# against one nginx on loopback, over HTTP and HTTPS. Each round runs, per
# scheme: the Windows program under Wine, the control (curl_control.c, linked
# with the same static libcurl) under Wine, the Linux program and the same
# control built for Linux against the system's libcurl; within a round the
# library goes first in odd rounds and the control in even ones, so that
# both see the same load. Prints each run, then per scheme and system the
# medians, the spread (min-max) and the ratio library/control, and the load
# average before and after. The Linux pair is the reference for what the
# library's own code costs where the system is not in the way.
# Usage: bench/windows/internet.sh [rounds (default 5)]
# Needs build/default and build/windows built; builds the controls into
# build/windows-bench and build/linux-bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${1:-5}
if ! [[ $rounds =~ ^[0-9]+$ ]] || ((rounds < 1 || rounds > 50)); then
  echo "internet.sh: rounds must be 1..50" >&2
  exit 2
fi

linux_program=build/default/cli/linkrate
wine_program=build/windows/bin/linkrate.exe
for f in "$linux_program" "$wine_program"; do
  [[ -f $f ]] || { echo "internet.sh: $f is missing: build the default and windows presets" >&2; exit 1; }
done

cmake -S bench/windows -B build/windows-bench \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build/windows-bench >/dev/null
cmake -S bench/windows -B build/linux-bench >/dev/null
cmake --build build/linux-bench >/dev/null
wine_control=build/windows-bench/curl_control.exe
linux_control=build/linux-bench/curl_control

export WINEPREFIX=$root/build/windows/wine-prefix
# shellcheck source=cmake/wine-env.sh
source cmake/wine-env.sh
# The prefix is shared with the windows preset's tests: its server is
# stopped at the end only if this script was the one to start holding it.
held_before=0
[[ -e $WINEPREFIX.held ]] && held_before=1

work=$(mktemp -d "${TMPDIR:-/tmp}/linkrate-wine-internet.XXXXXX")
cleanup() {
  tests/interop/linux_peers.sh stop "$work/peers" || true
  ((held_before)) || cmake/wine-prefix.sh stop
  rm -rf "$work"
}
trap cleanup EXIT
cmake/wine-prefix.sh start
tests/interop/linux_peers.sh start "$work/peers" "$root/build/default"
http_port=$(sed -n 's/^http_port=//p' "$work/peers/peers.txt")
https_port=$(sed -n 's/^https_port=//p' "$work/peers/peers.txt")

# One run of at most 60 s; prints its JSON line, or nothing when it failed.
run() {
  local what=$1 url=$2 out
  case $what in
    lib.wine) out=$(timeout 60 wine "$wine_program" --json --no-loaded-latency internet "$url") ;;
    ctl.wine) out=$(timeout 60 wine "$wine_control" "$url") ;;
    lib.linux) out=$(timeout 60 "$linux_program" --json --no-loaded-latency internet "$url") ;;
    ctl.linux) out=$(timeout 60 "$linux_control" "$url") ;;
  esac || true
  grep -m1 '"upload_mbps"' <<<"$out" || true
}

field() { sed -nE "s/.*\"$1\":(-?[0-9.eE+-]+).*/\\1/p" <<<"$2"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.4g-%.4g", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "nan"; else printf "%.2f", a / b }'; }

fields=(ping_ms jitter_ms download_mbps upload_mbps)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%-5s %-5s %-9s %9s %9s %10s %10s\n' round sch run ping_ms jitter_ms down_mbps up_mbps
for ((r = 1; r <= rounds; r++)); do
  for scheme in http https; do
    if [[ $scheme == http ]]; then url=http://127.0.0.1:$http_port; else url=https://127.0.0.1:$https_port; fi
    if ((r % 2)); then order=(lib.wine ctl.wine lib.linux ctl.linux); else order=(ctl.wine lib.wine ctl.linux lib.linux); fi
    for what in "${order[@]}"; do
      json=$(run "$what" "$url")
      if [[ -z $json ]]; then
        printf '%-5s %-5s %-9s failed\n' "$r" "$scheme" "$what"
        continue
      fi
      for f in "${fields[@]}"; do field "$f" "$json" >>"$work/$scheme.$what.$f"; done
      printf '%-5s %-5s %-9s %9.3f %9.3f %10.1f %10.1f\n' "$r" "$scheme" "$what" \
        "$(field ping_ms "$json")" "$(field jitter_ms "$json")" \
        "$(field download_mbps "$json")" "$(field upload_mbps "$json")"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "medians (min-max over $rounds rounds); ratio = library / control"
printf '%-5s %-6s %-14s %10s %10s %6s   %-19s %-19s\n' sch system figure library control ratio \
  library_spread control_spread
for scheme in http https; do
  for system in wine linux; do
    for f in "${fields[@]}"; do
      lib_file=$work/$scheme.lib.$system.$f ctl_file=$work/$scheme.ctl.$system.$f
      touch "$lib_file" "$ctl_file"
      l=$(median <"$lib_file") c=$(median <"$ctl_file")
      printf '%-5s %-6s %-14s %10.3f %10.3f %6s   %-19s %-19s\n' "$scheme" "$system" "$f" "$l" "$c" \
        "$(ratio "$l" "$c")" "$(spread <"$lib_file")" "$(spread <"$ctl_file")"
    done
  done
done
echo
echo "load average (1/5/15 min): before $load_before, after $load_after; $(nproc) cores"
