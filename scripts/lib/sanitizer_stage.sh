# The common part of the sanitizer stages (sourced, not run): configure the
# preset, build the given targets, run CTest with every process writing its
# sanitizer reports to files, and fail when a test fails or any report exists.
# A report from the server under test would otherwise go unseen: its standard
# error is captured by the test and its exit status hides TSan's.
#
#   sanitizer_stage asan all
#   sanitizer_stage tsan concurrency_tests -L concurrency

sanitizer_stage() {
  local preset=$1 target=$2
  shift 2
  local root jobs build reports
  root="$(pwd)"
  jobs="${WYN_JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}"
  build="build/$preset"
  reports="$root/$build/sanitizer-reports"

  scripts/setup test
  cmake --preset "$preset" >/dev/null
  cmake --build "$build" -j"$jobs" --target "$target"

  rm -rf "$reports"
  mkdir -p "$reports"
  # The test harness hands these to every process it starts.
  export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1"
  export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
  export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1"

  local status=0
  ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" || status=$?

  local found=0 report
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    found=1
    echo "---- sanitizer report $(basename "$report")" >&2
    cat "$report" >&2
  done
  if [ "$found" -ne 0 ]; then
    echo "$preset: sanitizer reports above (kept in $reports)" >&2
    status=1
  fi
  return "$status"
}
