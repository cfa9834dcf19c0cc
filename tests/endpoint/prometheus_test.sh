#!/usr/bin/env bash
# Prometheus scraping the monitor's endpoint (serve_host: fixed runs and a
# runner that answers at once) both ways: /metrics on the monitor, and /probe
# in the multi-target pattern (the target from __address__ as the target
# parameter, the instance label from it). The figures, labels and outcomes
# are read back through Prometheus' query API.
# Usage: prometheus_test.sh SERVE_HOST PROMETHEUS_FIXTURE
set -uo pipefail
serve_host=$1
# shellcheck source=tests/support/prometheus_fixture.sh
source "$2"
# shellcheck source=tests/support/program_checks.sh
source "$(dirname "$0")/../support/program_checks.sh"
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done

dir=$(mktemp -d)
host_pid=""
cleanup() {
  prometheus_stop
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$dir" "$checks_out" "$checks_err"
}
trap cleanup EXIT

"$serve_host" >"$dir/host.out" 2>"$dir/host.err" &
host_pid=$!
for _ in $(seq 100); do
  [[ -s $dir/host.out ]] && break
  sleep 0.05
done
endpoint=$(head -1 "$dir/host.out")
[[ $endpoint == http://127.0.0.1:* ]] || { echo "serve_host did not start:" >&2; cat "$dir/host.err" >&2; exit 1; }
address=${endpoint#http://}

prometheus_start "$dir" "  - job_name: monitor
    static_configs:
      - targets: ['$address']
  - job_name: probe
    metrics_path: /probe
    params:
      kind: [lan]
    static_configs:
      - targets: ['198.51.100.7', 'fail.example']
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: '$address'"
status=$?
((status == 0)) || exit $status

# value EXPR WANT: the query's one series has the value WANT.
value() {
  local got
  got=$(prometheus_value "$1")
  [[ $got == "$2" ]] || { echo "  $1 is '$got', not '$2'" >&2; return 1; }
}
# none EXPR: the query has no series.
none() {
  local got
  got=$(prometheus_query "$1")
  [[ $got == "[]" ]] || { echo "  $1 has series: $got" >&2; return 1; }
}

lan='kind="lan",target="192.0.2.10"'
failed='kind="internet",target="http://fail.example/"'
check "the monitor is scraped" 0 "" "" prometheus_wait "linkrate_runs_total{job=\"monitor\"}"
check "ping in seconds" 0 "" "" value "linkrate_ping_seconds{job=\"monitor\",$lan}" 0.0015
check "download in bytes per second" 0 "" "" \
  value "linkrate_download_bytes_per_second{job=\"monitor\",$lan}" 100000000
check "loaded latency by direction and percentile" 0 "" "" \
  value "linkrate_loaded_latency_seconds{job=\"monitor\",$lan,direction=\"up\",percentile=\"90\"}" 0.012
check "runs and failures counted" 0 "" "" value "linkrate_failures_total{job=\"monitor\",$lan}" 1
check "a failed run is success 0" 0 "" "" \
  value "linkrate_last_run_success{job=\"monitor\",$failed}" 0
check "a failed run has no figure" 0 "" "" \
  none "{job=\"monitor\",$failed,__name__!~\"linkrate_(last_run_.*|runs_total|failures_total)\"}"
check "the same selector finds a complete run's figures" 1 "" "" \
  none "{job=\"monitor\",$lan,__name__!~\"linkrate_(last_run_.*|runs_total|failures_total)\"}"
check "a target with no run has its counters alone" 0 "" "" \
  value "count({job=\"monitor\",target=\"http://later.example/\"})" 2
check "an awkward target comes back as it was" 0 "" "" \
  value "linkrate_ping_seconds{job=\"monitor\",target=\"a \\\"b\\\" \\\\c\"}" 0.0015

check "a probe is scraped" 0 "" "" \
  prometheus_wait "linkrate_probe_cached{job=\"probe\",instance=\"198.51.100.7\"}"
check "the probe's target is the one asked for" 0 "" "" \
  value "linkrate_download_bytes_per_second{job=\"probe\",instance=\"198.51.100.7\",kind=\"lan\",target=\"198.51.100.7\"}" 100000000
check "probe scrapes are up" 0 "" "" value "min(up{job=\"probe\"})" 1
check "a failed probe is success 0" 0 "" "" \
  prometheus_wait "linkrate_last_run_success{job=\"probe\",instance=\"fail.example\"} == 0"
check "a failed probe has no figure" 0 "" "" \
  none "{job=\"probe\",instance=\"fail.example\",__name__=~\"linkrate_(ping|jitter|download|upload|loaded).*\"}"
checks_done
