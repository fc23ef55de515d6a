#!/usr/bin/env bash
# Rewrites the seed-NN files of fuzz/corpus/ from the seeds each target builds
# with its own code (identical each time but for the Ogg seeds, whose stream
# serials are random); the inputs that fuzz runs kept beside them stay.
#   fuzz/make-seeds.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
for bin in "$build"/fuzz/zuno_fuzz_*; do
  name=${bin##*/zuno_fuzz_}
  ZUNO_FUZZ_WRITE_SEEDS="$root/fuzz/corpus/$name" "$bin"
done
