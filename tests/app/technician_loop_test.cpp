#include "app/technician_testing.h"

#include "app/technician/session_files.h"
#include "core/screen/canvas.h"

namespace vantoria_app::technician::testing {
namespace {

using vantoria_core::Bytes;
using vantoria_core::CoreError;

// Messages are built outside coroutine bodies: GCC 12 mishandles aggregates with default member
// initialisers inside co_await expressions.
Message session_info(bool allowed) { return Message{wire::SessionInfo{allowed}}; }
Message screen_info(uint32_t w, uint32_t h) { return Message{wire::ScreenInfo{w, h, 64}}; }
Message frame_end(uint64_t seq) { return Message{wire::FrameEnd{seq}}; }
Message pong(uint64_t seq, uint64_t sent_at_ms) { return Message{wire::Pong{seq, sent_at_ms}}; }
Message bye() { return Message{wire::Bye{}}; }
Message notice() { return Message{wire::NoticeKind::InputBlocked}; }

wire::EncodedTile raw_tile(uint32_t x, uint32_t y, uint8_t fill) {
  return wire::EncodedTile{wire::Rect{x, y, 64, 64}, wire::TileEncoding::Raw, Bytes(64 * 64 * 4, fill)};
}
Message two_tiles() { return Message{wire::TileBatch{1, {raw_tile(0, 0, 0x11), raw_tile(64, 0, 0x22)}}}; }
// A tile whose compressed data is not zstd: applying it fails.
Message broken_batch() {
  return Message{wire::TileBatch{2, {wire::EncodedTile{wire::Rect{0, 0, 64, 64}, wire::TileEncoding::Zstd, Bytes{1, 2, 3}}}}};
}

bool is_probe(const Result<Message>& message) {
  const auto* ping = message.ok() ? std::get_if<wire::Ping>(&*message) : nullptr;
  return ping != nullptr && ping->seq == wire::PING_PROBE_SEQ && ping->sent_at_ms == 0x4000000000000007ull;
}

// Session set-up, a frame, then Pings answered until Bye. The answer to the third Ping is
// followed at once by a batch that cannot be applied: a receive half still reading after the
// limit would end the session with its error, and Bye would never go out.
TEST(TechnicianLoop, HeadlessSessionEndsWithByeAfterThePongLimit) {
  LogCapture logs;
  ConsoleLines console;
  Commands commands;
  std::vector<Message> acks;
  std::optional<uint64_t> first_ping;
  bool got_bye = false;

  auto result = run_loop(
      LoopSettings{3, std::chrono::milliseconds(5)}, console.display(), std::move(commands.channel.rx),
      [&](TestHost& host) -> asio::awaitable<void> {
        EXPECT_TRUE(is_probe(co_await host.recv()));
        Result<Message> ping_one = co_await host.recv();
        if (ping_one.ok() && std::holds_alternative<wire::Ping>(*ping_one)) first_ping = std::get<wire::Ping>(*ping_one).seq;
        co_await host.send(pong(wire::PING_PROBE_SEQ, 0x4000000000000007ull));  // an older client echoes
        co_await host.send(session_info(true));
        co_await host.send(screen_info(128, 64));
        co_await host.send(two_tiles());
        co_await host.send(frame_end(1));
        co_await host.send(pong(1, now_millis()));
        int answered = 1;
        for (;;) {
          Result<Message> message = co_await host.recv();
          if (!message.ok()) break;
          if (const auto* ping = std::get_if<wire::Ping>(&*message)) {
            co_await host.send(pong(ping->seq, ping->sent_at_ms));
            if (++answered == 3) co_await host.send(broken_batch());
          } else if (std::holds_alternative<wire::Bye>(*message)) {
            got_bye = true;
            break;
          } else {
            acks.push_back(std::move(message).value());
          }
        }
      });

  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok()) << result->error().display();
  EXPECT_TRUE(got_bye);
  EXPECT_EQ(first_ping, 1u);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], Message{wire::FrameAck{1}});

  EXPECT_TRUE(console.has("controle remoto: permitido"));
  EXPECT_TRUE(console.has("tela remota: 128x64"));
  EXPECT_TRUE(console.has("quadro #1 aplicado (32 KB acumulados)"));
  ASSERT_EQ(console.count_starting("pong #"), 3u);
  for (const char* seq : {"1", "2", "3"}) {
    EXPECT_EQ(console.count_starting(std::string("pong #") + seq + ": ida e volta "), 1u) << seq;
  }
  EXPECT_EQ(console.screen.frame_seq, 1u);
  ASSERT_TRUE(console.screen.canvas.frame);
  const auto& pixels = console.screen.canvas.frame->data;
  EXPECT_EQ(pixels[0], 0x11);
  EXPECT_EQ(pixels[64 * 4], 0x22);
  EXPECT_EQ(pixels[127 * 4 + 63 * 128 * 4], 0x22);
  EXPECT_TRUE(logs.has(Level::Info, "o cliente usa uma versão antiga: sem conversa, chamada nem gravação"));
  EXPECT_TRUE(logs.has(Level::Info, "sessão encerrada por este lado"));
  EXPECT_FALSE(logs.has_starting(Level::Warn, "bloco inválido recebido"));
}

