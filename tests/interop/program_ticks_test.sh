#!/usr/bin/env bash
# The Windows program's --ticks file as a reader following it sees it: each
# tick is in the file as it comes (a download tick shows while the program
# still runs), and a file whose folder and name hold letters outside every
# ANSI code page is written under exactly that name.
# Usage: program_ticks_test.sh PEERS_FILE WINE_RUN LINKRATE_EXE
set -uo pipefail
peers=$1 wine_run=$2 linkrate=$3
url="http://127.0.0.1:$(sed -n 's/^http_port=//p' "$peers")"

work=$(mktemp -d "${TMPDIR:-/tmp}/linkrate-ticks.XXXXXX")
pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
folder="$work/Mérés-ő"
mkdir "$folder"
file="$folder/tīcks-ő.jsonl"
windows_path="Z:${file//\//\\}"

"$wine_run" "$linkrate" -q internet "$url" --ticks "$windows_path" >"$work/out" 2>&1 </dev/null &
pid=$!
seen_while_running=0
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  if grep -q '"phase":"download"' "$file" 2>/dev/null; then
    seen_while_running=1
    break
  fi
  sleep 0.05
done
wait "$pid"
status=$?
pid=""

failures=0
if ((status != 0)); then
  echo "FAIL the run exited with $status:" >&2
  cat "$work/out" >&2
  ls -la "$folder" >&2
  failures=$((failures + 1))
elif [[ ! -s $file ]]; then
  echo "FAIL no ticks file named $file; the folder holds:" >&2
  ls -la "$folder" "$work" >&2
  failures=$((failures + 1))
else
  echo "ok   the ticks file has its name: $(basename "$file")"
fi
if ((seen_while_running)); then
  echo "ok   a download tick was in the file while the program ran"
else
  echo "FAIL no download tick in the file while the program ran" >&2
  failures=$((failures + 1))
fi
echo "$((2 - failures)) passed, $failures failed"
((failures == 0))
