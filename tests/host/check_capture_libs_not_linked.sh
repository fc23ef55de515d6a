#!/usr/bin/env bash
# The capture opens FFmpeg's libraries at run time; a binary that links them
# would refuse to load on a machine without them.
set -euo pipefail
status=0
for bin in "$@"; do
  if readelf -d "$bin" | grep -E 'NEEDED.*\[lib(av|sw)[a-z]*\.so' ; then
    echo "$bin links FFmpeg's libraries" >&2
    status=1
  fi
done
exit $status
