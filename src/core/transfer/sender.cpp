#include "core/transfer/sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/crypto/primitives.h"
#include "core/files/operations.h"
#include "core/log/log.h"
#include "core/sync/job_gate.h"

namespace vantoria_core::transfer {

namespace {

constexpr std::string_view kTarget = "vantoria_core::transfer";
constexpr std::string_view kNotRegularText = "não é um arquivo comum (só arquivos comuns são enviados)";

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

// The highest acknowledged count, and whether the receiver's verdict came among the counts: the
// whole size acknowledged once more after it kept the file (a single 0 for an empty file).
struct AckTracker {
  uint64_t acked = 0;
  std::optional<uint64_t> last;
  bool kept = false;

  void merge(uint64_t count) {
    acked = std::max(acked, count);
    kept = kept || count == 0 || last == count;
    last = count;
  }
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

CoreError not_regular(const std::string& path_text) {
  return CoreError::files(path_text + ": " + std::string(kNotRegularText));
}

CoreError closed_as_cancelled(SendJob& job) {
  set_status(*job.rows, job.id, TransferStatus::cancelled());
  return CoreError::closed();
}

// After FileEnd: Done once every byte is acknowledged, without waiting for the receiver's
// verdict (its refusal still turns the row Failed through the dispatcher). Failed with the
// peer's reason, or Cancelled, when the transfer went away before that.
Status await_last_acks(SendJob& job, AckTracker& tracker, uint64_t sent) {
  while (tracker.acked < sent) {
    std::optional<uint64_t> count = job.acks.blocking_recv();
    if (count) {
      tracker.merge(*count);
      continue;
    }
    std::optional<std::string> reason = peer_reason(*job.control);
    if (reason && *reason != kCancelledText) {
      set_status(*job.rows, job.id, TransferStatus::failed(*reason));
      return CoreError::files(*reason);
    }
    set_status(*job.rows, job.id, TransferStatus::cancelled());
    return job.control->cancel.load() ? CoreError::files(kCancelledText) : CoreError::closed();
  }
  drain_ready(job.acks, tracker);
  if (tracker.kept) mark_kept(*job.rows, job.id);
  finish_sent_row(*job.rows, job.id, job.verdict_wait);
  // A refusal that came while the row was still Running was left for this side to apply.
  if (std::optional<std::string> reason = peer_reason(*job.control)) {
    refuse_sent_row(*job.rows, job.id, *reason);
    return CoreError::files(*reason);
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
  const bool regular = S_ISREG(info.st_mode);
  const uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;
  {
    std::lock_guard<std::mutex> lock(rows.lock);
    begin_transfer_row(rows, job.id, name, true, size);
  }
  if (folder) {
    return fail_outgoing_transfer(job.id, CoreError::files("pastas ainda não são enviadas"), rows, job.file_tx);
  }
  // A pipe or a device would block the open or the reads for ever, or never end.
  if (!regular) return fail_outgoing_transfer(job.id, not_regular(path_text), rows, job.file_tx);
  // Without blocking, in case the path was swapped for one of those since the check above.
  FileHandle file(::open(job.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    return fail_outgoing_transfer(job.id, CoreError::files(path_text + ": " + files::os_text(errno)), rows,
                                  job.file_tx);
  }
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail_outgoing_transfer(job.id, not_regular(path_text), rows, job.file_tx);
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
  return await_last_acks(job, tracker, sent);
}

bool spawn_send_file(sync::JobGate& jobs, SendJob job) {
  return jobs.try_submit([job = std::move(job)]() mutable { send_file_blocking(std::move(job)); },
                         "envio de arquivo");
}

}  // namespace vantoria_core::transfer
