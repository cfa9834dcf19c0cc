#!/usr/bin/env bash
# `linkrate capacity` on the network lab, held to physical bounds only:
#   - on a long fast link (1 Gbit/s, 30 ms each way) the goodput of each
#     direction is at most the line rate and at least 90 % of iperf3's steady
#     rate (10 s after the first 3 s) with as many flows as the run ended with;
#   - on 100 Mbit/s, 10 ms each way, the RPM of each direction is higher with
#     a 20 ms queue at the bottleneck than with a 200 ms one (reno, slow start
#     ending at 200 segments, so the long queue fills alike in every run);
#   - on the same link with the 20 ms queue, over HTTP/2 with TLS, the
#     download's self probes ride its load connections and its loaded round
#     trip stays under 150 ms (about 50 ms measured): they wait behind the
#     link's queue, not behind a server send buffer (over a second at this
#     rate unless the server lowers its mark of unsent bytes, as
#     server/install.sh does and the far namespace does here).
# The other capacity runs go over plain HTTP/1.1 (the nginx fixture's
# --rpm-http-port): TLS would make a small machine's CPU the bottleneck.
#
# Usage: capacity_lab_test.sh LINKRATE NETLAB
# Exit status: 0 passed, 1 failed, 77 skipped; with CI=true a skip fails.
set -euo pipefail
linkrate=$1
netlab=$2

readonly far=198.18.0.2 http_port=8080 rpm_port=8444 rpm_http_port=8081 iperf_port=5201

lab_test_name="capacity lab test"
# shellcheck source=tests/lab/lab_requirements.sh
source "$(dirname "$0")/lab_requirements.sh"
lab_require_tools ip tc iptables iperf3 cc pkg-config timeout jq nginx openssl

lab_start capacity

failures=0
check() { # check WHAT AWK-CONDITION: PASS or FAIL with WHAT
  if awk "BEGIN { exit !($2) }"; then
    echo "PASS $1"
  else
    echo "FAIL $1"
    failures=$((failures + 1))
  fi
}

# capacity FILE URL [ARGS...]: one run's JSON into FILE.
capacity() {
  local file=$1 url=$2
  shift 2
  sleep 2  # what the last transfer left in the queue drains first
  nl exec near timeout 120 "$linkrate" capacity "$url" --json --no-progress "$@" >"$file" || true
}
# field FILE DIRECTION KEY: one figure of a direction in a run's JSON.
field() { jq -r --arg d "$2" --arg k "$3" '.directions[] | select(.direction == $d) | .[$k] // empty' "$1" 2>/dev/null || true; }

# iperf DIRECTION FLOWS: iperf3's steady rate in Mbit/s (what arrived, 10 s
# after the first 3 s).
iperf() {
  local reverse=() server i
  [[ $1 == download ]] && reverse=(-R)
  sleep 2
  # Emptied first: the server's line from the last run must not pass for this one's.
  : >"$work/iperf3-server.log"
  nl exec far timeout 60 iperf3 -s -1 --forceflush -p "$iperf_port" >"$work/iperf3-server.log" 2>&1 &
  server=$!
  for ((i = 0; i < 100; i++)); do
    grep -q "Server listening" "$work/iperf3-server.log" && break
    sleep 0.05
  done
  nl exec near timeout 60 iperf3 -c "$far" -p "$iperf_port" -P "$2" -t 10 -O 3 "${reverse[@]}" -J |
    jq '.end.sum_received.bits_per_second / 1e6' 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}

echo "== 1 Gbit/s, 30 ms each way"
nl up --owner $$ --rate 1gbit --delay 30ms
# As server/install.sh sets it on a responsiveness server (this namespace's own).
nl exec far sh -c 'echo 16384 >/proc/sys/net/ipv4/tcp_notsent_lowat'
nl exec far timeout 900 "$(dirname "$0")/../support/nginx-fixture.sh" --port "$http_port" \
  --rpm-port "$rpm_port" --rpm-http-port "$rpm_http_port" --address "$far" \
  --dir "$work/nginx" >"$work/nginx.log" 2>&1 &
for ((i = 0; i < 200; i++)); do
  nl exec near timeout 1 bash -c "exec 3<>/dev/tcp/$far/$rpm_http_port" 2>/dev/null && break
  sleep 0.1
done

capacity "$work/fast.json" "http://$far:$rpm_http_port"
for dir in download upload; do
  mbps=$(field "$work/fast.json" "$dir" goodput_mbps)
  flows=$(field "$work/fast.json" "$dir" flows)
  if [[ -z $mbps || -z $flows ]] || ((flows < 1)); then
    echo "FAIL $dir: no goodput or flows: $(head -c 2000 "$work/fast.json")"
    failures=$((failures + 1))
    continue
  fi
  reference=$(iperf "$dir" "$flows")
  check "$dir: $mbps Mbit/s is at most the line rate of 1000 Mbit/s" "$mbps > 0 && $mbps <= 1000"
  check "$dir: $mbps Mbit/s on $flows flows is at least 90 % of iperf3's ${reference:-(none)} Mbit/s" \
    "\"$reference\" != \"\" && $mbps >= 0.9 * ${reference:-0}"
done

declare -A rpm
for queue in 200ms 20ms; do
  echo "== 100 Mbit/s, 10 ms each way, a queue of $queue at the bottleneck, reno, slow start to 200 segments"
  nl set --rate 100mbit --delay 10ms --queue "$queue" --cc reno --ssthresh 200
  capacity "$work/queue-$queue.json" "http://$far:$rpm_http_port" --max-seconds 10
  for dir in download upload; do
    rpm[$dir-$queue]=$(field "$work/queue-$queue.json" "$dir" rpm)
    echo "   $dir: RPM ${rpm[$dir-$queue]:-(none)}," \
      "loaded round trip $(field "$work/queue-$queue.json" "$dir" loaded_round_trip_ms) ms"
  done
done
for dir in download upload; do
  short=${rpm[$dir-20ms]} long=${rpm[$dir-200ms]}
  check "$dir: RPM ${short:-(none)} with a 20 ms queue is higher than ${long:-(none)} with a 200 ms one" \
    "\"$short\" != \"\" && \"$long\" != \"\" && ${short:-0} > ${long:-0}"
done

echo "== the same link with the 20 ms queue, over HTTP/2 with TLS"
capacity "$work/http2.json" "https://$far:$rpm_port" --max-seconds 10
kind=$(field "$work/http2.json" download self_probes_kind)
self=$(field "$work/http2.json" download self_probes)
loaded=$(field "$work/http2.json" download loaded_round_trip_ms)
check "download: ${self:-no} self probes over ${kind:-(none)}" "\"$kind\" == \"http2_request\" && ${self:-0} > 0"
check "download: loaded round trip ${loaded:-(none)} ms over HTTP/2 is under 150 ms" \
  "\"$loaded\" != \"\" && ${loaded:-0} < 150"

((failures == 0)) || exit 1
echo "$lab_test_name: passed"
