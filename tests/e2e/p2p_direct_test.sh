#!/usr/bin/env bash
# The direct link end to end on loopback: the reference relay, `host --headless` and
# `connect --headless` as real processes.
#   1. tickets on: the session runs over QUIC;
#   2. the relay's probes dropped: on loopback the peers' own addresses still make the path;
#   3. punches lost (relay --drop-punches): the technician falls back to the relay after 2.5 s;
#   4. --no-p2p on the technician: nothing is attempted;
#   5. --no-p2p on the client: it declines and the technician takes the relay at once.
set -euo pipefail
if [ -z "${VANTORIA_IN_KEYRING:-}" ]; then
  exec "$VANTORIA_SOURCE_DIR/scripts/with-keyring" bash "$0" "$@"
fi
source "$VANTORIA_SOURCE_DIR/tests/e2e/session_common.sh"
trap session_stop_all EXIT

fail() { session_fail "$*"; }

# A fresh relay with the given switches and a fresh headless host with the given global options.
start_pair() {
  local relay_args="$1" host_args="$2"
  session_stop_all
  session_make_dir
  # shellcheck disable=SC2086
  "$VANTORIA_RELAY_BIN" --listen 127.0.0.1:0 $relay_args >"$SESSION_DIR/relay.out" 2>"$SESSION_DIR/relay.err" &
  SESSION_PIDS+=($!)
  session_wait_for "$SESSION_DIR/relay.out" '^[^ ]+:[0-9]+$' 20 || fail "relay did not start"
  RELAY_KEY="$(sed -n 1p "$SESSION_DIR/relay.out")"
  RELAY_ADDR="$(sed -n 2p "$SESSION_DIR/relay.out")"
  # shellcheck disable=SC2086
  VANTORIA_LOG=info "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" $host_args \
    host --headless --fake-screen >"$SESSION_DIR/host.out" 2>"$SESSION_DIR/host.err" &
  SESSION_PIDS+=($!)
  session_wait_for "$SESSION_DIR/host.out" '^  Senha:     ' 30 || fail "host did not register"
  HOST_ID="$(sed -n 's/^  Seu ID:    //p' "$SESSION_DIR/host.out" | head -n 1 | tr -d ' ')"
  HOST_PASSWORD="$(session_host_passwords | head -n 1)"
}

# One headless support run with the given global options; debug log of the direct link.
run_technician() {
  local name="$1" options="$2" rc=0
  # shellcheck disable=SC2086
  VANTORIA_LOG=info,vantoria_app::p2p=debug,vantoria_core::p2p=debug timeout "$(session_bound 60)" \
    "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" $options \
    connect --headless "$HOST_ID" --password "$HOST_PASSWORD" --pings 3 \
    >"$SESSION_DIR/$name.out" 2>"$SESSION_DIR/$name.err" || rc=$?
  [ "$rc" = 0 ] || fail "$name: connect exited with $rc"
  grep -q '^pong #3: ' "$SESSION_DIR/$name.out" || fail "$name: the third pong did not arrive"
}

expect_in() {
  grep -qF -- "$2" "$SESSION_DIR/$1" || fail "$1 lacks: $2"
}
expect_not_in() {
  if grep -qE -- "$2" "$SESSION_DIR/$1"; then fail "$1 has: $2"; fi
}

# Seconds between the first lines holding two texts in a log (UTC timestamps, same day).
seconds_between() {
  local file="$SESSION_DIR/$1"
  local a b
  a="$(grep -F -- "$2" "$file" | head -n 1 | cut -c12-26)"
  b="$(grep -F -- "$3" "$file" | head -n 1 | cut -c12-26)"
  awk -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, ":"); split(b, y, ":");
    printf "%.2f", (y[1] * 3600 + y[2] * 60 + y[3]) - (x[1] * 3600 + x[2] * 60 + x[3]) }'
}

echo "== 1. tickets on: direct link"
start_pair "" ""
run_technician direct ""
expect_in direct.out "transporte: conexão direta (QUIC)"
expect_in direct.err "conectando direto (QUIC)"
expect_in direct.err "sessão autenticada (conexão direta); canal cifrado ativo"
session_wait_for "$SESSION_DIR/host.err" 'sessão autenticada \(conexão direta\); canal cifrado ativo' 10 ||
  fail "host did not log the direct session"
cat "$SESSION_DIR/direct.out"

echo "== 2. probes dropped (--drop-udp): the local addresses still make the path here"
start_pair "--drop-udp" ""
run_technician no_probes ""
expect_in no_probes.out "transporte: conexão direta (QUIC)"

echo "== 3. punches lost (--drop-punches): fallback to the relay"
start_pair "--drop-punches --drop-udp" ""
run_technician blocked ""
expect_in blocked.out "transporte: relay pelo servidor"
expect_in blocked.err "conexão direta não respondeu; usando o relay"
expect_in blocked.err "sessão autenticada (via relay); canal cifrado ativo"
session_wait_for "$SESSION_DIR/host.err" 'sessão autenticada \(via relay\); canal cifrado ativo' 10 ||
  fail "host did not log the relay session"
echo "punching gave up $(seconds_between blocked.err 'candidatos do outro par' 'conexão direta não respondeu') s after the candidates"
cat "$SESSION_DIR/blocked.out"

echo "== 4. --no-p2p on the technician: nothing attempted"
start_pair "" ""
run_technician declined "--no-p2p"
expect_in declined.out "transporte: relay pelo servidor"
expect_not_in declined.err 'vantoria_(app|core)::p2p'
expect_not_in declined.err 'conectando direto'

echo "== 5. --no-p2p on the client: the technician takes the relay at once"
start_pair "" "--no-p2p"
run_technician client_declined ""
expect_in client_declined.out "transporte: relay pelo servidor"
expect_in client_declined.err "outro lado não participa da conexão direta"
expect_not_in client_declined.err 'punch|conexão direta não respondeu'

echo "OK"
