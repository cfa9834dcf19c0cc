#!/usr/bin/env bash
# Sets up and runs the whole test suite: the default preset runs every test
# (the stress, valgrind and lab labels among them), the asan and tsan presets
# every test not labelled slow or lab (neither built nor run there), the
# fuzz preset runs each fuzz target for a minute, the windows preset builds
# the DLL for 64-bit Windows and runs its tests under Wine; then a tiny C
# host is built against an installed tree, the README's and docs' steps are
# run as written, and the Debian packages are built, installed, used and
# removed again. The format and static-analysis checks run on the default
# preset's build.
#
# With the default preset in the run, the set-up beyond what its build needs
# runs beside that build; once it is built, the builds of the other presets,
# the Debian packages' build and the style checks run in the background, one
# after another, at idle priority (SCHED_IDLE): they take only the processor
# time that the tests leave unused while they wait on sockets, time-outs and
# child processes, and a test's process always goes first. The background
# is stopped while the lab tests run. Its output is in build/test-logs/.
# Every step says how long it took, and a table of them all closes the run
# (docs/ci-time.md keeps the figures).
# Usage: scripts/test.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan fuzz windows)
jobs=$(nproc)
wants() { [[ " ${presets[*]} " == *" $1 "* ]]; }
logs=build/test-logs

# --- the steps' times ------------------------------------------------------

step_names=()
step_seconds=()
# record NAME SECONDS: a line of the closing table (-1: failed).
record() {
  step_names+=("$1")
  step_seconds+=("$2")
}
# step NAME COMMAND...: runs COMMAND as one timed step of the run.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  record "$name" -1
  "$@"
  step_seconds[-1]=$((SECONDS - start))
  echo "=== $name took ${step_seconds[-1]} s"
}

# --- the background --------------------------------------------------------

