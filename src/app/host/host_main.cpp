#include "app/host/host_main.h"

#include <cerrno>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "app/host/access_password.h"
#include "app/host/host_commands.h"
#include "app/host/host_log.h"
#include "app/host/host_messages.h"
#include "app/host/session_start.h"
#include "app/host/unattended_watch.h"
#include "app/relay/relay_connection.h"
#include "core/id/device_id.h"
#include "core/sync/deadline.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::host {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_core::wire::RelayMessage;
using vantoria_core::wire::RelayRequest;
namespace sync = vantoria_core::sync;
namespace wire = vantoria_core::wire;

namespace {

constexpr std::string_view kReplacedText = "outra instância deste dispositivo assumiu o ID";
constexpr std::string_view kIdentityProofText = "prova de posse";

// Started from a plain function: GCC 12 mishandles by-value coroutine arguments in coroutines.
void spawn_ui_commands(const asio::any_io_executor& executor, sync::Receiver<HostCommand> commands,
                       HostSharedHandle shared) {
  asio::co_spawn(executor, host_ui_commands(std::move(commands), std::move(shared)), asio::detached);
}

ChainError refusal(const char* context, wire::RelayErrorCode code) {
  return ChainError::message(wire::relay_error_text(code)).context(context);
}

// Awaitable operators need results with an empty state.
asio::awaitable<std::optional<Result<RelayMessage>>> next_message(relay::RelayConnection& relay) {
  co_return co_await relay.recv_message();
}

// The server's answer to Register, within the deadline; silence counts as a lost connection.
asio::awaitable<AppResult<void>> await_registered(relay::RelayConnection& relay,
                                                  std::chrono::nanoseconds deadline_after) {
  using namespace asio::experimental::awaitable_operators;
  auto answer_wait = next_message(relay);
  auto deadline = steady_sleep(deadline_after);
  auto first = co_await (std::move(answer_wait) || std::move(deadline));
  if (first.index() == 1) {
    co_return ChainError::from(CoreError::make_io(vantoria_core::IoError::from_os(ETIMEDOUT)));
  }
  Result<RelayMessage> answer = std::move(*std::get<0>(first));
  if (!answer.ok()) co_return ChainError::from(std::move(answer).error());
  if (answer->get_if<RelayMessage::Registered>()) co_return AppResult<void>();
  if (const auto* error = answer->get_if<RelayMessage::Error>()) {
    co_return refusal("registro recusado", error->code);
  }
  co_return ChainError::from(CoreError::unexpected());
}

// Completes once the counter (drop requests, fixed-password changes) has gone past `base`.
asio::awaitable<void> count_passed(sync::WatchReceiver<uint64_t>& counter, uint64_t base) {
  for (;;) {
    if (counter.get_and_mark_seen() > base) co_return;
    const bool changed = co_await counter.changed();  // never inside the condition (GCC 12)
    if (!changed) break;
  }
  // The shared record holds the sender, so the channel does not close while a session runs.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// One relay connection: everything it needs lives here and is released when it ends.
class RelayAttempt {
 public:
  RelayAttempt(const HostConfig& config, HostShared& shared, const StatusSender& status,
               uint32_t& bad_password_count, std::chrono::nanoseconds registered_deadline)
      : config_(config),
        shared_(shared),
        status_(status),
        bad_password_count_(bad_password_count),
        registered_deadline_(registered_deadline) {}

  // Ends only with the attempt's error.
  asio::awaitable<ChainError> run() {
    Result<relay::RelayConnection> connected = co_await relay::relay_connect(config_.server, server_key());
    if (!connected.ok()) {
      co_return ChainError::from(std::move(connected).error()).context("conectando ao servidor " + config_.server);
    }
    relay_.emplace(std::move(connected).value());
    co_return co_await registered_and_serving();
  }

  ~RelayAttempt() {
    shared_.awaiting_technician.store(false);
    if (relay_) relay_->shutdown_send();
  }

 private:
  std::optional<relay::ServerKey> server_key() const { return config_.server_key; }

  asio::awaitable<ChainError> registered_and_serving() {
    const identity::DeviceIdentity& identity = *config_.identity;
    const RelayRequest registration = relay::make_register_request(identity.signing_key(), relay_->server_nonce);
    Status sent = co_await relay_->send_request(registration);
    if (!sent.ok()) co_return ChainError::from(std::move(sent).error());
    AppResult<void> registered = co_await await_registered(*relay_, registered_deadline_);
    if (!registered.ok()) co_return std::move(registered).error();

    shared_.registered.store(true);
    log_info("registrado no servidor", one_field("id", vantoria_core::id::format_device_id(identity.device_id())));
    co_await begin_waiting();
    bad_password_count_ = 0;
    co_return co_await wait_for_technicians();
  }

  asio::awaitable<void> begin_waiting() {
    password_.reset();  // the previous session key is wiped first
    // Taken before the key is read: a change in between starts the wait once more.
    unattended_seen_ = shared_.unattended_changes.get();
    AccessPassword next = co_await prepare_session_password(shared_, *config_.identity);
    password_.emplace(std::move(next));
    console_banner(*config_.identity, *password_, shared_.remote_control_enabled.load());
    const std::string* text = password_->session_text();
    publish_status(status_, shared_, waiting_status(text, after_wrong_password_));
  }

  // The next relay message; none when the fixed password was set or removed first. The relay
  // connection keeps a frame that arrived just then for the next read.
  asio::awaitable<std::optional<Result<RelayMessage>>> message_or_password_change() {
    using namespace asio::experimental::awaitable_operators;
    sync::WatchReceiver<uint64_t> changes = shared_.unattended_changes.subscribe();
    auto first = co_await (next_message(*relay_) || count_passed(changes, unattended_seen_));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
  }

  asio::awaitable<ChainError> wait_for_technicians() {
    for (;;) {
      shared_.awaiting_technician.store(true);
      std::optional<Result<RelayMessage>> next = co_await message_or_password_change();
      if (!next) {
        // A revoked password must stop opening sessions at once, not after the next one.
        co_await begin_waiting();
        continue;
      }
      Result<RelayMessage> message = std::move(*next);
      if (!message.ok()) co_return ChainError::from(std::move(message).error());
      if (const auto* error = message->get_if<RelayMessage::Error>()) co_return refusal("servidor", error->code);
      if (message->get_if<RelayMessage::Hello>() || message->get_if<RelayMessage::Registered>()) {
        co_return ChainError::from(CoreError::unexpected());
      }
      const auto* paired = message->get_if<RelayMessage::PeerConnected>();
      if (!paired) continue;  // PeerCandidates, PeerGone, Relay: left over from an earlier pairing

      const std::optional<wire::P2pTicket> ticket = paired->p2p;
      shared_.awaiting_technician.store(false);
      // A change made elsewhere and not yet seen applies to this technician already.
      co_await reload_unattended(shared_);
      if (shared_.unattended_changes.get() != unattended_seen_) co_await begin_waiting();
      std::optional<ChainError> dropped = co_await run_session(ticket);
      if (dropped) co_return std::move(*dropped);
      // A server lost during the session (its end may have ended the session) gets no Unpair
      // and no new password: that registration is gone, the next attempt makes a new one.
      Status open = relay_->check_open();
      if (!open.ok()) co_return ChainError::from(std::move(open).error());
      Status unpaired = co_await send_unpair();
      if (!unpaired.ok()) co_return ChainError::from(std::move(unpaired).error());
      open = relay_->check_open();
      if (!open.ok()) co_return ChainError::from(std::move(open).error());
      co_await begin_waiting();
    }
  }

  asio::awaitable<Status> send_unpair() {
    const RelayRequest unpair = unpair_request();
    auto write = relay_->send_request(unpair);
    co_return co_await vantoria_core::sync::within_deadline(std::move(write), kUnpairDeadline,
                                                            relay::kServerConnectionLostText);
  }

  // Runs one session against the drop request; the error when the interface dropped it.
  asio::awaitable<std::optional<ChainError>> run_session(const std::optional<wire::P2pTicket>& ticket) {
    using namespace asio::experimental::awaitable_operators;
    log_info("suporte conectou; preparando a sessão...");
    const uint64_t number = shared_.session_seq.fetch_add(1) + 1;
    sync::WatchReceiver<uint64_t> drops = shared_.drop_request.subscribe();
    const uint64_t base = drops.get();

    auto session = host_session_start(relay_->server_addr, *relay_, config_, shared_, status_,
                                      password_->key(), ticket, unattended_seen_);
    auto dropped = count_passed(drops, base);
    auto outcome = co_await (std::move(session) || std::move(dropped));
    if (outcome.index() == 1) {
      shared_.in_session.store(false);
      shared_.set_session_sender(std::nullopt);
      co_return ChainError::message("sessão " + std::to_string(number) + " derrubada a pedido da interface");
    }
    const Status& result = std::get<0>(outcome);
    after_wrong_password_ = !result.ok() && result.error().is(CoreError::Kind::BadPassword);
    if (result.ok()) {
      bad_password_count_ = 0;
    } else if (result.error().is(CoreError::Kind::BadPassword)) {
      ++bad_password_count_;
      const std::chrono::seconds pause = bad_password_pause(bad_password_count_);
      log_warn("senha incorreta (tentativa " + std::to_string(bad_password_count_) + "); aguardando " +
               short_duration(pause) + " antes de aceitar outra");
      co_await shared_.sleep(pause);
    } else {
      log_warn("falha ao estabelecer a sessão: " + vantoria_core::core_error_display(result.error()));
    }
    co_return std::nullopt;
  }

  const HostConfig& config_;
  HostShared& shared_;
  const StatusSender& status_;
  uint32_t& bad_password_count_;
  const std::chrono::nanoseconds registered_deadline_;
  std::optional<relay::RelayConnection> relay_;
  std::optional<AccessPassword> password_;
  uint64_t unattended_seen_ = 0;  // fixed-password changes already applied to password_
  bool after_wrong_password_ = false;  // the last session attempt gave a wrong password
};

}  // namespace

std::chrono::seconds bad_password_pause(uint32_t count) {
  const uint32_t exponent = std::min<uint32_t>(count, 6);
  return std::min(std::chrono::seconds(uint64_t{1} << exponent), std::chrono::seconds(kLongestBadPasswordPause));
}

std::chrono::seconds next_retry_delay(std::chrono::seconds current) {
  return std::min(current * 2, std::chrono::seconds(kLongestRetryDelay));
}

bool is_fatal_relay_error(const ChainError& error) {
  if (const CoreError* core = error.core()) {
    if (core->is(CoreError::Kind::Version) || core->is(CoreError::Kind::ServerKeyMismatch)) return true;
  }
  std::vector<std::string> texts = error.contexts;
  if (const CoreError* core = error.core()) {
    texts.push_back(vantoria_core::core_error_display(*core));
  } else {
    texts.push_back(std::get<std::string>(error.root));
  }
  for (const std::string& text : texts) {
    if (text.find(kIdentityProofText) != std::string::npos || text.find(kReplacedText) != std::string::npos) {
      return true;
    }
  }
  return false;
}

asio::awaitable<AppResult<void>> host_main_task(HostConfig config, StatusSender status_tx,
                                                sync::Receiver<HostCommand> commands) {
  return host_main_task(std::move(config), std::move(status_tx), std::move(commands), steady_sleep);
}

asio::awaitable<AppResult<void>> host_main_task(HostConfig config, StatusSender status_tx,
                                                sync::Receiver<HostCommand> commands,
                                                vantoria_core::transfer::RowsHandle transfers) {
  config.transfer_rows = std::move(transfers);
  return host_main_task(std::move(config), std::move(status_tx), std::move(commands), steady_sleep);
}

namespace {

// Relay attempts one after another; ends with the error that reconnecting cannot cure (in an
// optional: awaitable operators need results with an empty state).
asio::awaitable<std::optional<ChainError>> relay_attempts(const HostConfig& config, HostShared& shared,
                                                          const StatusSender& status_tx,
                                                          std::chrono::nanoseconds registered_deadline) {
  std::chrono::seconds retry_delay = kFirstRetryDelay;
  uint32_t bad_password_count = 0;
  for (;;) {
    publish_status(status_tx, shared, connecting_status());
    shared.registered.store(false);
    ChainError error;
    {
      RelayAttempt attempt(config, shared, status_tx, bad_password_count, registered_deadline);
      error = co_await attempt.run();
    }
    const std::string reason = error.display();
    if (is_fatal_relay_error(error)) {
      publish_status(status_tx, shared, offline_status(reason, std::chrono::nanoseconds(0)));
      co_return std::optional<ChainError>(std::move(error));
    }
    if (shared.registered.load()) retry_delay = kFirstRetryDelay;
    log_warn("ligação com o servidor caiu (" + reason + "); tentando de novo em " + short_duration(retry_delay));
    publish_status(status_tx, shared, offline_status(reason, retry_delay));
    co_await shared.sleep(retry_delay);
    retry_delay = next_retry_delay(retry_delay);
  }
}

asio::awaitable<AppResult<void>> host_main_body(HostConfig config, StatusSender status_tx,
                                                sync::Receiver<HostCommand> commands, SleepFn sleep,
                                                std::chrono::nanoseconds registered_deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto shared = std::make_shared<HostShared>(config, std::move(sleep));
  spawn_ui_commands(co_await asio::this_coro::executor, std::move(commands), shared);
  // The fixed password is followed for as long as the task runs.
  auto attempts = relay_attempts(config, *shared, status_tx, registered_deadline);
  auto following = follow_unattended(*shared, status_tx);
  auto ended = co_await (std::move(attempts) || std::move(following));
  co_return std::move(*std::get<0>(ended));
}

// Made in a plain function: the by-value arguments never pass through a coroutine body.
asio::awaitable<AppResult<void>> on_strand(const asio::any_io_executor& executor, HostConfig config,
                                           StatusSender status_tx, sync::Receiver<HostCommand> commands,
                                           SleepFn sleep, std::chrono::nanoseconds registered_deadline) {
  return asio::co_spawn(asio::make_strand(executor),
                        host_main_body(std::move(config), std::move(status_tx), std::move(commands),
                                       std::move(sleep), registered_deadline),
                        asio::use_awaitable);
}

}  // namespace

// The task and everything it runs concurrently (the session's two sides, the drop watch) share
// one strand: they take turns and never touch the relay socket from two threads at once.
asio::awaitable<AppResult<void>> host_main_task(HostConfig config, StatusSender status_tx,
                                                sync::Receiver<HostCommand> commands, SleepFn sleep,
                                                std::chrono::nanoseconds registered_deadline) {
  const auto executor = co_await asio::this_coro::executor;
  auto task = on_strand(executor, std::move(config), std::move(status_tx), std::move(commands), std::move(sleep),
                        registered_deadline);
  AppResult<void> result = co_await std::move(task);
  co_return result;
}

}  // namespace vantoria_app::host
