# The common part of the sanitizer stages (sourced, not run): configure the
# preset, build the given targets, run CTest with every process writing its
# sanitizer reports to files, and fail when a test fails or any report exists.
# A report from the server under test would otherwise go unseen: its standard
# error is captured by the test and its exit status hides TSan's.
#
#   sanitizer_stage asan all
#   sanitizer_stage tsan all -R 'Session.*'

. scripts/lib/platform.sh

sanitizer_stage() {
  local preset=$1 target=$2
  shift 2
  local root jobs build reports leaks=1
  root="$(pwd)"
  jobs="${WYN_JOBS:-$(cpu_count)}"
  build="build/$preset"
  reports="$root/$build/sanitizer-reports"

  scripts/setup test
  cmake --preset "$preset" >/dev/null
  cmake --build "$build" -j"$jobs" --target "$target"

  rm -rf "$reports"
  mkdir -p "$reports"
  # Apple's AddressSanitizer has no leak checker and refuses to start when
  # asked for one.
  is_macos && leaks=0
  # The test harness hands these to every process it starts.
  export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=$leaks"
  export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
  export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1"

  local status=0
  # A selection that matches nothing fails instead of passing on nothing.
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" "$@" || status=$?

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
