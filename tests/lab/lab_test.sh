#!/usr/bin/env bash
# The lab test: brings up one shaped link in the network lab
# (bench/netlab/netlab), checks the emulation within generous bands, runs the
# library's download and upload over it with the linkrate program against
# `linkrate serve` in the far namespace, checks both land near the configured
# rate, checks that repeated uploads reach the rate of a link with a large
# bandwidth-delay product, checks on a slow link with a long round trip that
# uploads (LAN and internet, against nginx in the far namespace) count only
# what arrived and that pings time one round trip, and tears the lab down.
# The bands catch unit mistakes and gross errors, not noise.
#
# Usage: lab_test.sh LINKRATE NETLAB
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no network
# namespaces, or a tool missing); with CI=true a skip is a failure.
set -euo pipefail
linkrate=$1
netlab=$2

readonly rate_mbit=50 far=198.18.0.2 port=7878 http_port=8080

lab_test_name="lab test"
# shellcheck source=tests/lab/lab_requirements.sh
source "$(dirname "$0")/lab_requirements.sh"
lab_require_tools ip tc iptables iperf3 cc pkg-config timeout setsid jq

# Labs left by an earlier run that was killed outright.
"$netlab" sweep

# A name of its own, so parallel runs never share a lab.
lab=linkrate-lab-$$
nl() { "$netlab" --name "$lab" "$@"; }
trap 'nl down >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT TERM

echo "== link: ${rate_mbit} Mbit/s, 5 ms each way"
nl up --owner $$ --rate "${rate_mbit}mbit" --delay 5ms
nl check --seconds 2

echo "== linkrate over the link"
serve_log=$(mktemp)
trap 'nl down >/dev/null 2>&1 || true; rm -f "$serve_log"' EXIT
nl exec far timeout 120 "$linkrate" serve --port "$port" >"$serve_log" 2>&1 &
for ((i = 0; i < 100; i++)); do
  grep -q '^Serving' "$serve_log" && break
  sleep 0.05
done
grep -q '^Serving' "$serve_log" || { echo "linkrate serve did not start: $(cat "$serve_log")"; exit 1; }

failures=0
for test in download upload; do
  json=$(nl exec near timeout 30 "$linkrate" "$test" "$far:$port" --duration 2000 --json) ||
    { echo "FAIL linkrate $test failed: $json"; failures=$((failures + 1)); continue; }
  mbps=$(sed -nE "s/.*\"${test}_mbps\":([0-9.eE+-]+).*/\1/p" <<<"$json")
  # tbf lets TCP payload reach 95.6 % of the rate.
  if awk -v m="$mbps" -v r="$rate_mbit" 'BEGIN { exit !(m >= 0.6 * r && m <= 1.25 * r) }'; then
    echo "PASS linkrate $test: $mbps Mbit/s on a ${rate_mbit} Mbit/s link (band 60..125 %)"
  else
    echo "FAIL linkrate $test: $mbps Mbit/s on a ${rate_mbit} Mbit/s link (band 60..125 %): $json"
    failures=$((failures + 1))
  fi
done

# On a link whose bandwidth-delay product (250 KB) is well above the default
# receive window (about 100 KB), every upload must reach the link's rate: the
# server's connections must get their large receive window from the start.
# Five short uploads, as a connection that misses it does so in about half
# the runs.
echo "== uploads over 100 Mbit/s, 10 ms each way"
nl set --rate 100mbit --delay 10ms
for ((i = 1; i <= 5; i++)); do
  json=$(nl exec near timeout 30 "$linkrate" upload "$far:$port" --duration 1000 --json) ||
    { echo "FAIL linkrate upload $i failed: $json"; failures=$((failures + 1)); continue; }
  mbps=$(sed -nE 's/.*"upload_mbps":([0-9.eE+-]+).*/\1/p' <<<"$json")
  if awk -v m="$mbps" 'BEGIN { exit !(m >= 75 && m <= 125) }'; then
    echo "PASS linkrate upload $i: $mbps Mbit/s on a 100 Mbit/s link (band 75..125 %)"
  else
    echo "FAIL linkrate upload $i: $mbps Mbit/s on a 100 Mbit/s link (band 75..125 %)"
    failures=$((failures + 1))
  fi
