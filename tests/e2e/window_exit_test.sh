#!/usr/bin/env bash
# Every way out of a window ends the session at once for the peer, over the direct link (QUIC
# after hole punching) and over the relay: the reference relay and the program as real processes
# on loopback, the windows under Xvfb.
#   1. SIGTERM (and SIGHUP) to the support window (`connect ID --password`) during a session: the
#      headless client logs the end within 2 s, and the window said Bye;
#   2. SIGTERM to the client window (`host`) during a session: the headless technician hears the
#      end within 2 s and exits 0.
set -euo pipefail
if [ -z "${VANTORIA_IN_XVFB:-}" ]; then
  exec "$VANTORIA_SOURCE_DIR/scripts/with-keyring" env VANTORIA_IN_XVFB=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" bash "$0" "$@"
fi
source "$VANTORIA_SOURCE_DIR/tests/e2e/session_common.sh"
trap session_stop_all EXIT

fail() { session_fail "$*"; }

# Waits until FILE holds at least COUNT lines matching PATTERN, for at most SECONDS.
wait_count() {
  local file="$1" pattern="$2" count="$3" seconds="$4" tries=$(($4 * 20))
  while [ "$tries" -gt 0 ]; do
    if [ "$(grep -cE -- "$pattern" "$file" 2>/dev/null || true)" -ge "$count" ]; then return 0; fi
    sleep 0.05
    tries=$((tries - 1))
  done
  return 1
}

# Waits up to SECONDS for PID to exit; its exit code in EXIT_CODE.
wait_exit() {
  local pid="$1" tries=$(($2 * 20))
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  kill -0 "$pid" 2>/dev/null && return 1
  EXIT_CODE=0
  wait "$pid" || EXIT_CODE=$?
}

link_text() {
  if [ "$1" = direct ]; then echo "conexão direta"; else echo "via relay"; fi
}
link_options() {
  if [ "$1" = relay ]; then echo "--no-p2p"; fi
}

session_make_dir
session_start_relay || fail "relay did not start"
VANTORIA_LOG=info "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" host --headless --fake-screen \
  >"$SESSION_DIR/host.out" 2>"$SESSION_DIR/host.err" &
HOST_PID=$!
SESSION_PIDS+=("$HOST_PID")
session_wait_for "$SESSION_DIR/host.out" '^  Senha:     ' 30 || fail "host did not register"
HOST_ID="$(sed -n 's/^  Seu ID:    //p' "$SESSION_DIR/host.out" | head -n 1 | tr -d ' ')"

sessions=0
for run in direct:TERM relay:TERM direct:HUP; do
  link="${run%%:*}" signal="${run##*:}" name="support_${run/:/_}"
  echo "== 1. SIG$signal to the support window, $link"
  sessions=$((sessions + 1))
  password="$(session_host_passwords | tail -n 1)"
  mkdir -p "$SESSION_DIR/$name"
  # shellcheck disable=SC2046
  XDG_DATA_HOME="$SESSION_DIR/$name/data" XDG_CONFIG_HOME="$SESSION_DIR/$name/config" VANTORIA_LOG=info \
    "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" $(link_options "$link") --renderer opengl \
    connect "$HOST_ID" --password "$password" >"$SESSION_DIR/$name.out" 2>"$SESSION_DIR/$name.err" &
  pid=$!
  SESSION_PIDS+=("$pid")
  wait_count "$SESSION_DIR/host.err" 'sessão autenticada' "$sessions" 30 || fail "$name: no session"
  grep 'sessão autenticada' "$SESSION_DIR/host.err" | tail -n 1 | grep -qF "($(link_text "$link"))" ||
    fail "$name: not over the $link link"
  sleep 1  # a few frames of the session
  kill -"$signal" "$pid"
  wait_count "$SESSION_DIR/host.err" 'sessão encerrada$' "$sessions" 2 ||
    fail "$name: the client did not see the end within 2 s"
  wait_exit "$pid" 10 || fail "$name: the window did not exit"
  [ "$EXIT_CODE" = 0 ] || fail "$name: the window exited with $EXIT_CODE"
  grep -qF "sessão encerrada por este lado" "$SESSION_DIR/$name.err" || fail "$name: the window did not say Bye"
  ! grep -F "erro na sessão" "$SESSION_DIR/$name.err" || fail "$name: its own end was logged as an error"
  session_wait_for_banners $((sessions + 1)) 10 || fail "$name: the host did not wait again"
done

# The client window has the same identity (the same keyring): the headless client goes first.
kill -TERM "$HOST_PID"
wait_exit "$HOST_PID" 10 || fail "the headless client did not exit"

for link in direct relay; do
  name="client_$link"
  echo "== 2. SIGTERM to the client window, $link"
  mkdir -p "$SESSION_DIR/$name"
  XDG_DATA_HOME="$SESSION_DIR/$name/data" XDG_CONFIG_HOME="$SESSION_DIR/$name/config" VANTORIA_LOG=info \
    "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" --renderer opengl \
    host --fake-screen --password senha-de-teste >"$SESSION_DIR/$name.out" 2>"$SESSION_DIR/$name.err" &
  pid=$!
  SESSION_PIDS+=("$pid")
  session_wait_for "$SESSION_DIR/$name.err" 'registrado no servidor' 60 || fail "$name: the client did not register"
  client_id="$(sed -n 's/.*registrado no servidor.* id=\([0-9 ]*\).*/\1/p' "$SESSION_DIR/$name.err" | head -n 1 | tr -d ' ')"
  [ -n "$client_id" ] || fail "$name: no ID in the log"
  # shellcheck disable=SC2046
  VANTORIA_LOG=info "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" $(link_options "$link") \
    connect --headless "$client_id" --password senha-de-teste \
    >"$SESSION_DIR/${name}_tech.out" 2>"$SESSION_DIR/${name}_tech.err" &
  tech=$!
  SESSION_PIDS+=("$tech")
  session_wait_for "$SESSION_DIR/${name}_tech.out" '^pong #1: ' 30 || fail "$name: no session"
  grep -qF "sessão autenticada ($(link_text "$link"))" "$SESSION_DIR/$name.err" || fail "$name: not over the $link link"
  kill -TERM "$pid"
  wait_exit "$tech" 2 || fail "$name: the technician still waits 2 s after the client window closed"
  [ "$EXIT_CODE" = 0 ] || fail "$name: the technician exited with $EXIT_CODE"
  grep -qF "o host encerrou a sessão" "$SESSION_DIR/${name}_tech.err" || fail "$name: the technician did not hear the end"
  wait_exit "$pid" 10 || fail "$name: the client window did not exit"
  [ "$EXIT_CODE" = 0 ] || fail "$name: the client window exited with $EXIT_CODE"
done

echo "OK"