// The limit is checked after each answer is counted: a limit of 0 ends after the first one.
TEST(TechnicianLoop, PongLimitZeroEndsAfterTheFirstAnswer) {
  ConsoleLines console;
  Commands commands;
  std::vector<Message> got;
  auto result = run_loop(LoopSettings{0, std::chrono::milliseconds(5)}, console.display(),
                         std::move(commands.channel.rx), [&](TestHost& host) -> asio::awaitable<void> {
                           co_await host.recv();  // the probe: not answered, and it would not count
                           Result<Message> ping = co_await host.recv();
                           if (ping.ok()) co_await host.send(pong(1, now_millis()));
                           got = co_await host.recv_until_bye();
                         });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(got, std::vector<Message>{bye()});
  EXPECT_EQ(console.count_starting("pong #"), 1u);
}

SessionCommand list_dir(uint32_t req) { return ListDir{req, "/srv/" + std::to_string(req)}; }

// The window's commands in queue order. More file requests than the file queue holds go out
// at once: the send half sends them itself instead of waiting on a queue only it drains.
TEST(TechnicianLoop, CommandsBecomeRequestsUntilCloseSession) {
  Commands commands;
  std::vector<Message> want;
  auto queue = [&](SessionCommand command) { ASSERT_EQ(commands.channel.tx.try_send(std::move(command)), vantoria_core::sync::SendStatus::Sent); };

  queue(RefreshScreen{});
  want.push_back(Message{wire::RequestFull{}});
  queue(SendInput{wire::MouseMove{10, 20}});
  want.push_back(Message{wire::InputEvent{wire::MouseMove{10, 20}}});
  for (uint32_t req = 1; req <= 3 * kFileQueueCapacity; ++req) {
    queue(list_dir(req));
    want.push_back(Message{wire::DirRequest{req, "/srv/" + std::to_string(req)}});
  }
  queue(ListDir{99, std::nullopt});
  want.push_back(Message{wire::DirRequest{99, std::nullopt}});
  queue(GetFile{7, "/srv/a.txt", std::nullopt});
  want.push_back(Message{wire::FileGet{7, "/srv/a.txt"}});
  queue(RunFileOp{8, wire::MkDir{"/srv", "nova"}});
  want.push_back(Message{wire::FileOpRequest{8, wire::MkDir{"/srv", "nova"}}});
  queue(CancelTransfer{7});
  want.push_back(Message{wire::FileCancel{7, "cancelado"}});
  queue(CancelTransfer{7});
  want.push_back(Message{wire::FileCancel{7, "cancelado"}});
  queue(SendFile{9, "/tmp/nothing", std::nullopt});  // no message of its own
  queue(CloseSession{});
  want.push_back(bye());
  queue(RefreshScreen{});  // behind CloseSession: never read

  std::vector<Message> got;
  ConsoleLines console;
  auto result = run_loop(LoopSettings{}, console.display(), std::move(commands.channel.rx),
                         [&](TestHost& host) -> asio::awaitable<void> {
                           EXPECT_TRUE(is_probe(co_await host.recv()));
                           got = co_await host.recv_until_bye();
                         });

  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(got, want);
}

