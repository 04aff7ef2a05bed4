#include "core/transfer/sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "core/crypto/primitives.h"
#include "core/files/operations.h"
#include "core/log/log.h"
#include "core/sync/blocking_pool.h"

namespace vantoria_core::transfer {

namespace {

constexpr std::string_view kTarget = "vantoria_core::transfer";

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The acknowledged count, and how often the latest count came: the receiver acknowledges every
// chunk, then acknowledges the whole size once more after it has checked and kept the file.
struct AckTracker {
  uint64_t acked = 0;
  uint64_t last = std::numeric_limits<uint64_t>::max();
  int repeats = 0;

  void merge(uint64_t count) {
    acked = std::max(acked, count);
    if (count == last) {
      ++repeats;
    } else {
      last = count;
      repeats = 1;
    }
  }
  // The verdict for `sent` bytes: one count for an empty file, the chunk's and the verdict's
  // otherwise.
  bool verdict_for(uint64_t sent) const { return last == sent && repeats >= (sent == 0 ? 1 : 2); }
  uint64_t unacknowledged(uint64_t sent) const { return sent > acked ? sent - acked : 0; }
};

void drain_ready(sync::Receiver<uint64_t>& acks, AckTracker& tracker) {
  for (;;) {
    auto count = acks.try_recv();
    if (!count) return;
    tracker.merge(*count);
  }
}

std::optional<std::string> peer_reason(SendControl& control) {
  std::lock_guard<std::mutex> lock(control.lock);
  return control.peer_reason;
}

CoreError closed_as_cancelled(SendJob& job) {
  set_status(*job.rows, job.id, TransferStatus::cancelled());
  return CoreError::closed();
}

// After FileEnd: Done on the receiver's verdict, or on silence marked unconfirmed; Failed when
// the receiver refused the file; Cancelled when the transfer went away without a verdict.
Status await_verdict(SendJob& job, AckTracker& tracker, uint64_t sent) {
  const auto deadline = std::chrono::steady_clock::now() + job.verdict_wait;
  bool confirmed = true;
  while (!tracker.verdict_for(sent)) {
    auto count = job.acks.blocking_recv_until(deadline);
    if (count) {
      tracker.merge(*count);
      continue;
    }
    if (count.error() == sync::TryRecvError::Empty) {  // no verdict from this peer
      confirmed = false;
      break;
    }
    std::optional<std::string> reason = peer_reason(*job.control);
    if (reason && *reason != kCancelledText) {
      set_status(*job.rows, job.id, TransferStatus::failed(*reason));
      return CoreError::files(*reason);
    }
    set_status(*job.rows, job.id, TransferStatus::cancelled());
    return job.control->cancel.load() ? CoreError::files(kCancelledText) : CoreError::closed();
  }
  {
    std::lock_guard<std::mutex> lock(job.rows->lock);
    set_transfer_status(*job.rows, job.id, TransferStatus::done());
    for (TransferRow& row : job.rows->rows) {
      if (row.id == job.id) {
        row.unconfirmed = !confirmed;
        break;
      }
    }
  }
  log::info(kTarget, "arquivo enviado", {{"id", job.id}, {"bytes", sent}});
  return {};
}

}  // namespace

Status send_file_blocking(SendJob job) {
  const std::string name = transfer_name_of(job.path);
  const std::string path_text = job.path.string();
  TransferRows& rows = *job.rows;
  struct stat info {};
  if (::stat(job.path.c_str(), &info) != 0) {
    const int code = errno;
    {
      std::lock_guard<std::mutex> lock(rows.lock);
      begin_transfer_row(rows, job.id, name, true, 0);
    }
    return fail_outgoing_transfer(job.id, CoreError::files(path_text + ": " + files::os_text(code)), rows,
                                  job.file_tx);
  }
  const bool folder = S_ISDIR(info.st_mode);
  const uint64_t size = folder ? 0 : static_cast<uint64_t>(info.st_size);
  {
    std::lock_guard<std::mutex> lock(rows.lock);
    begin_transfer_row(rows, job.id, name, true, size);
  }
  if (folder) {
    return fail_outgoing_transfer(job.id, CoreError::files("pastas ainda não são enviadas"), rows, job.file_tx);
  }
  FileHandle file(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail_outgoing_transfer(job.id, CoreError::files(path_text + ": " + files::os_text(errno)), rows,
                                  job.file_tx);
  }
  if (!job.file_tx.blocking_send(wire::Message{wire::FileStart{job.id, name, size, job.dest_dir}})) {
    return closed_as_cancelled(job);
  }

  crypto::Sha256 digest;
  AckTracker tracker;
  uint64_t sent = 0;
  std::vector<uint8_t> buffer(kMaxChunk);
  for (;;) {
    if (job.control->cancel.load()) {
      set_status(rows, job.id, TransferStatus::cancelled());
      job.file_tx.blocking_send(wire::Message{wire::FileCancel{job.id, kCancelledText}});
      return CoreError::files(kCancelledText);
    }
    while (tracker.unacknowledged(sent) > kWindowBytes) {
      std::optional<uint64_t> count = job.acks.blocking_recv();
      if (!count) return closed_as_cancelled(job);
      tracker.merge(*count);
    }
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_outgoing_transfer(job.id, CoreError::files("lendo " + path_text + ": " + files::os_text(errno)),
                                    rows, job.file_tx);
    }
    if (got == 0) break;
    const ByteView chunk(buffer.data(), static_cast<size_t>(got));
    digest.update(chunk);
    if (!job.file_tx.blocking_send(wire::Message{wire::FileChunk{job.id, Bytes(chunk.begin(), chunk.end())}})) {
      return closed_as_cancelled(job);
    }
    sent += static_cast<uint64_t>(got);
    {
      std::lock_guard<std::mutex> lock(rows.lock);
      for (TransferRow& row : rows.rows) {
        if (row.id == job.id) {
          row.done = std::min(row.total, sent);
          break;
        }
      }
    }
    drain_ready(job.acks, tracker);
  }
  if (!job.file_tx.blocking_send(wire::Message{wire::FileEnd{job.id, digest.finish()}})) {
    return closed_as_cancelled(job);
  }
  return await_verdict(job, tracker, sent);
}

void spawn_send_file(SendJob job) {
  sync::default_blocking_pool().submit([job = std::move(job)]() mutable { send_file_blocking(std::move(job)); },
                                       "envio de arquivo");
}

}  // namespace vantoria_core::transfer
