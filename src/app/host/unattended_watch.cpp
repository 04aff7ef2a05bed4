#include "app/host/unattended_watch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>

#include "app/host/host_log.h"
#include "app/identity/unattended.h"
#include "core/sync/blocking_pool.h"

namespace vantoria_app::host {

namespace crypto = vantoria_core::crypto;
namespace sync = vantoria_core::sync;

namespace {

using ReadResult = vantoria_core::AppResult<std::optional<crypto::SecretKey>>;

// Made outside the coroutines: GCC 12 mishandles lambdas that copy coroutine locals. `done`
// (optional) is cleared when the read ends, also one that outlived its deadline.
std::function<ReadResult()> read_job(vantoria_platform::vault::SharedSecretStore vault,
                                     std::shared_ptr<std::atomic<bool>> done) {
  return [vault = std::move(vault), done = std::move(done)] {
    ReadResult read = identity::load_unattended_material(*vault);
    if (done) done->store(false);
    return read;
  };
}

// Awaitable operators need results with an empty state.
asio::awaitable<std::optional<ReadResult>> run_read(std::function<ReadResult()> job) {
  ReadResult read = co_await sync::run_blocking(std::move(job), "cofre: senha fixa");
  co_return std::optional<ReadResult>(std::move(read));
}

SharedUnattendedKey shared_key(std::optional<crypto::SecretKey>& key) {
  if (!key) return nullptr;
  return std::make_shared<const crypto::SecretKey>(std::move(*key));
}

// One read within the deadline, applied; the failure's text when there was none to apply.
asio::awaitable<std::optional<std::string>> read_and_apply(HostShared& shared,
                                                          std::shared_ptr<std::atomic<bool>> busy) {
  using namespace asio::experimental::awaitable_operators;
  auto reading = run_read(read_job(shared.unattended_vault, std::move(busy)));
  auto deadline = steady_sleep(kVaultReadDeadline);
  auto first = co_await (std::move(reading) || std::move(deadline));
  if (first.index() == 1) co_return std::string("o cofre não respondeu a tempo");
  ReadResult read = std::move(*std::get<0>(first));
  if (!read.ok()) co_return read.error().display();
  SharedUnattendedKey key = shared_key(*read);
  const bool active = key != nullptr;
  if (shared.set_unattended_key(std::move(key))) {
    log_info("acesso não supervisionado alterado no cofre", one_field("active", active ? "true" : "false"));
  }
  co_return std::nullopt;
}

void log_read_failure(const std::string& failure) {
  log_warn("não foi possível ler a senha fixa no cofre: " + failure);
}

// Outside a wait for a technician, the published state follows the key at once.
void mark_in_force(const HostShared& shared, const StatusSender& status) {
  if (shared.awaiting_technician.load()) return;
  const bool active = shared.unattended_key() != nullptr;
  if (status.get().unattended_active == active) return;
  status.modify([active](HostStatus& now) { now.unattended_active = active; });
}

asio::awaitable<void> change_or_pause(sync::WatchReceiver<uint64_t>& changes) {
  using namespace asio::experimental::awaitable_operators;
  auto changed = changes.changed();
  auto pause = steady_sleep(kVaultPollInterval);
  co_await (std::move(changed) || std::move(pause));
}

}  // namespace

asio::awaitable<void> reload_unattended(HostShared& shared) {
  if (!shared.unattended_vault) co_return;
  std::optional<std::string> failure = co_await read_and_apply(shared, nullptr);
  if (failure) log_read_failure(*failure);
}

asio::awaitable<bool> password_withdrawn(HostShared& shared, uint64_t changes_seen) {
  co_await reload_unattended(shared);
  co_return shared.unattended_changes.get() != changes_seen;
}

asio::awaitable<void> follow_unattended(HostShared& shared, const StatusSender& status) {
  sync::WatchReceiver<uint64_t> changes = shared.unattended_changes.subscribe();
  // A read that outlived its deadline still runs: the next poll waits for it to end.
  auto busy = std::make_shared<std::atomic<bool>>(false);
  std::string last_failure;
  for (;;) {
    mark_in_force(shared, status);
    co_await change_or_pause(changes);
    if (!shared.unattended_vault || busy->exchange(true)) continue;
    std::optional<std::string> failure = co_await read_and_apply(shared, busy);
    // Said once, not every half second.
    if (failure && *failure != last_failure) log_read_failure(*failure);
    last_failure = failure.value_or("");
  }
}

}  // namespace vantoria_app::host
