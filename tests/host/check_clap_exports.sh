#!/usr/bin/env bash
# The CLAP module exports clap_entry and nothing else: no JUCE symbol may
# bind to, or be bound by, another copy in the host process.
set -u
so="$1"
[ -f "$so" ] || { echo "missing: $so"; exit 1; }
extra=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -vx 'clap_entry')
if [ -n "$extra" ]; then
  echo "unexpected exports in $so:"
  echo "$extra" | head -20
  exit 1
fi
nm -D --defined-only "$so" | grep -qw clap_entry || { echo "clap_entry missing in $so"; exit 1; }
echo "ok: $so exports only clap_entry"
