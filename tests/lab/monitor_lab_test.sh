#!/usr/bin/env bash
# linkrate monitor on a lab link whose rate steps down and back up, as a
# provider's bad evening would: a monitor with --alert-after 2 runs eight
# rounds against `linkrate serve` in the far namespace; after its third run
# the link's rate is halved behind a bloated queue, after its sixth both are
# restored. The history must show
# the step, the alert must fire after exactly two low runs (the fifth) and
# the recovery after two good ones (the eighth), once each; a Prometheus
# server of the test's own scrapes the monitor's /metrics and its query API
# must give back the latest figures and the step; a second monitor with a
# store of its own runs at the same time and no test of one overlaps a test
# of the other. The history's page of the eight runs must show them in a
# headless Chromium (tests/page/page_check.py), screenshots in OUT_DIR.
#
# Usage: monitor_lab_test.sh LINKRATE NETLAB PROMETHEUS_FIXTURE OUT_DIR
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no network
# namespaces, or a tool missing); with CI=true a skip is a failure.
set -euo pipefail
linkrate=$1
netlab=$2
fixture=$3
out=$4
page_check=$(dirname "$0")/../page/page_check.py

readonly far=198.18.0.2 port=7879 high=50 low=25 threshold=36

lab_test_name="monitor lab test"
# shellcheck source=tests/lab/lab_requirements.sh
source "$(dirname "$0")/lab_requirements.sh"
[[ $(id -u) -eq 0 ]] || lab_skip "not root (the lab creates network namespaces, qdiscs and iptables rules)"
for tool in ip tc iptables cc pkg-config timeout jq curl; do
  command -v "$tool" >/dev/null || lab_skip "$tool is missing (scripts/setup.sh installs it)"
done
[[ -x /usr/bin/prometheus ]] || lab_skip "/usr/bin/prometheus is missing (scripts/setup.sh installs it)"
[[ -x /usr/bin/chromium ]] && /usr/bin/python3 -c 'import websocket' 2>/dev/null ||
  lab_skip "/usr/bin/chromium or python3-websocket is missing (scripts/setup.sh installs them)"
/usr/bin/python3 -c 'import sqlite3' 2>/dev/null || lab_skip "Debian's python3 has no sqlite3 module"
pkg-config --exists libnetfilter_queue || lab_skip "libnetfilter-queue-dev is missing (scripts/setup.sh installs it)"
lab_require_lab

lab_start mon
# Both monitors share one test lock, as two monitors on one machine do; no
# other test uses it.
export LINKRATE_LOCK=$work/test.lock

failures=0
pass() { echo "PASS $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# rows STORE: the number of runs in STORE (0 while it does not exist yet).
rows() {
  [[ -f $1 ]] || {
    echo 0
    return
  }
  /usr/bin/python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True, timeout=5)
print(db.execute("SELECT count(*) FROM runs").fetchone()[0])
PY
}

echo "== link: ${high} Mbit/s, 5 ms each way"
nl up --owner $$ --rate "${high}mbit" --delay 5ms
nl exec far timeout 300 "$linkrate" serve --port "$port" -q &
for ((i = 0; i < 100; i++)); do
  nl exec near bash -c "echo >/dev/tcp/$far/$port" 2>/dev/null && break
  sleep 0.05
done

# The monitors and Prometheus run in the near namespace, where the
# endpoint's loopback address is; this part runs there as a script of its
# own and leaves its findings in the work folder.
cat >"$work/alert.sh" <<'SH'
#!/bin/sh
{
  env | grep '^LINKRATE_ALERT_' | sort
  echo ---
} >>"$ALERT_LOG"
SH
chmod +x "$work/alert.sh"
cat >"$work/near.sh" <<'SH'
#!/usr/bin/env bash
set -uo pipefail
linkrate=$1 fixture=$2 work=$3 target=$4 threshold=$5
source "$fixture"
metrics_port=$(prometheus_free_port)
ALERT_LOG=$work/alerts.log "$linkrate" monitor --lan "$target" --every 5s --rounds 8 \
  --duration 1500 --alert "download<$threshold" --alert-after 2 --on-alert "$work/alert.sh" \
  --store "$work/main.sqlite" --listen "127.0.0.1:$metrics_port" \
  >"$work/main.out" 2>"$work/main.err" &
main=$!
prometheus_start "$work/prometheus" "  - job_name: linkrate
    static_configs:
      - targets: ['127.0.0.1:$metrics_port']" || exit 1
