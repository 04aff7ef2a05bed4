#!/usr/bin/env bash
# A whole support session as real processes on loopback: vantoria-relay, `vantoria host --headless
# --fake-screen` and `vantoria connect --headless`, then the refusals a technician can meet.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="${VANTORIA_SOURCE_DIR:-$(cd "$here/../.." && pwd)}"
# The host keeps its identity in the user's secret store: run inside a private keyring.
if [ -z "${VANTORIA_IN_KEYRING:-}" ]; then
  exec "$source_dir/scripts/with-keyring" bash "$0" "$@"
fi
: "${VANTORIA_BIN:?}" "${VANTORIA_RELAY_BIN:?}"
source "$here/session_common.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Passes when the file has a line matching the extended regular expression.
expect_line() {
  grep -Eq -- "$2" "$1" || fail "no line /$2/ in $(basename "$1")"
}
expect_rc() {
  local got
  got="$(cat "$SESSION_DIR/$1.rc")"
  [ "$got" = "$2" ] || fail "$1 exited with $got, expected $2"
}
show() {
  echo "--- $1"
  cat "$SESSION_DIR/$1" 2>/dev/null || true
}

trap session_stop_all EXIT
session_make_dir
session_start_relay || { show relay.err; exit 1; }
session_start_host || { show host.out; show host.err; exit 1; }

# 1. A whole session, ended by this side after three answered pings.
session_connect whole "$HOST_ID" --password "$HOST_PASSWORD" --pings 3
out="$SESSION_DIR/whole.out"
expect_rc whole 0
expect_line "$out" '^transporte: relay pelo servidor$'
expect_line "$out" '^controle remoto: (permitido|somente visualização)$'
expect_line "$out" '^tela remota: 640x400$'
expect_line "$out" '^quadro #[0-9]+ aplicado \([0-9]+ KB acumulados\)$'
for n in 1 2 3; do
  expect_line "$out" "^pong #$n: ida e volta [0-9]+ ms \\(cifrado ponta a ponta\\)$"
done
[ "$(grep -c '^pong #' "$out")" = 3 ] || fail "expected exactly three pong lines"
show whole.out

# The host is back to waiting, with a new password.
session_wait_for_banners 2 10
second_password="$(session_host_passwords | sed -n 2p)"
if [ -z "$second_password" ]; then
  fail "the host printed no second banner"
elif [ "$second_password" = "$HOST_PASSWORD" ]; then
  fail "the host kept its password after the session"
fi
HOST_PASSWORD="${second_password:-$HOST_PASSWORD}"

# 2. A busy device: a first technician holds a session while a second one asks.
timeout "$(session_bound 60)" "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" --no-p2p \
  connect --headless "$HOST_ID" --password "$HOST_PASSWORD" >"$SESSION_DIR/holder.out" 2>&1 &
holder=$!
SESSION_PIDS+=("$holder")
session_wait_for "$SESSION_DIR/holder.out" '^tela remota: ' 30 || fail "the first technician got no session"
session_connect busy "$HOST_ID" --password "$HOST_PASSWORD" --pings 1
expect_rc busy 1
expect_line "$SESSION_DIR/busy.err" '^Error: servidor recusou: o dispositivo de destino já está em outra sessão$'
kill -TERM "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
session_wait_for_banners 3 10 || fail "the host did not return to waiting after the first technician left"
HOST_PASSWORD="$(session_host_passwords | sed -n 3p)"

# 3. A wrong password: only the transport line, then the error.
session_connect wrong "$HOST_ID" --password "nao-e-esta" --pings 1
expect_rc wrong 1
expect_line "$SESSION_DIR/wrong.err" '^Error: senha incorreta$'
[ "$(cat "$SESSION_DIR/wrong.out")" = "transporte: relay pelo servidor" ] || fail "unexpected output of the wrong-password run"

# 4. An ID nobody registered.
unknown=123456789
[ "$unknown" = "$HOST_ID" ] && unknown=987654321
session_connect unknown "$unknown" --password whatever --pings 1
expect_rc unknown 1
expect_line "$SESSION_DIR/unknown.err" '^Error: servidor recusou: o dispositivo de destino não está online$'

if [ "$failures" -ne 0 ]; then
  for f in host.out host.err relay.err whole.err holder.out busy.out busy.err wrong.out wrong.err unknown.out unknown.err; do
    show "$f"
  done
  echo "session_test: $failures failure(s)"
  exit 1
fi
echo "session_test: passed"
