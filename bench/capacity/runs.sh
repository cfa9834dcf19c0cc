# shellcheck shell=bash disable=SC2154,SC2034
# runs.sh: one `linkrate capacity` run on the network lab and the iperf3 run
# it is set against, for the scripts that compare it (bench/capacity/lab.sh,
# bench/studies/accuracy). Sourced, not run.
#
# The sourcing script defines
#   near CMD...          runs CMD in the lab's near namespace
#   netlab ARGS...       bench/netlab/netlab on the script's own lab
#   record METRIC VALUE  keeps one figure of the round (empty or null: none)
# and the variables far (the far namespace's address), iperf_port, work (a
# scratch folder) and linkrate (the program). Each function measures at once:
# the caller leaves the link quiet before it.

# capacity_flows[DIRECTION], capacity_seconds[DIRECTION]: the flows and the
# seconds of load of the last capacity_run per direction (download, upload);
# unset where it gave none.
declare -gA capacity_flows=() capacity_seconds=()

# cpu_seconds FILE: user + system seconds from /usr/bin/time's -f '%U %S' line.
cpu_seconds() { tail -1 "$1" 2>/dev/null | awk '{ print $1 + $2 }'; }

# capacity_run URL PREFIX [JSON_LOG]: one `linkrate capacity URL --json
# --no-progress` from the near namespace. Records PREFIXcapacity_wall_s, the
# client's CPU seconds PREFIXcapacity_cpu_s (user + system, both directions)
# and per direction PREFIX{download,upload}_FIELD for the fields goodput_mbps,
# flows, rpm, loaded_round_trip_ms, duration_s, confidence and
# self_probes_kind; appends the
# JSON to JSON_LOG when given.
capacity_run() {
  local url=$1 prefix=$2 log=${3:-} json started dir field value
  capacity_flows=() capacity_seconds=()
  rm -f "$work/time"
  started=$(date +%s.%N)
  json=$(near /usr/bin/time -f '%U %S' -o "$work/time" timeout 120 "$linkrate" capacity \
    "$url" --json --no-progress) || true
  record "${prefix}capacity_wall_s" "$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')"
  record "${prefix}capacity_cpu_s" "$(cpu_seconds "$work/time")"
  [[ -z $log ]] || printf '%s\n' "$json" >>"$log"
  for dir in download upload; do
    for field in goodput_mbps flows rpm loaded_round_trip_ms duration_s confidence self_probes_kind; do
      value=$(jq -r --arg d "$dir" --arg f "$field" \
        '.directions[] | select(.direction == $d) | .[$f] // empty' <<<"$json" 2>/dev/null) || true
      record "${prefix}${dir}_$field" "$value"
      case $field:$value in
        flows:?*) capacity_flows[$dir]=$value ;;
        duration_s:?*) capacity_seconds[$dir]=$value ;;
      esac
    done
  done
}

# capacity_iperf DIRECTION FLOWS PREFIX: iperf3 on FLOWS flows that way
# (-R for download), 13 s with the first 3 left out, against a one-off server
# in the far namespace. Records PREFIXDIRECTION_iperf_mbps (the receiver's
# rate over the 10 s), PREFIXDIRECTION_iperf_median_mbps (their median
# second) and the client's CPU seconds PREFIXDIRECTION_iperf_cpu_s.
capacity_iperf() {
  local dir=$1 flows=$2 prefix=$3 reverse=() json i server
  [[ $dir == download ]] && reverse=(-R)
  # Emptied first: the server's line from an earlier run must not pass for
  # this one's.
  : >"$work/iperf3-server.log"
  rm -f "$work/time"
  netlab exec far -- timeout 60 iperf3 -s -1 --forceflush -p "$iperf_port" \
    >"$work/iperf3-server.log" 2>&1 </dev/null &
  server=$!
  for ((i = 0; i < 100; i++)); do
    grep -q "Server listening" "$work/iperf3-server.log" && break
    sleep 0.05
  done
  json=$(near /usr/bin/time -f '%U %S' -o "$work/time" timeout 60 iperf3 -c "$far" \
    -p "$iperf_port" -P "$flows" -t 10 -O 3 "${reverse[@]}" -J) ||
    echo "iperf3 ($dir, $flows flows) failed" >&2
  record "${prefix}${dir}_iperf_mbps" "$(jq '.end.sum_received.bits_per_second / 1e6' <<<"$json" 2>/dev/null)"
  # The median second of the ten: BBR's flows, all started at once, drain
  # their queue together (ProbeRTT) about every 10 s, and the one second that
  # holds it reads a quarter lower and takes 2 to 3 % off the mean.
  record "${prefix}${dir}_iperf_median_mbps" "$(jq '[.intervals[] | select(.sum.omitted | not) |
    .sum.bits_per_second / 1e6] | sort | if length == 0 then empty else
    (.[(length - 1) / 2 | floor] + .[length / 2 | floor]) / 2 end' <<<"$json" 2>/dev/null)"
  record "${prefix}${dir}_iperf_cpu_s" "$(cpu_seconds "$work/time")"
  wait "$server" 2>/dev/null || true
}

# capacity_echo_seconds DURATION: how long the lab's echo probes under load
# to stand beside a direction that the run loaded for DURATION seconds: as
# long, rounded up, and at least 6 s (with reno a long queue fills over many
# seconds, and the run's window is its last 4).
capacity_echo_seconds() {
  awk -v s="${1:-0}" 'BEGIN { s = int(s + 0.999); print (s < 6) ? 6 : s }'
}

# far_notsent_lowat BYTES: the far namespace's net.ipv4.tcp_notsent_lowat
# (its own: the host's is not touched), as server/install.sh --rpm-port sets
# it on a responsiveness server (16384).
far_notsent_lowat() {
  netlab exec far -- sh -c "echo $1 >/proc/sys/net/ipv4/tcp_notsent_lowat"
}
