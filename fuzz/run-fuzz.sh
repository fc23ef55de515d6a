#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build at the same time, each for a bounded
# time from its committed seeds, prints the executions per target, and fails
# when any target finds a crash, a hang, a leak or undefined behaviour.
#   fuzz/run-fuzz.sh BUILD_DIR [SECONDS]     (ZUNO_FUZZ_SECONDS overrides)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
secs=${ZUNO_FUZZ_SECONDS:-${2:-15}}
out=$build/fuzz-runs
rm -rf "$out"
mkdir -p "$out"

# Faults of third-party decoders that we cannot change are listed in these
# files, each with its reason; nothing of ours is suppressed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=suppressions=$root/fuzz/ubsan.supp:print_stacktrace=1:halt_on_error=1:print_suppressions=0

names=()
pids=()
for bin in "$build"/fuzz/zuno_fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/zuno_fuzz_}
  mkdir -p "$out/$name/corpus"
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  timeout -k 10 $((secs + 120)) "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$out/$name/" \
    "$out/$name/corpus" "$root/fuzz/corpus/$name" >"$out/$name/log" 2>&1 &
  names+=("$name")
  pids+=($!)
done
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets in $build/fuzz"
  exit 1
fi

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  result=ok
  if ! wait "${pids[$i]}"; then
    result=FAILED
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$out/$name/log" | tail -1)
  echo "fuzz $name: ${runs:-?} executions in $secs s: $result"
  if [ $result = FAILED ]; then
    tail -60 "$out/$name/log"
    ls "$out/$name"/crash-* "$out/$name"/timeout-* "$out/$name"/leak-* "$out/$name"/oom-* 2>/dev/null
  fi
done
exit $status
