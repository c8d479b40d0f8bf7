# What differs between Debian and macOS, for the scripts (sourced, not run).
# Keeps to bash 3.2, the bash that macOS ships.

is_macos() { [ "$(uname -s)" = "Darwin" ]; }

# macOS has no nproc.
cpu_count() { nproc 2>/dev/null || sysctl -n hw.ncpu; }

# The status of a stage that did not run here: scripts/test reports it as
# skipped, and a caller that runs the stage on its own does not take it for a
# pass.
stage_skipped=77

# Prints why the stage does not run here, on one line, and ends it.
skip_stage() {
  echo "$1" >&2
  exit "$stage_skipped"
}
