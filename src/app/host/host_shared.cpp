#include "app/host/host_shared.h"

#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/crypto/crypto.h"

namespace vantoria_app::host {

namespace {

bool same_key(const SharedUnattendedKey& a, const SharedUnattendedKey& b) {
  if (!a || !b) return !a && !b;
  return a == b || vantoria_core::crypto::ct_eq32(a->view(), b->view());
}

}  // namespace

asio::awaitable<void> steady_sleep(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

HostShared::HostShared(const HostConfig& config, SleepFn sleep_fn)
    : drop_request(vantoria_core::sync::make_watch<uint64_t>(0).tx),
      unattended_changes(vantoria_core::sync::make_watch<uint64_t>(0).tx),
      remote_control_enabled(config.remote_control_enabled),
      sleep(std::move(sleep_fn)),
      unattended_vault(config.unattended_vault),
      unattended_key_(config.unattended_key) {}

SharedUnattendedKey HostShared::unattended_key() const {
  std::lock_guard<std::mutex> lock(unattended_key_lock_);
  return unattended_key_;
}

bool HostShared::set_unattended_key(SharedUnattendedKey key) {
  {
    std::lock_guard<std::mutex> lock(unattended_key_lock_);
    if (same_key(unattended_key_, key)) return false;
    unattended_key_.swap(key);
  }
  // Counted after the swap: whoever sees the new count reads the new key.
  unattended_changes.modify([](uint64_t& count) { ++count; });
  return true;  // `key` holds the old value: let go here, outside the lock
}

std::optional<MessageSender> HostShared::session_sender() const {
  std::lock_guard<std::mutex> lock(session_tx_lock_);
  return session_tx_;
}

void HostShared::set_session_sender(std::optional<MessageSender> sender) {
  {
    std::lock_guard<std::mutex> lock(session_tx_lock_);
    session_tx_.swap(sender);
  }
}

void HostShared::request_drop() {
  drop_request.modify([](uint64_t& count) { ++count; });
}

void publish_status(const StatusSender& sender, const HostShared& shared, HostStatus status) {
  status.unattended_active = shared.unattended_key() != nullptr;
  sender.send(std::move(status));
}

}  // namespace vantoria_app::host
