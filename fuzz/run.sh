#!/usr/bin/env bash
# Replays every fuzz target's committed seeds (each must pass), then runs every target for
# FUZZ_SECONDS (default 60) or FUZZ_RUNS inputs (default no limit), whichever ends first, at most
# FUZZ_JOBS (default 4) at once, and prints executions and crashes per target. The exploration
# starts from FUZZ_SEED (default 1): a run that finds something can be run again to the same
# input, and two runs of one commit that end by FUZZ_RUNS try the same inputs. New corpus
# entries go to <build>/corpus/<target>, the committed seeds stay as they are; findings go to
# <build>/artifacts/<target>/. Exits 1 when any target crashed.
#   usage: fuzz/run.sh build/fuzz
set -euo pipefail

build="${1:?usage: fuzz/run.sh <fuzzing build folder>}"
seconds="${FUZZ_SECONDS:-60}"
runs="${FUZZ_RUNS:--1}"
seed="${FUZZ_SEED:-1}"
jobs="${FUZZ_JOBS:-4}"
source_dir="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$build" && pwd)"

# Every committed seed (regression inputs included) runs once; any failure fails the run
# before the random exploration starts, so a known input can never turn CI red at random.
replay_one() {
  local program="$1" name="${1##*/fuzz_}"
  local seeds="$source_dir/$name/seeds"
  mkdir -p "$build/logs" "$build/artifacts/$name.replay"
  [ -d "$seeds" ] || return 0
  # A failing seed's copy goes to the build folder, never into the checkout.
  if ! PENDRASK_FUZZ_LOG_DIR="$build/log" "$program" -runs=0 -timeout=10 \
      -artifact_prefix="$build/artifacts/$name.replay/" "$seeds" \
      > "$build/logs/$name.replay.log" 2>&1; then
    echo "seed replay failed: $name (see $build/logs/$name.replay.log)"
    return 1
  fi
}

run_one() {
  local program="$1" name="${1##*/fuzz_}"
  local seeds="$source_dir/$name/seeds"
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$build/logs"
  rm -f "$build/artifacts/$name"/*
  # A run that finds something exits non-zero; the summary below reports it.
  PENDRASK_FUZZ_LOG_DIR="$build/log" "$program" -max_total_time="$seconds" -runs="$runs" -seed="$seed" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "$build/corpus/$name" "$seeds" \
    > "$build/logs/$name.log" 2>&1 || true
}
export -f replay_one run_one
export build seconds runs seed source_dir

programs=("$build"/bin/fuzz_*)
if [ ! -x "${programs[0]}" ]; then
  echo "no fuzz targets in $build/bin" >&2
  exit 1
fi
replay_start=$SECONDS
if ! printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'replay_one "$@"' _ {}; then
  echo "seed replay failed"
  exit 1
fi
echo "seeds of ${#programs[@]} targets replayed in $((SECONDS - replay_start)) s"
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}

failed=0
printf '%-20s %14s %10s %8s\n' target executions exec/s crashes
for program in "${programs[@]}"; do
  name="${program##*/fuzz_}"
  log="$build/logs/$name.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  crashes="$(find "$build/artifacts/$name" -type f | wc -l)"
  if [ -z "$runs" ] || [ "$crashes" -gt 0 ]; then
    failed=1
    crashes="${crashes} (see $log)"
  fi
  printf '%-20s %14s %10s %8s\n' "$name" "${runs:-?}" "${rate:-?}" "$crashes"
done
exit "$failed"
