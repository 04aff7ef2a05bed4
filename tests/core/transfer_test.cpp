// Two transfer tables wired by channels: copies both ways, cancels, corruption, the window, the
// chunk sizes and the limit of running transfers.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/transfer/receiver.h"
#include "core/transfer/sender.h"
#include "transfer_testing.h"

namespace {

// What this program asked to be put on the disk, by path, in order.
std::mutex synced_lock;
std::vector<std::string> synced_paths;

std::vector<std::string> synced() {
  std::lock_guard<std::mutex> lock(synced_lock);
  return synced_paths;
}

}  // namespace

// Every fsync of this test program passes here on its way to the system's.
extern "C" int fsync(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length > 0) {
    std::lock_guard<std::mutex> lock(synced_lock);
    synced_paths.emplace_back(target, static_cast<size_t>(length));
  }
  using Fsync = int (*)(int);
  static const Fsync system_fsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return system_fsync(fd);
}

namespace {

namespace fs = std::filesystem;
using namespace transfer_test;
using transfer::TransferState;
using transfer::TransferStatus;

constexpr size_t kTenMiB = 10 * 1024 * 1024;

// Technician to client: SendFile with the client's folder as destination.
void send_to_client(Wired& w, uint32_t id, const fs::path& local, const fs::path& remote_dir) {
  ASSERT_TRUE(transfer::start_file_send(w.support.table, id, local, remote_dir.string()));
}

// Client to technician: GetFile into the technician's folder.
void get_from_client(Wired& w, uint32_t id, const fs::path& remote, const fs::path& local_dir) {
  transfer::register_download(*w.support.table, id, local_dir.string(), remote.string());
  Message get{wire::FileGet{id, remote.string()}};
  w.runtime.block_on(transfer::handle_file_message(w.client.table, std::move(get), true));
}

TEST(Transfer, CopiesBothWaysWithEqualDigestsAndFreeNames) {
  Wired w;
  w.start();
  const fs::path local = w.support.home / "dados.bin";
  const fs::path remote_dir = w.client.home / "destino";
  fs::create_directories(remote_dir);
  write_bytes(local, random_bytes(kTenMiB));

  send_to_client(w, 1, local, remote_dir);
  auto sent = w.support.settled_row(1);  // the client kept the file
  auto received = w.client.finished_row(1);
  ASSERT_TRUE(sent && received);
  EXPECT_EQ(sent->status, TransferStatus::done());
  EXPECT_EQ(received->status, TransferStatus::done());
  EXPECT_EQ(sent->done, kTenMiB);
  EXPECT_EQ(digest_of(remote_dir / "dados.bin"), digest_of(local));

  send_to_client(w, 2, local, remote_dir);
  ASSERT_TRUE(w.support.settled_row(2));
  EXPECT_EQ(w.support.row(2)->status, TransferStatus::done());
  EXPECT_EQ(names_in(remote_dir), (std::vector<std::string>{"dados (2).bin", "dados.bin"}));

  const fs::path back = w.support.home / "volta";
  fs::create_directories(back);
  get_from_client(w, 3, remote_dir / "dados (2).bin", back);
  auto got = w.support.finished_row(3);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, TransferStatus::done());
  EXPECT_FALSE(got->outgoing);
  EXPECT_EQ(digest_of(back / "dados (2).bin"), digest_of(local));
  ASSERT_TRUE(w.client.finished_row(3));
  EXPECT_EQ(w.client.row(3)->status, TransferStatus::done());
  EXPECT_EQ(names_in(back), (std::vector<std::string>{"dados (2).bin"}));
}

// An arrival whose name is taken is saved under a free one, and its row says which.
TEST(Transfer, AnArrivalsRowNamesTheFileItWasSavedAs) {
  Wired w;
  w.start();
  const fs::path local = w.support.home / "Ação.txt";
  const fs::path remote_dir = w.client.home / "destino";
  const fs::path back = w.support.home / "volta";
  fs::create_directories(remote_dir);
  fs::create_directories(back);
  vantoria_test::write_text(local, "novo");
  vantoria_test::write_text(remote_dir / "Ação.txt", "velho");
  vantoria_test::write_text(back / "Ação.txt", "daqui");

  send_to_client(w, 1, local, remote_dir);
  const auto received = w.client.finished_row(1);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->status, TransferStatus::done());
  EXPECT_EQ(received->name, "Ação (2).txt");
  EXPECT_EQ(vantoria_test::read_text(remote_dir / "Ação (2).txt"), "novo");
  EXPECT_EQ(w.support.row(1)->name, "Ação.txt");  // the sender does not learn the client's name

  get_from_client(w, 2, remote_dir / "Ação.txt", back);
  const auto got = w.support.finished_row(2);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, TransferStatus::done());
  EXPECT_EQ(got->name, "Ação (2).txt");
  EXPECT_EQ(vantoria_test::read_text(back / "Ação (2).txt"), "velho");
}

