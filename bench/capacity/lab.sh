#!/usr/bin/env bash
# lab.sh: `linkrate capacity` against iperf3 on the network lab
# (bench/netlab/netlab), and its loaded round trip against the lab's echo.
#
# Fast links, per link and round: one `linkrate capacity --json` run over
# plain HTTP/1.1 (the nginx fixture's --rpm-http-port; TLS would make a small
# machine's CPU the bottleneck) and one quick `linkrate internet` run against
# the same nginx, then iperf3 in the same namespaces with as many flows as the
# run ended with in each direction (-P N -R down, -P N up), 10 s with the
# first 3 s left out (-O 3): the steady rate the run's goodput is set
# against, as the mean of the 10 s and as their median second. The capacity
# run and iperf3 are timed with /usr/bin/time for their CPU seconds (user +
# system, the client side only; the server side is nginx or iperf3 alike in
# the far namespace).
#
# Queue links, the same 100 Mbit/s and 20 ms round trip with a 200 ms queue
# at the bottleneck and with a 20 ms one (reno, slow start ending at 200
# segments, so that a transfer fills the queue alike from one run to the
# next): the run's RPM and loaded round trip per direction, set against the
# lab's TCP echo under iperf3 load in the same direction with as many flows
# and for as long as the run loaded it (`netlab loaded`). Over plain HTTP/1.1
# (self probes: the TCP round-trip estimate) and, as the -tls links, over
# HTTP/2 with TLS (the download's self probes ride its load connections).
# The far namespace's mark of unsent bytes is lowered as server/install.sh
# lowers it on a responsiveness server.
#
# Prints a Markdown table per kind of link and writes the rounds (TSV) and the
# tables to the output folder.
#
# Usage: bench/capacity/lab.sh [--rounds N] [--links L1,L2|all] [--out DIR] --linkrate PATH
#   --rounds N    rounds per link (default 1)
#   --links L     comma-separated link names, or "all" (default):
#                 100mbit-20ms   100 Mbit/s, 10 ms each way
#                 1gbit-20ms     1 Gbit/s, 10 ms each way
#                 1gbit-60ms     1 Gbit/s, 30 ms each way
#                 500mbit-100ms  500 Mbit/s, 50 ms each way
#                 queue-200ms    100 Mbit/s, 10 ms each way, 200 ms queue
#                 queue-20ms     the same with a 20 ms queue
#                 queue-200ms-tls, queue-20ms-tls  both over HTTP/2 with TLS
#   --out DIR     output folder (default build/capacity-lab)
#   --linkrate P  the linkrate program (default build/default/cli/linkrate)
# Needs root (network namespaces), iperf3, nginx, jq and /usr/bin/time. The
# lab is removed on every exit.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly repo
cd "$repo"

rounds=1 links=all out=build/capacity-lab linkrate=build/default/cli/linkrate
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --links) links=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --linkrate) linkrate=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "capacity lab: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "capacity lab: bad --rounds '$rounds'" >&2; exit 2; }

# name|kind|netlab conditions|rate Mbit/s|scheme
readonly matrix=(
  "100mbit-20ms|fast|--rate 100mbit --delay 10ms|100|http"
  "1gbit-20ms|fast|--rate 1gbit --delay 10ms|1000|http"
  "1gbit-60ms|fast|--rate 1gbit --delay 30ms|1000|http"
  "500mbit-100ms|fast|--rate 500mbit --delay 50ms|500|http"
  "queue-200ms|queue|--rate 100mbit --delay 10ms --queue 200ms --cc reno --ssthresh 200|100|http"
  "queue-20ms|queue|--rate 100mbit --delay 10ms --queue 20ms --cc reno --ssthresh 200|100|http"
  "queue-200ms-tls|queue|--rate 100mbit --delay 10ms --queue 200ms --cc reno --ssthresh 200|100|https"
  "queue-20ms-tls|queue|--rate 100mbit --delay 10ms --queue 20ms --cc reno --ssthresh 200|100|https"
)
selected=()
for entry in "${matrix[@]}"; do
  name=${entry%%|*}
  [[ $links == all || ,$links, == *,$name,* ]] && selected+=("$entry")
