#include "app/host/host_commands.h"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "app/host/host_log.h"
#include "app/host/host_messages.h"

namespace vantoria_app::host {

namespace wire = vantoria_core::wire;

namespace {

// Started from a plain function: GCC 12 mishandles by-value coroutine arguments in coroutines.
void spawn_end_guard(const asio::any_io_executor& executor, HostSharedHandle shared, uint64_t number) {
  asio::co_spawn(executor, host_end_guard(std::move(shared), number), asio::detached);
}

asio::awaitable<void> end_session(const HostSharedHandle& shared) {
  std::optional<MessageSender> session = shared->session_sender();
  if (!session) co_return;
  log_info("interface pediu para encerrar a sessão");
  // The guard starts before Bye is queued: a session whose queue is no longer drained must
  // still be dropped, and this task must not be the one to keep it alive.
  const uint64_t number = shared->session_seq.load();
  spawn_end_guard(co_await asio::this_coro::executor, shared, number);
  co_await session->send(bye_message());
}

asio::awaitable<void> set_remote_control(const HostSharedHandle& shared, bool allowed) {
  shared->remote_control_enabled.store(allowed);
  if (std::optional<MessageSender> session = shared->session_sender()) {
    co_await session->send(session_info_message(allowed));
  }
  log_info("controle remoto alterado pela interface", one_field("allowed", allowed ? "true" : "false"));
}

}  // namespace

asio::awaitable<void> host_ui_commands(vantoria_core::sync::Receiver<HostCommand> commands,
                                       HostSharedHandle shared) {
  // No co_await inside a condition: GCC 12 miscompiles it.
  for (;;) {
    std::optional<HostCommand> command = co_await commands.recv();
    if (!command) break;
    if (std::holds_alternative<HostCommand::EndSession>(command->value)) {
      co_await end_session(shared);
    } else if (const auto* control = std::get_if<HostCommand::SetRemoteControl>(&command->value)) {
      co_await set_remote_control(shared, control->allowed);
    } else if (auto* unattended = std::get_if<HostCommand::SetUnattended>(&command->value)) {
      // The worker that changed the vault sends this; a poll of the vault may have been first.
      if (shared->set_unattended_key(std::move(unattended->key))) {
        log_info("acesso não supervisionado alterado; vale a partir da próxima sessão");
      }
    }
  }
}

asio::awaitable<void> host_end_guard(HostSharedHandle shared, uint64_t session) {
  co_await shared->sleep(kEndGuardDelay);
  if (shared->session_seq.load() == session && shared->in_session.load()) {
    log_warn("suporte não encerrou a tempo; derrubando a sessão");
    shared->request_drop();
  }
}

bool end_session_before_exit(vantoria_core::sync::WatchReceiver<HostStatus> status,
                             const vantoria_core::sync::Sender<HostCommand>& commands,
                             std::chrono::milliseconds limit) {
  auto in_session = [&status] {
    return !status.is_closed() && std::holds_alternative<HostStatus::InSession>(status.get().value);
  };
  if (!in_session()) return true;
  if (commands.try_send(HostCommand{HostCommand::EndSession{}}) != vantoria_core::sync::SendStatus::Sent) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (in_session()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

asio::awaitable<void> forward_input_blocked(vantoria_core::sync::WatchReceiver<bool> injection_blocked,
                                            MessageSender outgoing) {
  for (;;) {
    if (injection_blocked.has_changed()) {
      if (!injection_blocked.get_and_mark_seen()) continue;
      co_await outgoing.send(input_blocked_message());
      co_return;
    }
    if (injection_blocked.is_closed()) co_return;  // the injection thread has ended
    co_await vantoria_core::sync::detail::wait_ready(injection_blocked.wait_target());
  }
}

}  // namespace vantoria_app::host
