#!/usr/bin/env bash
# A host name with non-ASCII letters, typed to the program: listed in a
# private hosts file (a mount namespace of this test's own, so the machine's
# /etc/hosts is never touched), in both forms a resolver may ask for (as
# typed, and its IDN form), it must resolve for `ping` against the peers' LAN
# server and for `internet` against their nginx, and the record must show
# the name as typed. Runs the Linux program and, through Wine, the Windows
# one. Needs root for the namespace; skipped (77) otherwise.
# Usage: utf8_names_test.sh PEERS_FILE PROGRAM [PROGRAM_ARGS...]
set -uo pipefail
peers=$1
shift
if [[ $(id -u) != 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: a private mount namespace needs root and unshare"
  exit 77
fi
peer() { sed -n "s/^$1=//p" "$peers"; }
lan_port=$(peer lan_port) http_port=$(peer http_port)

name='büro-test'
idn=$(/usr/bin/python3 -c 'import sys; print(sys.argv[1].encode("idna").decode())' "$name")
work=$(mktemp -d "${TMPDIR:-/tmp}/linkrate-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '127.0.0.1 localhost\n127.0.0.1 %s %s\n' "$name" "$idn" >"$work/hosts"

# Runs the program with the private hosts file in place of /etc/hosts.
run() {
  unshare --mount --propagation private -- \
    bash -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$work/hosts" "$@" \
    >"$work/out" 2>"$work/err" </dev/null
}

failures=0
check() {
  local what=$1 want=$2
  shift 2
  run "$@"
  local status=$?
  if ((status != 0)) || ! grep -qF "$want" "$work/out"; then
    echo "FAIL $what: exit status $status, want $want in the record" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
  else
    echo "ok   $what: $(head -c 300 "$work/out")"
  fi
}
check "ping $name" "\"server\":\"$name:$lan_port\"" "$@" --json ping "$name:$lan_port"
check "internet http://$name" "\"server\":\"http://$name:$http_port\"" \
  "$@" --json internet "http://$name:$http_port"
echo "$((2 - failures)) passed, $failures failed"
((failures == 0))
