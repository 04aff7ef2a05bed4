#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/config/host_config.h"
#include <asio/awaitable.hpp>

#include "app/config/host_status.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"
#include "core/wire/message.h"
#include "platform/vault/secret_store.h"

// The client side: registration at the relay, the access password, one session at a time.
namespace vantoria_app::host {

using config::HostCommand;
using config::HostConfig;
using config::HostStatus;
using config::SharedUnattendedKey;

using StatusSender = vantoria_core::sync::WatchSender<HostStatus>;
using MessageSender = vantoria_core::sync::Sender<vantoria_core::wire::Message>;

// The client side's pauses (retry delays, wrong-password pauses, the end guard) go through this,
// so tests can shorten them and see which were asked for. Deadlines use steady_sleep.
using SleepFn = std::function<asio::awaitable<void>(std::chrono::nanoseconds)>;
// A timer on the calling coroutine's executor.
asio::awaitable<void> steady_sleep(std::chrono::nanoseconds duration);

// What the client-side tasks share: the host task, the command task, the end guards and the
// running session. Each lock guards one field and is held only to copy or replace it.
struct HostShared {
  explicit HostShared(const HostConfig& config, SleepFn sleep = steady_sleep);
  HostShared(const HostShared&) = delete;
  HostShared& operator=(const HostShared&) = delete;

  // Counter of drop requests; end guards add 1, the host task compares with its base.
  vantoria_core::sync::WatchSender<uint64_t> drop_request;
  // Counter of fixed-password changes; the host task waits again under the new credentials.
  vantoria_core::sync::WatchSender<uint64_t> unattended_changes;

  std::atomic<uint64_t> session_seq{0};  // number of the current session
  std::atomic<bool> remote_control_enabled;
  std::atomic<bool> in_session{false};
  std::atomic<bool> registered{false};
  // The host task waits for a technician: a change of the fixed password begins a new wait, which
  // publishes the state in force itself.
  std::atomic<bool> awaiting_technician{false};

  const SleepFn sleep;

  // The vault the fixed password is kept in; null when it came from the command line, where
  // nothing else can change it. Read again before each session and while waiting, so that a
  // change made elsewhere (the command line, another process) applies here too.
  const vantoria_platform::vault::SharedSecretStore unattended_vault;

  // The fixed-password key (null: none). Setting another value adds 1 to unattended_changes;
  // setting the one in force changes nothing. False when nothing changed.
  SharedUnattendedKey unattended_key() const;
  bool set_unattended_key(SharedUnattendedKey key);

  // A copy of the running session's outgoing sender, when a session runs.
  std::optional<MessageSender> session_sender() const;
  // Replaces the sender; the previous one is released outside the lock.
  void set_session_sender(std::optional<MessageSender> sender);

  // Adds 1 to the drop counter and wakes its readers.
  void request_drop();

 private:
  mutable std::mutex unattended_key_lock_;
  SharedUnattendedKey unattended_key_;
  mutable std::mutex session_tx_lock_;
  std::optional<MessageSender> session_tx_;
};

using HostSharedHandle = std::shared_ptr<HostShared>;

// Publishes `status` with the fixed-password state now in force (HostStatus::unattended_active).
void publish_status(const StatusSender& sender, const HostShared& shared, HostStatus status);

}  // namespace vantoria_app::host
