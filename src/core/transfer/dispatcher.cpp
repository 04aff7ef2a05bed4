#include "core/transfer/dispatcher.h"

#include "core/files/listing.h"
#include "core/files/operations.h"
#include "core/log/log.h"
#include "core/sync/blocking_pool.h"
#include "core/transfer/receiver.h"

namespace vantoria_core::transfer {

namespace fs = std::filesystem;
using wire::Message;

namespace {

constexpr std::string_view kTarget = "vantoria_core::transfer";

// Messages built outside coroutine bodies: GCC 12 mishandles braced temporaries there.
Message file_cancel(uint32_t id, std::string reason) { return Message{wire::FileCancel{id, std::move(reason)}}; }
ReceiveEvent cancel_event(std::string reason) { return ReceiveCancel{std::move(reason)}; }
ReceiveEvent chunk_event(Bytes data) { return ReceiveChunk{std::move(data)}; }
ReceiveEvent end_event(const std::array<uint8_t, 32>& digest) { return ReceiveEnd{digest}; }

std::optional<sync::Sender<ReceiveEvent>> incoming_sender(FileTransfers& table, uint32_t id) {
  std::lock_guard<std::mutex> lock(table.incoming_lock);
  auto found = table.incoming.find(id);
  if (found == table.incoming.end()) return std::nullopt;
  return found->second;
}

// Removed outside the lock: the last sender closes the receiver's queue.
void remove_incoming(FileTransfers& table, uint32_t id) {
  sync::Sender<ReceiveEvent> removed;
  std::lock_guard<std::mutex> lock(table.incoming_lock);
  auto found = table.incoming.find(id);
  if (found == table.incoming.end()) return;
  removed = std::move(found->second);
  table.incoming.erase(found);
}

std::optional<ExpectedDownload> take_expected(FileTransfers& table, uint32_t id) {
  std::lock_guard<std::mutex> lock(table.expected_lock);
  auto found = table.expected_downloads.find(id);
  if (found == table.expected_downloads.end()) return std::nullopt;
  ExpectedDownload expected = std::move(found->second);
  table.expected_downloads.erase(found);
  return expected;
}

// A download that ends before it began still shows as a row.
void fail_expected(FileTransfers& table, uint32_t id, const ExpectedDownload& expected, const std::string& reason) {
  std::lock_guard<std::mutex> lock(table.rows->lock);
  upsert_transfer_row(*table.rows, id, expected.name, false, 0);
  set_transfer_status(*table.rows, id, TransferStatus::failed(reason));
}

void warn_unrouted(uint32_t id) {
  log::warn(kTarget, "pedaço de arquivo sem transferência aberta; descartado", {{"id", id}});
}

// Where an accepted incoming file goes; none when this side must refuse it.
std::optional<fs::path> incoming_folder(FileTransfers& table, const wire::FileStart& start, bool serve,
                                        std::optional<ExpectedDownload> expected) {
  if (expected) return expected->folder;
  // The support side asked for nothing under this id: the peer's folder is never honoured here.
  if (!serve) return std::nullopt;
  if (start.dest_dir && !start.dest_dir->empty() && files::is_folder(*start.dest_dir)) return fs::path(*start.dest_dir);
  return table.download_folder;
}

// False when the session's share of the pool has no place for its task.
bool open_incoming(const TransfersHandle& table, wire::FileStart start, fs::path folder) {
  auto events = sync::make_channel<ReceiveEvent>(kEventQueueCapacity);
  {
    sync::Sender<ReceiveEvent> replaced;
    std::lock_guard<std::mutex> lock(table->incoming_lock);
    auto [at, inserted] = table->incoming.try_emplace(start.id);
    if (!inserted) replaced = std::move(at->second);
    at->second = std::move(events.tx);
  }
  ReceiveJob job;
  job.id = start.id;
  job.name = std::move(start.name);
  job.size = start.size;
  job.folder = std::move(folder);
  job.events = std::move(events.rx);
  job.file_tx = table->file_tx;
  job.rows = table->rows;
  const uint32_t id = job.id;
  if (spawn_receive_file(table->transfer_jobs, std::move(job))) return true;
  release_admission(*table->rows);
  remove_incoming(*table, id);
  return false;
}

// The reply to a FileStart; none when it was accepted.
std::optional<Message> start_incoming(const TransfersHandle& table, wire::FileStart start, bool serve) {
  std::optional<ExpectedDownload> expected = take_expected(*table, start.id);
  if (!serve && !expected) {
    log::warn(kTarget, "transferência não solicitada recusada", {{"id", start.id}});
    return file_cancel(start.id, kUnrequestedText);
  }
  if (!admit_transfer(*table->rows)) {
    if (expected) fail_expected(*table, start.id, *expected, kTooManyTransfersText);
    return file_cancel(start.id, kTooManyTransfersText);
  }
  std::optional<fs::path> folder = incoming_folder(*table, start, serve, expected);
  const uint32_t id = start.id;
  if (!open_incoming(table, std::move(start), std::move(*folder))) {
    if (expected) fail_expected(*table, id, *expected, kTooManyTransfersText);
    return file_cancel(id, kTooManyTransfersText);
  }
  return std::nullopt;
}

std::optional<SendHandle> outgoing_handle(FileTransfers& table, uint32_t id) {
  std::lock_guard<std::mutex> lock(table.outgoing_lock);
  auto found = table.outgoing.find(id);
  if (found == table.outgoing.end()) return std::nullopt;
  return found->second;
}

// The peer's cancel: both directions of the id end, a sent file it refuses within the wait
// fails, and a download still expected fails.
void peer_cancelled_locally(FileTransfers& table, uint32_t id, const std::string& reason) {
  remove_incoming(table, id);
  forget_outgoing(table, id, reason);
  refuse_sent_row(*table.rows, id, reason);
  if (std::optional<ExpectedDownload> expected = take_expected(table, id)) {
    fail_expected(table, id, *expected, reason);
  }
}

bool is_file_message(const Message& message) {
  const size_t tag = message.index();
  return tag == 11 || (tag >= 13 && tag <= 19);
}

}  // namespace

asio::awaitable<void> route_transfer_event(FileTransfers& table, uint32_t id, ReceiveEvent event) {
  std::optional<sync::Sender<ReceiveEvent>> sender = incoming_sender(table, id);
  if (!sender) {
    warn_unrouted(id);
    co_return;
  }
  co_await sender->send(std::move(event));  // a receiver that has gone drops it
}

asio::awaitable<void> cancel_incoming(FileTransfers& table, uint32_t id, std::string reason) {
  ReceiveEvent event = cancel_event(reason);
  co_await route_transfer_event(table, id, std::move(event));
  remove_incoming(table, id);
  Message cancel = file_cancel(id, std::move(reason));
  co_await table.file_tx.send(std::move(cancel));
}

Message cancel_transfer(FileTransfers& table, uint32_t id) {
  forget_outgoing(table, id);
  if (std::optional<sync::Sender<ReceiveEvent>> sender = incoming_sender(table, id)) {
    sender->try_send(cancel_event(kCancelledText));
  } else {
    warn_unrouted(id);
  }
  remove_incoming(table, id);
  take_expected(table, id);  // a FileStart that still comes is refused as not asked for
  return file_cancel(id, kCancelledText);
}

namespace {

// What escaped a request as an exception (no memory, a library's throw), as its answer's text.
CoreError unexpected_failure(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return CoreError::files(std::string("falha inesperada: ") + e.what());
  } catch (...) {
    return CoreError::files("falha inesperada");
  }
}

Result<wire::DirListing> list_answering(const std::optional<std::string>& path, const files::KnownFolders& folders) {
  try {
    return files::list_directory(path, folders);
  } catch (...) {
    return unexpected_failure(std::current_exception());
  }
}

Status run_op_answering(const wire::FileOp& op) {
  try {
    return files::run_file_op(op);
  } catch (...) {
    return unexpected_failure(std::current_exception());
  }
}

}  // namespace

