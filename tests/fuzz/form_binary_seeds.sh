#!/usr/bin/env bash
# Writes a seed corpus for form_binary_fuzzer into $1: the binary form fixtures of the IDE tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
cp "$here"/../ide/fixtures/*.bin "$1"/
