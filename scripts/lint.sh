#!/usr/bin/env bash
# The tree's style checks: every C and C++ file as .clang-format lays it out,
# and .clang-tidy's checks over the library and the program, read from the
# compile commands of a configured build (default: build/default).
# Usage: scripts/lint.sh [build-dir]
#   LINKRATE_LINT_CACHE  where clang-tidy's passes are remembered (default
#                        ~/.cache/tarnwell-linkrate/lint; empty: none)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t sources < <(find bench cli examples include src tests \
    -name '*.c' -o -name '*.cpp' -o -name '*.h')
fi

echo "lint: clang-format over ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

[ -f "$build/compile_commands.json" ] || {
  echo "lint: $build/compile_commands.json is missing; configure that build first" >&2
  exit 1
}
# Only what this build compiles: the other system's port and program files
# are not in its compile commands.
mapfile -t tidy_sources < <(printf '%s\n' "${sources[@]}" | grep -E '^(src|cli)/.*\.cpp$' |
  while read -r f; do grep -qF "\"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"; done)

# A file whose inputs passed clang-tidy before is not analysed again: each
# pass is remembered under a key of those inputs (scripts/lint-keys.py) in
# LINKRATE_LINT_CACHE, by default a folder that outlives the tree; findings
# are never remembered. An empty LINKRATE_LINT_CACHE analyses every file.
cache=${LINKRATE_LINT_CACHE-$HOME/.cache/tarnwell-linkrate/lint}
to_check=() # key, file, key, file, ...
if [[ -n $cache ]]; then
  mkdir -p "$cache"
  # Passes unused for a month go.
  find "$cache" -type f -mtime +30 -delete
  keys=$(/usr/bin/python3 scripts/lint-keys.py "$build" "$(command -v clang-tidy)" "${tidy_sources[@]}")
  keyed=0
  while IFS=$'\t' read -r key file; do
    [[ -n $key ]] || continue
    keyed=$((keyed + 1))
    if [[ $key != - && -e $cache/$key ]]; then
      touch "$cache/$key"
    else
      to_check+=("$key" "$file")
    fi
  done <<<"$keys"
  ((keyed == ${#tidy_sources[@]})) || {
    echo "lint: scripts/lint-keys.py gave $keyed keys for ${#tidy_sources[@]} files" >&2
    exit 1
  }
else
  for file in "${tidy_sources[@]}"; do to_check+=(- "$file"); done
fi
echo "lint: clang-tidy over $((${#to_check[@]} / 2)) of ${#tidy_sources[@]} files" \
  "(the others passed with the same inputs before)"
((${#to_check[@]})) || exit 0
# shellcheck disable=SC2016  # the arguments are sh's own
printf '%s\n' "${to_check[@]}" |
  xargs -P "$(nproc)" -n 2 sh -c \
    'clang-tidy -p "$0" --quiet "$3" 2>/dev/null || exit 1; [ "$2" = - ] || touch "$1/$2"' \
    "$build" "$cache"
