#include "app/host/session_loop.h"

#include <array>
#include <exception>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "app/call/call_messages.h"
#include "app/files/local_files.h"
#include "app/host/host_commands.h"
#include "app/host/host_log.h"
#include "app/host/host_messages.h"
#include "core/input/injection_thread.h"
#include "core/screen/stream.h"
#include "core/sync/oneshot.h"
#include "core/transfer/dispatcher.h"
#include "core/wire/message_debug.h"

namespace vantoria_app::host {

namespace sync = vantoria_core::sync;
namespace wire = vantoria_core::wire;
namespace stream = vantoria_core::screen::stream;
using vantoria_core::CoreError;
using vantoria_core::Status;
using vantoria_core::session::ChannelReceiver;
using vantoria_core::session::ChannelSender;
using wire::Message;

namespace {

using MessageReceiver = sync::Receiver<Message>;

// The send side's queues, looked at in this order: outgoing, call messages, call media, files.
// Without a call state the two call queues stay empty and closed.
struct OutgoingQueues {
  MessageReceiver outgoing;
  MessageReceiver call_messages;
  MessageReceiver call_media;
  MessageReceiver files;

  std::array<MessageReceiver*, 4> in_order() { return {&outgoing, &call_messages, &call_media, &files}; }
};

// How the screen stream task ended, as the loop reports it.
struct StreamOutcome {
  std::optional<Status> result;  // absent: the task failed
  std::string failure;
};

// The next message to send; none once the outgoing or the file queue is closed.
asio::awaitable<std::optional<Message>> next_to_send(OutgoingQueues& queues) {
  for (;;) {
    std::vector<sync::detail::WaitTarget> waits;
    const auto order = queues.in_order();
    for (size_t i = 0; i < order.size(); ++i) {
      MessageReceiver& queue = *order[i];
      if (!queue.valid()) continue;  // a closed call queue, passed over from now on
      auto item = queue.try_recv();
      if (item) co_return std::move(*item);
      if (item.error() == sync::TryRecvError::Closed) {
        if (&queue == &queues.outgoing || &queue == &queues.files) co_return std::nullopt;
        queue.reset();
        continue;
      }
      waits.push_back(queue.wait_target());
    }
    co_await sync::detail::wait_ready(std::move(waits));
  }
}

asio::awaitable<void> send_side(ChannelSender& sender, OutgoingQueues& queues,
                                sync::OneshotSender<bool>& send_failed) {
  // No co_await inside a condition here: GCC 12 miscompiles it.
  for (;;) {
    std::optional<Message> message = co_await next_to_send(queues);
    if (!message) break;
    Status sent = co_await vantoria_core::session::session_send(sender, *message);
    if (!sent.ok()) {
      log_warn("falha ao enviar: " + vantoria_core::core_error_display(sent.error()));
      break;
    }
  }
  // Nobody drains the outgoing queue any more: every producer's send now fails at once instead
  // of waiting for room, and the receive side is told to end.
  queues.outgoing.reset();
  queues.files.reset();
  send_failed.send(true);
}

// What the receive side owns and gives up, in this order, when it ends.
struct ReceiveEnds {
  sync::Sender<stream::StreamCommand> stream_commands;
  std::optional<sync::Sender<wire::InputEvent>> input_events;
  MessageSender outgoing;
  vantoria_core::transfer::TransfersHandle transfers;  // holds the file queue's sender
};

// Plain functions: GCC 12 miscompiles braced initialisers inside coroutine bodies.
ReceiveEnds receive_ends(sync::Sender<stream::StreamCommand> stream_commands, MessageSender outgoing,
                         sync::Sender<Message> file_queue, const HostConfig& config) {
  ReceiveEnds ends;
  ends.stream_commands = std::move(stream_commands);
  ends.outgoing = std::move(outgoing);
  auto rows = config.transfer_rows ? config.transfer_rows : vantoria_core::transfer::make_transfer_rows();
  ends.transfers = vantoria_core::transfer::file_transfers_new(std::move(file_queue), std::move(rows),
                                                               files::known_folders());
  return ends;
}

OutgoingQueues outgoing_queues(MessageReceiver outgoing, MessageReceiver files, call::AttachedQueues call_queues) {
  OutgoingQueues queues;
  queues.outgoing = std::move(outgoing);
  queues.call_messages = std::move(call_queues.messages);
  queues.call_media = std::move(call_queues.media);
  queues.files = std::move(files);
  return queues;
}

// The call engine's queues for this session; closed ones without a call state.
call::AttachedQueues attach_call(const HostConfig& config) {
  if (config.call_state) return call::attach_session(*config.call_state);
  return call::AttachedQueues{};
}

// Switches the call's media off however the loop ends: return, unwinding or cancellation.
struct MediaOffGuard {
  explicit MediaOffGuard(const HostConfig& c) : config(c) {}
  const HostConfig& config;
  MediaOffGuard(const MediaOffGuard&) = delete;
  MediaOffGuard& operator=(const MediaOffGuard&) = delete;
  ~MediaOffGuard() {
    if (config.call_state) call::media_off_on_session_end(*config.call_state);
  }
};

bool is_call_message(const Message& message) {
  return message.index() >= 21 && message.index() <= 26;
}

// The answer to a Ping. A probe tells the call state the technician's features first; without
// a call state this client answers as a version without conversation, call and recording does.
Message ping_answer(const wire::Ping& ping, const HostConfig& config) {
  if (config.call_state && wire::is_probe_ping(ping)) {
    call::set_peer_features(*config.call_state, ping.sent_at_ms & wire::FEATURE_MASK);
    return Message{wire::probe_answer()};
  }
  return pong_message(ping.seq, ping.sent_at_ms);
}

// Started from a plain function: the coroutine's by-value arguments are made outside any
// coroutine body.
void spawn_forward_input_blocked(const asio::any_io_executor& executor, sync::WatchReceiver<bool> blocked,
                                 MessageSender outgoing) {
  asio::co_spawn(executor, forward_input_blocked(std::move(blocked), std::move(outgoing)), asio::detached);
}

stream::StreamCommand acked(uint64_t seq) { return stream::Acked{seq}; }
stream::StreamCommand full_frame() { return stream::FullFrame{}; }

bool is_file_message(const Message& message) {
  return message.index() >= 11 && message.index() <= 19;
}

asio::awaitable<void> handle_input(const wire::InputEvent& event, HostShared& shared,
                                   ReceiveEnds& ends) {
  if (!vantoria_core::input::input_event_is_valid(event)) {
    log_warn("evento de entrada inválido ignorado");
    co_return;
  }
  if (!shared.remote_control_enabled.load() || !ends.input_events) co_return;
  if (std::holds_alternative<wire::MouseMove>(event)) {
    ends.input_events->try_send(event);  // full or closed: dropped, never waited for
    co_return;
  }
  const bool queued = co_await ends.input_events->send(event);
  if (!queued) log_warn("thread de injeção encerrou");
}

// Handles one message; false when the receive side must end.
asio::awaitable<bool> dispatch(const Message& message, const HostConfig& config, HostShared& shared,
                               ReceiveEnds& ends) {
  if (const auto* ping = std::get_if<wire::Ping>(&message)) {
    Message answer = ping_answer(*ping, config);
    co_return co_await ends.outgoing.send(std::move(answer));
  }
  if (std::holds_alternative<wire::Bye>(message)) co_return false;
  // Both wait for room: a dropped acknowledgement would freeze the picture for good. A stream
  // that has ended takes nothing and the send fails at once.
  if (const auto* ack = std::get_if<wire::FrameAck>(&message)) {
    stream::StreamCommand command = acked(ack->seq);
    co_await ends.stream_commands.send(std::move(command));
    co_return true;
  }
  if (std::holds_alternative<wire::RequestFull>(message)) {
    stream::StreamCommand command = full_frame();
    co_await ends.stream_commands.send(std::move(command));
    co_return true;
  }
  if (const auto* event = std::get_if<wire::InputEvent>(&message)) {
    co_await handle_input(*event, shared, ends);
    co_return true;
  }
  if (is_file_message(message)) {
    Message file_message = message;
    co_await vantoria_core::transfer::handle_file_message(ends.transfers, std::move(file_message), true);
    co_return true;
  }
  if (is_call_message(message)) {
    if (config.call_state) call::handle_call_message(*config.call_state, message);
    co_return true;
  }
  log_warn("mensagem ignorada do suporte: " + wire::debug_string(message));
  co_return true;
}

asio::awaitable<void> receive_messages(ChannelReceiver& receiver, const HostConfig& config, HostShared& shared,
                                       ReceiveEnds& ends) {
  for (;;) {
    auto message = co_await vantoria_core::session::session_recv(receiver);
    if (!message.ok()) {
      // A session being dropped sees its read aborted: nothing to report then.
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      const bool dropped = state.cancelled() != asio::cancellation_type::none;
      if (!dropped && !message.error().is(CoreError::Kind::Closed)) {
        log_warn("erro na sessão: " + vantoria_core::core_error_display(message.error()));
      }
      co_return;
    }
    const bool go_on = co_await dispatch(message.value(), config, shared, ends);
    if (!go_on) co_return;
  }
}

// Waits until the send side reports a failed send; never completes otherwise.
asio::awaitable<void> wait_send_failed(sync::OneshotReceiver<bool>& send_failed) {
  co_await send_failed.recv();
}

asio::awaitable<void> receive_side(ChannelReceiver& receiver, const HostConfig& config, HostShared& shared,
                                   ReceiveEnds& ends, bool control_allowed,
                                   sync::OneshotReceiver<bool>& send_failed) {
  using namespace asio::experimental::awaitable_operators;
  co_await ends.outgoing.send(session_info_message(control_allowed));
  auto messages = receive_messages(receiver, config, shared, ends);
  auto failed = wait_send_failed(send_failed);
  co_await (std::move(messages) || std::move(failed));

  ends.stream_commands.reset();
  ends.input_events.reset();
  shared.set_session_sender(std::nullopt);
  ends.outgoing.reset();
  if (config.call_state) call::media_off_on_session_end(*config.call_state);
}

// Start-up's factory must make injectors of the session's interface.
template <typename Factory>
vantoria_core::Result<vantoria_core::input::InjectionThread> spawn_injection(const Factory& factory) {
  if constexpr (std::is_same_v<Factory, vantoria_core::input::InjectorFactory>) {
    return vantoria_core::input::spawn_injection_thread(factory);
  } else {
    return CoreError::input("fábrica de injetores de outro tipo");
  }
}

// Starts the screen stream as a task of its own; its outcome arrives on the returned receiver.
std::optional<sync::OneshotReceiver<StreamOutcome>> start_stream(
    const asio::any_io_executor& executor, const HostConfig& config, const MessageSender& outgoing,
    sync::Receiver<stream::StreamCommand>& commands) {
  vantoria_core::Result<std::unique_ptr<vantoria_core::screen::CaptureBackend>> backend =
      CoreError::capture("sem fonte de captura");
  if (config.capture_factory) backend = config.capture_factory();
  if (!backend.ok()) {
    log_warn("sem captura de tela nesta sessão: " + vantoria_core::core_error_display(backend.error()));
    commands.reset();  // nothing will take the commands: they are dropped from here on
    return std::nullopt;
  }
  stream::StreamSettings settings;
  settings.batch_budget = kStreamBatchBudget;
  settings.allow_lossy = config.lossy_allowed;
  settings.backend = std::move(backend).value();
  settings.outgoing = outgoing;
  settings.control = std::move(commands);
  auto done = sync::make_oneshot<StreamOutcome>();
  asio::co_spawn(executor, stream::screen_stream_task(std::move(settings)),
                 [tx = std::make_shared<sync::OneshotSender<StreamOutcome>>(std::move(done.tx))](
                     std::exception_ptr error, Status result) {
                   StreamOutcome outcome;
                   if (!error) {
                     outcome.result = std::move(result);
                   } else {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       outcome.failure = e.what();
                     } catch (...) {
                       outcome.failure = "falha desconhecida";
                     }
                   }
                   tx->send(std::move(outcome));
                 });
  return std::move(done.rx);
}

asio::awaitable<std::optional<StreamOutcome>> stream_outcome(sync::OneshotReceiver<StreamOutcome>& done) {
  co_return co_await done.recv();
}

asio::awaitable<void> wait_for_stream(sync::OneshotReceiver<StreamOutcome>& done) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome_wait = stream_outcome(done);
  auto timeout = steady_sleep(kStreamStopWait);
  auto first = co_await (std::move(outcome_wait) || std::move(timeout));
  if (first.index() == 1) {
    log_warn("transmissão de tela não parou a tempo");
    co_return;
  }
  std::optional<StreamOutcome> outcome = std::move(std::get<0>(first));
  if (!outcome) {
    log_warn("tarefa de tela falhou: tarefa cancelada");
  } else if (!outcome->result) {
    log_warn("tarefa de tela falhou: " + outcome->failure);
  } else if (!outcome->result->ok() && !outcome->result->error().is(CoreError::Kind::Closed)) {
    log_warn("transmissão de tela terminou com erro: " +
             vantoria_core::core_error_display(outcome->result->error()));
  }
}

}  // namespace

