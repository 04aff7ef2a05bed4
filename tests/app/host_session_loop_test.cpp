#include "app/host/session_loop.h"

#include "app/host/host_messages.h"
#include "app/host_testing.h"

namespace {

using namespace host_test;
using vantoria_app::config::HostStatus;
using vantoria_app::host::host_session_loop;
using vantoria_app::host::HostShared;
namespace sync = vantoria_core::sync;
using wire::Message;

// One session between the loop and a test technician on the in-memory carrier.
struct LoopFixture {
  std::shared_ptr<InjectorRecord> injector = std::make_shared<InjectorRecord>();
  HostConfig config = test_host_config(injector);
  std::unique_ptr<HostShared> shared;
  sync::WatchChannel<HostStatus> status = sync::make_watch(HostStatus{HostStatus::Connecting{}});

  HostShared& host_shared() {
    if (!shared) shared = std::make_unique<HostShared>(config);
    return *shared;
  }
};

// Messages are made in plain functions: GCC 12 miscompiles braced initialisers in coroutines.
template <typename T>
Message message_of(T value) {
  return Message{std::move(value)};
}
Message ping_message(uint64_t seq, uint64_t sent_at_ms) { return Message{wire::Ping{seq, sent_at_ms}}; }
Message ack_message(uint64_t seq) { return Message{wire::FrameAck{seq}}; }
Message left_click() { return Message{wire::MouseButton{wire::PointerButton::Left, true}}; }

asio::awaitable<Status> send(session::SecureChannel& channel, const Message& message) {
  co_return co_await session::session_send(channel, message);
}

// Reads until `done` holds or the link fails.
template <typename T>
const T* find_other(const TechnicianView& view) {
  for (const Message& message : view.others) {
    if (const auto* found = std::get_if<T>(&message)) return found;
  }
  return nullptr;
}

// Reads until a message of type T has come.
template <typename T>
asio::awaitable<bool> read_until_other(session::SecureChannel& channel, TechnicianView& view) {
  while (find_other<T>(view) == nullptr) {
    const bool took = co_await view.take(channel);  // never inside a condition (GCC 12)
    if (!took) co_return false;
  }
  co_return true;
}

// The loop and a technician coroutine side by side; true once both have ended.
asio::awaitable<bool> side_by_side(asio::awaitable<void> loop, asio::awaitable<void> technician) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(loop) && std::move(technician));
  co_return true;
}

struct Session {
  LoopFixture& fixture;
  session::SecureChannel& technician;
  TechnicianView view;
};

asio::awaitable<void> stream_and_pings(Session& s) {
  const bool streamed = co_await read_until(s.technician, s.view, 20, 0);
  EXPECT_TRUE(streamed);
  EXPECT_TRUE(s.fixture.shared->in_session.load());
  EXPECT_TRUE(s.fixture.shared->session_sender().has_value());
  // A plain ping, a capability probe, a message the client does not take, a file request.
  const Message ping = ping_message(5, 123);
  co_await send(s.technician, ping);
  const Message probe = message_of(wire::probe_ping());
  co_await send(s.technician, probe);
  const Message pong = vantoria_app::host::pong_message(1, 2);
  co_await send(s.technician, pong);
  wire::DirRequest listing;
  listing.req = 9;
  const Message request = message_of(listing);
  co_await send(s.technician, request);
  const bool answered = co_await read_until_other<wire::DirReply>(s.technician, s.view);
  EXPECT_TRUE(answered);
  const Message bye = vantoria_app::host::bye_message();
  co_await send(s.technician, bye);
}

