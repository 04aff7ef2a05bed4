#include "app/technician/display.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/screen/canvas.h"

namespace vantoria_app::technician {

namespace wire = vantoria_core::wire;
using technician::RemoteScreenState;
using technician::ViewerSharedHandle;

// The client refuses injected input. The X server stands where the original text named the
// operating system.
const char* const kInputBlockedText =
    "o servidor X do cliente está bloqueando mouse e teclado: a janela em foco lá é de um programa "
    "aberto como administrador. Peça ao cliente para clicar em Reabrir como administrador na janela "
    "do Kelvano";

namespace {

// Built by appending: GCC 12 warns falsely on std::string("...") + text.
std::string joined(std::string_view head, std::string_view tail) {
  std::string text;
  text.reserve(head.size() + tail.size());
  text.append(head).append(tail);
  return text;
}

void print(const PrintLine& print_line, const std::string& line) {
  if (print_line) {
    print_line(line);
    return;
  }
  const std::string with_end = line + "\n";
  std::fputs(with_end.c_str(), stdout);
  std::fflush(stdout);
}

void print(const ConsoleDisplay& console, const std::string& line) { print(console.print_line, line); }

const ViewerSharedHandle* window_of(const SessionDisplay& display) {
  return std::get_if<ViewerSharedHandle>(&display);
}

}  // namespace

void display_session_setup(const SessionDisplay& display, const technician::FileTransfersHandle& transfers) {
  if (const auto* window = window_of(display)) technician::set_viewer_transfers(**window, transfers);
}

void display_transport(const SessionDisplay& display, bool direct) {
  if (const auto* window = window_of(display)) {
    technician::viewer_authenticating(**window, direct);
    return;
  }
  print(std::get<ConsoleDisplay>(display),
        joined("transporte: ", direct ? "conexão direta (QUIC)" : "relay pelo servidor"));
}

void display_control_allowed(const SessionDisplay& display, bool allowed) {
  if (const auto* window = window_of(display)) {
    technician::set_control_allowed(**window, allowed);
    return;
  }
  print(std::get<ConsoleDisplay>(display),
        joined("controle remoto: ", allowed ? "permitido" : "somente visualização"));
}

void display_screen_info(const SessionDisplay& display, const wire::ScreenInfo& info) {
  if (const auto* window = window_of(display)) {
    technician::viewer_screen_info(**window, info);
    return;
  }
  const auto& console = std::get<ConsoleDisplay>(display);
  print_remote_screen(*console.screen, info, console.print_line);
}

vantoria_core::Status display_tiles(const SessionDisplay& display,
                                    const std::vector<wire::EncodedTile>& tiles) {
  if (const auto* window = window_of(display)) return technician::viewer_apply_tiles(**window, tiles);
  return vantoria_core::screen::apply_tile_batch(std::get<ConsoleDisplay>(display).screen->canvas, tiles);
}

void display_frame_end(const SessionDisplay& display, uint64_t seq) {
  if (const auto* window = window_of(display)) {
    technician::viewer_frame_ready(**window);
    return;
  }
  const auto& console = std::get<ConsoleDisplay>(display);
  print_frame_applied(*console.screen, seq, console.print_line);
}

void display_round_trip(const SessionDisplay& display, uint64_t pong_seq, uint64_t rtt_ms) {
  if (const auto* window = window_of(display)) {
    technician::set_viewer_rtt(**window, rtt_ms);
    return;
  }
  print(std::get<ConsoleDisplay>(display), "pong #" + std::to_string(pong_seq) + ": ida e volta " +
                                               std::to_string(rtt_ms) + " ms (cifrado ponta a ponta)");
}

void display_input_blocked(const SessionDisplay& display) {
  if (const auto* window = window_of(display)) {
    technician::set_input_blocked(**window);
    return;
  }
  print(std::get<ConsoleDisplay>(display), joined("AVISO: ", kInputBlockedText));
}

void display_dir_reply(const SessionDisplay& display, wire::DirReply reply) {
  if (const auto* window = window_of(display)) {
    technician::push_dir_listing(**window, reply.req, std::move(reply.listing), std::move(reply.error));
  }
}

void display_file_op_result(const SessionDisplay& display, wire::FileOpResult result) {
  if (const auto* window = window_of(display)) {
    technician::push_file_op_result(**window, result.id, std::move(result.error));
  }
}

void print_remote_screen(RemoteScreenState& screen, const wire::ScreenInfo& info, const PrintLine& print_line) {
  print(print_line, "tela remota: " + std::to_string(info.width) + "x" + std::to_string(info.height));
  vantoria_core::screen::configure_canvas(screen.canvas, info);
}

void print_frame_applied(RemoteScreenState& screen, uint64_t seq, const PrintLine& print_line) {
  ++screen.frame_seq;
  print(print_line, "quadro #" + std::to_string(seq) + " aplicado (" +
                        std::to_string(screen.canvas.bytes_received / 1024) + " KB acumulados)");
}

}  // namespace vantoria_app::technician
