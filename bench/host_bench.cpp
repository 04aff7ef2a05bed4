// The client side's screen stream through a vantoria-relay process on loopback (VANTORIA_RELAY_BIN,
// else the one beside this build): the real host task with a 1920x1080 source whose frames change
// in a band of 10% or 100% of the screen, and a technician on the protocol core that acknowledges
// every frame. Reports frames per second and the tile bytes per frame; screen_bench's
// BM_EncodeFrame is the encode-only figure beside it.

#include "bench_support.h"

#include <atomic>
#include <thread>

#include "core/log/log.h"
#include "core/screen/synthetic.h"
#include "core/session/handshake.h"

namespace {

namespace config = vantoria_app::config;
namespace screen = vantoria_core::screen;
namespace session = vantoria_core::session;
namespace sync = vantoria_core::sync;
namespace wire = vantoria_core::wire;
using vantoria_core::Result;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr const char* kPassword = "senha-do-banco";

// A 1920x1080 picture whose band of `percent` of the rows changes with every frame; frames are
// published as fast as the stream takes them.
class BandSource final : public screen::CaptureBackend {
 public:
  explicit BandSource(uint32_t percent) : percent_(percent) {}

  Result<std::unique_ptr<screen::CaptureHandle>> start(std::shared_ptr<screen::FrameSlot> slot) override {
    auto handle = std::make_unique<Handle>();
    handle->thread = std::thread([slot, stopping = handle->stopping, percent = percent_] {
      screen::Frame base = screen::synthetic_frame(kWidth, kHeight, 0);
      const uint32_t rows = std::max<uint32_t>(1, kHeight * percent / 100);
      for (uint32_t n = 1; !stopping->load() && !screen::slot_closed(*slot); ++n) {
        screen::Frame frame = base;
        for (uint32_t y = 0; y < rows; ++y) {
          uint8_t* row = frame.data.data() + size_t(y) * kWidth * 4;
          for (uint32_t x = 0; x < kWidth; ++x) row[x * 4 + 1] = static_cast<uint8_t>(x + y + n * 7);
        }
        screen::publish_frame(*slot, std::move(frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    return std::unique_ptr<screen::CaptureHandle>(std::move(handle));
  }

 private:
  struct Handle final : screen::CaptureHandle {
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    void stop_now() {
      stopping->store(true);
      if (thread.joinable()) thread.join();
    }
    void stop() override { stop_now(); }
    ~Handle() override { stop_now(); }
  };
  uint32_t percent_;
};

// Per received frame: its encoded tile bytes.
using FrameBytes = uint64_t;

wire::RelayRequest connect_request(vantoria_core::id::DeviceId id) {
  return wire::RelayRequest{wire::RelayRequest::Connect{id}};
}
wire::Message ack_of(uint64_t seq) { return wire::Message{wire::FrameAck{seq}}; }
session::HandshakePassword typed() { return session::HandshakePassword{session::HandshakePassword::Typed{kPassword}}; }

asio::awaitable<Result<session::SecureChannel>> handshake(std::unique_ptr<vantoria_app::relay::RelayConnection> c,
                                                          vantoria_core::id::DeviceId id) {
  return session::session_handshake(std::move(c), session::HandshakeRole::Technician, typed(), id);
}

// The technician: pairs, chooses the relay, authenticates, then acknowledges every frame and
// reports its tile bytes until `frames` is closed. No co_await inside conditions (GCC 12).
asio::awaitable<void> technician(std::string server, std::array<uint8_t, 32> key, vantoria_core::id::DeviceId id,
                                 sync::Sender<FrameBytes> frames) {
  using vantoria_app::relay::RelayConnection;
  Result<RelayConnection> connected = co_await vantoria_app::relay::relay_connect(server, key);
  if (!connected.ok()) co_return;
  auto connection = std::make_unique<RelayConnection>(std::move(connected).value());
  const wire::RelayRequest request = connect_request(id);
  co_await connection->send_request(request);
  Result<wire::RelayMessage> paired = co_await connection->recv_message();
  if (!paired.ok()) co_return;
  const vantoria_core::Bytes choice = wire::encode_transport_choice(false);
  co_await vantoria_app::relay::relay_send_frame(*connection, choice);
  auto authenticating = handshake(std::move(connection), id);
  Result<session::SecureChannel> channel = co_await std::move(authenticating);
  if (!channel.ok()) co_return;
  uint64_t bytes = 0;
  for (;;) {
    Result<wire::Message> message = co_await session::session_recv(*channel);
    if (!message.ok()) co_return;
    if (const auto* batch = std::get_if<wire::TileBatch>(&*message)) {
      for (const wire::EncodedTile& tile : batch->tiles) bytes += tile.data.size();
    } else if (const auto* end = std::get_if<wire::FrameEnd>(&*message)) {
      const wire::Message ack = ack_of(end->seq);
      co_await session::session_send(*channel, ack);
      const bool taken = co_await frames.send(bytes);
      if (!taken) co_return;
      bytes = 0;
    }
  }
}

void BM_StreamThroughRelay(benchmark::State& state) {
  vantoria_core::log::init(std::nullopt);
  vantoria_bench::RelayProcess relay;
  if (relay.address.empty()) {
    state.SkipWithError("vantoria-relay did not start");
    return;
  }
  const uint32_t percent = static_cast<uint32_t>(state.range(0));
  vantoria_bench::HostSetup host =
      vantoria_bench::host_setup(relay, kPassword, [percent]() -> Result<std::unique_ptr<screen::CaptureBackend>> {
        return std::unique_ptr<screen::CaptureBackend>(std::make_unique<BandSource>(percent));
      });
  vantoria_bench::HostRuntime runtime(std::move(host.config));
  runtime.wait_until_waiting();

  auto frames = sync::make_channel<FrameBytes>(4);
  asio::co_spawn(runtime.io(), technician(relay.address, relay.key, host.id, std::move(frames.tx)), asio::detached);
  frames.rx.blocking_recv();  // the first (whole) frame is not measured

  uint64_t bytes = 0;
  int64_t count = 0;
  for (auto _ : state) {
    std::optional<FrameBytes> frame = frames.rx.blocking_recv();
    if (!frame) {
      state.SkipWithError("the session ended");
      break;
    }
    bytes += *frame;
    ++count;
  }
  state.SetItemsProcessed(count);
  state.counters["fps"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = count > 0 ? double(bytes) / double(count) : 0.0;

  frames.rx.reset();
}
BENCHMARK(BM_StreamThroughRelay)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
