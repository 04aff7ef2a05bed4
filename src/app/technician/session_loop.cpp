#include "app/technician/session_loop.h"

#include <cerrno>
#include <utility>
#include <variant>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/technician/session_files.h"
#include "app/technician/technician_log.h"
#include "core/sync/wait.h"
#include "core/wire/message_debug.h"

namespace vantoria_app::technician {

namespace sync = vantoria_core::sync;
namespace wire = vantoria_core::wire;
using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::CoreError;
using vantoria_core::Status;
using vantoria_core::session::ChannelReceiver;
using vantoria_core::session::ChannelSender;
using wire::Message;
using Clock = std::chrono::steady_clock;

namespace {

// What one round of the send half gives: a message, or none for a source that sends nothing.
using Step = std::optional<Message>;

// Messages built outside coroutine bodies: GCC 12 mishandles aggregates with default member
// initialisers and braced lists there.
Message bye() { return Message{wire::Bye{}}; }
Message frame_ack(uint64_t seq) { return Message{wire::FrameAck{seq}}; }
Message regular_ping(uint64_t seq) { return Message{wire::Ping{seq, now_millis()}}; }
Message probe() { return Message{wire::probe_ping()}; }
LoopSignal ack_signal(uint64_t seq) { return LoopSignal{LoopSignal::Kind::Ack, seq}; }
LoopSignal close_signal() { return LoopSignal{LoopSignal::Kind::Close, 0}; }

// The item of a queue that is passed over once closed; none when it has nothing now.
std::optional<Message> take_open(MessageReceiver& queue) {
  if (!queue.valid()) return std::nullopt;
  auto item = queue.try_recv();
  if (item) return std::move(*item);
  if (item.error() == sync::TryRecvError::Closed) queue.reset();
  return std::nullopt;
}

Step command_step(SessionFiles& files, SessionCommand command) {
  if (std::holds_alternative<CloseSession>(command)) return bye();
  if (std::holds_alternative<RefreshScreen>(command)) return Message{wire::RequestFull{}};
  if (auto* input = std::get_if<SendInput>(&command)) return Message{std::move(input->event)};
  return file_command_request(files, std::move(command));
}

class SendHalf {
 public:
  SendHalf(ChannelSender& sender, CommandReceiver& commands, sync::Receiver<LoopSignal>& signals,
           CallQueues& call_queues, SessionFiles& files, const CallHandle& call,
           std::optional<std::chrono::milliseconds> ping_interval)
      : sender_(sender), commands_(commands), signals_(signals), call_queues_(call_queues),
        files_(files), call_(call), ping_interval_(ping_interval) {}

  asio::awaitable<AppResult<void>> run() {
    next_ping_ = Clock::now();
    next_full_check_ = next_ping_;
    Status sent = co_await vantoria_core::session::session_send(sender_, probe());
    if (!sent.ok()) co_return ChainError::from(std::move(sent).error());
    for (;;) {
      std::optional<Step> step = take_ready();
      if (!step) {
        co_await wait_for_source();
        continue;
      }
      if (!*step) continue;
      const bool is_bye = std::holds_alternative<wire::Bye>(**step);
      sent = co_await vantoria_core::session::session_send(sender_, **step);
      if (!sent.ok()) co_return ChainError::from(std::move(sent).error());
      if (is_bye) {
        log_info("sessão encerrada por este lado");
        co_return AppResult<void>{};
      }
    }
  }

 private:
  // The first ready source in the fixed order; none when no source is ready.
  std::optional<Step> take_ready() {
    if (auto command = commands_.try_recv()) return command_step(files_, std::move(*command));
    else if (command.error() == sync::TryRecvError::Closed) return Step{bye()};

    if (auto signal = signals_.try_recv()) {
      return Step{signal->kind == LoopSignal::Kind::Ack ? frame_ack(signal->seq) : bye()};
    } else if (signal.error() == sync::TryRecvError::Closed) {
      return Step{bye()};
    }

    if (auto message = take_open(call_queues_.messages)) return Step{std::move(*message)};

    const Clock::time_point now = Clock::now();
    if (now >= next_full_check_) {
      next_full_check_ = now + kFullFrameCheckPeriod;
      if (call_recording_wants_full_frame(call_)) return Step{Message{wire::RequestFull{}}};
      return Step{};
    }
    if (ping_interval_ && now >= next_ping_) {
      ++ping_count_;
      next_ping_ = now + *ping_interval_;
      return Step{regular_ping(ping_count_)};
    }

    if (auto media = take_open(call_queues_.media)) return Step{std::move(*media)};
    if (auto file = take_open(files_.queue_rx)) return Step{std::move(*file)};
    return std::nullopt;
  }