TEST(TechnicianLoop, ClosedCommandQueueSendsBye) {
  Commands commands;
  commands.channel.tx.reset();
  std::vector<Message> got;
  ConsoleLines console;
  auto result = run_loop(LoopSettings{}, console.display(), std::move(commands.channel.rx),
                         [&](TestHost& host) -> asio::awaitable<void> {
                           EXPECT_TRUE(is_probe(co_await host.recv()));
                           got = co_await host.recv_until_bye();
                         });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok());
  EXPECT_EQ(got, std::vector<Message>{bye()});
}

TEST(TechnicianLoop, ProbeAnswerAndItsLogLine) {
  struct Case {
    uint64_t answer;
    bool old_client_line;
  };
  for (const Case& c : {Case{0x8000000000000007ull, false}, Case{0x4000000000000007ull, true},
                        Case{0x8000000000000006ull, false}}) {
    LogCapture logs;
    ConsoleLines console;
    Commands commands;
    auto result = run_loop(LoopSettings{1, std::nullopt}, console.display(), std::move(commands.channel.rx),
                           [&](TestHost& host) -> asio::awaitable<void> {
                             co_await host.recv();
                             co_await host.send(pong(wire::PING_PROBE_SEQ, c.answer));
                             co_await host.send(bye());
                           });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << std::hex << c.answer;
    EXPECT_EQ(logs.has(Level::Info, "o cliente usa uma versão antiga: sem conversa, chamada nem gravação"),
              c.old_client_line)
        << std::hex << c.answer;
    EXPECT_EQ(console.count_starting("pong #"), 0u) << "the probe answer is no round trip";
  }
}

// How the client ends a session, and what the loop makes of it.
TEST(TechnicianLoop, SessionEnds) {
  struct Case {
    const char* name;
    std::vector<Message> sent;  // by the host, then it leaves
    std::optional<CoreError::Kind> error;
    Level level;
    std::string log_prefix;
  };
  const std::vector<Case> cases = {
      {"host says Bye", {bye()}, std::nullopt, Level::Info, "o host encerrou a sessão"},
      {"host goes away", {}, std::nullopt, Level::Info, "o host encerrou a sessão"},
      {"tiles before the screen size", {two_tiles()}, CoreError::Kind::Unexpected, Level::Warn,
       "bloco inválido recebido: mensagem inesperada"},
      {"undecodable tile", {screen_info(128, 64), broken_batch()}, CoreError::Kind::Malformed, Level::Warn,
       "bloco inválido recebido: "},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    Commands commands;
    std::vector<Message> after;
    ConsoleLines console;
  auto result = run_loop(LoopSettings{}, console.display(), std::move(commands.channel.rx),
                           [&](TestHost& host) -> asio::awaitable<void> {
                             co_await host.recv();
                             for (const Message& message : c.sent) co_await host.send(message);
                             if (c.sent.empty()) {
                               host.leave();
                               co_return;
                             }
                             after = co_await host.recv_until_bye();
                           });
    ASSERT_TRUE(result) << c.name;
    if (c.error) {
      ASSERT_FALSE(result->ok()) << c.name;
      ASSERT_TRUE(result->error().core()) << c.name;
      EXPECT_EQ(result->error().core()->kind, *c.error) << c.name;
    } else {
      EXPECT_TRUE(result->ok()) << c.name;
    }
    EXPECT_TRUE(logs.has_starting(c.level, c.log_prefix)) << c.name;
    EXPECT_TRUE(after.empty()) << c.name << ": nothing is sent once the session has ended";
  }
}

