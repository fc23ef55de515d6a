#!/usr/bin/env bash
# Builds ZunoVST.clap and its host test with AddressSanitizer in a build
# directory of their own and runs the CLAP tests there.
#   tests/host/run_clap_asan.sh [build-dir]   (default: ../build-clap-asan beside the source tree)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$(dirname "$src")/build-clap-asan}
jobs=${ZUNO_JOBS:-6}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNO_ASAN=ON
cmake --build "$build" -j"$jobs" --target ZunoVST_CLAP zuno_clap_host_test zuno_clap_param_reference
ctest --test-dir "$build" -L clap --output-on-failure
