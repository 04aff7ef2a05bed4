#include "core/transfer/table.h"

#include <algorithm>

#include "core/files/names.h"
#include "core/files/operations.h"
#include "core/transfer/sender.h"

namespace vantoria_core::transfer {

namespace fs = std::filesystem;

RowsHandle make_transfer_rows() { return std::make_shared<TransferRows>(); }

TransfersHandle file_transfers_new(sync::Sender<wire::Message> file_tx, RowsHandle rows,
                                   files::KnownFolders folders) {
  auto table = std::make_shared<FileTransfers>();
  table->download_folder = files::download_dir(folders);
  table->folders = std::move(folders);
  table->file_tx = std::move(file_tx);
  table->rows = std::move(rows);
  return table;
}

TransfersHandle file_transfers_with_new_rows(sync::Sender<wire::Message> file_tx, files::KnownFolders folders) {
  return file_transfers_new(std::move(file_tx), make_transfer_rows(), std::move(folders));
}

void upsert_transfer_row(TransferRows& rows, uint32_t id, std::string name, bool outgoing, uint64_t total) {
  std::erase_if(rows.rows, [id](const TransferRow& row) { return row.id == id; });
  TransferRow row;
  row.name = std::move(name);
  row.total = total;
  row.id = id;
  row.outgoing = outgoing;
  rows.rows.push_back(std::move(row));
}

void begin_transfer_row(TransferRows& rows, uint32_t id, std::string name, bool outgoing, uint64_t total) {
  if (rows.reserved > 0) --rows.reserved;
  upsert_transfer_row(rows, id, std::move(name), outgoing, total);
}

void set_transfer_status(TransferRows& rows, uint32_t id, TransferStatus status) {
  for (TransferRow& row : rows.rows) {
    if (row.id != id) continue;
    if (status.state == TransferState::Done) row.done = row.total;
    row.status = std::move(status);
    return;
  }
}

void set_status(TransferRows& rows, uint32_t id, TransferStatus status) {
  std::lock_guard<std::mutex> lock(rows.lock);
  set_transfer_status(rows, id, std::move(status));
}

void set_done_bytes(TransferRows& rows, uint32_t id, uint64_t done) {
  std::lock_guard<std::mutex> lock(rows.lock);
  for (TransferRow& row : rows.rows) {
    if (row.id == id) {
      row.done = done;
      return;
    }
  }
}

bool transfer_settled(const TransferRow& row, std::chrono::steady_clock::time_point now) {
  if (row.status.state == TransferState::Running) return false;
  if (row.status.state != TransferState::Done || !row.outgoing || row.kept || row.unconfirmed) return true;
  return now >= row.refusable_until;
}

bool transfer_delivered(const TransferRow& row, std::chrono::steady_clock::time_point now) {
  if (row.status.state != TransferState::Done) return false;
  if (!row.outgoing || row.kept) return true;
  return !row.unconfirmed && now >= row.refusable_until;
}

bool note_ack(SendControl& control, uint64_t count) {
  std::lock_guard<std::mutex> lock(control.lock);
  const bool verdict = count == 0 || control.last_ack == count;
  control.last_ack = count;
  return verdict;
}

namespace {

TransferRow* sent_row(TransferRows& rows, uint32_t id) {
  for (TransferRow& row : rows.rows) {
    if (row.id == id) return row.outgoing ? &row : nullptr;
  }
  return nullptr;
}

}  // namespace

void finish_sent_row(TransferRows& rows, uint32_t id, std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(rows.lock);
  TransferRow* row = sent_row(rows, id);
  if (row == nullptr) return;
  row->done = row->total;
  row->status = TransferStatus::done();
  row->refusable_until = std::chrono::steady_clock::now() + wait;
  // The last acknowledgements were already queued when the session ended.
  if (rows.session_ended && !row->kept) row->unconfirmed = true;
}

void mark_kept(TransferRows& rows, uint32_t id) {
  std::lock_guard<std::mutex> lock(rows.lock);
  // Also while still Running: the verdict can overtake the sender's own end.
  if (TransferRow* row = sent_row(rows, id)) row->kept = true;
}

bool refuse_sent_row(TransferRows& rows, uint32_t id, const std::string& reason) {
  std::lock_guard<std::mutex> lock(rows.lock);
  TransferRow* row = sent_row(rows, id);
  if (row == nullptr || row->status.state != TransferState::Done) return false;
  if (transfer_settled(*row, std::chrono::steady_clock::now())) return false;
  row->status = reason == kCancelledText ? TransferStatus::cancelled() : TransferStatus::failed(reason);
  return true;
}

std::vector<TransferRow> snapshot_rows(TransferRows& rows) {
  std::lock_guard<std::mutex> lock(rows.lock);
  return rows.rows;
}

bool admit_transfer(TransferRows& rows) {
  std::lock_guard<std::mutex> lock(rows.lock);
  const size_t running = static_cast<size_t>(std::count_if(rows.rows.begin(), rows.rows.end(), [](const TransferRow& row) {
    return row.status.state == TransferState::Running;
  }));
  if (running + rows.reserved > kMaxRunningTransfers) return false;
  ++rows.reserved;
  return true;
}

void release_admission(TransferRows& rows) {
  std::lock_guard<std::mutex> lock(rows.lock);
  if (rows.reserved > 0) --rows.reserved;
}

std::string transfer_name_of(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "..") return "arquivo";
  return files::lossy_utf8(name.string());
}

