// Remote files: one 256 MiB file sent between two transfer tables over a sealed session channel,
// through the relay (a real vantoria-relay), over QUIC on loopback, and over plain TCP on
// loopback for comparison; and the client's listing of a folder of 4096 entries.
//
//   ./bench/files_bench            (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include "bench_support.h"

#include <atomic>
#include <fstream>

#include "core/files/listing.h"
#include "core/session/channel.h"
#include "core/transfer/dispatcher.h"
#include "core/transfer/table.h"

namespace {

namespace fs = std::filesystem;
namespace session = vantoria_core::session;
namespace transfer = vantoria_core::transfer;
namespace wire = vantoria_core::wire;
using namespace vantoria_bench;

constexpr size_t kFileSize = 256u << 20;

fs::path bench_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("vantoria-files-bench-" + std::to_string(getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// One end of the session: its table, its file queue's receiver and its sealed channel.
struct End {
  End(FrameTransport& carrier, uint8_t send_key, uint8_t recv_key, bool serve_)
      : channel(session::borrow_transport(carrier), cipher(send_key), cipher(recv_key)), serve(serve_) {
    auto queue = vantoria_core::sync::make_channel<wire::Message>(transfer::kFileQueueCapacity);
    table = transfer::file_transfers_with_new_rows(std::move(queue.tx), {});
    outbox = std::move(queue.rx);
  }
  static session::SessionCipher cipher(uint8_t fill) {
    std::array<uint8_t, 32> key;
    key.fill(fill);
    return session::SessionCipher(key);
  }

  session::SecureChannel channel;
  bool serve;
  transfer::TransfersHandle table;
  vantoria_core::sync::Receiver<wire::Message> outbox;
  std::atomic<int> loops_running = 2;
};

// Sends what the table queues; a Bye once the table is gone tells the peer's receive loop to end.
asio::awaitable<void> send_loop(End& end) {
  for (;;) {
    std::optional<wire::Message> message = co_await end.outbox.recv();
    if (!message) break;
    const vantoria_core::Status sent = co_await session::session_send(end.channel.sender(), *message);
    if (!sent.ok()) break;
  }
  const wire::Message bye = wire::Message{wire::Bye{}};
  co_await session::session_send(end.channel.sender(), bye);
  --end.loops_running;
}

// Holds the table only while it handles a message: the table's end closes the file queue.
asio::awaitable<void> receive_loop(End& end) {
  for (;;) {
    vantoria_core::Result<wire::Message> message = co_await session::session_recv(end.channel.receiver());
    if (!message.ok() || std::holds_alternative<wire::Bye>(*message) || !end.table) break;
    transfer::TransfersHandle table = end.table;
    co_await transfer::handle_file_message(table, std::move(message).value(), end.serve);
  }
  --end.loops_running;
}

asio::awaitable<void> drop_table(End& end) {
  end.table.reset();
  co_return;
}

bool finished(const transfer::TransfersHandle& table, uint32_t id) {
  for (const auto& row : transfer::snapshot_rows(*table->rows)) {
    // Settled: the receiver has kept the file (its verdict came back).
    if (row.id == id) return transfer::transfer_settled(row, std::chrono::steady_clock::now());
  }
  return false;
}

void send_file(benchmark::State& state, EndOpener open) {
  const fs::path source = bench_folder("source") / "dados.bin";
  if (!fs::exists(source) || fs::file_size(source) != kFileSize) {
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (size_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const fs::path dest = bench_folder("dest");
  // The support side drives on end 1's thread; the client side's loops run on end 0's.
  const auto body = [&](std::shared_ptr<Link> link, asio::any_io_executor end0,
                        Helpers& helpers) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    End support(*link->ends[1], 1, 2, false);
    End client(*link->ends[0], 2, 1, true);
    asio::co_spawn(executor, send_loop(support), asio::detached);
    asio::co_spawn(executor, receive_loop(support), asio::detached);
    helpers.spawn(end0, send_loop(client));
    helpers.spawn(end0, receive_loop(client));
    uint32_t id = 0;
    asio::steady_timer poll(executor);
    for (auto _ : state) {
      ++id;
      transfer::start_file_send(support.table, id, source, dest.string());
      while (!finished(support.table, id)) {
        poll.expires_after(std::chrono::milliseconds(2));
        co_await poll.async_wait(asio::use_awaitable);
      }
      state.PauseTiming();
      const auto rows = transfer::snapshot_rows(*support.table->rows);
      if (rows.back().status.state != transfer::TransferState::Done) state.SkipWithError("transfer failed");
      for (const auto& entry : fs::directory_iterator(dest)) fs::remove(entry.path());
      state.ResumeTiming();
    }
    // Dropping the tables, each on its end's thread, closes the file queues; the Byes end the
    // receive loops.
    support.table.reset();
    co_await on(end0, drop_table(client));
    while (support.loops_running > 0 || client.loops_running > 0) {
      poll.expires_after(std::chrono::milliseconds(10));
      co_await poll.async_wait(asio::use_awaitable);
    }
  };
  with_ends(state, open, static_cast<int64_t>(kFileSize), body);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_SendFileRelay(benchmark::State& state) { send_file(state, open_relay_ends); }
void BM_SendFileQuic(benchmark::State& state) { send_file(state, open_quic_ends); }
void BM_SendFileTcp(benchmark::State& state) { send_file(state, open_tcp_ends); }

void BM_ListFolder4096(benchmark::State& state) {
  const fs::path dir = bench_folder("listing");
  for (int i = 0; i < 4096; ++i) std::ofstream(dir / ("entrada-" + std::to_string(i) + ".txt")) << i;
  for (auto _ : state) {
    auto listing = vantoria_core::files::list_directory(dir.string(), {});
    if (!listing.ok() || listing->entries.size() != 4096) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
}

BENCHMARK(BM_SendFileRelay)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendFileQuic)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendFileTcp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFolder4096)->Unit(benchmark::kMillisecond);

}  // namespace
