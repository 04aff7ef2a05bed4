#include "core/recording/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantoria_core::recording {

namespace {

CoreError last_io_error() { return CoreError::make_io(IoError::last_os_error()); }

}  // namespace

Result<NewFile> NewFile::create(const std::filesystem::path& path, size_t buffer_size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_io_error();
  return NewFile(fd, buffer_size);
}

NewFile::NewFile(int fd, size_t buffer_size) : fd_(fd), capacity_(buffer_size) {
  buffer_.reserve(buffer_size);
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
  }
  return *this;
}

NewFile::~NewFile() { close_fd(); }

void NewFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status NewFile::write(ByteView bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    Status flushed = flush();
    if (!flushed) return flushed;
  }
  if (bytes.size() >= capacity_) return write_at_end(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status NewFile::flush() {
  Status written = write_at_end(buffer_);
  buffer_.clear();
  return written;
}

Status NewFile::write_at_end(ByteView bytes) {
  if (fd_ < 0) return CoreError::make_io(IoError::from_os(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error();
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Status NewFile::write_at(uint64_t offset, ByteView bytes) {
  if (fd_ < 0) return CoreError::make_io(IoError::from_os(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error();
    bytes = bytes.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Status NewFile::sync_and_close() {
  Status flushed = flush();
  if (!flushed) return flushed;
  if (::fsync(fd_) != 0) return last_io_error();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return last_io_error();
  return {};
}

}  // namespace vantoria_core::recording