wait "$main"
echo "main=$?" >>"$work/status"
# The monitor has ended, so its series are stale now: what Prometheus keeps
# is read over the last minutes. The eighth run may have ended just before
# the monitor did, unscraped; the run count scraped last says which run the
# figures scraped last belong to.
{
  echo "runs=$(prometheus_value 'last_over_time(linkrate_runs_total[10m])')"
  echo "last=$(prometheus_value 'last_over_time(linkrate_download_bytes_per_second[10m])')"
  echo "lowest=$(prometheus_value 'min_over_time(linkrate_download_bytes_per_second[10m])')"
  echo "highest=$(prometheus_value 'max_over_time(linkrate_download_bytes_per_second[10m])')"
  echo "success=$(prometheus_value 'last_over_time(linkrate_last_run_success[10m])')"
} >"$work/prometheus.txt"
prometheus_stop
SH
chmod +x "$work/near.sh"

echo "== two monitors: eight rounds with an alert after two low runs, and three rounds beside them"
nl exec near "$work/near.sh" "$linkrate" "$fixture" "$work" "$far:$port" "$threshold" &
near=$!
# The rate steps down after the third run and back up after the sixth; a
# run lasts about 3.5 s and starts 5 s after the one before, so the step
# falls between two runs. The second monitor starts after the last step:
# its runs push the first monitor's later, and before a step that could put
# a run straight after the one the step waits for.
step_at=(3 6)
step_rate=("$low" "$high")
step_queue=(100ms 0)
for s in 0 1; do
  deadline=$((SECONDS + 90))
  while (($(rows "$work/main.sqlite") < step_at[s])) && kill -0 "$near" 2>/dev/null; do
    ((SECONDS < deadline)) || break
    sleep 0.05
  done
  # Under the monitors' test lock: no run straddles the change.
  flock --close "$LINKRATE_LOCK" "$netlab" --name "$lab" set --rate "${step_rate[s]}mbit" --delay 5ms \
    --queue "${step_queue[s]}"
  echo "   after run ${step_at[s]}: ${step_rate[s]} Mbit/s, queue ${step_queue[s]}"
done
nl exec near timeout 60 "$linkrate" monitor --lan "$far:$port" --every 5s --rounds 3 \
  --duration 1500 --store "$work/other.sqlite" >"$work/other.out" 2>"$work/other.err" &
other=$!
timeout 120 tail --pid="$near" -f /dev/null || fail "the first monitor did not end within 2 minutes"
wait "$near" || true
status=0
wait "$other" || status=$?
echo "other=$status" >>"$work/status"
echo "--- main monitor:"
cat "$work/main.out" "$work/main.err"
echo "--- the other:"
cat "$work/other.out" "$work/other.err"

grep -qx "main=0" "$work/status" && grep -qx "other=0" "$work/status" &&
  pass "both monitors ended with status 0" || fail "exit statuses: $(tr '\n' ' ' <"$work/status")"

