#!/usr/bin/env bash
# Ctrl+C during a direct (QUIC) session, with the reference relay, `host --headless` and
# `connect --headless` as real processes: the side that is interrupted ends the session with Bye
# and closes the link before it exits, so the other side learns at once instead of waiting for
# the link's 30 s idle timeout.
#   1. Ctrl+C on the technician: the host ends the session within seconds;
#   2. Ctrl+C on the host: the technician hears the end within seconds and exits 0.
set -euo pipefail
if [ -z "${VANTORIA_IN_KEYRING:-}" ]; then
  exec "$VANTORIA_SOURCE_DIR/scripts/with-keyring" bash "$0" "$@"
fi
source "$VANTORIA_SOURCE_DIR/tests/e2e/session_common.sh"
trap session_stop_all EXIT

fail() { session_fail "$*"; }

session_make_dir
session_start_relay || fail "relay did not start"
VANTORIA_LOG=info "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" host --headless --fake-screen \
  >"$SESSION_DIR/host.out" 2>"$SESSION_DIR/host.err" &
HOST_PID=$!
SESSION_PIDS+=("$HOST_PID")
session_wait_for "$SESSION_DIR/host.out" '^  Senha:     ' 30 || fail "host did not register"
HOST_ID="$(sed -n 's/^  Seu ID:    //p' "$SESSION_DIR/host.out" | head -n 1 | tr -d ' ')"

# A direct session without --pings, in the background, up to its first pong; sets TECH_PID.
start_technician() {
  local name="$1" password="$2"
  VANTORIA_LOG=info "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" \
    connect --headless "$HOST_ID" --password "$password" >"$SESSION_DIR/$name.out" 2>"$SESSION_DIR/$name.err" &
  TECH_PID=$!
  SESSION_PIDS+=("$TECH_PID")
  session_wait_for "$SESSION_DIR/$name.out" '^pong #1: ' 30 || fail "$name: no session"
  grep -qF "transporte: conexão direta (QUIC)" "$SESSION_DIR/$name.out" || fail "$name: not a direct link"
}

# Waits up to SECONDS for PID to exit; its exit code in EXIT_CODE.
wait_exit() {
  local pid="$1" seconds="$2" tries=$(($2 * 20))
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  kill -0 "$pid" 2>/dev/null && return 1
  EXIT_CODE=0
  wait "$pid" || EXIT_CODE=$?
}

echo "== 1. Ctrl+C on the technician"
start_technician first "$(session_host_passwords | tail -n 1)"
kill -INT "$TECH_PID"
wait_exit "$TECH_PID" 10 || fail "the technician did not exit after Ctrl+C"
[ "$EXIT_CODE" = 0 ] || fail "the technician exited with $EXIT_CODE"
grep -qF "sessão encerrada por este lado" "$SESSION_DIR/first.err" || fail "the technician did not say Bye"
session_wait_for "$SESSION_DIR/host.err" 'sessão encerrada$' 5 ||
  fail "the host did not see the end within 5 s"
session_wait_for_banners 2 10 || fail "the host did not wait again"

echo "== 2. Ctrl+C on the host"
start_technician second "$(session_host_passwords | tail -n 1)"
kill -INT "$HOST_PID"
wait_exit "$TECH_PID" 5 || fail "the technician still waits 5 s after the host was interrupted"
[ "$EXIT_CODE" = 0 ] || fail "the technician exited with $EXIT_CODE"
grep -qF "o host encerrou a sessão" "$SESSION_DIR/second.err" || fail "the technician did not hear the end"
wait_exit "$HOST_PID" 10 || fail "the host did not exit after Ctrl+C"

echo "OK"
