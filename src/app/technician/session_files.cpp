#include "app/technician/session_files.h"

#include <utility>

#include "app/files/local_files.h"
#include "core/transfer/dispatcher.h"

namespace vantoria_app::technician {

namespace wire = vantoria_core::wire;
namespace transfer = vantoria_core::transfer;
using wire::Message;

SessionFiles make_session_files() {
  auto queue = vantoria_core::sync::make_channel<Message>(kFileQueueCapacity);
  SessionFiles files;
  files.transfers = transfer::file_transfers_with_new_rows(std::move(queue.tx), files::known_folders());
  files.queue_rx = std::move(queue.rx);
  return files;
}

void end_session_files(SessionFiles& files) {
  if (files.transfers) transfer::end_transfers(*files.transfers);
  files = SessionFiles{};
}

bool is_file_command(const SessionCommand& command) {
  return std::holds_alternative<ListDir>(command) || std::holds_alternative<SendFile>(command) ||
         std::holds_alternative<GetFile>(command) || std::holds_alternative<CancelTransfer>(command) ||
         std::holds_alternative<RunFileOp>(command);
}

std::optional<Message> file_command_request(SessionFiles& files, SessionCommand command) {
  if (auto* list = std::get_if<ListDir>(&command)) {
    return Message{wire::DirRequest{list->req, std::move(list->path)}};
  }
  if (auto* get = std::get_if<GetFile>(&command)) {
    transfer::register_download(*files.transfers, get->id, get->local_dir, get->remote_path);
    return Message{wire::FileGet{get->id, std::move(get->remote_path)}};
  }
  if (auto* run = std::get_if<RunFileOp>(&command)) {
    return Message{wire::FileOpRequest{run->id, std::move(run->op)}};
  }
  if (const auto* cancel = std::get_if<CancelTransfer>(&command)) {
    // The peer always hears of a cancel, whether or not this side knows the transfer.
    return transfer::cancel_transfer(*files.transfers, cancel->id);
  }
  if (auto* send = std::get_if<SendFile>(&command)) {
    // The transfer's own messages come through the file queue.
    transfer::start_file_send(files.transfers, send->id, send->local_file, std::move(send->remote_dir));
  }
  return std::nullopt;
}

bool is_received_file_message(const Message& message) {
  const size_t tag = message.index();
  return tag == 11 || (tag >= 13 && tag <= 19);
}

asio::awaitable<void> handle_received_file_message(SessionFiles& files, Message message) {
  co_await transfer::handle_file_message(files.transfers, std::move(message), false);
}

}  // namespace vantoria_app::technician
