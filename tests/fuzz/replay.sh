#!/usr/bin/env bash
# Runs one fuzz target once over every input of its seed corpus and its kept crash cases (the
# CTest regression run): replay.sh <target executable> <folder>...
# Inputs are passed as files, so libFuzzer only runs them and writes nothing.
set -euo pipefail
target=$1
shift
inputs=()
for dir in "$@"; do
  [[ -d $dir ]] || continue
  while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$dir" -type f ! -name '.*' -print0 | sort -z)
done
if ((${#inputs[@]} == 0)); then
  echo "no inputs in $*" >&2
  exit 1
fi
# Sanitizer reports name functions and lines (llvm-16, installed by scripts/setup).
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
# A slow input is a fault too: -timeout ends the run on any input that takes longer.
exec "$target" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}"
