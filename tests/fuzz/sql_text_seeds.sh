#!/usr/bin/env bash
# Seeds for sql_text: the project's SQL fixtures, whole and cut into their statements' lines.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
n=0
for f in "$here"/../common/data/*.sql "$here"/../sqlserver/data/*.sql; do
  cp "$f" "$out/$(basename "$f")"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    n=$((n + 1))
    printf '%s\n' "$line" >"$out/line_$n"
  done <"$f"
done
