#pragma once
// Sends one local file as one transfer: FileStart, chunks of at most 65536 bytes while at most
// 524287 bytes are unacknowledged, FileEnd with the SHA-256, Done once all is acknowledged.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error/result.h"
#include "core/sync/queue.h"
#include "core/transfer/table.h"

namespace vantoria_core::transfer {

struct SendJob {
  uint32_t id = 0;
  std::filesystem::path path;
  std::optional<std::string> dest_dir;
  sync::Receiver<uint64_t> acks;
  std::shared_ptr<SendControl> control;
  sync::Sender<wire::Message> file_tx;
  RowsHandle rows;
  // How long the receiver may still refuse the file once every byte is acknowledged.
  std::chrono::milliseconds verdict_wait = kVerdictWait;
};

// Runs the whole transfer on the calling (blocking-pool) thread. The row tells the outcome.
Status send_file_blocking(SendJob job);

// Starts send_file_blocking on the session's share of the blocking pool; nothing waits for it.
// False (and nothing started) when that share is taken.
bool spawn_send_file(sync::JobGate& jobs, SendJob job);

}  // namespace vantoria_core::transfer
