#!/usr/bin/env bash
# A plug-in binary must load in any host: no symbol may stay unresolved.
set -u
so="$1"
[ -f "$so" ] || { echo "missing: $so"; exit 1; }
out=$(ldd -r "$so" 2>&1)
if echo "$out" | grep -E 'undefined symbol|not found'; then
  echo "unresolved symbols in $so"
  exit 1
fi
echo "ok: $so resolves fully"