done

# On a slow link with a long round trip, what the send buffers still hold
# when the clock stops is a large part of what was handed over, and a
# connection's set-up is a whole round trip: the uploads must count only what
# arrived (at most the TCP payload ceiling + 1 %), the pings must time one
# round trip (within 5 % + 1 ms of 80 ms), and the internet jitter must stay
# under 1 ms on a link without any.
echo "== 20 Mbit/s, 40 ms each way, no loss: uploads count what arrived, pings one round trip"
nl set --rate 20mbit --delay 40ms
# What the last upload left in its send buffer drains into the slower link
# first (up to 4 MiB, 1.7 s at 20 Mbit/s); a ping behind it would wait.
sleep 2
nginx_dir=$(mktemp -d)
trap 'nl down >/dev/null 2>&1 || true; rm -rf "$serve_log" "$nginx_dir"' EXIT
nl exec far timeout 120 "$(dirname "$0")/../support/nginx-fixture.sh" --port "$http_port" \
  --address "$far" --dir "$nginx_dir" >"$nginx_dir/fixture.log" 2>&1 &
for ((i = 0; i < 100; i++)); do
  nl exec near timeout 1 bash -c "exec 3<>/dev/tcp/$far/$http_port" 2>/dev/null && break
  sleep 0.05
done
# check NAME VALUE LOW HIGH: VALUE within LOW..HIGH; counts into slow_failures.
check() {
  if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }'; then
    echo "PASS $1: $2 (band $3..$4)"
  else
    echo "FAIL $1: ${2:-no figure} (band $3..$4)"
    slow_failures=$((slow_failures + 1))
  fi
}
ceiling=$(awk 'BEGIN { print 20 * 1448 / 1514 * 1.01 }')
readonly ceiling ping_low=75 ping_high=85
slow_link_figures() {
  local json figure name field low high
  json=$(nl exec near timeout 30 "$linkrate" ping "$far:$port" --count 5 --json) || true
  check "LAN ping, ms" "$(jq -r 'select(.phase == "ping") | .ping_ms' <<<"$json" 2>/dev/null)" \
    "$ping_low" "$ping_high"
  # A quarter of a second, still in slow start: what the send buffer holds
  # weighs most in a short upload (counted when handed over, about 16.9
  # Mbit/s here; what arrived, about 6.3).
  json=$(nl exec near timeout 30 "$linkrate" upload "$far:$port" --duration 250 --json) || true
  check "LAN upload, Mbit/s" \
    "$(jq -r 'select(.phase == "upload") | .upload_mbps' <<<"$json" 2>/dev/null)" 0.1 "$ceiling"
  sleep 1  # what the upload left in the link's queue drains first
  json=$(nl exec near timeout 60 "$linkrate" internet "http://$far:$http_port" --json) || true
  for figure in "internet ping_ms|ping_ms|$ping_low|$ping_high" \
    "internet jitter_ms|jitter_ms|0|0.999" "internet upload, Mbit/s|upload_mbps|0.1|$ceiling"; do
    IFS='|' read -r name field low high <<<"$figure"
    check "$name" "$(jq -r "select(.phase == \"complete\") | .$field" <<<"$json" 2>/dev/null)" \
      "$low" "$high"
  done
}
# The delay stage runs in user space: on a loaded machine it can add a few
# milliseconds to single packets. Figures outside their band get one more
# measurement; the second one counts. (Counting the internet upload when
# handed over, or timing a connection's set-up, fails both.)
slow_failures=0
slow_link_figures
if ((slow_failures)); then
  echo "-- once more, as $slow_failures figure(s) fell outside their band"
  sleep 2
  slow_failures=0
  slow_link_figures
fi
failures=$((failures + slow_failures))
sleep 2  # and what the internet upload left, before the loss is counted

echo "== ${rate_mbit} Mbit/s, 5 ms each way, with jitter and loss"
nl set --rate "${rate_mbit}mbit" --delay 5ms --jitter 1ms --loss 2%
nl check --only rtt,loss

((failures == 0)) || exit 1
echo "lab test: passed"