  std::vector<sync::WaitTarget> wait_targets() const {
    std::vector<sync::WaitTarget> targets;
    targets.push_back(commands_.wait_target());
    targets.push_back(signals_.wait_target());
    for (const MessageReceiver* queue : {&call_queues_.messages, &call_queues_.media, &files_.queue_rx}) {
      if (queue->valid()) targets.push_back(queue->wait_target());
    }
    return targets;
  }

  Clock::time_point next_timer() const {
    if (ping_interval_ && next_ping_ < next_full_check_) return next_ping_;
    return next_full_check_;
  }

  // Until a queue is ready or a timer is due; takes nothing.
  asio::awaitable<void> wait_for_source() {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, next_timer());
    co_await (sync::wait_any(wait_targets()) || timer.async_wait(asio::use_awaitable));
  }

  ChannelSender& sender_;
  CommandReceiver& commands_;
  sync::Receiver<LoopSignal>& signals_;
  CallQueues& call_queues_;
  SessionFiles& files_;
  const CallHandle& call_;
  std::optional<std::chrono::milliseconds> ping_interval_;
  Clock::time_point next_ping_;
  Clock::time_point next_full_check_;
  uint64_t ping_count_ = 0;
};

// A read cancelled because this side ended the session (the window closed, a close signal) is
// no error.
void log_receive_error(const CoreError& error) {
  if (error.is(CoreError::Kind::Io) && error.io.os_code == ECANCELED) return;
  log_warn("erro na sessão: " + vantoria_core::core_error_display(error));
}

void log_bad_batch(const CoreError& error) {
  log_warn("bloco inválido recebido: " + vantoria_core::core_error_display(error));
}

void log_ignored(const Message& message) {
  log_warn("mensagem ignorada do host: " + wire::debug_string(message));
}

uint64_t round_trip_ms(uint64_t sent_at_ms) {
  const uint64_t now = now_millis();
  return now > sent_at_ms ? now - sent_at_ms : 0;
}

class ReceiveHalf {
 public:
  ReceiveHalf(ChannelReceiver& receiver, sync::Sender<LoopSignal>& signals, SessionFiles& files,
              const SessionDisplay& display, const CallHandle& call, std::optional<uint32_t> pong_limit)
      : receiver_(receiver), signals_(signals), files_(files), display_(display), call_(call),
        pong_limit_(pong_limit) {}

  asio::awaitable<AppResult<void>> run() {
    for (;;) {
      vantoria_core::Result<Message> message = co_await vantoria_core::session::session_recv(receiver_);
      if (!message.ok()) {
        if (message.error().is(CoreError::Kind::Closed)) {
          log_info("o host encerrou a sessão");
          co_return AppResult<void>{};
        }
        log_receive_error(message.error());
        co_return ChainError::from(std::move(message).error());
      }
      std::optional<AppResult<void>> end = co_await handle(std::move(message).value());
      if (end) co_return std::move(*end);
    }
  }

 private:
  // Handles one message; the half's result when it ends here.
  asio::awaitable<std::optional<AppResult<void>>> handle(Message message) {
    if (std::holds_alternative<wire::Bye>(message)) {
      log_info("o host encerrou a sessão");
      co_return AppResult<void>{};
    }
    if (const auto* pong = std::get_if<wire::Pong>(&message)) {
      if (std::optional<uint64_t> features = wire::probe_answer_features(*pong)) {
        take_probe_answer(*features);
        co_return std::nullopt;
      }
      if (count_pong(*pong)) co_await end_from_this_side();
      co_return std::nullopt;
    }
    if (auto* batch = std::get_if<wire::TileBatch>(&message)) {
      Status applied = display_tiles(display_, batch->tiles);
      if (!applied.ok()) {
        log_bad_batch(applied.error());
        co_return AppResult<void>(ChainError::from(std::move(applied).error()));
      }
      if (call_is_recording(call_)) call_record_tiles(call_, std::move(batch->tiles));
      co_return std::nullopt;
    }
    if (const auto* end = std::get_if<wire::FrameEnd>(&message)) {
      if (call_is_recording(call_)) call_record_frame_end(call_);
      display_frame_end(display_, end->seq);
      co_await signals_.send(ack_signal(end->seq));
      co_return std::nullopt;
    }
    if (is_received_file_message(message)) {
      co_await handle_received_file_message(files_, std::move(message));
      co_return std::nullopt;
    }
    handle_plain(std::move(message));
    co_return std::nullopt;
  }