void register_download(FileTransfers& table, uint32_t id, const std::optional<std::string>& folder,
                       const std::string& remote_path) {
  ExpectedDownload expected;
  expected.folder = folder && files::is_folder(*folder) ? fs::path(*folder) : table.download_folder;
  const size_t slash = remote_path.find_last_of("/\\");
  expected.name = files::lossy_utf8(slash == std::string::npos ? remote_path : remote_path.substr(slash + 1));
  std::lock_guard<std::mutex> lock(table.expected_lock);
  table.expected_downloads[id] = std::move(expected);
}

namespace {

void refuse_send(FileTransfers& table, uint32_t id, const fs::path& path) {
  // The name of a root ("/") is empty.
  std::string name = files::lossy_utf8(path.filename().string());
  std::lock_guard<std::mutex> lock(table.rows->lock);
  upsert_transfer_row(*table.rows, id, std::move(name), true, 0);
  set_transfer_status(*table.rows, id, TransferStatus::failed(kTooManyTransfersText));
}

}  // namespace

bool start_file_send(const TransfersHandle& table, uint32_t id, const fs::path& path,
                     std::optional<std::string> dest_dir) {
  if (!admit_transfer(*table->rows)) {
    refuse_send(*table, id, path);
    return false;
  }
  auto acks = sync::make_channel<uint64_t>(kAckQueueCapacity);
  auto control = std::make_shared<SendControl>();
  {
    SendHandle handle{std::move(acks.tx), control};
    SendHandle replaced;
    std::lock_guard<std::mutex> lock(table->outgoing_lock);
    auto [at, inserted] = table->outgoing.try_emplace(id);
    if (!inserted) replaced = std::move(at->second);
    at->second = std::move(handle);
  }
  SendJob job;
  job.id = id;
  job.path = path;
  job.dest_dir = std::move(dest_dir);
  job.acks = std::move(acks.rx);
  job.control = std::move(control);
  job.file_tx = table->file_tx;
  job.rows = table->rows;
  job.verdict_wait = table->verdict_wait;
  if (!spawn_send_file(table->transfer_jobs, std::move(job))) {
    release_admission(*table->rows);
    forget_outgoing(*table, id);
    refuse_send(*table, id, path);
    return false;
  }
  return true;
}

void forget_outgoing(FileTransfers& table, uint32_t id, std::optional<std::string> peer_reason) {
  SendHandle handle;
  {
    std::lock_guard<std::mutex> lock(table.outgoing_lock);
    auto found = table.outgoing.find(id);
    if (found == table.outgoing.end()) return;
    handle = std::move(found->second);
    table.outgoing.erase(found);
  }
  if (peer_reason) {
    std::lock_guard<std::mutex> lock(handle.control->lock);
    handle.control->peer_reason = std::move(peer_reason);
  }
  handle.control->cancel.store(true);
}  // the acknowledgement queue closes here

void end_transfers(FileTransfers& table) {
  std::unordered_map<uint32_t, sync::Sender<ReceiveEvent>> incoming;
  std::unordered_map<uint32_t, SendHandle> outgoing;
  {
    std::lock_guard<std::mutex> lock(table.incoming_lock);
    incoming.swap(table.incoming);
  }
  {
    std::lock_guard<std::mutex> lock(table.outgoing_lock);
    outgoing.swap(table.outgoing);
  }
  for (auto& [id, handle] : outgoing) handle.control->cancel.store(true);
  {
    std::lock_guard<std::mutex> lock(table.expected_lock);
    table.expected_downloads.clear();
  }
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(table.rows->lock);
  table.rows->session_ended = true;
  for (TransferRow& row : table.rows->rows) {
    if (row.status.state == TransferState::Done && !transfer_settled(row, now)) row.unconfirmed = true;
  }
}

CoreError fail_outgoing_transfer(uint32_t id, CoreError error, TransferRows& rows,
                                 const sync::Sender<wire::Message>& file_tx) {
  const std::string text = core_error_display(error);
  set_status(rows, id, TransferStatus::failed(text));
  file_tx.blocking_send(wire::Message{wire::FileCancel{id, text}});
  return error;
}

}  // namespace vantoria_core::transfer
