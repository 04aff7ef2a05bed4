#!/usr/bin/env bash
# The direct link between two network namespaces joined by a veth pair: the relay and the client
# in one, the technician in the other, so the QUIC link crosses a real link between two network
# stacks. Needs root and `ip netns`; skipped with a message otherwise.
set -euo pipefail

skip() {
  echo "SKIP: $*"
  exit 77  # ctest reports it as skipped
}

[ "$(id -u)" = 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "no ip command"

NS_A="vtp$$a"
NS_B="vtp$$b"
VETH_A="vtp$$x"
VETH_B="vtp$$y"
ADDR_A="10.213.$(($$ % 250)).1"
ADDR_B="10.213.$(($$ % 250)).2"
DIR="$(mktemp -d "${TMPDIR:-/tmp}/vantoria-netns.XXXXXX")"
PIDS=()

cleanup() {
  local pid
  # Each process was started as the leader of its own group: the whole group goes.
  for pid in "${PIDS[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$NS_A" 2>/dev/null || true
  ip netns del "$NS_B" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT

source "$VANTORIA_SOURCE_DIR/tests/e2e/session_common.sh"
fail() { session_fail "$*" "$DIR"; }

# `ip netns exec` makes / a slave mount in a new mount namespace, which a chroot refuses ("Invalid
# argument"). Asked first with unshare, so that nothing is created or mounted when it cannot work.
probe="$(unshare --mount --propagation slave true 2>&1)" || skip "no private mount namespace here: $probe"
ip netns add "$NS_A" 2>/dev/null || skip "ip netns add is not allowed here"
ip netns add "$NS_B" || skip "ip netns add is not allowed here"
probe="$(ip netns exec "$NS_A" true 2>&1)" || skip "ip netns exec does not work here: $probe"
ip link add "$VETH_A" type veth peer name "$VETH_B" || skip "veth pairs are not allowed here"
ip link set "$VETH_A" netns "$NS_A"
ip link set "$VETH_B" netns "$NS_B"
ip -n "$NS_A" addr add "$ADDR_A/24" dev "$VETH_A"
ip -n "$NS_B" addr add "$ADDR_B/24" dev "$VETH_B"
for ns in "$NS_A" "$NS_B"; do ip -n "$ns" link set lo up; done
ip -n "$NS_A" link set "$VETH_A" up
ip -n "$NS_B" link set "$VETH_B" up

ip netns exec "$NS_A" "$VANTORIA_RELAY_BIN" --listen "$ADDR_A:0" >"$DIR/relay.out" 2>"$DIR/relay.err" &
PIDS+=($!)
session_wait_for "$DIR/relay.out" '^[^ ]+:[0-9]+$' 20 || fail "relay did not start"
RELAY_KEY="$(sed -n 1p "$DIR/relay.out")"
RELAY_ADDR="$(sed -n 2p "$DIR/relay.out")"

# The client's keyring runs inside its namespace: D-Bus may use abstract sockets, which belong
# to a network namespace.
setsid ip netns exec "$NS_A" env VANTORIA_LOG=info "$VANTORIA_SOURCE_DIR/scripts/with-keyring" \
  "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" host --headless --fake-screen \
  >"$DIR/host.out" 2>"$DIR/host.err" &
PIDS+=($!)
session_wait_for "$DIR/host.out" '^  Senha:     ' 30 || fail "host did not register"
HOST_ID="$(sed -n 's/^  Seu ID:    //p' "$DIR/host.out" | head -n 1 | tr -d ' ')"
HOST_PASSWORD="$(sed -n 's/^  Senha:     //p' "$DIR/host.out" | head -n 1)"

rc=0
ip netns exec "$NS_B" env VANTORIA_LOG=info,vantoria_app::p2p=debug timeout "$(session_bound 60)" \
  "$VANTORIA_BIN" --server "$RELAY_ADDR" --server-key "$RELAY_KEY" \
  connect --headless "$HOST_ID" --password "$HOST_PASSWORD" --pings 3 \
  >"$DIR/technician.out" 2>"$DIR/technician.err" || rc=$?
[ "$rc" = 0 ] || fail "connect exited with $rc"
grep -qF "transporte: conexão direta (QUIC)" "$DIR/technician.out" || fail "the session did not go direct"
grep -q '^pong #3: ' "$DIR/technician.out" || fail "the third pong did not arrive"
grep -qF "conectando direto (QUIC) addr=$ADDR_A:" "$DIR/technician.err" || fail "QUIC did not go to the other namespace"
session_wait_for "$DIR/host.err" 'sessão autenticada \(conexão direta\)' 10 || fail "host did not log the direct session"
cat "$DIR/technician.out"
echo "OK: direct link between $NS_B ($ADDR_B) and $NS_A ($ADDR_A)"
