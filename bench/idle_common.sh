# Shared by the idle-window benchmarks: reads [--renderer NAME] [SECONDS] into `renderer` and
# `seconds`, sets up the session helpers of the whole-program tests, starts private X displays
# and reads a process's CPU. Source it from the source tree's root.
renderer=opengl
if [ "${1:-}" = "--renderer" ]; then renderer="$2"; shift 2; fi
seconds="${1:-10}"
export VANTORIA_BIN="$PWD/build/vantoria" VANTORIA_RELAY_BIN="$PWD/build/tools/relay/vantoria-relay"
export LC_ALL=C.UTF-8 VANTORIA_LOG=warn
source tests/e2e/session_common.sh
session_make_dir
trap session_stop_all EXIT

start_display() {
  local display="$1"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  SESSION_PIDS+=($!)
  for _ in $(seq 100); do DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "Xvfb $display did not start" >&2
  exit 1
}

# Process CPU (user + system) in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
