#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build at the same time, each for a bounded
# time from its committed corpus, prints the executions per target, and fails
# when any target finds a crash, a hang, a leak or undefined behaviour.
#   fuzz/run-fuzz.sh BUILD_DIR [SECONDS]     (ZUNO_FUZZ_SECONDS overrides)
# Every run starts by replaying the whole corpus of fuzz/corpus/<target>/, and
# keeps every input that failed there (crash-*, timeout-*, leak-*, oom-*),
# which then fails each later run until the fault is mended: commit it with
# the mend. What the run found that merely adds coverage stays in its scratch
# corpus under BUILD_DIR/fuzz-runs/<target>/corpus.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
secs=${ZUNO_FUZZ_SECONDS:-${2:-60}}
out=$build/fuzz-runs
rm -rf "$out"
mkdir -p "$out"

# Faults of third-party decoders that we cannot change are listed in these
# files, each with its reason; nothing of ours is suppressed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=suppressions=$root/fuzz/ubsan.supp:print_stacktrace=1:halt_on_error=1:print_suppressions=0
limits=(-timeout=10 -rss_limit_mb=3072)

# One target: fuzz from the kept corpus into a scratch one, then keep every
# failing input. Exits as the fuzzing did.
fuzz_one() {
  local bin=$1 name=$2 kept=$root/fuzz/corpus/$2 run=$out/$2 status=0 found sum
  mkdir -p "$run/corpus" "$kept"
  ls "$kept" | wc -l >"$run/before"
  timeout -k 10 $((secs + 120)) "$bin" -max_total_time="$secs" "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$run/" "$run/corpus" "$kept" >"$run/log" 2>&1 || status=1
  for found in "$run"/crash-* "$run"/timeout-* "$run"/leak-* "$run"/oom-*; do
    [ -f "$found" ] || continue
    sum=$(sha1sum <"$found" | cut -c1-40)
    (cd "$kept" && sha1sum -- * 2>/dev/null | grep -q "^$sum ") || cp "$found" "$kept/"
  done
  return $status
}

names=()
pids=()
for bin in "$build"/fuzz/zuno_fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/zuno_fuzz_}
  fuzz_one "$bin" "$name" &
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
  run=$out/$name
  result=ok
  if ! wait "${pids[$i]}"; then
    result=FAILED
    status=1
  fi
  figure() { local v; v=$(sed -n "s/^stat::$1: *\([0-9]*\).*/\1/p" "$run/log" | tail -1); echo "${v:-?}"; }
  added=$(($(ls "$root/fuzz/corpus/$name" | wc -l) - $(cat "$run/before")))
  echo "fuzz $name: $(figure number_of_executed_units) executions in $secs s ($(figure average_exec_per_sec)/s," \
    "$(figure peak_rss_mb) MB), $(ls "$run/corpus" | wc -l) new inputs, $added failing inputs kept: $result"
  if [ $result = FAILED ]; then
    tail -60 "$run/log"
    for found in "$run"/crash-* "$run"/timeout-* "$run"/leak-* "$run"/oom-*; do
      [ -f "$found" ] && echo "fuzz $name: ${found##*/} is kept in fuzz/corpus/$name/; replay: $build/fuzz/zuno_fuzz_$name $found"
    done
  fi
done
exit $status
