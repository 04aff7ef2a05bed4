# Shared by the whole-session test and scripts/demo: starts the reference relay and a headless
# host on loopback, reads what they print, and stops every process it started.
# Source it with VANTORIA_BIN and VANTORIA_RELAY_BIN set; call session_stop_all from a trap.

SESSION_PIDS=()
SESSION_DIR=""

session_make_dir() {
  SESSION_DIR="$(mktemp -d "${TMPDIR:-/tmp}/vantoria-session.XXXXXX")"
}

session_stop_all() {
  local pid
  for pid in "${SESSION_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${SESSION_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SESSION_PIDS=()
  if [ -n "$SESSION_DIR" ]; then rm -rf "$SESSION_DIR"; fi
}

# Fails the test with MESSAGE, showing every output file of DIR (default: the session's folder).
session_fail() {
  echo "FAIL: $1" >&2
  local f
  for f in "${2:-$SESSION_DIR}"/*; do
    echo "---- $(basename "$f")" >&2
    cat "$f" >&2
  done
  exit 1
}

# SECONDS stretched by VANTORIA_TEST_TIME_SCALE (whole numbers; a bound on a hang, never a speed
# check: the sanitizer builds run several times slower).
session_bound() {
  echo $(($1 * ${VANTORIA_TEST_TIME_SCALE:-1}))
}

# Waits until FILE has a line matching the extended regular expression, for at most SECONDS.
session_wait_for() {
  local file="$1" pattern="$2" seconds
  seconds="$(session_bound "$3")"
  local tries=$((seconds * 20))
  while [ "$tries" -gt 0 ]; do
    if grep -Eq -- "$pattern" "$file" 2>/dev/null; then return 0; fi
    sleep 0.05
    tries=$((tries - 1))
  done
  echo "timed out waiting for /$pattern/ in $file" >&2
  return 1
}

# The relay on a free loopback port with the build's development key: sets RELAY_ADDR and
# RELAY_KEY from the two lines it prints.
session_start_relay() {
  "$VANTORIA_RELAY_BIN" --listen 127.0.0.1:0 >"$SESSION_DIR/relay.out" 2>"$SESSION_DIR/relay.err" &
  SESSION_PIDS+=($!)
  session_wait_for "$SESSION_DIR/relay.out" '^[^ ]+:[0-9]+$' 20 || return 1
  RELAY_KEY="$(sed -n 1p "$SESSION_DIR/relay.out")"
  RELAY_ADDR="$(sed -n 2p "$SESSION_DIR/relay.out")"
}

# The password lines of every banner the host printed so far, in order.
session_host_passwords() {
  sed -n 's/^  Senha:     //p' "$SESSION_DIR/host.out"
}

# Waits until the host has printed at least COUNT banners, for at most SECONDS.
session_wait_for_banners() {
  local count="$1" seconds="$2"
  local tries=$((seconds * 20))
  while [ "$tries" -gt 0 ]; do
    if [ "$(session_host_passwords | wc -l)" -ge "$count" ]; then return 0; fi
    sleep 0.05
    tries=$((tries - 1))
  done
  echo "timed out waiting for banner $count of the host" >&2
  return 1
}

# `host --headless --fake-screen`: sets HOST_ID (digits only) and HOST_PASSWORD from its first
# banner.
session_start_host() {
  "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" host --headless --fake-screen \
    >"$SESSION_DIR/host.out" 2>"$SESSION_DIR/host.err" &
  SESSION_PIDS+=($!)
  session_wait_for "$SESSION_DIR/host.out" '^  Senha:     ' 30 || return 1
  HOST_ID="$(sed -n 's/^  Seu ID:    //p' "$SESSION_DIR/host.out" | head -n 1 | tr -d ' ')"
  HOST_PASSWORD="$(session_host_passwords | head -n 1)"
}

# One headless support run; its output goes to NAME.out and NAME.err, its exit code to NAME.rc.
session_connect() {
  local name="$1"
  shift
  local rc=0
  timeout "$(session_bound 60)" "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" --no-p2p \
    connect --headless "$@" >"$SESSION_DIR/$name.out" 2>"$SESSION_DIR/$name.err" || rc=$?
  echo "$rc" >"$SESSION_DIR/$name.rc"
}