asio::awaitable<void> host_session_loop(vantoria_core::session::SecureChannel&& taken,
                                        const HostConfig& config, HostShared& shared,
                                        const StatusSender& status, bool direct_link) {
  vantoria_core::session::SecureChannel channel = std::move(taken);
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;

  auto outgoing = sync::make_channel<Message>(kOutgoingQueueCapacity);
  auto files = sync::make_channel<Message>(kFileQueueCapacity);
  auto stream_commands = sync::make_channel<stream::StreamCommand>(kStreamCommandQueueCapacity);
  call::AttachedQueues call_queues = attach_call(config);
  MediaOffGuard media_off(config);

  shared.set_session_sender(outgoing.tx);
  shared.in_session.store(true);
  publish_status(status, shared, in_session_status(direct_link));

  std::optional<sync::OneshotReceiver<StreamOutcome>> stream_done =
      start_stream(executor, config, outgoing.tx, stream_commands.rx);

  ReceiveEnds ends = receive_ends(std::move(stream_commands.tx), std::move(outgoing.tx), std::move(files.tx), config);
  vantoria_core::Result<vantoria_core::input::InjectionThread> injection =
      CoreError::input("sem injetor de entrada");
  if (config.injector_factory) injection = spawn_injection(config.injector_factory);
  if (injection.ok()) {
    ends.input_events = std::move(injection->events);
    spawn_forward_input_blocked(executor, std::move(injection->injection_blocked), ends.outgoing);
  } else {
    log_warn("sem controle remoto nesta sessão: " + vantoria_core::core_error_display(injection.error()));
  }
  const bool control_allowed = ends.input_events.has_value() && shared.remote_control_enabled.load();

  OutgoingQueues queues = outgoing_queues(std::move(outgoing.rx), std::move(files.rx), std::move(call_queues));
  auto send_failed = sync::make_oneshot<bool>();
  auto sending = send_side(channel.sender(), queues, send_failed.tx);
  auto receiving = receive_side(channel.receiver(), config, shared, ends, control_allowed, send_failed.rx);
  co_await (std::move(sending) && std::move(receiving));
  // A direct link is closed now, so that the technician learns the end at once.
  co_await channel.transport().close_at_session_end();

  shared.in_session.store(false);
  if (stream_done) {
    co_await wait_for_stream(*stream_done);
  }
}

}  // namespace vantoria_app::host