bg_slugs=()
declare -A bg_label=() bg_command=()
bg_pid=""
# background SLUG LABEL COMMAND: one more build for the background, in turn.
background() {
  bg_slugs+=("$1")
  bg_label[$1]=$2
  bg_command[$1]=$3
}
# Runs the background's builds one after another, each one's output in
# $logs/SLUG.log and then "STATUS SECONDS" in $logs/SLUG.done.
run_background() {
  chrt --idle -p 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
  local slug start status
  for slug in "${bg_slugs[@]}"; do
    start=$SECONDS status=0
    bash -c "${bg_command[$slug]}" >"$logs/$slug.log" 2>&1 </dev/null || status=$?
    echo "$status $((SECONDS - start))" >"$logs/$slug.done.new"
    mv "$logs/$slug.done.new" "$logs/$slug.done"
  done
}
start_background() {
  ((${#bg_slugs[@]})) || return 0
  mkdir -p "$logs"
  rm -f "$logs"/*.done
  echo "=== in the background, at idle priority: $(for s in "${bg_slugs[@]}"; do printf '%s; ' "${bg_label[$s]}"; done)"
  # A process group of its own, so that a failed run ends it whole.
  set -m
  run_background &
  bg_pid=$!
  set +m
}
# pause_background, resume_background: stops and continues the whole
# background (SIGSTOP, SIGCONT to its process group).
bg_paused=0
pause_background() {
  [[ -n $bg_pid ]] || return 0
  kill -STOP -- "-$bg_pid" 2>/dev/null || true
  bg_paused=1
}
resume_background() {
  [[ -n $bg_pid ]] || return 0
  kill -CONT -- "-$bg_pid" 2>/dev/null || true
  bg_paused=0
}
# await SLUG: waits for that background build; its time and the wait go into
# the table, and its failure (with the end of its log) fails the run.
await() {
  local slug=$1 start=$SECONDS status seconds
  echo "=== ${bg_label[$slug]}: waiting for the background"
  while [[ ! -e $logs/$slug.done ]]; do
    kill -0 "$bg_pid" 2>/dev/null || {
      echo "test: the background ended before ${bg_label[$slug]}" >&2
      exit 1
    }
    sleep 1
  done
  read -r status seconds <"$logs/$slug.done"
  record "${bg_label[$slug]} (background)" "$seconds"
  record "  (waiting for it)" $((SECONDS - start))
  if ((status)); then
    step_seconds[-2]=-1
    tail -n 80 "$logs/$slug.log" >&2
    echo "=== ${bg_label[$slug]} failed with status $status (all of it in $logs/$slug.log)" >&2
    exit 1
  fi
  echo "=== ${bg_label[$slug]} took $seconds s in the background ($logs/$slug.log)"
}
# built PRESET: the preset's build, done in the background or here.
built() {
  if [[ -n ${bg_label[$1]:-} ]]; then
    await "$1"
  else
    cmake --preset "$1" >/dev/null
    step "$1: build" cmake --build --preset "$1" -j "$jobs"
  fi
}

# --- the end of the run, whatever its outcome -------------------------------

wine_held=0
finish() {
  local status=$? i
  if [[ -n $bg_pid ]] && kill -0 "$bg_pid" 2>/dev/null; then
    kill -TERM -- "-$bg_pid" 2>/dev/null || true
    ((bg_paused == 0)) || kill -CONT -- "-$bg_pid" 2>/dev/null || true
    wait "$bg_pid" 2>/dev/null || true
  fi
  [[ -z $setup_pid ]] || wait "$setup_pid" 2>/dev/null || true
  ((wine_held == 0)) || WINEPREFIX=$PWD/build/windows/wine-prefix cmake/wine-prefix.sh stop
  if ((${#step_names[@]})); then
    echo "=== time per step (s)"
    for i in "${!step_names[@]}"; do
      if ((step_seconds[i] >= 0)); then
        printf '%6d  %s\n' "${step_seconds[i]}" "${step_names[i]}"
      else
        printf '%6s  %s\n' failed "${step_names[i]}"
      fi
    done
    printf '%6d  %s\n' "$SECONDS" "in all"
  fi
  return "$status"
}
trap finish EXIT

# --- the run ------------------------------------------------------------------

# The rest of the set-up in one apt-get run: one package index update and
# one round of the packages' triggers for the test tools and the Windows tool
# chain alike (the Windows part also builds libcurl for Windows, once).
setup_parts=(all)
wants windows && setup_parts+=(windows)
setup_pid=""
# await_setup: waits for the set-up started beside the default build.
await_setup() {
  [[ -n $setup_pid ]] || return 0
  local status=0
  wait "$setup_pid" || status=$?
  setup_pid=""
  if ((status)); then
    tail -n 80 "$logs/setup.log" >&2
    echo "=== the set-up failed with status $status (all of it in $logs/setup.log)" >&2
    return 1
  fi
}
if ! wants default; then
  step "set-up (scripts/setup.sh ${setup_parts[*]})" scripts/setup.sh "${setup_parts[@]}"
else
  # What the default preset's configure looks for first; the rest is
  # installed while it builds (downloads and unpacking beside the compiler).
  step "set-up: what the default build needs (scripts/setup.sh suite-build)" \
    scripts/setup.sh suite-build
  mkdir -p "$logs"
  echo "=== set-up of the rest (scripts/setup.sh ${setup_parts[*]}) beside the build: $logs/setup.log"
  scripts/setup.sh "${setup_parts[@]}" >"$logs/setup.log" 2>&1 </dev/null &
  setup_pid=$!
  cmake --preset default >/dev/null
  step "default: build" cmake --build --preset default -j "$jobs"
  step "  (waiting for the rest of the set-up)" await_setup
  for preset in asan tsan fuzz windows; do
    wants "$preset" || continue
    background "$preset" "$preset: build" \
      "cmake --preset $preset >/dev/null && cmake --build --preset $preset -j $jobs"
  done
  background packages "the Debian packages' build" "scripts/package.sh build/package"
  background lint "default: style checks" "scripts/lint.sh build/default"
  start_background
  step "default: tests not labelled lab" ctest --preset default -LE '^lab$'
  # The lab tests measure rates and delays: no other test runs beside them,
  # and the background is stopped meanwhile (even at idle priority a build
  # beside them has put the lab's round trips 5 ms above their band).
  pause_background
  step "default: lab tests" ctest --preset default -L '^lab$'
  resume_background
fi

for preset in "${presets[@]}"; do
  case $preset in
    default) ;;
    fuzz)
      wants default && await fuzz
      step "fuzz: a minute per target" scripts/fuzz.sh 60
      ;;
    windows)
      # The Windows tests' Linux peers come from the default preset's build.
      if [[ ! -x build/default/cli/linkrate ]]; then
        cmake --preset default >/dev/null
        step "windows: the Linux peers' build" cmake --build --preset default -j "$jobs" --target linkrate
      fi
      built windows
      # The tests and the zip check share the prefix's Wine server, held
      # once here and ended with the run.
      wine_held=1
      export LINKRATE_WINE_HELD=1
      step "windows: the Wine prefix made and its server held" \
        env WINEPREFIX="$PWD/build/windows/wine-prefix" cmake/wine-prefix.sh start
      step "windows: tests under Wine" scripts/wine-tests.sh
      step "windows: the zip made, unpacked, built against and run" \
        scripts/check-windows-zip.sh build/windows
      ;;
    *)
      built "$preset"
      step "$preset: tests" ctest --preset "$preset"
      ;;
  esac
done

if wants default; then
  step "consuming the installed library" scripts/check-install.sh build/default
  docs() { /usr/bin/python3 tests/docs/doc_blocks.py . || (($? == 77)); } # 77: skipped (not root)
  step "the README's and docs' steps, as written (walled off)" docs
  await packages
  step "the Debian packages: build, lintian, install, use, remove" scripts/check-packages.sh
  await lint
fi
