// A hostile or careless peer, driven message by message against one side's dispatcher: nothing
// is written or removed outside the folder this side chose.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/files/operations.h"
#include "core/sync/blocking_pool.h"
#include "transfer_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_test;
using transfer::TransferState;
using transfer::TransferStatus;

struct Peer {
  explicit Peer(bool serve) : side(serve) {}
  sync_test::Runtime runtime{2};
  Side side;

  // The outbox is emptied first, as the session's send half would: a reply never waits for room.
  void send(Message message) {
    take_ready();
    runtime.block_on(transfer::handle_file_message(side.table, std::move(message), side.serve));
  }
  void take_ready() {
    while (auto message = side.outbox.try_recv()) taken.push_back(std::move(*message));
  }
  std::vector<Message> taken;

  // What this side answered, waiting (bounded) until at least `count` messages are there.
  std::vector<Message> replies(size_t count) {
    std::vector<Message> got = std::move(taken);
    taken.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      while (auto message = side.outbox.try_recv()) got.push_back(std::move(*message));
      if (got.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }
  // Replies of one kind among the first `count`.
  template <typename T>
  std::vector<T> replies_of(size_t count) {
    std::vector<T> of;
    for (Message& message : replies(count)) {
      if (auto* value = std::get_if<T>(&message)) of.push_back(std::move(*value));
    }
    return of;
  }
};

Message start(uint32_t id, const std::string& name, uint64_t size, std::optional<std::string> dest = std::nullopt) {
  return Message{wire::FileStart{id, name, size, std::move(dest)}};
}
Message chunk(uint32_t id, size_t size) { return Message{wire::FileChunk{id, vantoria_core::Bytes(size, 'x')}}; }

TEST(HostilePeer, UnsolicitedFileStartIsRefusedOnTheSupportSide) {
  Peer support(false);
  vantoria_test::TempDir elsewhere{"files"};
  support.send(start(5, "plantado.sh", 4, elsewhere.path().string()));
  const auto cancels = support.replies_of<wire::FileCancel>(1);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].reason, "transferência não solicitada");
  support.send(chunk(5, 4));
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  EXPECT_TRUE(names_in(support.side.table->download_folder).empty());
  EXPECT_TRUE(support.side.rows().empty());
}

TEST(HostilePeer, SupportSideIgnoresDestDirAndPathInTheName) {
  Peer support(false);
  vantoria_test::TempDir chosen{"files"}, elsewhere{"files"};
  transfer::register_download(*support.side.table, 6, chosen.path().string(), "/srv/x");
  support.send(start(6, "../../x", 0, elsewhere.path().string()));
  const auto digest = vantoria_core::crypto::sha256({});
  support.send(Message{wire::FileEnd{6, digest}});
  ASSERT_TRUE(support.side.finished_row(6));
  EXPECT_EQ(support.side.row(6)->status, TransferStatus::done());
  EXPECT_EQ(names_in(chosen.path()), std::vector<std::string>{"x"});
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  // The registration is used up: the same id again is not asked for.
  support.send(start(6, "x", 0));
  EXPECT_EQ(support.replies_of<wire::FileCancel>(2).at(0).reason, "transferência não solicitada");
}

TEST(HostilePeer, OversizeChunkAndSurplusBytesCancelAndLeaveNothing) {
  Peer client(true);
  vantoria_test::TempDir dest{"files"};
  client.send(start(1, "a.bin", 100000, dest.path().string()));
  client.send(chunk(1, 65537));
  auto cancels = client.replies_of<wire::FileCancel>(1);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].reason, "pedaço acima do limite");
  ASSERT_TRUE(client.side.finished_row(1));
  EXPECT_EQ(client.side.row(1)->status.state, TransferState::Cancelled);

  client.send(start(2, "b.bin", 10, dest.path().string()));
  client.send(chunk(2, 11));
  ASSERT_TRUE(client.side.finished_row(2));
  EXPECT_EQ(client.side.row(2)->status, TransferStatus::failed("o remetente mandou mais bytes do que anunciou"));
  EXPECT_EQ(client.replies_of<wire::FileCancel>(1).at(0).reason, "o remetente mandou mais bytes do que anunciou");
  EXPECT_TRUE(names_in(dest.path()).empty());
}

