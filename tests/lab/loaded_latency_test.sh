#!/usr/bin/env bash
# The program's latency under load against the lab's reference: on a bloated
# link (a 200 ms queue at the bottleneck) and on the same link with a short
# queue (20 ms), the median of `linkrate lan` and `linkrate internet` probes
# during each transfer must agree with the TCP echo's median during an iperf3
# transfer in the same direction with as many flows (one for the LAN test,
# four down and two up for the internet's shape) and the same congestion
# control (reno): within 3 ms or 15 %, whichever is larger. One run of the
# program gives the figures of both directions. A pair outside is
# followed by six more, and the medians of the seven runs on each side count:
# about one transfer in eight, the program's or the reference's alike, meets
# losses that leave the queue shallower or deeper than usual for the rest of
# the transfer (two upload flows read 120 ms, then 90 ms or 165 ms), and a
# single pair then differs by up to 40 % without either side being wrong.
# The LAN test's connections set 512 KiB send and receive buffers, so its
# reference flow gets the same (--window 512K): with the kernel's autotuned
# buffers iperf3's one flow keeps growing until the queue overflows, and its
# upload read 125 ms in some runs and 78 ms (after losses) in others, where
# the program's, held by its receive window, read 124 ms every time.
# Every connection's slow start ends at 200 segments (--ssthresh): without
# that, how far slow start overshoots the 200 ms queue, and how the burst of
# losses that follows is recovered, sets the depth a transfer leaves for its
# first seconds, and one transfer and the next differ by half (the echo's
# median during one iperf3 download read 78 ms, during the next 125 ms). With
# it, the queue fills the same way in every run.
#
# Usage: loaded_latency_test.sh LINKRATE NETLAB
# Exit status: 0 passed, 1 failed, 77 skipped; with CI=true a skip fails.
set -euo pipefail
linkrate=$1
netlab=$2

readonly far=198.18.0.2 port=7878 http_port=8080

lab_test_name="loaded latency lab test"
# shellcheck source=tests/lab/lab_requirements.sh
source "$(dirname "$0")/lab_requirements.sh"
lab_require_tools ip tc iptables iperf3 cc pkg-config timeout setsid jq nginx
lab_start loaded

failures=0
# within OURS REFERENCE: 3 ms or 15 % of the reference.
within() {
  awk -v o="$1" -v r="$2" 'BEGIN { d = o - r; if (d < 0) d = -d; t = 0.15 * r; if (t < 3) t = 3;
    exit !(o != "" && r != "" && d <= t) }'
}
# reference DIRECTION FLOWS SECONDS [WINDOW]: the echo's median under load
reference() {
  sleep 2  # what the last transfer left in the queue drains first
  nl loaded "$1" --flows "$2" --seconds "$3" ${4:+--window "$4"} |
    sed -nE 's/^loaded_ms .*median=([0-9.]+).*/\1/p'
}
# ours lan|internet: the program's loaded medians of one run, "DOWN UP" (a
# direction without one reads "-"): each run measures both directions.
ours() {
  local json
  sleep 2
  if [[ $1 == lan ]]; then
    json=$(nl exec near timeout 60 "$linkrate" lan "$far:$port" --duration 6000 --json-all) || true
  else
    json=$(nl exec near timeout 60 "$linkrate" internet "http://$far:$http_port" --json-all) || true
  fi
  jq -r '"\(.loaded_down_ms // "-") \(.loaded_up_ms // "-")"' <<<"$json" 2>/dev/null || echo "- -"
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
# compare lan|internet DOWN_FLOWS UP_FLOWS SECONDS [WINDOW]: both directions
# of one test, each against the reference in that direction with as many
# flows. One run of the program (it measures both directions) and a
# reference per direction first; a direction outside the band gets six more
# pairs, and the medians of its seven on each side count. A later run of the
# program serves only the directions that are outside.
compare() {
  local test=$1 seconds=$4 window=${5:-} d i figure figures mine ref
  local -A flows=([down]=$2 [up]=$3) what=() mines=() refs=() missing=() retry=()
  for d in down up; do
    if [[ $test == lan ]]; then
      what[$d]="LAN loaded $d, queue $queue"
    else
      what[$d]="internet loaded $d (${flows[$d]} flows), queue $queue"
    fi
  done
  for ((i = 0; i < 7; i++)); do
    read -r -a figures <<<"$(ours "$test")"
    for d in down up; do
      ((i == 0)) || [[ -n ${retry[$d]:-} ]] || continue
      figure=${figures[0]:--}
      [[ $d == up ]] && figure=${figures[1]:--}
      [[ $figure != - ]] || { missing[$d]=1; figure=; }
      mines[$d]+=" $figure"
      refs[$d]+=" $(reference "$d" "${flows[$d]}" "$seconds" "$window")"
    done
    ((i == 0)) || continue
    for d in down up; do
      within "${mines[$d]# }" "${refs[$d]# }" && continue
      retry[$d]=1
      echo "-- ${what[$d]}: ${mines[$d]# } ms against ${refs[$d]# } ms; six more pairs"
    done
    ((${#retry[@]})) || break
  done
  for d in down up; do
    mine=${mines[$d]# } ref=${refs[$d]# }
    if [[ -n ${retry[$d]:-} ]]; then
      echo "   ${what[$d]}: linkrate:${mines[$d]}; reference:${refs[$d]}"
      mine=$(median <<<"${mines[$d]}") ref=$(median <<<"${refs[$d]}")
      [[ -z ${missing[$d]:-} ]] || mine=
    fi
    if within "$mine" "$ref"; then
      echo "PASS ${what[$d]}: $mine ms, reference $ref ms (within 3 ms or 15 %)"
    else
      echo "FAIL ${what[$d]}: ${mine:-no figure} ms, reference ${ref:-none} ms (within 3 ms or 15 %)"
      failures=$((failures + 1))
    fi
  done
}

first=1
for queue in 200ms 20ms; do
  echo "== 20 Mbit/s, 10 ms each way, a queue of $queue at the bottleneck, reno, slow start to 200 segments"
  if ((first)); then
    nl up --owner $$ --rate 20mbit --delay 10ms --queue "$queue" --cc reno --ssthresh 200
    nl exec far timeout 900 "$linkrate" serve --port "$port" >"$work/serve.log" 2>&1 &
    nl exec far timeout 900 "$(dirname "$0")/../support/nginx-fixture.sh" --port "$http_port" \
      --address "$far" --dir "$work/nginx" >"$work/nginx.log" 2>&1 &
    for ((i = 0; i < 200; i++)); do
      grep -q '^Serving' "$work/serve.log" &&
        nl exec near timeout 1 bash -c "exec 3<>/dev/tcp/$far/$http_port" 2>/dev/null && break
      sleep 0.1
    done
    first=0
  else
    nl set --rate 20mbit --delay 10ms --queue "$queue" --cc reno --ssthresh 200
  fi
  compare lan 1 1 6 512K
  compare internet 4 2 3
done

((failures == 0)) || exit 1
echo "$lab_test_name: passed"
