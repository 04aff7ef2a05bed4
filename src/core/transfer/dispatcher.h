#pragma once
// The file messages of a running session: the one entry both session loops hand every received
// file message to, the routing of transfer events, the cancels, and (serving side only) the
// blocking tasks that answer listings and file operations.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/transfer/table.h"
#include "core/wire/message.h"

namespace vantoria_core::transfer {

// Handles one received message; true when it is one of the eight file messages the peer may
// send (DirRequest, FileStart, FileChunk, FileEnd, FileAck, FileCancel, FileGet, FileOpRequest),
// whether or not it acted on it. `serve` is set on the client side, which alone answers
// listings, file requests and file operations. Without `serve`, a FileStart is taken only for an
// id this side asked for (register_download), into the folder it registered.
asio::awaitable<bool> handle_file_message(TransfersHandle table, wire::Message message, bool serve);

// Hands `event` to the incoming transfer of `id`, waiting for room; with no such transfer the
// event is dropped with a warning.
asio::awaitable<void> route_transfer_event(FileTransfers& table, uint32_t id, ReceiveEvent event);

// Stops the incoming transfer of `id` and tells the peer.
asio::awaitable<void> cancel_incoming(FileTransfers& table, uint32_t id, std::string reason);

// The technician's cancel of a transfer in either direction, without waiting for anything:
// the sender is stopped, the receiver is told when its queue has room (it ends as cancelled
// either way, its queue being closed), an expected download is forgotten. Returns the FileCancel
// for the caller to send to the peer.
wire::Message cancel_transfer(FileTransfers& table, uint32_t id);

// Blocking tasks of the serving side; each answers through the file queue.
void list_dir_blocking(uint32_t req, std::optional<std::string> path, const files::KnownFolders& folders,
                       const sync::Sender<wire::Message>& file_tx);
void file_op_blocking(const wire::FileOp& op, uint32_t id, const sync::Sender<wire::Message>& file_tx);

}  // namespace vantoria_core::transfer
