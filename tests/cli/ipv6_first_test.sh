#!/usr/bin/env bash
# A stock Debian hosts file lists `::1 localhost` before `127.0.0.1
# localhost`. The library's LAN test and its server speak IPv4, and the
# program resolves as the library does: for the LAN the first IPv4 address
# (the loaded-latency probes reach the server; a refused ping names
# 127.0.0.1), for the internet test every address in order, as the HTTP
# library falls back (a failure's diagnosis reaches the server that the
# test reached). Against the peers' LAN server and nginx (IPv4 only).
# Needs root for the private hosts file; skipped (77) otherwise.
# Usage: ipv6_first_test.sh PEERS_FILE LINKRATE
set -uo pipefail
peers=$1 linkrate=$2
# shellcheck source=tests/support/program_checks.sh
source "$(dirname "$0")/../support/program_checks.sh"
need_private_hosts "$peers"
hosts=$(mktemp)
printf '::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n' >"$hosts"

loaded='"loaded_down_probes":[1-9][0-9]*,"loaded_down_lost":0,.*"loaded_up_probes":[1-9][0-9]*,"loaded_up_lost":0'
check "lan localhost: loaded latency probed" 0 "$loaded" "" \
  with_hosts "$hosts" "$linkrate" --json-all lan "localhost:$lan_port" --duration 500
check "ping localhost:1: refused by the IPv4 address" 1 "" \
  "No pings succeeded (connection refused by 127.0.0.1:1)" \
  with_hosts "$hosts" "$linkrate" ping localhost:1 --count 1
check "internet by name: loaded latency probed" 0 "$loaded" "" \
  with_hosts "$hosts" "$linkrate" --json-all internet "http://localhost:$http_port"
check "internet by name, a wrong path: the server's answer" 1 "" \
  "the server answered 404 to GET http://localhost:$http_port/no-such-base/garbage" \
  with_hosts "$hosts" "$linkrate" -q internet "http://localhost:$http_port/no-such-base"
rm -f "$hosts"
checks_done
