#!/usr/bin/env bash
# The Windows program's internet test against the Linux peers' nginx, over
# HTTP and HTTPS, with the loaded-latency probes on: as the table and as
# --json-all, each must exit 0 with every figure measured. A crash after the
# table (the program's own HTTP handles outliving the library's clean-up) is
# a failure: Wine's debugger is off, so a crash never exits 0.
# Usage: program_internet_test.sh PEERS_FILE WINE_RUN LINKRATE_EXE
set -uo pipefail
peers=$1 wine_run=$2 linkrate=$3
source "$(dirname "$0")/../support/program_checks.sh"
peer() { sed -n "s/^$1=//p" "$peers"; }
http_port=$(peer http_port) https_port=$(peer https_port)
[[ -n $http_port && -n $https_port ]] || { echo "no nginx ports in $peers" >&2; exit 1; }

for url in "http://127.0.0.1:$http_port" "https://127.0.0.1:$https_port"; do
  check "$url --json-all" 0 \
    '^\{"ping_ms":[0-9.]+,"download_mbps":[1-9][0-9.]*,"upload_mbps":[1-9][0-9.]*,.*"phase":"complete","loaded_down_ms":[0-9.]+' \
    "" "$wine_run" "$linkrate" --json-all internet "$url"
  check "$url table" 0 'Loaded +[0-9.]+ ms down' "" "$wine_run" "$linkrate" --no-progress internet "$url"
done
checks_done