TEST(HostilePeer, BurstOfSixteenStartsPassesOnlyTheLimit) {
  Peer client(true);
  vantoria_test::TempDir dest{"files"};
  for (uint32_t id = 1; id <= 16; ++id) client.send(start(id, "f" + std::to_string(id), 10, dest.path().string()));
  const auto cancels = client.replies_of<wire::FileCancel>(12);
  EXPECT_EQ(cancels.size(), 12u);
  for (const auto& cancel : cancels) EXPECT_EQ(cancel.reason, "transferências demais ao mesmo tempo");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.side.rows().size(), 4u);
  EXPECT_EQ(names_in(dest.path()).size(), 4u);  // the four working files
}

TEST(HostilePeer, DeleteOfTheRootIsRefused) {
  Peer client(true);
  client.send(Message{wire::FileOpRequest{3, wire::Delete{"/..", wire::DeleteMode::Permanent}}});
  client.send(Message{wire::FileOpRequest{4, wire::Delete{"/tmp/../..", wire::DeleteMode::Permanent}}});
  auto results = client.replies_of<wire::FileOpResult>(2);
  ASSERT_EQ(results.size(), 2u);
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(results[0].error, "não dá para apagar a raiz /..");
  EXPECT_EQ(results[1].error, "não dá para apagar a raiz /tmp/../..");
  EXPECT_TRUE(fs::exists("/tmp"));
}

TEST(ServingSide, AnswersListingsOperationsAndRefusedGets) {
  Peer client(true);
  vantoria_test::TempDir dir{"files"};
  vantoria_test::write_text(dir / "a.txt", "A");
  client.send(Message{wire::DirRequest{4, dir.path().string()}});
  client.send(Message{wire::DirRequest{5, std::nullopt}});
  client.send(Message{wire::FileOpRequest{6, wire::MkDir{dir.path().string(), "nova"}}});
  client.send(Message{wire::FileOpRequest{7, wire::Rename{"relativo", "x"}}});
  auto replies = client.replies(4);
  ASSERT_EQ(replies.size(), 4u);
  for (const Message& reply : replies) {
    if (const auto* dir_reply = std::get_if<wire::DirReply>(&reply); dir_reply && dir_reply->req == 4) {
      ASSERT_TRUE(dir_reply->listing);
      // The listing and the new folder run side by side: "nova" may or may not be in it yet.
      const auto& entries = dir_reply->listing->entries;
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.name == "a.txt"; }));
    } else if (dir_reply) {
      EXPECT_EQ(dir_reply->listing->entries.at(0).name, "/");
    } else if (const auto& result = std::get<wire::FileOpResult>(reply); result.id == 6) {
      EXPECT_FALSE(result.error);
    } else {
      EXPECT_EQ(result.error, "renomear exige caminho completo: relativo");
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "nova"));

  // A FileGet of a missing file, and one past the limit: the asking side is told either way.
  client.send(Message{wire::FileGet{8, (dir / "nada").string()}});
  EXPECT_EQ(client.replies_of<wire::FileCancel>(1).at(0).reason, (dir / "nada").string() + ": No such file or directory");
  for (uint32_t id = 20; id < 24; ++id) {
    std::lock_guard<std::mutex> lock(client.side.table->rows->lock);
    transfer::upsert_transfer_row(*client.side.table->rows, id, "x", false, 1);
  }
  client.send(Message{wire::FileGet{9, (dir / "a.txt").string()}});
  EXPECT_EQ(client.replies_of<wire::FileCancel>(1).at(0).reason, "transferências demais ao mesmo tempo");
}

