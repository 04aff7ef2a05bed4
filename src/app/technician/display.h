#pragma once
// Where a support session reports: the support window's shared record, or the headless run's
// own picture record with one console line per event. The session code is written once against
// this pair.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/technician/viewer_shared.h"
#include "core/error/result.h"
#include "core/wire/message.h"

namespace vantoria_app::technician {

using PrintLine = std::function<void(const std::string&)>;

// The headless run's display. The record is the run's and is only lent: the session uses it
// from one task, without a lock.
struct ConsoleDisplay {
  technician::RemoteScreenState* screen = nullptr;
  PrintLine print_line;  // empty: a line on standard output
};

using SessionDisplay = std::variant<technician::ViewerSharedHandle, ConsoleDisplay>;

// The text of the client's input-blocked notice.
extern const char* const kInputBlockedText;

void display_session_setup(const SessionDisplay& display, const technician::FileTransfersHandle& transfers);
// The link is chosen, before the handshake.
void display_transport(const SessionDisplay& display, bool direct);
void display_control_allowed(const SessionDisplay& display, bool allowed);
void display_screen_info(const SessionDisplay& display, const vantoria_core::wire::ScreenInfo& info);
vantoria_core::Status display_tiles(const SessionDisplay& display,
                                    const std::vector<vantoria_core::wire::EncodedTile>& tiles);
void display_frame_end(const SessionDisplay& display, uint64_t seq);
void display_round_trip(const SessionDisplay& display, uint64_t pong_seq, uint64_t rtt_ms);
void display_input_blocked(const SessionDisplay& display);
void display_dir_reply(const SessionDisplay& display, vantoria_core::wire::DirReply reply);
void display_file_op_result(const SessionDisplay& display, vantoria_core::wire::FileOpResult result);

// The console's screen-size line, then the canvas takes the new size.
void print_remote_screen(technician::RemoteScreenState& screen, const vantoria_core::wire::ScreenInfo& info,
                         const PrintLine& print_line);
// One more completed frame, and its line with the kilobytes received so far.
void print_frame_applied(technician::RemoteScreenState& screen, uint64_t seq, const PrintLine& print_line);

}  // namespace vantoria_app::technician
