#!/usr/bin/env bash
# Writes a seed corpus for form_text_fuzzer into $1: the text forms of the migration tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
cp "$here"/../quillet/fixtures/*.dfm "$1"/
