#pragma once
// The few file operations recordings need: create a new file (never replacing one), append
// through a large buffer, push to the disk once, and positioned reads.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::recording {

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// O_CREAT | O_EXCL for writing: an existing entry at `path` (a link included) is an error.
Result<UniqueFd> create_new_file(const std::filesystem::path& path);
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
Result<uint64_t> file_size(const UniqueFd& fd);

// Exactly `out.size()` bytes at `offset`; Io for a system error or the end of the file.
Status read_exact_at(const UniqueFd& fd, uint64_t offset, std::span<uint8_t> out);
// Up to `out.size()` bytes at `offset`: fewer only at the end of the file.
Result<size_t> read_at(const UniqueFd& fd, uint64_t offset, std::span<uint8_t> out);
// All of `bytes` at `offset`, in place (for sizes patched once a file is complete).
Status write_exact_at(const UniqueFd& fd, uint64_t offset, ByteView bytes);

// Appends to a file through a buffer of fixed capacity, so the disk sees large sequential
// writes. The buffer writes itself out when it fills; flush() writes it out on demand.
class BufferedFile {
 public:
  BufferedFile(UniqueFd fd, size_t capacity);

  Status write(ByteView bytes);
  Status flush();
  // flush(), then fsync.
  Status sync_to_disk();
  size_t buffered() const { return used_; }
  // For positioned writes past the buffer: flush() first.
  const UniqueFd& fd() const { return fd_; }

 private:
  Status write_all(ByteView bytes);

  UniqueFd fd_;
  Bytes buffer_;
  size_t used_ = 0;
};

}  // namespace vantoria_core::recording