TEST(ServingSide, AnOperationThatThrowsStillGetsItsAnswer) {
  // The only hook of this program: it throws as a library out of memory would.
  ASSERT_TRUE(vantoria_core::files::set_recycle_bin_hook([](const std::string&) -> vantoria_core::Status {
    throw std::bad_alloc();
  }));
  Peer client(true);
  vantoria_test::TempDir dir{"files"};
  vantoria_test::write_text(dir / "a.txt", "A");
  client.send(Message{wire::FileOpRequest{5, wire::Delete{(dir / "a.txt").string(), wire::DeleteMode::Recycle}}});
  const auto results = client.replies_of<wire::FileOpResult>(1);
  ASSERT_EQ(results.size(), 1u) << "no answer";
  EXPECT_EQ(results[0].id, 5u);
  EXPECT_EQ(results[0].error, "falha inesperada: std::bad_alloc");
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
}

TEST(ServingSide, RefusesToSendAnythingButARegularFile) {
  Peer client(true);
  vantoria_test::TempDir dir{"files"};
  const fs::path fifo = dir / "cano";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "link-para-cano");
  const std::vector<std::string> paths = {fifo.string(), (dir / "link-para-cano").string(), "/dev/zero"};
  uint32_t id = 30;
  for (const std::string& path : paths) client.send(Message{wire::FileGet{id++, path}});
  auto cancels = client.replies_of<wire::FileCancel>(paths.size());
  ASSERT_EQ(cancels.size(), paths.size());
  std::sort(cancels.begin(), cancels.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string text = paths[i] + ": não é um arquivo comum (só arquivos comuns são enviados)";
    EXPECT_EQ(cancels[i].reason, text);
    auto row = client.side.finished_row(cancels[i].id, std::chrono::seconds(5));
    ASSERT_TRUE(row) << paths[i];
    EXPECT_EQ(row->status, TransferStatus::failed(text));
  }
}

// Listings that cannot hand their reply over (nobody takes the replies) block their jobs: only
// the session's share of the pool is held, and the rest run once the replies are taken.
TEST(ServingSide, BurstOfListingsHoldsOnlyItsShareOfThePool) {
  Peer client(true);
  vantoria_test::TempDir dir{"files"};
  constexpr uint32_t kBurst = 40;
  for (uint32_t req = 1; req <= kBurst; ++req) {
    client.runtime.block_on(transfer::handle_file_message(client.side.table, Message{wire::DirRequest{req, dir.path().string()}}, true));
  }
  auto listing_jobs = [] {
    const auto names = vantoria_core::sync::default_blocking_pool().unfinished_jobs();
    return static_cast<size_t>(std::count(names.begin(), names.end(), std::string("listagem de pasta")));
  };
  // Bounded wait for the jobs to reach the full queue, then a look at how many hold a thread.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end && listing_jobs() < transfer::kSessionRequestJobs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(listing_jobs(), transfer::kSessionRequestJobs);
  EXPECT_EQ(client.replies_of<wire::DirReply>(kBurst).size(), kBurst);
}

TEST(SupportSide, ClientRefusalOfADownloadShowsAFailedRow) {
  Peer support(false);
  transfer::register_download(*support.side.table, 11, std::nullopt, "/srv/relatório.pdf");
  support.send(Message{wire::FileCancel{11, "transferências demais ao mesmo tempo"}});
  const auto row = support.side.row(11);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "relatório.pdf");
  EXPECT_EQ(row->status, TransferStatus::failed("transferências demais ao mesmo tempo"));
  EXPECT_TRUE(support.side.table->expected_downloads.empty());
}

TEST(SupportSide, SessionEndStopsTransfersTheWindowStillHolds) {
  Peer support(false);
  vantoria_test::TempDir dest{"files"};
  transfer::register_download(*support.side.table, 3, dest.path().string(), "/srv/x.bin");
  support.send(start(3, "x.bin", 100));
  support.send(chunk(3, 10));
  transfer::end_transfers(*support.side.table);  // the table itself lives on, as in the window
  ASSERT_TRUE(support.side.finished_row(3));
  EXPECT_EQ(support.side.row(3)->status.state, TransferState::Cancelled);
  EXPECT_TRUE(names_in(dest.path()).empty());
}

}  // namespace
