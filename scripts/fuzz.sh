#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time from its
# seed corpus in tests/fuzz/corpus/<target>/. Each libFuzzer process works on
# one core, so as many targets run at once as there are cores, every one for
# the full time. Fails on any finding; the input that caused it and the run's
# log are kept in build/fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(render_fuzz base_url_fuzz server_fuzz page_fuzz)
at_once=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

findings=build/fuzz/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
pids=()
done_count=0
# Runs still going when this script ends early (an interrupt, a failed step)
# end with it: started in the background, they ignore the terminal's Ctrl-C.
# shellcheck disable=SC2317  # called by the trap
stop() {
  ((${#pids[@]} > done_count)) && kill "${pids[@]:done_count}" 2>/dev/null
  wait
  rm -rf "$scratch"
}
trap stop EXIT

# One target's run in a process of its own (the fuzzer itself, so that its
# id is the one to wait for or stop), its output in its log.
fuzz() {
  local target=$1
  # New inputs go to a scratch corpus: the seeds in the repository stay as they are.
  mkdir -p "$scratch/$target"
  exec build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$scratch/$target" "tests/fuzz/corpus/$target" >"$findings/$target.log" 2>&1
}

status=0
# Waits for the run of targets[$1] and tells its outcome; the outcomes come
# in the order of the targets.
finish() {
  local target=${targets[$1]} log="$findings/${targets[$1]}.log"
  if wait "${pids[$1]}"; then
    echo "=== fuzz $target done"
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
  else
    echo "fuzz: $target found a fault (log and input in $findings):" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
}

for i in "${!targets[@]}"; do
  # The runs take the same time, so the oldest one frees its core first.
  if ((i - done_count >= at_once)); then
    finish "$done_count"
    done_count=$((done_count + 1))
  fi
  echo "=== fuzz ${targets[$i]} for ${seconds}s"
  fuzz "${targets[$i]}" &
  pids[i]=$!
done
while ((done_count < ${#targets[@]})); do
  finish "$done_count"
  done_count=$((done_count + 1))
done
exit $status
