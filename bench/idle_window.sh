#!/usr/bin/env bash
# CPU of a support window while nothing changes: waiting at the connect form, and in a session
# whose remote screen stays still (a headless client capturing an idle X display). Both should
# be near 0%: the window draws only on change. Run from the source tree after scripts/build:
#   bench/idle_window.sh [--renderer opengl|vulkan|software] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/idle_common.sh "$@"

# Percent of one core the process used over SECONDS, after a settling second.
measure() {
  local pid="$1" label="$2"
  sleep 2
  local before after
  before=$(cpu_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  awk -v t=$((after - before)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" -v l="$label" \
    'BEGIN { printf "%-44s %6.2f%% of one core over %d s\n", l, 100 * t / hz / s, s }'
}

start_display :71
start_display :72
session_start_relay

# At the connect form.
DISPLAY=:72 "$VANTORIA_BIN" --renderer "$renderer" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" \
  >"$SESSION_DIR/form.out" 2>"$SESSION_DIR/form.err" &
form=$!
SESSION_PIDS+=($form)
measure "$form" "support window, connect form ($renderer)"
kill -TERM "$form"

# In a session: the client captures the idle display :71.
DISPLAY=:71 "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" host --headless \
  >"$SESSION_DIR/host.out" 2>"$SESSION_DIR/host.err" &
SESSION_PIDS+=($!)
session_wait_for "$SESSION_DIR/host.out" '^  Senha:     ' 30
HOST_ID="$(sed -n 's/^  Seu ID:    //p' "$SESSION_DIR/host.out" | head -n 1 | tr -d ' ')"
HOST_PASSWORD="$(session_host_passwords | head -n 1)"
DISPLAY=:72 "$VANTORIA_BIN" --renderer "$renderer" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" \
  --no-p2p connect "$HOST_ID" --password "$HOST_PASSWORD" \
  >"$SESSION_DIR/window.out" 2>"$SESSION_DIR/window.err" &
window=$!
SESSION_PIDS+=($window)
sleep 3  # the session starts and the first picture arrives
measure "$window" "support window, session, still screen ($renderer)"