TEST(HostSessionLoop, StreamsTheScreenAnswersPingsAndEndsOnBye) {
  LogCapture logs;
  LoopFixture fixture;
  HostShared& shared = fixture.host_shared();
  ChannelPair pair = make_channel_pair();
  Session s{fixture, pair.technician, {}};
  ASSERT_TRUE(run(
      side_by_side(host_session_loop(std::move(pair.host), fixture.config, shared, fixture.status.tx, false),
                   stream_and_pings(s))));
  const TechnicianView& view = s.view;

  ASSERT_TRUE(view.session_info);
  EXPECT_EQ(view.session_info->control_allowed, kInjectorFactoryWired);
  ASSERT_TRUE(view.screen_info);
  EXPECT_EQ(view.screen_info->width, kTestWidth);
  EXPECT_EQ(view.screen_info->tile_size, 64u);
  EXPECT_TRUE(canvas_equals_synthetic(view.canvas, kTestWidth, kTestHeight));

  EXPECT_NE(std::find(view.others.begin(), view.others.end(), Message{wire::Pong{5, 123}}),
            view.others.end());
  // Without the call engine the probe is echoed, as a client without conversation and call does.
  const wire::Ping probe = wire::probe_ping();
  EXPECT_NE(
      std::find(view.others.begin(), view.others.end(), Message{wire::Pong{probe.seq, probe.sent_at_ms}}),
      view.others.end());
  const auto* reply = find_other<wire::DirReply>(view);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->req, 9u);
  ASSERT_TRUE(reply->listing.has_value());  // the client's roots
  EXPECT_EQ(reply->listing->entries.at(0).name, "/");
  EXPECT_FALSE(reply->error.has_value());
  EXPECT_EQ(logs.count("mensagem ignorada do suporte: Pong { seq: 1, sent_at_ms: 2 }"), 1u);

  EXPECT_FALSE(shared.in_session.load());
  EXPECT_FALSE(shared.session_sender().has_value());
  const HostStatus published = fixture.status.rx.get();
  const auto* in_session = std::get_if<HostStatus::InSession>(&published.value);
  ASSERT_NE(in_session, nullptr);
  EXPECT_FALSE(in_session->direct_link);
  EXPECT_EQ(logs.count_prefix("erro na sessão"), 0u);
}

struct InputEvents {
  wire::InputEvent move = wire::MouseMove{10, 20};
  wire::InputEvent key = wire::Key{wire::KeyCode::ch(U'a'), wire::Modifiers{true, false, false, false}};
  wire::InputEvent text = wire::Text{"ação ç"};
  wire::InputEvent invalid = wire::MouseMove{65536, 0};
  wire::InputEvent click = wire::MouseButton{wire::PointerButton::Left, true};
};

asio::awaitable<void> send_input(Session& s, const InputEvents& e) {
  const Message first = message_of(e.move);
  co_await send(s.technician, first);
  const Message second = message_of(e.key);
  co_await send(s.technician, second);
  const Message bad = message_of(e.invalid);
  co_await send(s.technician, bad);
  const Message third = message_of(e.text);
  co_await send(s.technician, third);
  for (int i = 0; i < 200 && s.fixture.injector->injected_count() < 3; ++i) {
    co_await pause_for(std::chrono::milliseconds(10));
  }
  s.fixture.shared->remote_control_enabled.store(false);
  const Message click = message_of(e.click);
  co_await send(s.technician, click);
  co_await send(s.technician, bad);
  const Message bye = vantoria_app::host::bye_message();
  co_await send(s.technician, bye);
}

TEST(HostSessionLoop, InjectsValidInputOnlyWhileControlIsAllowed) {
  if (!kInjectorFactoryWired) GTEST_SKIP() << "start-up's injector factory type differs";
  LogCapture logs;
  LoopFixture fixture;
  HostShared& shared = fixture.host_shared();
  ChannelPair pair = make_channel_pair();
  Session s{fixture, pair.technician, {}};
  const InputEvents events;
  ASSERT_TRUE(run(
      side_by_side(host_session_loop(std::move(pair.host), fixture.config, shared, fixture.status.tx, false),
                   send_input(s, events))));

  std::lock_guard<std::mutex> guard(fixture.injector->lock);
  EXPECT_EQ(fixture.injector->injected,
            (std::vector<wire::InputEvent>{events.move, events.key, events.text}));
  EXPECT_EQ(logs.count("evento de entrada inválido ignorado"), 2u);
}

asio::awaitable<void> without_screen(Session& s) {
  const Message ping = ping_message(7, 8);
  co_await send(s.technician, ping);
  const Message ack = ack_message(1);
  for (int i = 0; i < 70; ++i) co_await send(s.technician, ack);
  const bool first = co_await read_until(s.technician, s.view, 0, 1);
  EXPECT_TRUE(first);
  // The stream commands found no stream: they were dropped, and the session still answers.
  const Message again = ping_message(9, 9);
  co_await send(s.technician, again);
  const bool second = co_await read_until(s.technician, s.view, 0, 2);
  EXPECT_TRUE(second);
  const Message bye = vantoria_app::host::bye_message();
  co_await send(s.technician, bye);
}

