# shellcheck shell=bash
# Sourced by the tests that run the program as a user would: one check per
# run, counted, and a closing "N passed, N failed" line.
#
#   check WHAT STATUS STDOUT_ERE STDERR_TEXT COMMAND...
# runs COMMAND with no input and passes when it exits with STATUS, its stdout
# matches the extended regular expression STDOUT_ERE and its stderr holds
# STDERR_TEXT (either may be empty: not checked).
#   with_hosts HOSTS_FILE COMMAND...
# runs COMMAND with HOSTS_FILE in place of /etc/hosts, in a mount namespace of
# its own (as root), so the machine's file is never touched.
#   need_private_hosts PEERS_FILE
# skips the test (exit 77) unless with_hosts can run here (root and unshare),
# then sets lan_port and http_port from PEERS_FILE, the ports file of
# tests/interop/linux_peers.sh.
#   checks_done
# prints the closing line; its status is that of the whole test.
#   sql STORE QUERY
# prints the rows of QUERY on the SQLite file STORE (read only, with Debian's
# python3), fields joined by "|", NULL for SQL's NULL.
#   free_port
# prints a free TCP port on 127.0.0.1.
#   wait_for CONDITION...
# runs CONDITION every 0.1 s until it succeeds, for up to 10 s.

checks_passed=0
checks_failed=0
checks_out=$(mktemp)
checks_err=$(mktemp)
trap 'rm -f "$checks_out" "$checks_err"' EXIT

check() {
  local what=$1 want_status=$2 out_ere=$3 err_text=$4
  shift 4
  "$@" >"$checks_out" 2>"$checks_err" </dev/null
  local status=$?
  if ((status == want_status)) && { [[ -z $out_ere ]] || grep -Eq -- "$out_ere" "$checks_out"; } &&
    { [[ -z $err_text ]] || grep -qF -- "$err_text" "$checks_err"; }; then
    echo "ok   $what"
    checks_passed=$((checks_passed + 1))
  else
    echo "FAIL $what: exit status $status (want $want_status)" >&2
    [[ -n $out_ere ]] && echo "  stdout should match: $out_ere" >&2
    [[ -n $err_text ]] && echo "  stderr should hold: $err_text" >&2
    sed 's/^/  stdout: /' "$checks_out" >&2
    sed 's/^/  stderr: /' "$checks_err" >&2
    checks_failed=$((checks_failed + 1))
  fi
}

with_hosts() {
  local hosts=$1
  shift
  unshare --mount --propagation private -- \
    bash -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
}

need_private_hosts() {
  if [[ $(id -u) != 0 ]] || ! command -v unshare >/dev/null; then
    echo "skipped: a private hosts file needs root and unshare"
    exit 77
  fi
  lan_port=$(sed -n 's/^lan_port=//p' "$1")
  http_port=$(sed -n 's/^http_port=//p' "$1")
  [[ -n $lan_port && -n $http_port ]] || {
    echo "no LAN or HTTP port in $1" >&2
    exit 1
  }
}

sql() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for row in db.execute(sys.argv[2]):
    print("|".join("NULL" if v is None else str(v) for v in row))
EOF
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

checks_done() {
  echo "$checks_passed passed, $checks_failed failed"
  ((checks_failed == 0))
}