# The step in the history, per run.
mapfile -t downloads < <(/usr/bin/python3 - "$work/main.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for (d,) in db.execute("SELECT download_mbps FROM runs ORDER BY id"):
    print(d if d is not None else "none")
PY
)
echo "   downloads: ${downloads[*]}"
if ((${#downloads[@]} == 8)); then
  pass "eight runs recorded"
  for i in 0 1 2 3 4 5 6 7; do
    rate=$high
    ((i >= 3 && i <= 5)) && rate=$low
    if awk -v m="${downloads[i]}" -v r="$rate" -v t="$threshold" \
      'BEGIN { exit !(m != "none" && m >= 0.6 * r && m <= 1.25 * r && ((r < t) == (m < t))) }'; then
      :
    else
      fail "run $((i + 1)): ${downloads[i]} Mbit/s on a $rate Mbit/s link (band 60..125 %, threshold $threshold)"
    fi
  done
else
  fail "runs recorded: ${#downloads[@]}, not 8"
fi

# Exactly one alert, at the fifth run, and one recovery, at the eighth.
times=$(/usr/bin/python3 - "$work/main.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(" ".join(t for (t,) in db.execute("SELECT time FROM runs ORDER BY id")))
PY
)
read -r -a run_times <<<"$times"
states=$(grep -c '^LINKRATE_ALERT_STATE=' "$work/alerts.log" 2>/dev/null || true)
alert_time=$(awk -F= '/^LINKRATE_ALERT_STATE=alert/ { a = 1 } a && /^LINKRATE_ALERT_TIME=/ { print $2; exit }' "$work/alerts.log" 2>/dev/null || true)
recovery_time=$(awk -F= '/^LINKRATE_ALERT_STATE=recovered/ { a = 1 } a && /^LINKRATE_ALERT_TIME=/ { print $2; exit }' "$work/alerts.log" 2>/dev/null || true)
if [[ $states == 2 && $alert_time == "${run_times[4]:-}" && $recovery_time == "${run_times[7]:-}" ]]; then
  pass "one alert, at the fifth run, and one recovery, at the eighth"
else
  fail "alerts: $states events, alert at '$alert_time' (fifth run ${run_times[4]:-none}), recovery at '$recovery_time' (eighth run ${run_times[7]:-none}):"
  cat "$work/alerts.log" 2>/dev/null || true
fi

# What Prometheus scraped and gives back.
# shellcheck disable=SC1091
source "$work/prometheus.txt"
scraped_run=${downloads[${runs:-0} - 1]:-0}
[[ ${runs:-0} =~ ^[78]$ ]] || scraped_run=0
expected_last=$(awk -v m="$scraped_run" 'BEGIN { printf "%.0f", m * 1e6 / 8 }')
if [[ ${runs:-} =~ ^[78]$ && ${success:-} == 1 ]] &&
  awk -v a="${last:-0}" -v e="$expected_last" 'BEGIN { exit !(e > 0 && a > 0.999 * e && a < 1.001 * e) }' &&
  awk -v lo="${lowest:-0}" -v hi="${highest:-0}" -v t="$threshold" \
    'BEGIN { exit !(lo * 8 / 1e6 < t && hi * 8 / 1e6 > t) }'; then
  pass "Prometheus: ${runs} runs scraped, the last download ${last} B/s, the step from ${highest} down to ${lowest} B/s"
else
  fail "Prometheus: runs=${runs:-} (7 or 8) success=${success:-} last=${last:-} (expected $expected_last) lowest=${lowest:-} highest=${highest:-}"
fi

# The queue shows in the loaded latency: the fifth and sixth runs, wholly on
# the bloated link, are above the first three (by a fifth at least; a run's
# 1.5 s transfer fills only part of the 100 ms queue, about 6 ms of it).
if /usr/bin/python3 - "$work/main.sqlite" <<'PY'; then
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = [r for (r,) in db.execute("SELECT loaded_down_ms FROM runs ORDER BY id")]
print("   loaded down medians:", " ".join(f"{r:.1f}" if r is not None else "none" for r in rows))
if len(rows) != 8 or None in rows:
    sys.exit(1)
sys.exit(0 if min(rows[4:6]) > 1.2 * max(rows[:3]) else 1)
PY
  pass "the bloated queue raises the loaded latency of the runs behind it"
else
  fail "the loaded latency does not show the bloated queue"
fi

# The history's page of the eight runs, in the browser: its series and
# points match the store.
if "$linkrate" history --store "$work/main.sqlite" --html "$work/lab.html" &&
  mkdir -p "$out" && cp "$work/lab.html" "$out/lab.html" &&
  /usr/bin/python3 "$page_check" --shots "$out" --store lab="$work/main.sqlite" \
    lab="$work/lab.html"; then
  pass "the history's page of the eight runs checks out in Chromium"
else
  fail "the history's page of the eight runs"
fi

# No test of one monitor overlaps a test of the other: each line gives a
# run's start and length.
if /usr/bin/python3 - "$work/main.out" "$work/other.out" <<'PY'; then
import datetime, sys
spans = []
for name in sys.argv[1:]:
    for line in open(name):
        f = line.split()
        if len(f) < 6 or not f[5].startswith("s"):
            continue
        start = datetime.datetime.strptime(f[0], "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()
        spans.append((start, start + float(f[4]), name))
spans.sort()
if len(spans) != 11:
    sys.exit(f"{len(spans)} runs in the monitors' output, not 11")
for a, b in zip(spans, spans[1:]):
    if b[0] < a[1]:
        sys.exit(f"a run started at {b[0]:.3f} before the one before it ended at {a[1]:.3f}")
PY
  pass "the two monitors' 11 runs never overlap"
else
  fail "the two monitors' runs overlap (or were not all there)"
fi

((failures == 0)) || {
  echo "$lab_test_name: $failures failure(s)"
  exit 1
}
echo "$lab_test_name: passed"