done
((${#selected[@]})) || { echo "capacity lab: no link named in '$links' (see --help)" >&2; exit 2; }

[[ $(id -u) -eq 0 ]] || { echo "capacity lab: must run as root (network namespaces)" >&2; exit 1; }
for tool in iperf3 nginx jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "capacity lab: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x $linkrate ]] || { echo "capacity lab: no linkrate program at '$linkrate'" >&2; exit 1; }
linkrate=$(cd "$(dirname "$linkrate")" && pwd)/$(basename "$linkrate")
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/rounds.tsv" "$out/table.md" "$out"/capacity-*.json

readonly lab=capacity-lab-$$ far=198.18.0.2 http_port=8080 rpm_port=8444 rpm_http_port=8081
readonly iperf_port=5201
work=$(mktemp -d "${TMPDIR:-/tmp}/linkrate-capacity-lab.XXXXXX")
netlab() { bench/netlab/netlab --name "$lab" "$@"; }
near() { netlab exec near -- "$@"; }
cleanup() {
  netlab down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "capacity lab: interrupted; lab removed" >&2; exit 130' INT TERM

bench/netlab/netlab sweep >/dev/null 2>&1 || true
IFS='|' read -r _ _ conditions _ <<<"${selected[0]}"
# shellcheck disable=SC2086
netlab up --owner $$ $conditions >/dev/null
netlab exec far -- timeout 7200 tests/support/nginx-fixture.sh --port "$http_port" \
  --rpm-port "$rpm_port" --rpm-http-port "$rpm_http_port" --address "$far" \
  --dir "$work/nginx" >"$work/nginx.log" 2>&1 </dev/null &
for ((i = 0; i < 200; i++)); do
  near timeout 1 bash -c "exec 3<>/dev/tcp/$far/$rpm_http_port" 2>/dev/null && break
  sleep 0.1
done

# record METRIC VALUE: one figure of this round ("null" and empty are left out).
record() {
  if [[ -z $2 || $2 == null ]]; then
    echo "capacity lab: $link, round $round: no figure for $1" >&2
    return 0
  fi
  printf '%s\t%s\t%s\t%s\n' "$link" "$round" "$1" "$2" >>"$out/rounds.tsv"
}

# capacity_run, capacity_iperf, capacity_echo_seconds, far_notsent_lowat.
# shellcheck source=bench/capacity/runs.sh
source "$repo/bench/capacity/runs.sh"
far_notsent_lowat 16384

# quick: the quick internet test against the same server's quick-test port,
# for the capacity goodput to be set against it too.
quick() {
  local json
  sleep 2
  json=$(near timeout 60 "$linkrate" internet "http://$far:$http_port" --json 2>/dev/null) || true
  record download_quick_mbps "$(jq -r '.download_mbps // empty' <<<"$json" 2>/dev/null)"
  record upload_quick_mbps "$(jq -r '.upload_mbps // empty' <<<"$json" 2>/dev/null)"
}

echo "capacity lab: $rounds round(s) per link, lab $lab; output in $out" >&2
for entry in "${selected[@]}"; do
  IFS='|' read -r link kind conditions rate scheme <<<"$entry"
  # shellcheck disable=SC2086
  netlab set $conditions >/dev/null
  for ((round = 1; round <= rounds; round++)); do
    echo "capacity lab: $link, round $round of $rounds" >&2
    record rate_mbps "$rate"
    sleep 2  # what the last transfer left in the queue drains first
    url="http://$far:$rpm_http_port"
    [[ $scheme == https ]] && url="https://$far:$rpm_port"
    capacity_run "$url" "" "$out/capacity-$link.json"
    [[ $kind == fast ]] && quick
    for dir in download upload; do
      flows=${capacity_flows[$dir]:-}
      [[ -n $flows && $flows -gt 0 ]] || continue
      sleep 2
      if [[ $kind == fast ]]; then
        capacity_iperf "$dir" "$flows" ""
      else
        [[ $dir == download ]] && way=down || way=up
        # As long as the run loaded this direction.
        seconds=$(capacity_echo_seconds "${capacity_seconds[$dir]:-}")
        line=$(netlab loaded "$way" --flows "$flows" --seconds "$seconds" | grep '^loaded_ms ') || true
        record "${dir}_echo_ms" "$(sed -nE 's/.* median=([0-9.]+).*/\1/p' <<<"$line")"
        record "${dir}_echo_p90_ms" "$(sed -nE 's/.* p90=([0-9.]+).*/\1/p' <<<"$line")"
      fi
    done
  done
done

# --- tables ---------------------------------------------------------------------

# cell LINK METRIC: "median (min..max)" over the rounds, or "-".
stats() {
  awk -F'\t' -v l="$1" -v m="$2" '$1 == l && $3 == m { print $4 }' "$out/rounds.tsv" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
      if (NR == 1) printf "%.4g\n", med; else printf "%.4g (%.4g..%.4g)\n", med, v[1], v[NR] }'
}
# ratios LINK A B: A / B per round, as "median (min..max)".
ratios() {
  awk -F'\t' -v l="$1" -v a="$2" -v b="$3" '$1 == l { v[$2, $3] = $4; r[$2] = 1 }
    END { for (k in r) if (v[k, b] > 0 && v[k, a] != "") printf "%.3f\n", v[k, a] / v[k, b] }' \
    "$out/rounds.tsv" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
      if (NR == 1) printf "%.3f\n", med; else printf "%.3f (%.3f..%.3f)\n", med, v[1], v[NR] }'
}

# words LINK METRIC: the rounds' words, one after the other.
words() { awk -F'\t' -v l="$1" -v m="$2" '$1 == l && $3 == m { printf "%s ", $4 }' "$out/rounds.tsv"; }

{
  echo "Rounds per link: $rounds; $(nproc) CPU cores; congestion control" \
    "$(near sysctl -n net.ipv4.tcp_congestion_control) unless the link names one."
  echo
  echo "| link | direction | capacity Mbit/s | flows | iperf3 steady Mbit/s | capacity / iperf3 | iperf3 median second Mbit/s | capacity / iperf3 median | capacity / line rate | quick test Mbit/s | capacity / quick test | capacity s | capacity CPU s (both directions) | iperf3 CPU s (13 s) |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for entry in "${selected[@]}"; do
    IFS='|' read -r link kind _ <<<"$entry"
    [[ $kind == fast ]] || continue
    for dir in download upload; do
      echo "| $link | $dir | $(stats "$link" "${dir}_goodput_mbps") | $(stats "$link" "${dir}_flows")" \
        "| $(stats "$link" "${dir}_iperf_mbps") | $(ratios "$link" "${dir}_goodput_mbps" "${dir}_iperf_mbps")" \
        "| $(stats "$link" "${dir}_iperf_median_mbps")" \
        "| $(ratios "$link" "${dir}_goodput_mbps" "${dir}_iperf_median_mbps")" \
        "| $(ratios "$link" "${dir}_goodput_mbps" rate_mbps)" \
        "| $(stats "$link" "${dir}_quick_mbps") | $(ratios "$link" "${dir}_goodput_mbps" "${dir}_quick_mbps")" \
        "| $(stats "$link" "${dir}_duration_s") | $(stats "$link" capacity_cpu_s)" \
        "| $(stats "$link" "${dir}_iperf_cpu_s") |"
    done
  done
  echo
  echo "| link | direction | self probes | RPM | loaded round trip ms | flows | echo under iperf3 load, median ms | echo p90 ms | loaded / echo | confidence |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for entry in "${selected[@]}"; do
    IFS='|' read -r link kind _ <<<"$entry"
    [[ $kind == queue ]] || continue
    for dir in download upload; do
      echo "| $link | $dir | $(words "$link" "${dir}_self_probes_kind")" \
        "| $(stats "$link" "${dir}_rpm") | $(stats "$link" "${dir}_loaded_round_trip_ms")" \
        "| $(stats "$link" "${dir}_flows") | $(stats "$link" "${dir}_echo_ms")" \
        "| $(stats "$link" "${dir}_echo_p90_ms")" \
        "| $(ratios "$link" "${dir}_loaded_round_trip_ms" "${dir}_echo_ms")" \
        "| $(words "$link" "${dir}_confidence") |"
    done
  done
} >"$out/table.md"
cat "$out/table.md"
