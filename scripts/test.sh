#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite and the benchmarks, inside a
# loopback-only network namespace with a private virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNO_BUILD_DIR:-$root/build}
jobs=${ZUNO_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"
# The CLAP host test and the editor's window tests (menus, dialogs, choosers
# and jobs outliving the window) run a second time under AddressSanitizer.
cmake -S "$root" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNO_ASAN=ON >/dev/null
cmake --build "$build-asan" -j"$jobs" --target ZunoVST_CLAP zuno_clap_host_test zuno_clap_param_reference zuno_editor_tests
# The fuzz targets: a clang build of their own with libFuzzer and the
# address and undefined-behaviour sanitizers (run by run-suite.sh).
# Light optimisation and line tables only keep this build short; the
# sanitizers' reports still name file and line.
cmake -S "$root" -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZUNO_FUZZ=ON -DZUNO_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
cmake --build "$build-fuzz" -j"$jobs" --target zuno_fuzzers
# The tests that exercise more than one thread run again under ThreadSanitizer
# (run-suite.sh says which).
cmake -S "$root" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNO_TSAN=ON >/dev/null
cmake --build "$build-tsan" -j"$jobs" --target ZunoVST_VST3 ZunoVST_CLAP zuno_clap_host_test zuno_clap_param_reference \
  zuno_vst3_host_test zuno_core_tests zuno_engine_tests zuno_media_tests

exec "$root/scripts/netns-run.sh" bash "$root/scripts/run-suite.sh" "$build"
