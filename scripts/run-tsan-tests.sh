#!/usr/bin/env bash
# Runs the tests of a ThreadSanitizer build that match a ctest regular expression, then fails
# when any test failed or when any process wrote a report: a test program, or a backend it
# started, whose output the test never reads. Reports are kept in <build>/reports.
#   usage: scripts/run-tsan-tests.sh build/tsan '<ctest regex>' <jobs>
set -uo pipefail

build="${1:?usage: scripts/run-tsan-tests.sh <tsan build folder> <ctest regex> <jobs>}"
tests="${2:?a ctest regular expression}"
jobs="${3:-1}"
build="$(cd "$build" && pwd)"
reports="$build/reports"

rm -rf "$reports"
mkdir -p "$reports"
# A report ends the process that made it with the sanitizer's exit code at its exit, wherever
# it came from; the history is deep enough to name both sides of a race between long tasks.
export TSAN_OPTIONS="log_path=$reports/report exitcode=66 history_size=4 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
(cd "$build" && ctest --output-on-failure -j "$jobs" -R "$tests")
status=$?

shopt -s nullglob
found=("$reports"/report*)
if ((${#found[@]} > 0)); then
  echo "== ThreadSanitizer wrote ${#found[@]} report file(s):"
  for report in "${found[@]}"; do
    echo "== $report"
    cat "$report"
  done
  exit 1
fi
exit "$status"
