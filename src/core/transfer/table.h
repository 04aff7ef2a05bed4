#pragma once
// One session's transfer state: the rows the user sees, the routing tables from received file
// messages to the tasks that send or receive a file, the folders expected downloads go to, and
// the id counter of the support window. Shared by the session loop, the dispatcher, every
// transfer task and (support side) the window; four locks, never two held at once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/files/listing.h"
#include "core/sync/job_gate.h"
#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_core::transfer {

inline constexpr size_t kFileQueueCapacity = 8;
inline constexpr size_t kAckQueueCapacity = 16;
inline constexpr size_t kEventQueueCapacity = 8;
inline constexpr size_t kMaxRunningTransfers = 3;  // a fourth running one is refused beyond this
inline constexpr size_t kMaxChunk = 65536;
inline constexpr uint64_t kWindowBytes = 524287;
inline constexpr std::chrono::seconds kVerdictWait{30};
// One session's share of the blocking pool: its transfers (a few over the running limit, for the
// admitted ones whose task has not begun), and its listings and file operations.
inline constexpr size_t kSessionTransferJobs = kMaxRunningTransfers + 3;
inline constexpr size_t kSessionRequestJobs = 4;

inline constexpr const char* kTooManyTransfersText = "transferências demais ao mesmo tempo";
inline constexpr const char* kCancelledText = "cancelado";
inline constexpr const char* kOversizeChunkText = "pedaço acima do limite";
inline constexpr const char* kUnrequestedText = "transferência não solicitada";

enum class TransferState : uint8_t { Running, Done, Failed, Cancelled };

struct TransferStatus {
  TransferState state = TransferState::Running;
  std::string error;  // Failed only

  static TransferStatus running() { return {}; }
  static TransferStatus done() { return {TransferState::Done, {}}; }
  static TransferStatus failed(std::string text) { return {TransferState::Failed, std::move(text)}; }
  static TransferStatus cancelled() { return {TransferState::Cancelled, {}}; }
  bool operator==(const TransferStatus&) const = default;
};

struct TransferRow {
  std::string name;
  TransferStatus status;
  uint64_t total = 0;
  uint64_t done = 0;
  uint32_t id = 0;
  bool outgoing = false;
  // A sent file is Done once every byte is acknowledged; the receiver may still refuse it (a
  // FileCancel turns the row Failed) until it says it kept the file (`kept`) or until
  // `refusable_until` has passed. See transfer_settled.
  bool kept = false;
  std::chrono::steady_clock::time_point refusable_until{};
  // The session ended inside that wait, before the verdict: whether the receiver kept the file
  // is not known (a receiver that lost its session drops what it had not kept).
  bool unconfirmed = false;
};

// Whether the row's outcome can no longer change: finished, and for a sent file kept by the
// receiver, past its refusal wait, or left unconfirmed by the session's end.
bool transfer_settled(const TransferRow& row, std::chrono::steady_clock::time_point now);
// Whether a settled row's file is with the receiver as far as this side can know: received
// here, or sent and kept by the receiver, or (a receiver that sends no verdict) sent and not
// refused within the wait while the session was open. A move removes its source only then.
bool transfer_delivered(const TransferRow& row, std::chrono::steady_clock::time_point now);

// The rows under their lock, and the admitted transfers whose task has not made its row yet.
struct TransferRows {
  std::mutex lock;
  std::vector<TransferRow> rows;
  size_t reserved = 0;
  bool session_ended = false;  // set by end_transfers; later sent rows are unconfirmed at once
};
using RowsHandle = std::shared_ptr<TransferRows>;

RowsHandle make_transfer_rows();

struct ReceiveChunk {
  Bytes data;
};
struct ReceiveEnd {
  std::array<uint8_t, 32> sha256{};
};
struct ReceiveCancel {
  std::string reason;
};
using ReceiveEvent = std::variant<ReceiveChunk, ReceiveEnd, ReceiveCancel>;

// What a running sender shares with the table: the cancel flag, the peer's reason when the
// peer cancelled, and the last acknowledged count the dispatcher saw (to spot the verdict).
struct SendControl {
  std::atomic<bool> cancel{false};
  std::mutex lock;
  std::optional<std::string> peer_reason;
  std::optional<uint64_t> last_ack;
};

// The receiver acknowledges every chunk, then the whole size once more when it has kept the
// file (a single 0 for an empty one): true when `count` is that verdict.
bool note_ack(SendControl& control, uint64_t count);

struct SendHandle {
  sync::Sender<uint64_t> ack_tx;
  std::shared_ptr<SendControl> control;
};