TEST(TechnicianLoop, ConsoleLinesForViewOnlyNoticeAndAFutureClock) {
  LogCapture logs;
  ConsoleLines console;
  Commands commands;
  auto result = run_loop(LoopSettings{}, console.display(), std::move(commands.channel.rx),
                         [&](TestHost& host) -> asio::awaitable<void> {
                           co_await host.recv();
                           co_await host.send(session_info(false));
                           co_await host.send(notice());
                           co_await host.send(pong(7, now_millis() + 3'600'000));
                           co_await host.send(bye());
                         });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok());
  EXPECT_TRUE(console.has("controle remoto: somente visualização"));
  EXPECT_TRUE(console.has(std::string("AVISO: ") + kInputBlockedText));
  EXPECT_TRUE(console.has("pong #7: ida e volta 0 ms (cifrado ponta a ponta)"));
  EXPECT_TRUE(logs.has(Level::Info, "o host permite somente visualização"));
  EXPECT_TRUE(logs.has(Level::Warn, std::string("aviso do cliente: ") + kInputBlockedText));
}

Message refused_listing() { return Message{wire::DirReply{4, std::nullopt, "acesso negado"}}; }
Message listing() { return Message{wire::DirReply{5, wire::DirListing{"/srv", "/", {}}, std::nullopt}}; }
Message op_result() { return Message{wire::FileOpResult{6, "já existe"}}; }
Message stray_ping() { return Message{wire::Ping{9, 0}}; }
Message file_start() { return Message{wire::FileStart{12, "x.bin", 10, std::nullopt}}; }
Message chat() { return Message{wire::Chat{"oi", 1}}; }

// Everything the window's shared record learns from a session, and the answers the client gets.
TEST(TechnicianLoop, WindowDisplayGetsEveryEvent) {
  LogCapture logs;
  Commands commands;
  auto shared = technician::make_viewer_shared();
  int repaints = 0;
  technician::set_viewer_ui_context(*shared, [&] { ++repaints; });
  std::vector<Message> replies;
  const std::vector<Message> sent = {session_info(false), screen_info(128, 64), two_tiles(), frame_end(5),
                                     frame_end(6), pong(1, now_millis()), refused_listing(), listing(),
                                     op_result(), notice(), stray_ping(), chat(), file_start()};

  auto result = run_loop(LoopSettings{}, shared, std::move(commands.channel.rx),
                         [&](TestHost& host) -> asio::awaitable<void> {
                           co_await host.recv();
                           for (const Message& message : sent) co_await host.send(message);
                           for (int i = 0; i < 3; ++i) {
                             Result<Message> reply = co_await host.recv_past_pings();
                             if (reply.ok()) replies.push_back(std::move(reply).value());
                           }
                           co_await host.send(bye());
                         });

  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok()) << result->error().display();
  const std::vector<Message> want_replies = {Message{wire::FrameAck{5}}, Message{wire::FrameAck{6}},
                                             Message{wire::FileCancel{12, "transferência não solicitada"}}};
  EXPECT_EQ(replies, want_replies);

  EXPECT_EQ(shared->status_text, "tela remota 128x64");
  EXPECT_FALSE(shared->ended);
  EXPECT_EQ(shared->remote_screen.control_allowed, false);
  EXPECT_EQ(shared->remote_screen.frame_seq, 2u);
  EXPECT_TRUE(shared->remote_screen.rtt_ms.has_value());
  EXPECT_EQ(shared->remote_screen.canvas.bytes_received, 2u * 64 * 64 * 4);
  EXPECT_TRUE(shared->input_blocked);
  ASSERT_EQ(shared->listings.size(), 2u);
  EXPECT_EQ(shared->listings[0].req, 4u);
  EXPECT_EQ(shared->listings[0].error, "acesso negado");
  EXPECT_EQ(shared->listings[1].listing->path, "/srv");
  ASSERT_EQ(shared->file_op_results.size(), 1u);
  EXPECT_EQ(shared->file_op_results[0].error, "já existe");
  EXPECT_GT(repaints, 0);

  EXPECT_TRUE(logs.has(Level::Warn, "listagem recusada pelo cliente: acesso negado"));
  EXPECT_TRUE(logs.has(Level::Warn, "o cliente recusou a operação: já existe"));
  EXPECT_TRUE(logs.has(Level::Warn, "mensagem ignorada do host: Ping { seq: 9, sent_at_ms: 0 }"));
}

}  // namespace
}  // namespace vantoria_app::technician::testing
