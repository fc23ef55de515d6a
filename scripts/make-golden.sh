#!/usr/bin/env bash
# Rewrites tests/core/golden/renders.txt from the golden renders of the given
# build (default: build). Run it only for a change that is meant to alter the
# sound, after the golden test has shown what moved.
#   scripts/make-golden.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rm -f "$root/tests/core/golden/renders.txt"
ZUNO_GOLDEN_WRITE=1 "$root/scripts/netns-run.sh" "$build/tests/zuno_core_tests" --gtest_filter='*Golden*'
