#pragma once
// Receives one file announced by the peer's FileStart: the bytes go to "<final name>.part",
// created new (never over an existing entry, never through a link), acknowledged chunk by chunk;
// at the end the size and SHA-256 are checked and the working file takes its final name without
// replacing anything. The verdict goes back to the sender: one more FileAck with the whole size
// once the file is kept, or FileCancel with the reason when it is refused.

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/crypto/primitives.h"
#include "core/error/result.h"
#include "core/sync/queue.h"
#include "core/transfer/table.h"

namespace vantoria_core::transfer {

class IncomingFile {
 public:
  IncomingFile(std::filesystem::path final_path, int fd, uint64_t expected);
  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  IncomingFile(const IncomingFile&) = delete;
  ~IncomingFile();

  const std::filesystem::path& final_path() const { return final_path_; }
  std::filesystem::path part_path() const;
  uint64_t received() const { return received_; }
  uint64_t expected() const { return expected_; }

 private:
  friend Status write_received_chunk(IncomingFile& file, ByteView bytes);
  friend Result<std::filesystem::path> finish_received_file(IncomingFile file,
                                                            const std::array<uint8_t, 32>& peer_digest);
  friend void abort_received_file(IncomingFile file);
  void close_fd();

  std::filesystem::path final_path_;
  int fd_ = -1;
  crypto::Sha256 digest_;
  uint64_t received_ = 0;
  uint64_t expected_ = 0;
};

Result<IncomingFile> begin_receive_file(const std::filesystem::path& folder, const std::string& peer_name,
                                        uint64_t size);
Status write_received_chunk(IncomingFile& file, ByteView bytes);
Result<std::filesystem::path> finish_received_file(IncomingFile file, const std::array<uint8_t, 32>& peer_digest);
void abort_received_file(IncomingFile file);

struct ReceiveJob {
  uint32_t id = 0;
  std::string name;
  uint64_t size = 0;
  std::filesystem::path folder;
  sync::Receiver<ReceiveEvent> events;
  sync::Sender<wire::Message> file_tx;
  RowsHandle rows;
};

// Runs the whole transfer on the calling (blocking-pool) thread. The row tells the outcome.
Status receive_file_blocking(ReceiveJob job);

// Starts receive_file_blocking on the session's share of the blocking pool; nothing waits for
// it. False (and nothing started) when that share is taken.
bool spawn_receive_file(sync::JobGate& jobs, ReceiveJob job);

}  // namespace vantoria_core::transfer