  // The messages handled without waiting.
  void handle_plain(Message message) {
    if (const auto* info = std::get_if<wire::SessionInfo>(&message)) {
      if (!info->control_allowed) log_info("o host permite somente visualização");
      display_control_allowed(display_, info->control_allowed);
    } else if (const auto* screen = std::get_if<wire::ScreenInfo>(&message)) {
      call_note_screen_info(call_, *screen);
      display_screen_info(display_, *screen);
    } else if (std::holds_alternative<wire::NoticeKind>(message)) {
      log_warn(std::string("aviso do cliente: ").append(kInputBlockedText));
      call_record_notice(call_, kInputBlockedText);
      display_input_blocked(display_);
    } else if (auto* reply = std::get_if<wire::DirReply>(&message)) {
      if (reply->error) log_warn("listagem recusada pelo cliente: " + *reply->error);
      display_dir_reply(display_, std::move(*reply));
    } else if (auto* result = std::get_if<wire::FileOpResult>(&message)) {
      if (result->error) log_warn("o cliente recusou a operação: " + *result->error);
      display_file_op_result(display_, std::move(*result));
    } else if (message.index() >= 21) {
      call_handle_message(call_, std::move(message));
    } else {
      log_ignored(message);  // Ping, FrameAck, RequestFull, Input
    }
  }

  void take_probe_answer(uint64_t features) {
    if (features == 0) log_info("o cliente usa uma versão antiga: sem conversa, chamada nem gravação");
    call_set_peer_features(call_, features);
  }

  // Shows the round trip; true when the pong limit is reached.
  bool count_pong(const wire::Pong& pong) {
    display_round_trip(display_, pong.seq, round_trip_ms(pong.sent_at_ms));
    ++pong_count_;
    return pong_limit_ && pong_count_ >= *pong_limit_;
  }

  // The send half says Bye and ends the loop; this half takes nothing more and stays pending
  // until then, so that the Bye is never cut short.
  asio::awaitable<void> end_from_this_side() {
    co_await signals_.send(close_signal());
    asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
  }

  ChannelReceiver& receiver_;
  sync::Sender<LoopSignal>& signals_;
  SessionFiles& files_;
  const SessionDisplay& display_;
  const CallHandle& call_;
  std::optional<uint32_t> pong_limit_;
  uint32_t pong_count_ = 0;
};

}  // namespace

uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

asio::awaitable<AppResult<void>> technician_session_loop(vantoria_core::session::SecureChannel channel,
                                                         LoopSettings settings, SessionDisplay display,
                                                         CommandReceiver commands, CallHandle call) {
  using namespace asio::experimental::awaitable_operators;

  CallQueues call_queues = call_attach_session(call);
  auto signals = sync::make_channel<LoopSignal>(kSignalQueueCapacity);
  SessionFiles files = make_session_files();
  display_session_setup(display, files.transfers);

  SendHalf send_half(channel.sender(), commands, signals.rx, call_queues, files, call,
                     settings.ping_interval);
  ReceiveHalf receive_half(channel.receiver(), signals.tx, files, display, call, settings.pong_limit);
  std::variant<AppResult<void>, AppResult<void>> ended =
      co_await (send_half.run() || receive_half.run());
  AppResult<void> result = ended.index() == 0 ? std::get<0>(std::move(ended)) : std::get<1>(std::move(ended));
  // A direct link is closed now, so that the client learns the end at once.
  co_await channel.transport().close_at_session_end();

  end_session_files(files);
  signals.tx.reset();
  signals.rx.reset();
  call_session_ended(call);
  call_queues = CallQueues{};
  {
    vantoria_core::session::SecureChannel released = std::move(channel);  // wipes both keys
  }
  commands.reset();
  display = SessionDisplay{};
  co_return result;
}

}  // namespace vantoria_app::technician
