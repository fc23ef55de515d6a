#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite and the benchmarks, inside a
# loopback-only network namespace with a private virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNO_BUILD_DIR:-$root/build}
jobs=${ZUNO_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"
# The CLAP host test runs a second time under AddressSanitizer.
cmake -S "$root" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNO_ASAN=ON >/dev/null
cmake --build "$build-asan" -j"$jobs" --target ZunoVST_CLAP zuno_clap_host_test zuno_clap_param_reference

exec "$root/scripts/netns-run.sh" bash "$root/scripts/run-suite.sh" "$build"
