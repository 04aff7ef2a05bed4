#!/usr/bin/env bash
# The program's three window modes as a user starts them, under Xvfb: each window opens with its
# title and size, the engine choice and fallback are logged, and a screenshot is kept
# (window_*.png in the working directory).
set -euo pipefail
if [ -z "${VANTORIA_IN_XVFB:-}" ]; then
  exec "$VANTORIA_SOURCE_DIR/scripts/with-keyring" env VANTORIA_IN_XVFB=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" bash "$0" "$@"
fi
source "$VANTORIA_SOURCE_DIR/tests/e2e/session_common.sh"
trap session_stop_all EXIT
session_make_dir
SHOTS="${PWD}"

# Starts vantoria with ARGS in its own settings folders (log: $SESSION_DIR/NAME/log); sets APP_PID.
start_app() {
  local name="$1"
  shift
  mkdir -p "$SESSION_DIR/$name"
  XDG_DATA_HOME="$SESSION_DIR/$name/data" XDG_CONFIG_HOME="$SESSION_DIR/$name/config" \
    "$VANTORIA_BIN" "$@" >"$SESSION_DIR/$name.out" 2>"$SESSION_DIR/$name.err" &
  APP_PID=$!
  SESSION_PIDS+=("$APP_PID")
  APP_LOG="$SESSION_DIR/$name/data/vantoria/Vantoria/data/vantoria.log"
}

# Waits for the window titled TITLE (at most 30 s) and checks its inner size; sets WINDOW.
# The window of a renderer attempt that fails is closed again, so a window that vanishes
# between the search and the question about its size is looked for anew.
expect_window() {
  local title="$1" size="$2" geometry="" tries=150
  while [ "$tries" -gt 0 ]; do
    WINDOW="$(xdotool search --name "^${title}\$" 2>/dev/null | tail -1 || true)"
    if [ -n "$WINDOW" ]; then
      geometry="$(xdotool getwindowgeometry "$WINDOW" 2>/dev/null | sed -n 's/.*Geometry: //p' || true)"
      [ -n "$geometry" ] && break
    fi
    sleep 0.2
    tries=$((tries - 1))
  done
  [ -n "$geometry" ] || session_fail "no window \"$title\""
  [ "$geometry" = "$size" ] || session_fail "window \"$title\" is $geometry, expected $size"
}

stop_app() {
  kill -TERM "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
}

# Saves the screen as NAME once the window has drawn at X,Y (Xvfb's screen is black until then;
# the first frame can take a while on a CPU device); fails after 20 s.
shot() {
  local name="$1" x="$2" y="$3" tries=100
  while [ "$tries" -gt 0 ]; do
    xwd -root -silent | convert xwd:- "$SHOTS/$name"
    if [ "$(convert "$SHOTS/$name" -format "%[pixel:p{$x,$y}]" info:)" != "srgb(0,0,0)" ]; then
      return 0
    fi
    sleep 0.2
    tries=$((tries - 1))
  done
  session_fail "the window never drew at $x,$y in $name"
}

# 1. The support window without a target, on OpenGL, with a bad texture-side cap; its texts
# are dumped by the recorder.
KELVANO_ATLAS_MAX=abc VANTORIA_UI_RECORD="$SESSION_DIR/support.texts" start_app support --renderer opengl
expect_window "Kelvano — Suporte" 420x300
for x in 10 60 110 160; do xdotool mousemove --window "$WINDOW" "$x" 40; sleep 0.05; done
session_wait_for "$APP_LOG" 'vídeo: opengl \(OpenGL\)' 10 || session_fail "no OpenGL report"
grep -q 'motor de vídeo choice=OpenGl source=linha de comando' "$APP_LOG" ||
  session_fail "choice not logged" "$SESSION_DIR/support"
shot window_support.png 200 150
grep -q '^text rgb(26,86,156) .* 22: Kelvano$' "$SESSION_DIR/support.texts" ||
  session_fail "the recorder did not see the brand name in title blue"
warnings="$(grep -c 'KELVANO_ATLAS_MAX inválido: abc; usando 2048' "$APP_LOG" || true)"
[ "$warnings" = 1 ] || session_fail "the bad cap was warned about $warnings times"
stop_app

# 2. The support window with a target, on lavapipe.
start_app target --renderer software connect 123456789 --password segredo
expect_window "Kelvano — Suporte" 1280x800
session_wait_for "$APP_LOG" 'vídeo: vulkan .*driver=lavapipe' 20 || session_fail "no lavapipe report"
shot window_support_target.png 600 20
stop_app

# 3. Auto with no Vulkan driver: both Vulkan attempts warn, OpenGL opens the window.
VK_ICD_FILENAMES=/nonexistent start_app fallback --renderer auto
expect_window "Kelvano — Suporte" 420x300
session_wait_for "$APP_LOG" 'vídeo: opengl' 20 || session_fail "no fallback to OpenGL"
[ "$(grep -c 'não iniciou: ' "$APP_LOG")" = 2 ] || session_fail "expected two failed attempts"
stop_app

# 4. The client window: its host task runs (no relay here), the window is Robust.
start_app client --server 127.0.0.1:9 host --fake-screen
expect_window "Kelvano — [0-9]{3} [0-9]{3} [0-9]{3}" 460x520
session_wait_for "$APP_LOG" 'abrindo a janela renderer=GpuEngine software=true profile=Robust' 10 ||
  session_fail "the client window did not try lavapipe first"
session_wait_for "$APP_LOG" 'vídeo: ' 20 || session_fail "no engine report for the client"
shot window_client.png 300 400
stop_app

echo "windows: support, support with a target, fallback and client windows opened"