TEST(Transfer, EmptyFileBothWays) {
  Wired w;
  w.start();
  const fs::path local = w.support.home / "vazio.txt";
  write_bytes(local, {});
  send_to_client(w, 1, local, w.client.home.path());
  ASSERT_TRUE(w.support.settled_row(1));
  EXPECT_EQ(w.support.row(1)->status, TransferStatus::done());
  fs::create_directories(w.support.home / "de-volta");
  get_from_client(w, 2, w.client.home / "vazio.txt", w.support.home / "de-volta");
  ASSERT_TRUE(w.support.finished_row(2));
  EXPECT_EQ(w.support.row(2)->status, TransferStatus::done());
  EXPECT_EQ(fs::file_size(w.support.home / "de-volta/vazio.txt"), 0u);
  EXPECT_EQ(names_in(w.client.home.path()), (std::vector<std::string>{"vazio.txt"}));
}

TEST(Transfer, CancelMidwayLeavesNothing) {
  Wired w;
  int chunks = 0;
  // The technician cancels once the client has had a few chunks.
  w.to_client = [&](Message& message) {
    if (std::holds_alternative<wire::FileChunk>(message) && ++chunks == 4) {
      Message cancel = transfer::cancel_transfer(*w.support.table, 1);
      w.runtime.spawn(transfer::handle_file_message(w.client.table, std::move(cancel), true));
    }
    return true;
  };
  w.start();
  const fs::path local = w.support.home / "grande.bin";
  write_bytes(local, random_bytes(kTenMiB));
  send_to_client(w, 1, local, w.client.home.path());
  auto sent = w.support.finished_row(1);
  auto received = w.client.finished_row(1);
  ASSERT_TRUE(sent && received);
  EXPECT_EQ(sent->status.state, TransferState::Cancelled);
  EXPECT_EQ(received->status.state, TransferState::Cancelled);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(names_in(w.client.home.path()).empty());
}

TEST(Transfer, CorruptedChunkFailsBothRows) {
  Wired w;
  bool corrupted = false;
  w.to_client = [&](Message& message) {
    if (auto* chunk = std::get_if<wire::FileChunk>(&message); chunk && !corrupted) {
      chunk->data[100] ^= 0x01;
      corrupted = true;
    }
    return true;
  };
  w.start();
  const fs::path local = w.support.home / "a.bin";
  write_bytes(local, random_bytes(300000));
  send_to_client(w, 1, local, w.client.home.path());
  const std::string text = "o arquivo chegou corrompido (hash não confere)";
  auto received = w.client.finished_row(1);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->status, TransferStatus::failed(text));
  // The sender's row was Done once every byte was acknowledged; the refusal turns it Failed.
  auto sent = w.support.settled_row(1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, TransferStatus::failed(text));
  EXPECT_TRUE(names_in(w.client.home.path()).empty());
}

// The sender alone, with the test as the peer.
struct LoneSender {
  vantoria_test::TempDir dir{"files"};
  sync::Channel<Message> queue = sync::make_channel<Message>(64);
  sync::Channel<uint64_t> acks = sync::make_channel<uint64_t>(transfer::kAckQueueCapacity);
  transfer::RowsHandle rows = transfer::make_transfer_rows();
  std::thread thread;

