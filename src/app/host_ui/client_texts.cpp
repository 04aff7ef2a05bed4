#include "app/host_ui/client_texts.h"

#include <algorithm>
#include <mutex>

#include "app/identity/unattended.h"
#include "app/render/ui.h"

namespace vantoria_app::host_ui {

namespace ui = render::ui;
namespace transfer = vantoria_core::transfer;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

DotLine status_line(const HostStatus& status, std::optional<std::chrono::nanoseconds> retry_left) {
  return std::visit(
      Overloaded{
          [](const HostStatus::Connecting&) { return DotLine{"conectando ao servidor...", ui::kGrey}; },
          [](const HostStatus::Waiting&) {
            return DotLine{"pronto — aguardando o suporte se conectar", ui::kGreen};
          },
          [](const HostStatus::InSession&) { return DotLine{"atendimento em andamento", ui::kBlue}; },
          [&retry_left](const HostStatus::Offline& offline) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry_left.value_or(offline.retry_in));
            if (offline.retry_in.count() == 0) return DotLine{"parado: " + offline.offline_reason, ui::kRed};
            return DotLine{"sem ligação com o servidor · nova tentativa em " + std::to_string(seconds.count()) + "s",
                           ui::kRed};
          },
      },
      status.value);
}

DotLine transfer_line(const transfer::TransferRow& row) {
  switch (row.status.state) {
    case transfer::TransferState::Running:
      return {std::string(row.outgoing ? "enviando " : "recebendo ") + row.name, ui::kBlue};
    case transfer::TransferState::Done:
      return {row.name + " — concluído", ui::kGreen};
    case transfer::TransferState::Failed:
      return {row.name + " — falhou: " + row.status.error, ui::kRed};
    case transfer::TransferState::Cancelled:
      return {row.name + " — cancelado", ui::kOrange};
  }
  return {row.name, ui::kGrey};
}

std::vector<transfer::TransferRow> latest_transfers(transfer::TransferRows& rows) {
  std::lock_guard lock(rows.lock);
  const size_t count = std::min(rows.rows.size(), kShownTransfers);
  return std::vector<transfer::TransferRow>(rows.rows.rbegin(), rows.rows.rbegin() + ptrdiff_t(count));
}

std::optional<float> transfer_fraction(const transfer::TransferRow& row) {
  if (row.status.state != transfer::TransferState::Running || row.total == 0) return std::nullopt;
  return std::min(float(double(row.done) / double(row.total)), 1.0f);
}

std::optional<std::string> wrong_password_line(const HostStatus& status) {
  const auto* waiting = std::get_if<HostStatus::Waiting>(&status.value);
  if (!waiting || !waiting->after_wrong_password) return std::nullopt;
  if (!waiting->session_password) return std::string("alguém tentou uma senha errada");
  return std::string("alguém tentou uma senha errada; a senha mudou");
}

PasswordRow password_row(const HostStatus& status, bool unattended_active) {
  if (const auto* waiting = std::get_if<HostStatus::Waiting>(&status.value)) {
    if (waiting->session_password) {
      return PasswordRow{PasswordRow::Kind::SessionPassword, *waiting->session_password};
    }
  }
  return PasswordRow{unattended_active ? PasswordRow::Kind::Fixed : PasswordRow::Kind::None, {}};
}

std::string session_line(bool direct_link, std::chrono::steady_clock::time_point started,
                         std::chrono::steady_clock::time_point now) {
  const auto elapsed = now > started ? now - started : std::chrono::steady_clock::duration::zero();
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count();
  return std::string(direct_link ? "conexão direta" : "via servidor") + " · há " + std::to_string(minutes) +
         " min";
}

std::string invitation_text(const call::CallInviteFlags& invite) {
  if (!invite.audio) return "O suporte quer ver você pela câmera.";
  if (invite.video) return "O suporte quer falar com você por áudio e vídeo.";
  return "O suporte quer falar com você por áudio.";
}

std::string recording_banner_text(vantoria_core::wire::RecordingMode mode) {
  const char* shown = mode == vantoria_core::wire::RecordingMode::Full ? "sessão completa" : "áudio e vídeo da chamada";
  return std::string("GRAVANDO — o suporte está gravando esta sessão (") + shown + ")";
}

std::optional<std::string> check_fixed_password(std::string_view password, std::string_view confirm) {
  if (password != confirm) return std::string("as senhas não conferem");
  if (identity::count_characters(password) < identity::kMinimumPasswordLength) {
    return "use pelo menos " + std::to_string(identity::kMinimumPasswordLength) + " caracteres";
  }
  return std::nullopt;
}

}  // namespace vantoria_app::host_ui
