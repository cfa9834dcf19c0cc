#!/usr/bin/env bash
# The Windows program's internet test against the Linux peers' nginx, over
# HTTP and HTTPS, with the loaded-latency probes on: as the table and as
# --json, each must exit 0 with every figure measured. A crash after the
# table (the program's own HTTP handles outliving the library's clean-up) is
# a failure: Wine's debugger is off, so a crash never exits 0.
# Usage: program_internet_test.sh PEERS_FILE WINE_RUN LINKRATE_EXE
set -uo pipefail
peers=$1 wine_run=$2 linkrate=$3

peer() { sed -n "s/^$1=//p" "$peers"; }
http_port=$(peer http_port) https_port=$(peer https_port)
[[ -n $http_port && -n $https_port ]] || { echo "no nginx ports in $peers" >&2; exit 1; }

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0
check() {
  local what=$1 pattern=$2
  shift 2
  "$wine_run" "$linkrate" "$@" >"$out" 2>"$err" </dev/null
  local status=$?
  if ((status != 0)) || ! grep -Eq "$pattern" "$out"; then
    echo "FAIL $what: exit status $status" >&2
    sed 's/^/  stdout: /' "$out" >&2
    sed 's/^/  stderr: /' "$err" >&2
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

for url in "http://127.0.0.1:$http_port" "https://127.0.0.1:$https_port"; do
  check "$url --json-all" \
    '^\{"ping_ms":[0-9.]+,"download_mbps":[1-9][0-9.]*,"upload_mbps":[1-9][0-9.]*,.*"phase":"complete","loaded_down_ms":[0-9.]+' \
    --json-all internet "$url"
  check "$url table" 'Loaded +[0-9.]+ ms down' --no-progress internet "$url"
done
echo "$((4 - failures)) passed, $failures failed"
((failures == 0))