  void start(size_t size, std::chrono::milliseconds verdict_wait = std::chrono::milliseconds(200)) {
    write_bytes(dir / "f.bin", random_bytes(size));
    transfer::SendJob job;
    job.id = 7;
    job.path = dir / "f.bin";
    job.acks = std::move(acks.rx);
    job.control = std::make_shared<transfer::SendControl>();
    job.file_tx = queue.tx;
    job.rows = rows;
    job.verdict_wait = verdict_wait;
    thread = std::thread([job = std::move(job)]() mutable { transfer::send_file_blocking(std::move(job)); });
  }
  ~LoneSender() {
    acks.tx.reset();
    queue.rx.reset();
    if (thread.joinable()) thread.join();
  }
  // Messages queued once the sender stops producing (it waits, or it has ended).
  std::vector<Message> settle() {
    std::vector<Message> seen;
    for (int quiet = 0; quiet < 20;) {
      auto message = queue.rx.try_recv();
      if (message) {
        seen.push_back(std::move(*message));
        quiet = 0;
      } else {
        ++quiet;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return seen;
  }
  static size_t chunks(const std::vector<Message>& messages) {
    return std::count_if(messages.begin(), messages.end(),
                         [](const Message& m) { return std::holds_alternative<wire::FileChunk>(m); });
  }
};

TEST(Transfer, WindowOf524287Bytes) {
  LoneSender s;
  s.start(20 * 65536);
  EXPECT_EQ(LoneSender::chunks(s.settle()), 8u);  // 524288 unacknowledged: over the window
  s.acks.tx.try_send(1);
  EXPECT_EQ(LoneSender::chunks(s.settle()), 1u);  // 589823 unacknowledged after the ninth
  s.acks.tx.try_send(3 * 65536);
  s.acks.tx.try_send(65536);  // out of order: never lowers the count
  EXPECT_EQ(LoneSender::chunks(s.settle()), 2u);
}

TEST(Transfer, ChunkSizes) {
  for (const auto& [size, want] : {std::pair<size_t, size_t>{65536, 1}, {65537, 2}, {0, 0}}) {
    LoneSender s;
    s.start(size);
    const std::vector<Message> messages = s.settle();
    EXPECT_EQ(LoneSender::chunks(messages), want) << size;
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<wire::FileStart>(messages.front()));
    EXPECT_TRUE(std::holds_alternative<wire::FileEnd>(messages.back()));
    if (size == 65537) {
      EXPECT_EQ(std::get<wire::FileChunk>(messages[2]).data.size(), 1u);
    }
  }
}

TEST(Transfer, DoneOnceAllIsAcknowledgedAndSettledByTheVerdictOrTheWait) {
  // The last chunk's count alone, or followed by the receiver's verdict (the count again).
  for (const auto& [acks, settled] : {std::pair<std::vector<uint64_t>, bool>{{1000}, false}, {{1000, 1000}, true}}) {
    LoneSender s;
    for (uint64_t count : acks) s.acks.tx.try_send(count);
    s.start(1000, std::chrono::milliseconds(300));
    s.thread.join();  // the sender does not wait for a verdict
    const transfer::TransferRow row = transfer::snapshot_rows(*s.rows).at(0);
    EXPECT_EQ(row.status, TransferStatus::done());
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(transfer::transfer_settled(row, now), settled) << acks.size();
    EXPECT_TRUE(transfer::transfer_settled(row, now + std::chrono::milliseconds(300)));
  }
}

TEST(Transfer, RefusalOfASentFileCountsOnlyWithinTheWait) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds wait;
    bool kept;
    TransferStatus after;
  };
  const Case cases[] = {
      {milliseconds(60000), false, TransferStatus::failed("recebido 1 de 2 bytes")},
      {milliseconds(0), false, TransferStatus::done()},
      {milliseconds(60000), true, TransferStatus::done()},
  };
  for (const Case& c : cases) {
    transfer::TransferRows rows;
    {
      std::lock_guard<std::mutex> lock(rows.lock);
      transfer::upsert_transfer_row(rows, 1, "a", true, 2);
    }
    if (c.kept) transfer::mark_kept(rows, 1);
    EXPECT_FALSE(transfer::refuse_sent_row(rows, 1, "cedo"));  // still running: the sender decides
    transfer::finish_sent_row(rows, 1, c.wait);
    transfer::refuse_sent_row(rows, 1, "recebido 1 de 2 bytes");
    EXPECT_EQ(transfer::snapshot_rows(rows).at(0).status, c.after) << c.wait.count() << c.kept;
  }
}

// The verdict dropped on its way back: a peer that only acknowledges chunks.
TEST(Transfer, FiveDownloadsInARowAllStartWithoutTheVerdict) {
  Wired w;
  std::map<uint32_t, uint64_t> last_ack;
  w.to_client = [&](Message& message) {
    auto* ack = std::get_if<wire::FileAck>(&message);
    if (!ack) return true;
    const bool repeat = last_ack.count(ack->id) && last_ack[ack->id] == ack->received;
    last_ack[ack->id] = ack->received;
    return !repeat;
  };
  w.start();
  write_bytes(w.client.home / "r.bin", random_bytes(100000));
  const fs::path back = w.support.home / "volta";
  fs::create_directories(back);
  for (uint32_t id = 1; id <= 5; ++id) {
    get_from_client(w, id, w.client.home / "r.bin", back);
    auto got = w.support.finished_row(id, std::chrono::seconds(20));
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(got->status, TransferStatus::done()) << id;
    auto sent = w.client.finished_row(id, std::chrono::seconds(20));
    ASSERT_TRUE(sent) << id;
    EXPECT_EQ(sent->status, TransferStatus::done()) << id;
  }
  EXPECT_EQ(names_in(back).size(), 5u);
}