TEST(HostSessionLoop, RunsWithoutTheFailedParts) {
  LogCapture logs;
  LoopFixture fixture;
  fixture.config.capture_factory = []() -> Result<std::unique_ptr<screen::CaptureBackend>> {
    return CoreError::capture("sem tela");
  };
  set_injector_factory(fixture.config, []() -> Result<std::unique_ptr<vantoria_core::input::InputInjector>> {
    return CoreError::input("sem servidor X");
  });
  HostShared& shared = fixture.host_shared();
  ChannelPair pair = make_channel_pair();
  Session s{fixture, pair.technician, {}};
  ASSERT_TRUE(run(
      side_by_side(host_session_loop(std::move(pair.host), fixture.config, shared, fixture.status.tx, false),
                   without_screen(s))));
  const TechnicianView& view = s.view;

  EXPECT_FALSE(view.screen_info.has_value());
  ASSERT_TRUE(view.session_info);
  EXPECT_FALSE(view.session_info->control_allowed);
  EXPECT_EQ(view.others, (std::vector<Message>{Message{wire::Pong{7, 8}}, Message{wire::Pong{9, 9}}}));
  EXPECT_EQ(logs.count("sem captura de tela nesta sessão: captura de tela: sem tela"), 1u);
  if (kInjectorFactoryWired) {
    EXPECT_EQ(logs.count("sem controle remoto nesta sessão: injeção de entrada: sem servidor X"), 1u);
  }
}

void set_refusing(InjectorRecord& record, bool refuse) {
  std::lock_guard<std::mutex> guard(record.lock);
  record.refuse = refuse;
}

asio::awaitable<void> refused_clicks(Session& s) {
  const Message click = left_click();
  for (int i = 0; i < 5; ++i) co_await send(s.technician, click);
  const bool noticed = co_await read_until_other<wire::NoticeKind>(s.technician, s.view);
  EXPECT_TRUE(noticed);
  set_refusing(*s.fixture.injector, false);
  co_await send(s.technician, click);
  set_refusing(*s.fixture.injector, true);
  for (int i = 0; i < 5; ++i) co_await send(s.technician, click);
  const Message ping = ping_message(1, 1);
  co_await send(s.technician, ping);
  const bool answered = co_await read_until_other<wire::Pong>(s.technician, s.view);
  EXPECT_TRUE(answered);
  co_await pause_for(std::chrono::milliseconds(100));
  const Message bye = vantoria_app::host::bye_message();
  co_await send(s.technician, bye);
  // Whatever was still queued for the technician.
  for (;;) {
    const bool took = co_await s.view.take(s.technician);
    if (!took) break;
  }
}

TEST(HostSessionLoop, TellsTheTechnicianOnceThatInputIsRefused) {
  if (!kInjectorFactoryWired) GTEST_SKIP() << "start-up's injector factory type differs";
  LoopFixture fixture;
  fixture.injector->refuse = true;
  HostShared& shared = fixture.host_shared();
  ChannelPair pair = make_channel_pair();
  Session s{fixture, pair.technician, {}};
  ASSERT_TRUE(run(
      side_by_side(host_session_loop(std::move(pair.host), fixture.config, shared, fixture.status.tx, false),
                   refused_clicks(s))));
  EXPECT_EQ(std::count(s.view.others.begin(), s.view.others.end(), Message{wire::NoticeKind::InputBlocked}),
            1);
}

// A carrier whose sends fail after the first few while it still delivers what the peer sends.
class FailingSends final : public session::FrameTransport {
 public:
  FailingSends(std::unique_ptr<session::FrameTransport> inner, int good_sends)
      : inner_(std::move(inner)), good_sends_(good_sends) {}
  asio::awaitable<Status> send_frame(vantoria_core::ByteView frame) override {
    if (good_sends_-- <= 0) co_return CoreError::closed();
    co_return co_await inner_->send_frame(frame);
  }
  asio::awaitable<Result<vantoria_core::Bytes>> recv_frame() override { return inner_->recv_frame(); }

 private:
  std::unique_ptr<session::FrameTransport> inner_;
  int good_sends_;
};

asio::awaitable<void> many_pings(Session& s) {
  for (uint64_t i = 0; i < 100; ++i) {
    const Message ping = ping_message(i, i);
    co_await send(s.technician, ping);
  }
}

