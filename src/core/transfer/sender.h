#pragma once
// Sends one local file as one transfer: FileStart, chunks of at most 65536 bytes while at most
// 524287 bytes are unacknowledged, FileEnd with the SHA-256, then the receiver's verdict.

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
  // How long the receiver's verdict is awaited after FileEnd; a peer that never gives one ends
  // Done when it runs out.
  std::chrono::milliseconds verdict_wait = kVerdictWait;
};

// Runs the whole transfer on the calling (blocking-pool) thread. The row tells the outcome.
Status send_file_blocking(SendJob job);

// Starts send_file_blocking on the blocking pool; nothing waits for it.
void spawn_send_file(SendJob job);

}  // namespace vantoria_core::transfer
