#include "app/technician/session_files.h"

#include <utility>

#include "app/technician/technician_log.h"

namespace vantoria_app::technician {

namespace wire = vantoria_core::wire;
using wire::Message;

namespace {

const std::string kSendRefusedText = std::string("envio de arquivo recusado: ").append(kNoFileServiceText);
const std::string kIncomingRefusedText = std::string("transferência recusada: ").append(kNoFileServiceText);

Message file_cancel(uint32_t id, const char* reason) { return Message{wire::FileCancel{id, reason}}; }

}  // namespace

SessionFiles make_session_files() {
  auto queue = vantoria_core::sync::make_channel<Message>(kFileQueueCapacity);
  return SessionFiles{std::move(queue.tx), std::move(queue.rx), nullptr};
}

bool is_file_command(const SessionCommand& command) {
  return std::holds_alternative<ListDir>(command) || std::holds_alternative<SendFile>(command) ||
         std::holds_alternative<GetFile>(command) || std::holds_alternative<CancelTransfer>(command) ||
         std::holds_alternative<RunFileOp>(command);
}

std::optional<Message> file_command_request(SessionFiles&, SessionCommand command) {
  if (auto* list = std::get_if<ListDir>(&command)) {
    return Message{wire::DirRequest{list->req, std::move(list->path)}};
  }
  if (auto* get = std::get_if<GetFile>(&command)) {
    // The client's FileStart for it is refused until a transfer service can take the file.
    return Message{wire::FileGet{get->id, std::move(get->remote_path)}};
  }
  if (auto* run = std::get_if<RunFileOp>(&command)) {
    return Message{wire::FileOpRequest{run->id, std::move(run->op)}};
  }
  if (const auto* cancel = std::get_if<CancelTransfer>(&command)) {
    // The peer always hears of a cancel, whether or not this side knows the transfer.
    return file_cancel(cancel->id, kCancelledText);
  }
  if (const auto* send = std::get_if<SendFile>(&command)) {
    log_warn(kSendRefusedText, {{"id", send->id}});
  }
  return std::nullopt;
}

bool is_received_file_message(const Message& message) {
  const size_t tag = message.index();
  return tag == 11 || (tag >= 13 && tag <= 19);
}

asio::awaitable<void> handle_received_file_message(SessionFiles& files, Message message) {
  // The support side serves no listings, files or operations; only an incoming file needs an
  // answer, so that the client's sending task ends instead of waiting for acknowledgements.
  const auto* start = std::get_if<wire::FileStart>(&message);
  if (!start) co_return;
  log_warn(kIncomingRefusedText, {{"id", start->id}});
  Message refusal = file_cancel(start->id, kNoFileServiceText);
  co_await files.queue_tx.send(std::move(refusal));
}

}  // namespace vantoria_app::technician
