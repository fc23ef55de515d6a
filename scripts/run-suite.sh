#!/usr/bin/env bash
# Runs the built suite; called by test.sh inside the loopback-only namespace.
set -uo pipefail
build=$1
jobs=${ZUNO_JOBS:-$(nproc)}

# One virtual display for the whole run, so that every process that opens
# windows (or that JUCE connects to X on its own) talks to ours.
xvfb_pid=""
if command -v Xvfb >/dev/null; then
  exec 3< <(Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1920x1200x24 2>/dev/null)
  xvfb_pid=$!
  if read -r -t 20 disp <&3; then
    export DISPLAY=":$disp"
    echo "run-suite: virtual display $DISPLAY"
  fi
fi
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT

status=0
bash "$(dirname "$0")/check-layers.sh" || status=1

# Every window test of every process shares one display; on it a window that
# another process is just closing can fail an X request of this one. The test
# programs' X error handler ignores such errors about other clients' windows;
# a failed test still runs once more, as a net for the shared display, and a
# fault of our own fails both runs.
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 900 --repeat until-pass:2 || status=1
ctest --test-dir "$build-asan" -L clap --output-on-failure --timeout 900 || status=1
ctest --test-dir "$build-asan" -j"$jobs" -R '^(ToolsFixture|PaintFixture)\.' --output-on-failure --timeout 900 || status=1

if [ -d "$build-fuzz/fuzz" ]; then
  echo "== fuzz targets (${ZUNO_FUZZ_SECONDS:-60} s each, all at once) =="
  bash "$(dirname "$0")/../fuzz/run-fuzz.sh" "$build-fuzz" || status=1
fi

# ThreadSanitizer: the tests whose work runs on more than one thread (the
# processor's state and MIDI calls from other threads, song playback and
# recording, the event log, reference tracks, the recording chain and
# recorder, the switcher client, gifts, online services and restream, the
# parameter changes heard from any thread, the effect lines made off the
# audio thread, the network library opened by the first request, the
# CLAP host's thread checks, the VST3 host's instances built and saved on its
# thread beside the wrapper's own message thread). The capture tests measure
# recorded durations, which the sanitizer's slowdown stretches; they run in
# the plain suite.
tsan_tests='^(EventLog|Processor|RealtimeGuard|ReferenceTrack|Song|RecChain|Atem|Gift|OnlinePresets|Restream|Recorder|StreamInstaller|SwitcherStreamingFile|UpdateCheck|WebTool|ChangedParameters|EffectLines|NetworkLibrary)|^clap\.|^vst3_'
if [ -d "$build-tsan" ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --test-dir "$build-tsan" -j"$jobs" -R "$tsan_tests" --output-on-failure --timeout 900 || status=1
fi

echo "== benchmarks (figures only, no thresholds) =="
export ZUNO_BENCH_SECONDS=${ZUNO_BENCH_SECONDS:-5}
for b in "$build"/bench/zuno_bench_*; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  timeout 600 "$b" --benchmark_min_time=0.2 || status=1
done
exit $status
