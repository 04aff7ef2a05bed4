#pragma once
// What the support window asks of a running session, and the queue it travels on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/sync/queue.h"
#include "core/wire/message.h"

namespace vantoria_app::technician {

inline constexpr size_t kWindowCommandCapacity = 256;
inline constexpr size_t kHeadlessCommandCapacity = 1;

struct CloseSession {};
struct RefreshScreen {};
struct SendInput {
  vantoria_core::wire::InputEvent event;
};
struct ListDir {
  uint32_t req = 0;
  std::optional<std::string> path;  // none: the client's roots
};
struct SendFile {
  uint32_t id = 0;
  std::filesystem::path local_file;
  std::optional<std::string> remote_dir;
};
struct GetFile {
  uint32_t id = 0;
  std::string remote_path;
  std::optional<std::string> local_dir;
};
struct CancelTransfer {
  uint32_t id = 0;
};
struct RunFileOp {
  uint32_t id = 0;
  vantoria_core::wire::FileOp op;
};

// Alternatives in tag order.
using SessionCommand = std::variant<CloseSession, RefreshScreen, SendInput, ListDir, SendFile,
                                    GetFile, CancelTransfer, RunFileOp>;

using CommandSender = vantoria_core::sync::Sender<SessionCommand>;
using CommandReceiver = vantoria_core::sync::Receiver<SessionCommand>;

}  // namespace vantoria_app::technician
