#pragma once
// The support session's side of the remote files: the window's file commands turned into the
// messages the session sends, and the file messages it receives, handed to the transfer table.

#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/technician/session_command.h"
#include "app/technician/viewer_shared.h"
#include "core/sync/queue.h"
#include "core/transfer/table.h"
#include "core/wire/message.h"

namespace vantoria_app::technician {

inline constexpr size_t kFileQueueCapacity = vantoria_core::transfer::kFileQueueCapacity;

// One session's file state: the queue of file messages towards the client (drained by the
// session's send half) and the session's transfer table, whose tasks feed that queue.
struct SessionFiles {
  vantoria_core::sync::Receiver<vantoria_core::wire::Message> queue_rx;
  technician::FileTransfersHandle transfers;
};

SessionFiles make_session_files();

// The session is over: its transfers end and its queue is released; the window keeps the rows.
void end_session_files(SessionFiles& files);

// True for the file commands (ListDir, SendFile, GetFile, CancelTransfer, RunFileOp).
bool is_file_command(const SessionCommand& command);

// Carries out one file command and returns the request the send half sends itself, so that it
// never waits for room in the queue it drains. None when nothing goes to the client now.
std::optional<vantoria_core::wire::Message> file_command_request(SessionFiles& files,
                                                                  SessionCommand command);

// True for the file messages the client may send this side (tags 11 and 13 to 19).
bool is_received_file_message(const vantoria_core::wire::Message& message);

// One received file message, awaited inline by the receive half. A reply goes through the file
// queue.
asio::awaitable<void> handle_received_file_message(SessionFiles& files,
                                                   vantoria_core::wire::Message message);

}  // namespace vantoria_app::technician