void list_dir_blocking(uint32_t req, std::optional<std::string> path, const files::KnownFolders& folders,
                       const sync::Sender<Message>& file_tx) {
  Result<wire::DirListing> listing = list_answering(path, folders);
  wire::DirReply reply;
  reply.req = req;
  if (listing) {
    reply.listing = std::move(listing).value();
  } else {
    reply.error = core_error_display(listing.error());
  }
  file_tx.blocking_send(Message{std::move(reply)});
}

void file_op_blocking(const wire::FileOp& op, uint32_t id, const sync::Sender<Message>& file_tx) {
  Status done = run_op_answering(op);
  std::optional<std::string> error;
  if (!done) {
    error = core_error_display(done.error());
    log::warn(kTarget, "operação de arquivo recusada: " + *error, {{"id", id}});
  }
  file_tx.blocking_send(Message{wire::FileOpResult{id, std::move(error)}});
}

asio::awaitable<bool> handle_file_message(TransfersHandle table, Message message, bool serve) {
  if (!is_file_message(message)) co_return false;
  if (auto* start = std::get_if<wire::FileStart>(&message)) {
    std::optional<Message> refusal = start_incoming(table, std::move(*start), serve);
    if (refusal) co_await table->file_tx.send(std::move(*refusal));
  } else if (auto* chunk = std::get_if<wire::FileChunk>(&message)) {
    const uint32_t id = chunk->id;
    if (chunk->data.size() <= kMaxChunk) {
      ReceiveEvent event = chunk_event(std::move(chunk->data));
      co_await route_transfer_event(*table, id, std::move(event));
    } else {
      log::warn(kTarget, "pedaço maior que o limite; transferência cancelada", {{"id", id}});
      co_await cancel_incoming(*table, id, kOversizeChunkText);
    }
  } else if (const auto* end = std::get_if<wire::FileEnd>(&message)) {
    const uint32_t id = end->id;
    ReceiveEvent event = end_event(end->sha256);
    co_await route_transfer_event(*table, id, std::move(event));
    remove_incoming(*table, id);
  } else if (const auto* ack = std::get_if<wire::FileAck>(&message)) {
    std::optional<SendHandle> handle = outgoing_handle(*table, ack->id);
    const uint64_t received = ack->received;
    if (handle) {
      if (note_ack(*handle->control, received)) mark_kept(*table->rows, ack->id);
      co_await handle->ack_tx.send(received);  // a sender that has ended takes nothing
    }
  } else if (auto* cancel = std::get_if<wire::FileCancel>(&message)) {
    const uint32_t id = cancel->id;
    log::info(kTarget, "o outro lado cancelou a transferência: " + cancel->reason, {{"id", id}});
    ReceiveEvent event = cancel_event(cancel->reason);
    co_await route_transfer_event(*table, id, std::move(event));
    peer_cancelled_locally(*table, id, cancel->reason);
  } else if (!serve) {
    co_return true;  // listings, files and operations are served by the client side only
  } else if (auto* get = std::get_if<wire::FileGet>(&message)) {
    const uint32_t id = get->id;
    if (!start_file_send(table, id, fs::path(get->path), std::nullopt)) {
      // Told, so that the asking side does not wait for a file that never comes.
      Message refusal = file_cancel(id, kTooManyTransfersText);
      co_await table->file_tx.send(std::move(refusal));
    }
  } else if (auto* request = std::get_if<wire::DirRequest>(&message)) {
    table->request_jobs.submit([req = request->req, path = std::move(request->path), folders = table->folders,
                                file_tx = table->file_tx] { list_dir_blocking(req, path, folders, file_tx); },
                               "listagem de pasta");
  } else if (auto* op = std::get_if<wire::FileOpRequest>(&message)) {
    table->request_jobs.submit([id = op->id, op = std::move(op->op), file_tx = table->file_tx] {
      file_op_blocking(op, id, file_tx);
    }, "operação de arquivo");
  }
  co_return true;
}

}  // namespace vantoria_core::transfer
