#include "core/recording/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantoria_core::recording {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return CoreError::make_io(IoError::last_os_error());
  return UniqueFd(fd);
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CoreError::make_io(IoError::last_os_error());
  return UniqueFd(fd);
}

Result<uint64_t> file_size(const UniqueFd& fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return CoreError::make_io(IoError::last_os_error());
  return static_cast<uint64_t>(info.st_size);
}

Result<size_t> read_at(const UniqueFd& fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::make_io(IoError::last_os_error());
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Status read_exact_at(const UniqueFd& fd, uint64_t offset, std::span<uint8_t> out) {
  auto n = read_at(fd, offset, out);
  if (!n.ok()) return std::move(n).error();
  if (*n != out.size()) return CoreError::make_io(IoError::with_message("fim de arquivo inesperado"));
  return {};
}

Status write_exact_at(const UniqueFd& fd, uint64_t offset, ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::make_io(IoError::last_os_error());
    done += static_cast<size_t>(n);
  }
  return {};
}

BufferedFile::BufferedFile(UniqueFd fd, size_t capacity)
    : fd_(std::move(fd)), buffer_(capacity) {}

Status BufferedFile::write_all(ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::make_io(IoError::last_os_error());
    done += static_cast<size_t>(n);
  }
  return {};
}

Status BufferedFile::write(ByteView bytes) {
  if (bytes.size() <= buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (Status flushed = flush(); !flushed.ok()) return flushed;
  if (bytes.size() >= buffer_.size()) return write_all(bytes);
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

Status BufferedFile::flush() {
  if (used_ == 0) return {};
  Status written = write_all(ByteView(buffer_.data(), used_));
  // What was written is never written twice, even after a partial failure: the file would
  // hold a record twice.
  used_ = 0;
  return written;
}

Status BufferedFile::sync_to_disk() {
  if (Status flushed = flush(); !flushed.ok()) return flushed;
  if (::fsync(fd_.get()) != 0) return CoreError::make_io(IoError::last_os_error());
  return {};
}

}  // namespace vantoria_core::recording
