#pragma once

#include <cstdint>
#include <filesystem>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::recording {

// A file that this program creates and writes from the start, through a write buffer. It never
// replaces anything: creation fails when the path exists (a link included). The descriptor is
// closed when the value goes away; bytes still in the buffer then are lost, so callers flush.
class NewFile {
 public:
  // Errors carry errno; the caller words the creation failure.
  static Result<NewFile> create(const std::filesystem::path& path, size_t buffer_size);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Status write(ByteView bytes);
  Status flush();
  // Writes in place at an absolute offset, past the buffer; call after flush().
  Status write_at(uint64_t offset, ByteView bytes);
  // Flushes, pushes the file to the disk and closes it; the value is spent afterwards.
  Status sync_and_close();

 private:
  explicit NewFile(int fd, size_t buffer_size);
  Status write_at_end(ByteView bytes);
  void close_fd();

  int fd_ = -1;
  Bytes buffer_;
  size_t capacity_ = 0;
};

}  // namespace vantoria_core::recording