struct ExpectedDownload {
  std::filesystem::path folder;
  std::string name;  // shown on the row when the client refuses before sending anything
};

struct FileTransfers {
  std::filesystem::path download_folder;
  files::KnownFolders folders;
  sync::Sender<wire::Message> file_tx;
  RowsHandle rows;

  std::mutex incoming_lock;
  std::unordered_map<uint32_t, sync::Sender<ReceiveEvent>> incoming;

  std::mutex outgoing_lock;
  std::unordered_map<uint32_t, SendHandle> outgoing;

  std::mutex expected_lock;
  std::unordered_map<uint32_t, ExpectedDownload> expected_downloads;

  std::atomic<uint32_t> next_id{1};
  // How long a sent file stays refusable by the receiver after its last byte was acknowledged.
  std::chrono::milliseconds verdict_wait = kVerdictWait;

  // The session's share of the blocking pool. A transfer that finds no place is refused like one
  // over the running limit; listings and operations wait for a place in order.
  sync::JobGate transfer_jobs{kSessionTransferJobs};
  sync::JobGate request_jobs{kSessionRequestJobs};
};
using TransfersHandle = std::shared_ptr<FileTransfers>;

TransfersHandle file_transfers_new(sync::Sender<wire::Message> file_tx, RowsHandle rows,
                                   files::KnownFolders folders);
TransfersHandle file_transfers_with_new_rows(sync::Sender<wire::Message> file_tx, files::KnownFolders folders);

// The caller holds `rows.lock`. Replaces every row of `id` by a new Running one at the end.
void upsert_transfer_row(TransferRows& rows, uint32_t id, std::string name, bool outgoing, uint64_t total);
// The same for a transfer task's first row: it takes over the slot its admission reserved.
void begin_transfer_row(TransferRows& rows, uint32_t id, std::string name, bool outgoing, uint64_t total);
// The caller holds `rows.lock`. The first row of `id` gets `status` (Done also fills `done`).
void set_transfer_status(TransferRows& rows, uint32_t id, TransferStatus status);
// Locks and sets.
void set_status(TransferRows& rows, uint32_t id, TransferStatus status);
void set_done_bytes(TransferRows& rows, uint32_t id, uint64_t done);
// A sent file whose bytes were all acknowledged: Done, refusable for `wait` unless already kept.
void finish_sent_row(TransferRows& rows, uint32_t id, std::chrono::milliseconds wait);
// The receiver's verdict for a sent file: it kept it.
void mark_kept(TransferRows& rows, uint32_t id);
// The receiver's refusal of a sent file within its wait: the Done row turns Failed with the
// reason (Cancelled for "cancelado"). False when there was no such row (the transfer is still
// running, or its outcome is settled).
bool refuse_sent_row(TransferRows& rows, uint32_t id, const std::string& reason);
// Copies of the rows, for display and tests.
std::vector<TransferRow> snapshot_rows(TransferRows& rows);

// Admits a new transfer when at most 3 are running, reserving its slot at once so that a burst
// cannot pass the limit; the transfer's task takes the slot over with begin_transfer_row.
bool admit_transfer(TransferRows& rows);
// Gives back an admission whose task could not be started.
void release_admission(TransferRows& rows);

std::string transfer_name_of(const std::filesystem::path& path);

// Records where the file of transfer `id` asked for with FileGet goes: `folder` when it is a
// folder, else the download folder. `remote_path` names the row if the client refuses it.
void register_download(FileTransfers& table, uint32_t id, const std::optional<std::string>& folder,
                       const std::string& remote_path = {});

// Opens an outgoing transfer on the blocking pool, or refuses it (row Failed with "transferências
// demais ao mesmo tempo"); never waits. Returns whether it started.
bool start_file_send(const TransfersHandle& table, uint32_t id, const std::filesystem::path& path,
                     std::optional<std::string> dest_dir);

// Removes the outgoing transfer of `id`: its cancel flag is set, its acknowledgement queue closes,
// and `peer_reason` (the peer's cancel) is left for the sender.
void forget_outgoing(FileTransfers& table, uint32_t id, std::optional<std::string> peer_reason = std::nullopt);

// The session is over: every incoming transfer's queue and every acknowledgement queue closes,
// so their tasks end (as cancelled) even while the window still holds the table for its rows;
// a sent file still inside its refusal wait stays unconfirmed.
void end_transfers(FileTransfers& table);

// Row Failed with the error's text, FileCancel with it to the peer; returns the error.
CoreError fail_outgoing_transfer(uint32_t id, CoreError error, TransferRows& rows,
                                 const sync::Sender<wire::Message>& file_tx);

}  // namespace vantoria_core::transfer