TEST(Transfer, RunningLimitIsReservedOnAdmission) {
  transfer::TransferRows rows;
  for (uint32_t id = 1; id <= 3; ++id) {
    std::lock_guard<std::mutex> lock(rows.lock);
    transfer::upsert_transfer_row(rows, id, "x", true, 10);
  }
  EXPECT_TRUE(transfer::admit_transfer(rows));   // 3 running: a fourth may start
  EXPECT_FALSE(transfer::admit_transfer(rows));  // its slot is held before its row exists
  {
    std::lock_guard<std::mutex> lock(rows.lock);
    transfer::begin_transfer_row(rows, 4, "y", true, 10);
    transfer::set_transfer_status(rows, 1, TransferStatus::done());
  }
  EXPECT_TRUE(transfer::admit_transfer(rows));

  Side side(true);
  for (uint32_t id = 1; id <= 4; ++id) {
    std::lock_guard<std::mutex> lock(side.table->rows->lock);
    transfer::upsert_transfer_row(*side.table->rows, id, "x", false, 10);
  }
  EXPECT_FALSE(transfer::start_file_send(side.table, 5, side.home / "f.txt", std::nullopt));
  const auto refused = side.row(5);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, TransferStatus::failed("transferências demais ao mesmo tempo"));
  EXPECT_EQ(refused->total, 0u);
  EXPECT_TRUE(side.table->outgoing.empty());
  EXPECT_EQ(side.outbox.size(), 0u);
}

TEST(Transfer, ReceiverWorkingFileNeverReplacesAnything) {
  vantoria_test::TempDir dir{"files"};
  vantoria_test::write_text(dir / "a.txt", "old");
  vantoria_test::write_text(dir / "a (2).txt.part", "someone else's");
  auto file = transfer::begin_receive_file(dir.path(), "a.txt", 3);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->final_path(), dir / "a (3).txt");
  ASSERT_TRUE(transfer::write_received_chunk(*file, vantoria_core::ByteView(reinterpret_cast<const uint8_t*>("new"), 3)).ok());
  EXPECT_EQ(vantoria_core::core_error_display(
                transfer::write_received_chunk(*file, vantoria_core::ByteView(reinterpret_cast<const uint8_t*>("!"), 1)).error()),
            "o remetente mandou mais bytes do que anunciou");
  const auto digest = vantoria_core::crypto::sha256(vantoria_core::ByteView(reinterpret_cast<const uint8_t*>("new"), 3));
  auto kept = transfer::finish_received_file(std::move(file).value(), digest);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(vantoria_test::read_text(dir / "a (3).txt"), "new");
  // On the disk before it is called done: the bytes under the working name, then the folder
  // that holds the final name.
  const std::vector<std::string> syncs = synced();
  const auto file_synced = std::find(syncs.begin(), syncs.end(), (dir / "a (3).txt.part").string());
  EXPECT_NE(file_synced, syncs.end());
  EXPECT_NE(std::find(file_synced, syncs.end(), dir.path().string()), syncs.end());
  EXPECT_EQ(vantoria_test::read_text(dir / "a.txt"), "old");
  EXPECT_EQ(vantoria_test::read_text(dir / "a (2).txt.part"), "someone else's");

  auto short_file = transfer::begin_receive_file(dir.path(), "b.txt", 10);
  ASSERT_TRUE(short_file.ok());
  EXPECT_EQ(vantoria_core::core_error_display(transfer::finish_received_file(std::move(short_file).value(), digest).error()),
            "recebido 0 de 10 bytes");
  EXPECT_TRUE(fs::exists(dir / "b.txt.part"));

  // A dangling link holds its name: the file takes the next one and is kept, never refused at
  // the rename after every byte arrived.
  fs::create_symlink(dir / "nowhere", dir / "c.txt");
  auto beside_link = transfer::begin_receive_file(dir.path(), "c.txt", 3);
  ASSERT_TRUE(beside_link.ok());
  ASSERT_TRUE(transfer::write_received_chunk(*beside_link, vantoria_core::ByteView(reinterpret_cast<const uint8_t*>("new"), 3)).ok());
  auto kept_beside = transfer::finish_received_file(std::move(beside_link).value(), digest);
  ASSERT_TRUE(kept_beside.ok()) << vantoria_core::core_error_display(kept_beside.error());
  EXPECT_EQ(*kept_beside, dir / "c (2).txt");
  EXPECT_EQ(vantoria_test::read_text(dir / "c (2).txt"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "c.txt"));
}

}  // namespace
