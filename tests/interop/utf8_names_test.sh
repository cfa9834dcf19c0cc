#!/usr/bin/env bash
# A host name with non-ASCII letters, typed to the program: listed in a
# private hosts file in both forms a resolver may ask for (as typed, and its
# IDN form), it must resolve for `ping` against the peers' LAN server and for
# `internet` against their nginx, and the record must show the name as
# typed. Runs the Linux program and, through Wine, the Windows one. Needs
# root for the private hosts file; skipped (77) otherwise.
# Usage: utf8_names_test.sh PEERS_FILE PROGRAM [PROGRAM_ARGS...]
set -uo pipefail
peers=$1
shift
# shellcheck source=tests/support/program_checks.sh
source "$(dirname "$0")/../support/program_checks.sh"
need_private_hosts "$peers"

name='büro-test'
idn=$(/usr/bin/python3 -c 'import sys; print(sys.argv[1].encode("idna").decode())' "$name")
hosts=$(mktemp)
printf '127.0.0.1 localhost\n127.0.0.1 %s %s\n' "$name" "$idn" >"$hosts"

check "ping $name" 0 "\"server\":\"$name:$lan_port\"" "" \
  with_hosts "$hosts" "$@" --json ping "$name:$lan_port"
check "internet http://$name" 0 "\"server\":\"http://$name:$http_port\",\"phase\":\"complete\"" "" \
  with_hosts "$hosts" "$@" --json internet "http://$name:$http_port"
rm -f "$hosts"
checks_done
