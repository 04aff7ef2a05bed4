#pragma once
// The fixed password as its vault holds it. Whoever changes it (the client window, `unattended
// set|off`, another process), the running client applies the change within a second, and reads
// the vault again before and after each technician's authentication, so that a removed or
// replaced password never opens a session once its removal is done.

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "app/host/host_shared.h"

namespace vantoria_app::host {

inline constexpr std::chrono::milliseconds kVaultPollInterval{500};
// A vault that answers later than this changes nothing for the moment.
inline constexpr std::chrono::milliseconds kVaultReadDeadline{2000};

// Reads the key from shared.unattended_vault and puts it in force when it differs. Without a
// vault nothing happens; a failed or late read is logged and changes nothing.
asio::awaitable<void> reload_unattended(HostShared& shared);

// Whether the fixed password changed since the wait whose password was used began (the count of
// unattended_changes then), after reading the vault once more.
asio::awaitable<bool> password_withdrawn(HostShared& shared, uint64_t changes_seen);

// Runs until cancelled: polls the vault every kVaultPollInterval, and keeps the published
// unattended_active equal to the key in force. While the host task waits for a technician it
// publishes that itself, with the wait that the change begins.
asio::awaitable<void> follow_unattended(HostShared& shared, const StatusSender& status);

}  // namespace vantoria_app::host
