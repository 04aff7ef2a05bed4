#pragma once
// What the client window says: the status line, the transfer lines, the password row, the
// session line, the invitation, and the fixed-password checks. Pure, tested from tables.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/host_status.h"
#include "app/call/call_state.h"
#include "app/render/recorder.h"
#include "core/transfer/table.h"

namespace vantoria_app::host_ui {

using config::HostStatus;
using render::UiColor;

// One line with its coloured dot.
struct DotLine {
  std::string text;
  UiColor color;
  bool operator==(const DotLine&) const = default;
};

// `retry_left`: the wait before the next attempt as it counts down (Offline only); the
// published one when none is given.
DotLine status_line(const HostStatus& status, std::optional<std::chrono::nanoseconds> retry_left = {});

// Under the status line while the host waits after a wrong password, until the next attempt: the
// session password has changed since; a fixed one has not.
std::optional<std::string> wrong_password_line(const HostStatus& status);
DotLine transfer_line(const vantoria_core::transfer::TransferRow& row);

// The rows the main panel lists: the last six, the newest first.
inline constexpr size_t kShownTransfers = 6;
std::vector<vantoria_core::transfer::TransferRow> latest_transfers(
    vantoria_core::transfer::TransferRows& rows);
// The progress bar's fraction of a running row; none without a total.
std::optional<float> transfer_fraction(const vantoria_core::transfer::TransferRow& row);

// The "Senha" row: the session password, or what stands in its place.
struct PasswordRow {
  enum class Kind { SessionPassword, Fixed, None } kind = Kind::None;
  std::string password;  // SessionPassword only
  bool operator==(const PasswordRow&) const = default;
};
PasswordRow password_row(const HostStatus& status, bool unattended_active);

// "conexão direta · há 3 min": whole minutes since the start, 0 when the clock cannot tell.
std::string session_line(bool direct_link, std::chrono::steady_clock::time_point started,
                         std::chrono::steady_clock::time_point now);

// What the support side asks for.
std::string invitation_text(const call::CallInviteFlags& invite);

// The recording banner's text for the support side's recording mode.
std::string recording_banner_text(vantoria_core::wire::RecordingMode mode);

// The fixed-password dialog's own checks, before any worker runs: the message when refused.
std::optional<std::string> check_fixed_password(std::string_view password, std::string_view confirm);

}  // namespace vantoria_app::host_ui