TEST(HostSessionLoop, AFailedSendEndsTheSessionAlthoughThePeerKeepsSending) {
  LogCapture logs;
  LoopFixture fixture;
  fixture.config.capture_factory = nullptr;
  HostShared& shared = fixture.host_shared();
  std::array<uint8_t, 32> to_technician{};
  std::array<uint8_t, 32> to_host{};
  vantoria_core::crypto::random_bytes(to_technician);
  vantoria_core::crypto::random_bytes(to_host);
  auto carriers = session::make_memory_transport_pair();
  session::SecureChannel host(std::make_unique<FailingSends>(std::move(carriers.first), 1),
                              session::SessionCipher(to_technician), session::SessionCipher(to_host));
  session::SecureChannel technician_channel(std::move(carriers.second), session::SessionCipher(to_host),
                                            session::SessionCipher(to_technician));

  // Far more pings than the outgoing queue holds, and the link is never closed by the peer.
  Session peer{fixture, technician_channel, {}};
  ASSERT_TRUE(
      run(side_by_side(host_session_loop(std::move(host), fixture.config, shared, fixture.status.tx, false),
                       many_pings(peer)),
          2, std::chrono::seconds(20)));
  EXPECT_EQ(logs.count("falha ao enviar: conexão encerrada pelo outro lado"), 1u);
  EXPECT_FALSE(shared.in_session.load());
  EXPECT_FALSE(shared.session_sender().has_value());
}

asio::awaitable<void> one_frame_then_leave(Session& s) {
  co_await read_until(s.technician, s.view, 1, 0);
  session::close_memory_transport(s.technician.transport());
}

TEST(HostSessionLoop, PeerLeavingEndsTheSessionQuietly) {
  LogCapture logs;
  LoopFixture fixture;
  HostShared& shared = fixture.host_shared();
  ChannelPair pair = make_channel_pair();
  Session s{fixture, pair.technician, {}};
  ASSERT_TRUE(run(
      side_by_side(host_session_loop(std::move(pair.host), fixture.config, shared, fixture.status.tx, false),
                   one_frame_then_leave(s))));
  EXPECT_EQ(logs.count_prefix("erro na sessão"), 0u);
  EXPECT_FALSE(shared.in_session.load());
}

}  // namespace

// Awaitable operators need results with an empty state.
asio::awaitable<std::optional<Result<Message>>> optional_recv(session::SecureChannel& channel) {
  co_return co_await session::session_recv(channel);
}

// The number of the next FrameEnd; none when the link failed or nothing came within `limit`.
asio::awaitable<std::optional<uint64_t>> next_frame_end(session::SecureChannel& channel, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto received = optional_recv(channel);
    auto outcome = co_await (std::move(received) || pause_for(limit));
    if (outcome.index() == 1) co_return std::nullopt;
    Result<Message>& message = *std::get<0>(outcome);
    if (!message.ok()) co_return std::nullopt;
    if (const auto* end = std::get_if<wire::FrameEnd>(&*message)) co_return end->seq;
  }
}

// Reads one frame without acknowledging it, then sends far more full-frame requests than the
// stream's command queue holds, then the frame's acknowledgement: the next frame must follow.
asio::awaitable<void> flood_then_ack(Session& s, bool& second_frame) {
  const std::optional<uint64_t> first = co_await next_frame_end(s.technician, std::chrono::seconds(10));
  EXPECT_TRUE(first);
  if (!first) co_return;
  const Message full = message_of(wire::RequestFull{});
  for (size_t i = 0; i < 4 * vantoria_app::host::kStreamCommandQueueCapacity; ++i) {
    co_await send(s.technician, full);
  }
  const Message ack = ack_message(*first);
  co_await send(s.technician, ack);
  const std::optional<uint64_t> next = co_await next_frame_end(s.technician, std::chrono::seconds(3));
  second_frame = next.has_value();
  const Message bye = vantoria_app::host::bye_message();
  co_await send(s.technician, bye);
}

TEST(HostSessionLoop, AcknowledgementsSurviveAFullStreamCommandQueue) {
  LoopFixture fixture;
  HostShared& shared = fixture.host_shared();
  ChannelPair pair = make_channel_pair();
  Session s{fixture, pair.technician, {}};
  bool second_frame = false;
  // One thread: the loop reads the whole burst before the stream may take any of it.
  ASSERT_TRUE(run(
      side_by_side(host_session_loop(std::move(pair.host), fixture.config, shared, fixture.status.tx, false),
                   flood_then_ack(s, second_frame)),
      1, std::chrono::seconds(30)));
  EXPECT_TRUE(second_frame);
}
