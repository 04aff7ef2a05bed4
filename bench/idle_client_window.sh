#!/usr/bin/env bash
# CPU of a client window while nothing changes: waiting for a technician, and in a session with
# its conversation window open on an idle X display (a headless technician connected). Both
# should be near 0%: the window draws only on change and on its timers (once a second in a
# session). The window's own thread is shown beside the whole process (which also captures
# and streams the screen in a session). Run from the source tree after scripts/build:
#   bench/idle_client_window.sh [--renderer opengl|vulkan|software] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/idle_common.sh "$@"

# CPU of the process's first thread (the window's), in clock ticks.
gui_ticks() { awk '{print $14 + $15}' "/proc/$1/task/$1/stat"; }

measure() {
  local pid="$1" label="$2"
  sleep 2
  local before gui_before after gui_after
  before=$(cpu_ticks "$pid")
  gui_before=$(gui_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  gui_after=$(gui_ticks "$pid")
  awk -v t=$((after - before)) -v g=$((gui_after - gui_before)) -v s="$seconds" \
    -v hz="$(getconf CLK_TCK)" -v l="$label" \
    'BEGIN { printf "%-52s window thread %6.2f%%, process %6.2f%% of one core over %d s\n", l, 100 * g / hz / s, 100 * t / hz / s, s }'
}

start_display :73
session_start_relay

home="$SESSION_DIR/client"
mkdir -p "$home"
DISPLAY=:73 HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  VANTORIA_UI_RECORD="$home/texts" "$VANTORIA_BIN" --renderer "$renderer" --server "$RELAY_ADDR" \
  --server-key "$RELAY_KEY" host --fake-media >"$SESSION_DIR/client.out" 2>"$SESSION_DIR/client.err" &
client=$!
SESSION_PIDS+=($client)
session_wait_for "$home/texts" 'pronto — aguardando o suporte se conectar' 60
measure "$client" "client window, waiting ($renderer)"

HOST_ID="$(DISPLAY=:73 xdotool search --name '^Kelvano — [0-9]{3} [0-9]{3} [0-9]{3}$' getwindowname | sed 's/^Kelvano — //; s/ //g')"
HOST_PASSWORD="$(sed -n 's/^text .* 24 mono: //p' "$home/texts" | head -n 1)"
"$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" --no-p2p connect "$HOST_ID" \
  --password "$HOST_PASSWORD" --headless >"$SESSION_DIR/technician.out" 2>"$SESSION_DIR/technician.err" &
SESSION_PIDS+=($!)
session_wait_for "$home/texts" 'atendimento em andamento' 30
session_wait_for "$home/texts.conversa" 'Conversa com o suporte' 10
measure "$client" "client window, session, conversation open ($renderer)"
