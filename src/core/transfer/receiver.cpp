#include "core/transfer/receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/names.h"
#include "core/files/operations.h"
#include "core/log/log.h"
#include "core/sync/job_gate.h"

namespace vantoria_core::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantoria_core::transfer";
// Tries at a free pair of names when another writer takes the one chosen first.
constexpr int kCreateTries = 16;

CoreError files_error(std::string text) { return CoreError::files(std::move(text)); }

}  // namespace

IncomingFile::IncomingFile(fs::path final_path, int fd, uint64_t expected)
    : final_path_(std::move(final_path)), fd_(fd), expected_(expected) {}

IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : final_path_(std::move(other.final_path_)), fd_(std::exchange(other.fd_, -1)), digest_(other.digest_),
      received_(other.received_), expected_(other.expected_) {}

IncomingFile::~IncomingFile() { close_fd(); }

void IncomingFile::close_fd() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

fs::path IncomingFile::part_path() const { return files::part_path_of(final_path_); }

Result<IncomingFile> begin_receive_file(const fs::path& folder, const std::string& peer_name, uint64_t size) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return files_error("criando " + folder.string() + ": " + error.message());
  const std::string name = files::sanitize_file_name(peer_name);
  // Created new and never through a link: an entry already under the working name (a leftover,
  // another transfer's, a planted link) is left alone and another name is chosen.
  int code = 0;
  fs::path part;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    const fs::path final_path = files::unique_received_path(folder, name);
    part = files::part_path_of(final_path);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return IncomingFile(final_path, fd, size);
    code = errno;
    if (code != EEXIST) break;
  }
  return files_error("criando " + part.string() + ": " + files::os_text(code));
}

Status write_received_chunk(IncomingFile& file, ByteView bytes) {
  if (bytes.size() > file.expected_ - file.received_) {
    return files_error("o remetente mandou mais bytes do que anunciou");
  }
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t wrote = ::write(file.fd_, bytes.data() + at, bytes.size() - at);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return files_error("gravando: " + files::os_text(errno));
    }
    at += static_cast<size_t>(wrote);
  }
  file.digest_.update(bytes);
  file.received_ += bytes.size();
  return {};
}

Result<fs::path> finish_received_file(IncomingFile file, const std::array<uint8_t, 32>& peer_digest) {
  if (file.received_ != file.expected_) {
    file.close_fd();
    return files_error("recebido " + std::to_string(file.received_) + " de " + std::to_string(file.expected_) +
                       " bytes");
  }
  if (file.digest_.finish() != peer_digest) {
    file.close_fd();
    ::unlink(file.part_path().c_str());
    return files_error("o arquivo chegou corrompido (hash não confere)");
  }
  // On the disk before it takes its name: a crash after "Done" must not leave a short file.
  const int synced = ::fsync(file.fd_) == 0 ? 0 : errno;
  file.close_fd();
  if (synced != 0) return files_error("gravando: " + files::os_text(synced));
  if (const int code = files::rename_no_replace(file.part_path(), file.final_path_); code != 0) {
    return files_error("renomeando para " + file.final_path_.string() + ": " + files::os_text(code));
  }
  if (const int code = files::sync_folder(file.final_path_.parent_path()); code != 0) {
    log::warn(kTarget, "pasta não gravada no disco: " + files::os_text(code), {{"arquivo", file.final_path_.string()}});
  }
  return file.final_path_;
}

void abort_received_file(IncomingFile file) {
  file.close_fd();
  ::unlink(file.part_path().c_str());
}

Status receive_file_blocking(ReceiveJob job) {
  TransferRows& rows = *job.rows;
  Result<IncomingFile> begun = begin_receive_file(job.folder, job.name, job.size);
  {
    // The row names the file as it is saved: an arrival whose name was taken gets a free one.
    std::string name = begun ? begun->final_path().filename().string() : files::sanitize_file_name(job.name);
    std::lock_guard<std::mutex> lock(rows.lock);
    begin_transfer_row(rows, job.id, std::move(name), false, job.size);
  }
  if (!begun) {
    const std::string text = core_error_display(begun.error());
    set_status(rows, job.id, TransferStatus::failed(text));
    job.file_tx.blocking_send(wire::Message{wire::FileCancel{job.id, text}});
    return std::move(begun).error();
  }
  IncomingFile file = std::move(begun).value();
  for (;;) {
    std::optional<ReceiveEvent> event = job.events.blocking_recv();
    if (!event) {
      abort_received_file(std::move(file));
      set_status(rows, job.id, TransferStatus::cancelled());
      return CoreError::closed();
    }
    if (auto* chunk = std::get_if<ReceiveChunk>(&*event)) {
      if (Status written = write_received_chunk(file, chunk->data); !written) {
        abort_received_file(std::move(file));
        const std::string text = core_error_display(written.error());
        set_status(rows, job.id, TransferStatus::failed(text));
        job.file_tx.blocking_send(wire::Message{wire::FileCancel{job.id, text}});
        return written;
      }
      set_done_bytes(rows, job.id, file.received());
      if (!job.file_tx.blocking_send(wire::Message{wire::FileAck{job.id, file.received()}})) {
        abort_received_file(std::move(file));
        set_status(rows, job.id, TransferStatus::cancelled());
        return CoreError::closed();
      }
      continue;
    }
    if (auto* cancel = std::get_if<ReceiveCancel>(&*event)) {
      abort_received_file(std::move(file));
      set_status(rows, job.id, TransferStatus::cancelled());
      log::info(kTarget, "transferência cancelada: " + cancel->reason, {{"id", job.id}});
      return CoreError::files(cancel->reason);
    }
    const auto& end = std::get<ReceiveEnd>(*event);
    const uint64_t size = file.expected();
    Result<fs::path> kept = finish_received_file(std::move(file), end.sha256);
    if (!kept) {
      const std::string text = core_error_display(kept.error());
      set_status(rows, job.id, TransferStatus::failed(text));
      log::warn(kTarget, "arquivo recusado no fim: " + text, {{"id", job.id}});
      // The sender waits for this verdict before it calls the copy done.
      job.file_tx.blocking_send(wire::Message{wire::FileCancel{job.id, text}});
      return std::move(kept).error();
    }
    set_status(rows, job.id, TransferStatus::done());
    log::info(kTarget, "arquivo recebido", {{"id", job.id}, {"arquivo", kept->string()}});
    job.file_tx.blocking_send(wire::Message{wire::FileAck{job.id, size}});
    return {};
  }
}

bool spawn_receive_file(sync::JobGate& jobs, ReceiveJob job) {
  return jobs.try_submit([job = std::move(job)]() mutable { receive_file_blocking(std::move(job)); },
                         "recebimento de arquivo");
}

}  // namespace vantoria_core::transfer
