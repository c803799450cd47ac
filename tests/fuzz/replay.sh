#!/usr/bin/env bash
# Replays one fuzz target's inputs: the seeds its generator writes (<target>_seeds.sh or .py
# beside it, given the folder to fill) and the committed inputs in corpus/<target>/ (seeds too
# small to generate and every input that once crashed).
# Usage: replay.sh REPLAY_PROGRAM TARGET
set -euo pipefail
program=$1
target=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lorq-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds"
if [ -x "$here/${target}_seeds.sh" ]; then
  "$here/${target}_seeds.sh" "$work/seeds"
elif [ -f "$here/${target}_seeds.py" ]; then
  /usr/bin/python3 "$here/${target}_seeds.py" "$work/seeds"
fi
inputs=("$work/seeds")
[ -d "$here/corpus/$target" ] && inputs+=("$here/corpus/$target")
echo "$(find "${inputs[@]}" -type f | wc -l) inputs for $target"
# Each input is named on standard error before it runs; on a failure the last one named is it.
if ! "$program" "${inputs[@]}" 2>"$work/log"; then
  grep -v '^input: ' "$work/log" | tail -n 60 >&2
  failed=$(grep '^input: ' "$work/log" | tail -n 1)
  echo "failed on ${failed:-a built-in input (empty or one byte)}" >&2
  exit 1
fi
