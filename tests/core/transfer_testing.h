#pragma once
// Two transfer tables wired by their file queues, without a session: what one side queues for
// the peer is handed to the other side's dispatcher, as the session loops do.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/crypto/primitives.h"
#include "core/sync/queue.h"
#include "core/transfer/dispatcher.h"
#include "core/transfer/table.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "sync_runtime.h"

namespace transfer_test {

namespace transfer = vantoria_core::transfer;
namespace sync = vantoria_core::sync;
namespace wire = vantoria_core::wire;
using wire::Message;

// One side: its table, the receiving end of its file queue, its folders.
struct Side {
  explicit Side(bool serve_) : serve(serve_) {
    auto queue = sync::make_channel<Message>(transfer::kFileQueueCapacity);
    vantoria_core::files::KnownFolders folders;
    folders.home = home.path();
    table = transfer::file_transfers_with_new_rows(std::move(queue.tx), folders);
    outbox = std::move(queue.rx);
  }

  vantoria_test::TempDir home{"files"};
  bool serve;
  transfer::TransfersHandle table;
  sync::Receiver<Message> outbox;

  std::vector<transfer::TransferRow> rows() const { return transfer::snapshot_rows(*table->rows); }
  std::optional<transfer::TransferRow> row(uint32_t id) const {
    for (const auto& row : rows()) {
      if (row.id == id) return row;
    }
    return std::nullopt;
  }
  // Waits (bounded) until the outcome of `id` can no longer change.
  std::optional<transfer::TransferRow> settled_row(uint32_t id, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto found = row(id); found && transfer::transfer_settled(*found, std::chrono::steady_clock::now())) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  // Waits (bounded) until the row of `id` is finished.
  std::optional<transfer::TransferRow> finished_row(uint32_t id, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto found = row(id); found && found->status.state != transfer::TransferState::Running) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
};

// What a link does with one message on its way; false drops it.
using Tamper = std::function<bool(Message&)>;

// Carries `from`'s queued messages to `to`'s dispatcher until `from`'s queue closes.
inline asio::awaitable<void> pump(Side& from, Side& to, Tamper tamper) {
  for (;;) {
    std::optional<Message> message = co_await from.outbox.recv();
    if (!message) co_return;
    if (tamper && !tamper(*message)) continue;
    co_await transfer::handle_file_message(to.table, std::move(*message), to.serve);
  }
}

// The support side (not serving) and the client side (serving), wired both ways.
struct Wired {
  using Strand = asio::strand<asio::io_context::executor_type>;

  sync_test::Runtime runtime{2};
  Side support{false};
  Side client{true};
  Tamper to_client;
  Tamper to_support;
  // Each link reads its outbox on a strand of its own; the outbox is given up on that strand.
  Strand to_client_link = asio::make_strand(runtime.io);
  Strand to_support_link = asio::make_strand(runtime.io);
  std::future<void> a;
  std::future<void> b;

  void start() {
    a = asio::co_spawn(to_client_link, pump(support, client, to_client), asio::use_future);
    b = asio::co_spawn(to_support_link, pump(client, support, to_support), asio::use_future);
  }
  ~Wired() {
    // Closing the queues' receivers ends every task still sending.
    close_on(to_client_link, support.outbox);
    close_on(to_support_link, client.outbox);
    runtime.stop();
  }

  // Bounded: a link that never lets go fails the test. The runtime's threads are joined before
  // `outbox` goes, so the posted reset runs before that or not at all.
  static void close_on(const Strand& link, sync::Receiver<Message>& outbox) {
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(link, [closed, &outbox] {
      outbox.reset();
      closed->set_value();
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a link kept its outbox";
  }
};

inline std::vector<uint8_t> random_bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  vantoria_core::crypto::random_bytes(bytes);
  return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline vantoria_core::crypto::Digest digest_of(const std::filesystem::path& path) {
  const std::string text = vantoria_test::read_text(path);
  return vantoria_core::crypto::sha256(
      vantoria_core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace transfer_test
