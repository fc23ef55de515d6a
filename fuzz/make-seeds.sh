#!/usr/bin/env bash
# Rewrites fuzz/corpus/ from the seeds each target builds with its own code
# (identical each time but for the Ogg seed, whose stream serial is random).
#   fuzz/make-seeds.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
for bin in "$build"/fuzz/zuno_fuzz_*; do
  name=${bin##*/zuno_fuzz_}
  ZUNO_FUZZ_WRITE_SEEDS="$root/fuzz/corpus/$name" "$bin"
done
