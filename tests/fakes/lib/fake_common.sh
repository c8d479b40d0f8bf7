# Sourced by every fake program in ../bin. Keeps to bash 3.2 so that the
# fakes also run with the bash that macOS ships.

fake_name=$(basename "$0")

# Prints WYN_FAKE_SAY on stdout and on stderr, so that tests can see where a
# child's streams went.
fake_say() {
  [ -n "${WYN_FAKE_SAY:-}" ] || return 0
  printf '%s\n' "$WYN_FAKE_SAY"
  printf '%s\n' "$WYN_FAKE_SAY" >&2
}

# Starts WYN_FAKE_OPEN_AGENT (a bash command line) in the background, fully
# detached: its own session, stdin from the null device, stdout and stderr
# appended to $WYN_FAKE_LOG_DIR/agent.out (or the null device), so it never
# holds the pipes of whoever started us.
fake_start_agent() {
  [ -n "${WYN_FAKE_OPEN_AGENT:-}" ] || return 0
  local out=/dev/null
  [ -n "${WYN_FAKE_LOG_DIR:-}" ] && out="$WYN_FAKE_LOG_DIR/agent.out"
  if command -v setsid >/dev/null 2>&1; then
    setsid nohup bash -c "$WYN_FAKE_OPEN_AGENT" </dev/null >>"$out" 2>&1 &
  else
    nohup bash -c "$WYN_FAKE_OPEN_AGENT" </dev/null >>"$out" 2>&1 &
  fi
}

# Records this invocation in $WYN_FAKE_LOG_DIR (nothing when it is unset):
#   <name>.proc  pid TAB working directory TAB open descriptors (space separated)
#                TAB blocked signals TAB ignored signals (hex masks; - without /proc)
#   <name>.log   the arguments, TAB separated, with \ TAB LF escaped as \\ \t \n
# The .log line is written last: a test that sees it knows the rest is there.
fake_record() {
  [ -n "${WYN_FAKE_LOG_DIR:-}" ] || return 0
  # Descriptors are probed from bash itself (no child, no redirection open);
  # 255 is where bash keeps this script.
  local fds="" fd
  for ((fd = 0; fd < 255; fd++)); do
    if [ -e "/dev/fd/$fd" ]; then fds="$fds${fds:+ }$fd"; fi
  done
  # Bash ignores SIGQUIT for itself but starts programs with what it was
  # given, so a program it starts shows the signals this fake was started with.
  local signals=$'-\t-'
  if [ -r /proc/self/status ]; then
    signals=$(awk '$1 == "SigBlk:" { b = $2 } $1 == "SigIgn:" { i = $2 } END { print b "\t" i }' /proc/self/status)
  fi
  printf '%s\t%s\t%s\t%s\n' "$$" "$(pwd -P)" "$fds" "$signals" >>"$WYN_FAKE_LOG_DIR/$fake_name.proc"
  local line="" sep="" a
  for a in "$@"; do
    a=${a//\\/\\\\}
    a=${a//$'\t'/\\t}
    a=${a//$'\n'/\\n}
    line="$line$sep$a"
    sep=$'\t'
  done
  printf '%s\n' "$line" >>"$WYN_FAKE_LOG_DIR/$fake_name.log"
}
