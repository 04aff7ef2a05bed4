#pragma once
// The support session's side of the remote files: the window's file requests turned into the
// messages the session sends, and the file messages it receives. The transfer service (tables,
// sending and receiving tasks) is not part of this build yet: files are neither sent nor received
// here, while listings, file operations and cancels reach the client.

#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/technician/session_command.h"
#include "app/viewer/viewer_shared.h"
#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_app::technician {

inline constexpr size_t kFileQueueCapacity = 8;

// What this support side answers to a file it cannot take.
inline constexpr const char* kNoFileServiceText = "arquivos remotos não disponíveis neste suporte";
inline constexpr const char* kCancelledText = "cancelado";

// One session's file state: the queue of file messages towards the client (drained by the
// session's send half) and the handle of its transfers (none without the transfer service).
struct SessionFiles {
  vantoria_core::sync::Sender<vantoria_core::wire::Message> queue_tx;
  vantoria_core::sync::Receiver<vantoria_core::wire::Message> queue_rx;
  viewer::FileTransfersHandle transfers;
};

SessionFiles make_session_files();

// True for the file commands (ListDir, SendFile, GetFile, CancelTransfer, RunFileOp).
bool is_file_command(const SessionCommand& command);

// Carries out one file command and returns the request the send half sends itself, so that it
// never waits for room in the queue it drains. None when nothing goes to the client.
std::optional<vantoria_core::wire::Message> file_command_request(SessionFiles& files,
                                                                  SessionCommand command);

// True for the file messages the client may send this side (tags 11 and 13 to 19).
bool is_received_file_message(const vantoria_core::wire::Message& message);

// One received file message, awaited inline by the receive half. A reply goes through the file
// queue.
asio::awaitable<void> handle_received_file_message(SessionFiles& files,
                                                   vantoria_core::wire::Message message);

}  // namespace vantoria_app::technician
