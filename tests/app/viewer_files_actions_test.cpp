// The file manager's actions without a window: local operations in a scratch folder, the
// client's requests on a real command queue, listing replies and the completion of copies and
// moves across the sides.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "app/viewer_files/file_actions.h"
#include "app/viewer_files/file_widgets.h"
#include "core/files/operations.h"
#include "core/transfer_testing.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

namespace vantoria_app::viewer_files {
namespace {

namespace fs = std::filesystem;
namespace transfer = vantoria_core::transfer;
using technician::SessionCommand;

struct Session {
  technician::ViewerSharedHandle shared = technician::make_viewer_shared();
  vantoria_core::sync::Channel<SessionCommand> commands = vantoria_core::sync::make_channel<SessionCommand>(4);
  vantoria_core::sync::Channel<wire::Message> file_queue = vantoria_core::sync::make_channel<wire::Message>(8);
  technician::FileTransfersHandle table =
      transfer::file_transfers_with_new_rows(file_queue.tx, vantoria_core::files::KnownFolders{});

  Session() { technician::set_viewer_transfers(*shared, table); }
  FilesSession link() { return FilesSession{shared.get(), &commands.tx}; }
  std::vector<SessionCommand> taken() {
    std::vector<SessionCommand> out;
    while (auto command = commands.rx.try_recv()) out.push_back(std::move(*command));
    return out;
  }
};

std::string status_text(const FilesWindow& window) {
  return window.manager.file_status ? window.manager.file_status->text : "";
}

// The local work asked for, waited for and applied as the window's next frames do, including the
// listings that finished operations ask for.
void finish_local_work(FilesWindow& window) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + vantoria_test::hang_bound(30s);
  for (;;) {
    apply_local_outcomes(window);
    if (!local_work_pending(window.local)) return;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "local work never ended";
    std::this_thread::sleep_for(1ms);
  }
}

TEST(FileActions, LocalOperationsRelistTheLocalPane) {
  vantoria_test::TempDir scratch("arquivos");
  const fs::path root = scratch.path();
  fs::create_directories(root / "destino");
  std::ofstream(root / "a.txt") << "abc";
  FilesWindow window;
  const FilesSession none;
  open_local_dir(window, root.string());
  finish_local_work(window);
  EXPECT_EQ(window.manager.local_pane.entries.size(), 2u);

  run_file_action(window, none, file_action::Copy{false, false, false, false, (root / "a.txt").string(), (root / "destino").string()});
  finish_local_work(window);
  EXPECT_EQ(status_text(window), "pronto");
  EXPECT_TRUE(fs::exists(root / "destino" / "a.txt"));
  EXPECT_TRUE(fs::exists(root / "a.txt"));

  run_file_action(window, none, file_action::NewFolder{false, root.string()});
  run_file_action(window, none, file_action::NewFolder{false, root.string()});
  finish_local_work(window);
  EXPECT_EQ(status_text(window), "pasta criada");
  EXPECT_TRUE(fs::is_directory(root / "Nova pasta"));
  EXPECT_TRUE(fs::is_directory(root / "Nova pasta (2)"));
  EXPECT_EQ(window.manager.local_pane.entries.size(), 4u);

  run_file_action(window, none, file_action::Rename{false, (root / "a.txt").string(), "b.txt"});
  finish_local_work(window);
  EXPECT_EQ(status_text(window), "renomeado");
  EXPECT_TRUE(fs::exists(root / "b.txt"));

  run_file_action(window, none, file_action::Delete{false, wire::DeleteMode::Permanent, (root / "b.txt").string()});
  finish_local_work(window);
  EXPECT_EQ(status_text(window), "excluído");
  EXPECT_FALSE(fs::exists(root / "b.txt"));
  EXPECT_EQ(window.manager.local_pane.entries.size(), 3u);

  // A failure shows its text and leaves the pane as it was.
  run_file_action(window, none, file_action::Rename{false, (root / "nada.txt").string(), "x"});
  finish_local_work(window);
  EXPECT_FALSE(window.manager.file_status->success);
  EXPECT_NE(status_text(window).find("nada.txt"), std::string::npos) << status_text(window);
}

// Local operations asked for one after the other end in that order; the pane shows what it
// showed until its new listing arrives.
TEST(FileActions, LocalOperationsEndInTheOrderAsked) {
  vantoria_test::TempDir scratch("ordem");
  const fs::path root = scratch.path();
  std::ofstream(root / "a.txt") << "abc";
  FilesWindow window;
  const FilesSession none;
  open_local_dir(window, root.string());
  finish_local_work(window);
  const std::vector<wire::FileEntry> shown = window.manager.local_pane.entries;

  // The delete finds the file only if the rename ran first.
  run_file_action(window, none, file_action::Rename{false, (root / "a.txt").string(), "b.txt"});
  run_file_action(window, none, file_action::Delete{false, wire::DeleteMode::Permanent, (root / "b.txt").string()});
  run_file_action(window, none, file_action::NewFolder{false, root.string()});
  EXPECT_EQ(window.manager.local_pane.entries, shown);
  finish_local_work(window);
  EXPECT_EQ(status_text(window), "pasta criada");  // the last one asked for is the last shown
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(root / "b.txt"));
  ASSERT_EQ(window.manager.local_pane.entries.size(), 1u);
  EXPECT_EQ(window.manager.local_pane.entries[0].name, "Nova pasta");
}

// Listings asked for in a row: the pane ends on the last one asked for, whichever ends first;
// an operation ending meanwhile lists the folder the pane is going to, not the one it leaves.
TEST(FileActions, OnlyTheNewestLocalListingIsShown) {
  vantoria_test::TempDir scratch("listas");
  const fs::path root = scratch.path();
  fs::create_directories(root / "muitos");
  fs::create_directories(root / "poucos");
  for (int i = 0; i < 3000; ++i) std::ofstream(root / "muitos" / ("f" + std::to_string(i)));
  std::ofstream(root / "poucos" / "um.txt") << "1";
  std::ofstream(root / "a.txt") << "a";
  FilesWindow window;
  const FilesSession none;
  for (int round = 0; round < 20; ++round) {
    open_local_dir(window, (root / "muitos").string());
    open_local_dir(window, (root / "poucos").string());
    EXPECT_TRUE(window.manager.local_pane.loading);
    finish_local_work(window);
    EXPECT_EQ(window.manager.local_pane.folder, (root / "poucos").string());
    ASSERT_EQ(window.manager.local_pane.entries.size(), 1u);
    EXPECT_FALSE(window.manager.local_pane.loading);
  }

  open_local_dir(window, root.string());
  finish_local_work(window);
  run_file_action(window, none, file_action::Copy{false, false, false, false, (root / "a.txt").string(),
                                                 (root / "poucos").string()});
  open_local_dir(window, (root / "poucos").string());
  finish_local_work(window);
  EXPECT_EQ(status_text(window), "pronto");
  EXPECT_EQ(window.manager.local_pane.folder, (root / "poucos").string());
  EXPECT_EQ(window.manager.local_pane.entries.size(), 2u);
}

// A window closed while its copy runs goes at once; the copy stops and leaves nothing in the
// destination, not even its hidden work file.
TEST(FileActions, AWindowClosedDuringALocalCopyDoesNotWaitForIt) {
  vantoria_test::TempDir scratch("fechada");
  const fs::path root = scratch.path();
  fs::create_directories(root / "destino");
  { std::ofstream touch(root / "a.bin"); }
  fs::resize_file(root / "a.bin", uint64_t{1} << 30);  // sparse: reads as zeros, a copy writes them
  {
    FilesWindow window;
    run_file_action(window, FilesSession{}, file_action::Copy{false, false, false, false, (root / "a.bin").string(),
                                                             (root / "destino").string()});
    open_local_dir(window, root.string());
  }
  EXPECT_TRUE(vantoria_core::sync::default_blocking_pool().wait_idle(
      vantoria_test::hang_bound(std::chrono::milliseconds(30000))));
  for (const auto& entry : fs::directory_iterator(root / "destino")) ADD_FAILURE() << "left: " << entry.path();
}

TEST(FileActions, ClientRequestsNeedASession) {
  FilesWindow window;
  run_file_action(window, FilesSession{}, file_action::Rename{true, "/c/a", "b"});
  EXPECT_EQ(status_text(window), "sem sessão ativa");
  request_listing(window, FilesSession{}, std::nullopt);
  EXPECT_EQ(window.manager.remote_pane.error, "sem sessão ativa");
  EXPECT_EQ(window.listing_counter, 1u);  // no number used

  Session session;
  request_listing(window, session.link(), std::nullopt);
  run_file_action(window, session.link(), file_action::NewFolder{true, "/c"});
  run_file_action(window, session.link(), file_action::Copy{true, false, true, true, "/c/a", "/c/d"});
  const std::vector<SessionCommand> sent = session.taken();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::get<technician::ListDir>(sent[0]).req, 1u);  // the first request is number 1
  EXPECT_EQ(std::get<technician::RunFileOp>(sent[1]).op, wire::FileOp(wire::MkDir{"/c", "Nova pasta"}));
  EXPECT_EQ(std::get<technician::RunFileOp>(sent[2]).op, wire::FileOp(wire::Move{"/c/a", "/c/d"}));
  EXPECT_TRUE(window.manager.remote_pane.loading);

  // Folders cross sides only file by file.
  run_file_action(window, session.link(), file_action::Copy{true, true, false, false, "/c/pasta", "/l"});
  EXPECT_EQ(status_text(window), "pasta inteira ainda não; traga arquivo por arquivo");
  run_file_action(window, session.link(), file_action::Copy{false, true, true, false, "/l/pasta", "/c"});
  EXPECT_EQ(status_text(window), "pasta inteira ainda não; envie arquivo por arquivo");
  EXPECT_TRUE(session.taken().empty());
}

TEST(FileActions, OnlyTheLatestListingReplyIsShown) {
  Session session;
  FilesWindow window;
  window.listing_counter = 7;
  request_listing(window, session.link(), std::string("/a"));
  request_listing(window, session.link(), std::string("/b"));
  apply_listing_reply(window, technician::ListingResult{8, wire::DirListing{"/b", "/", {}}, std::nullopt});
  apply_listing_reply(window, technician::ListingResult{7, wire::DirListing{"/a", "/", {}}, std::nullopt});
  EXPECT_EQ(window.manager.remote_pane.folder, "/b");  // the late reply for /a is dropped
  EXPECT_FALSE(window.manager.remote_pane.loading);

  request_listing(window, session.link(), std::string("/c"));
  apply_listing_reply(window, technician::ListingResult{9, std::nullopt, std::nullopt});
  EXPECT_EQ(window.manager.remote_pane.error, "resposta vazia do cliente");
  EXPECT_EQ(window.manager.remote_pane.folder, "/b");

  // A full queue: the request is given up and its late reply dropped.
  session.taken();
  for (int i = 0; i < 4; ++i) session.commands.tx.try_send(technician::RefreshScreen{});
  request_listing(window, session.link(), std::string("/d"));
  EXPECT_EQ(window.manager.remote_pane.error, "não foi possível pedir a listagem");
  EXPECT_FALSE(window.awaited_listing);
  apply_listing_reply(window, technician::ListingResult{10, wire::DirListing{"/d", "/", {}}, std::nullopt});
  EXPECT_EQ(window.manager.remote_pane.folder, "/b");
}

// The recycle bin of these tests: removes and remembers.
std::vector<std::string>& recycled() {
  static std::vector<std::string> paths;
  return paths;
}
bool install_recycle_bin() {
  static const bool installed = vantoria_core::files::set_recycle_bin_hook([](const std::string& path) {
    recycled().push_back(path);
    std::filesystem::remove(path);
    return vantoria_core::Status{};
  });
  return installed;
}

transfer::TransferRow row(uint32_t id, transfer::TransferStatus status, bool unconfirmed = false) {
  transfer::TransferRow out;
  out.id = id;
  out.status = std::move(status);
  out.outgoing = true;
  out.kept = !unconfirmed;  // past its wait (the clock's start) either way
  return out;
}

TEST(FileActions, PendingMovesCompleteOnlyOnASettledDone) {
  Session session;
  const technician::FileTransfersHandle other = transfer::file_transfers_with_new_rows(session.file_queue.tx, {});
  auto pending = [&](uint32_t id, bool move, const technician::FileTransfersHandle& table) {
    return PendingTransfer{"/l/" + std::to_string(id), id, false, true, move, table};
  };
  const std::vector<transfer::TransferRow> rows = {
      row(1, transfer::TransferStatus::running()),       row(2, transfer::TransferStatus::done()),
      row(3, transfer::TransferStatus::failed("x")),     row(4, transfer::TransferStatus::cancelled()),
      row(5, transfer::TransferStatus::done(), true),    row(6, transfer::TransferStatus::done()),
  };
  PendingSettled settled = settle_pending(
      {pending(1, true, session.table), pending(2, true, session.table), pending(3, true, session.table),
       pending(4, true, session.table), pending(5, true, session.table), pending(6, false, session.table),
       pending(7, true, session.table), pending(2, true, other)},
      session.table, rows, std::chrono::steady_clock::now());
  ASSERT_EQ(settled.kept.size(), 2u);  // still running, and no row yet
  EXPECT_EQ(settled.kept[0].id, 1u);
  EXPECT_EQ(settled.kept[1].id, 7u);
  ASSERT_EQ(settled.completed.size(), 3u);
  EXPECT_EQ(settled.completed[0].id, 2u);
  // 5 had no verdict but its wait passed with no refusal; 6 is a copy.
  EXPECT_EQ(settled.delete_source, (std::vector<bool>{true, true, false}));
  // The record of another session's table never meets this session's row 2.
  EXPECT_EQ(settled.completed.size() + settled.kept.size(), 5u);
}

// A move of a scratch file ("dados") to the client's /c, asked in a fresh session.
struct MoveToClient {
  vantoria_test::TempDir scratch{"arquivos"};
  fs::path source = scratch.path() / "mover.bin";
  Session session;
  FilesWindow window;

  MoveToClient() {
    std::ofstream(source) << "dados";
    window.manager.remote_pane.folder = "/c";
    run_file_action(window, session.link(), file_action::Copy{false, false, true, true, source.string(), std::nullopt});
  }
};

TEST(FileActions, AMoveToTheClientRecyclesItsSourceAfterTheCopy) {
  ASSERT_TRUE(install_recycle_bin());
  MoveToClient move;
  Session& session = move.session;
  FilesWindow& window = move.window;
  const fs::path& source = move.source;
  const std::vector<SessionCommand> sent = session.taken();
  ASSERT_EQ(sent.size(), 1u);
  const auto& send = std::get<technician::SendFile>(sent[0]);
  EXPECT_EQ(send.remote_dir, "/c");
  ASSERT_EQ(window.pending_transfers.size(), 1u);
  EXPECT_TRUE(window.pending_transfers[0].move);
  {
    std::lock_guard<std::mutex> guard(session.table->rows->lock);
    transfer::upsert_transfer_row(*session.table->rows, send.id, "mover.bin", true, 5);
  }
  complete_pending_transfers(window, session.link());
  EXPECT_EQ(window.pending_transfers.size(), 1u);  // running: the source stays
  EXPECT_TRUE(fs::exists(source));
  transfer::finish_sent_row(*session.table->rows, send.id, std::chrono::minutes(1));
  complete_pending_transfers(window, session.link());
  EXPECT_EQ(window.pending_transfers.size(), 1u);  // Done, but the client may still refuse it
  EXPECT_TRUE(fs::exists(source));
  transfer::mark_kept(*session.table->rows, send.id);  // the client's verdict
  complete_pending_transfers(window, session.link());
  finish_local_work(window);
  EXPECT_TRUE(window.pending_transfers.empty());
  EXPECT_FALSE(fs::exists(source));  // recycled once the copy was Done
  EXPECT_EQ(recycled(), (std::vector<std::string>{source.string()}));
  EXPECT_EQ(status_text(window), "excluído");
  const std::vector<SessionCommand> after = session.taken();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(std::get<technician::ListDir>(after[0]).path, "/c");  // the client's pane listed again

  // A new session: the old records are dropped, whatever ids its rows reuse.
  std::ofstream(source) << "de novo";
  window.pending_transfers.push_back(PendingTransfer{source.string(), send.id, false, true, true, session.table});
  Session next;
  {
    std::lock_guard<std::mutex> guard(next.table->rows->lock);
    transfer::upsert_transfer_row(*next.table->rows, send.id, "outro", true, 1);
    transfer::set_transfer_status(*next.table->rows, send.id, transfer::TransferStatus::done());
  }
  complete_pending_transfers(window, next.link());
  EXPECT_TRUE(window.pending_transfers.empty());
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(recycled().size(), 1u);
}

// A move to the client through real tables, ended at each point a session can end at; the
// source goes only when the client is known to have the file.
TEST(FileActions, AMoveKeepsItsSourceUnlessTheClientHasTheFile) {
  ASSERT_TRUE(install_recycle_bin());
  using namespace std::chrono_literals;
  enum class End { WhileSending, BeforeTheClientKeptIt, AfterTheVerdict, AfterARefusal, NoVerdictInTheWait, NoVerdictAfterTheWait };
  struct Case {
    const char* name;
    End end;
    bool source_stays;
    bool client_has_it;
    std::string outcome;
  };
  const Case cases[] = {
      {"ends while the bytes move", End::WhileSending, true, false, "cancelado"},
      {"ends after the last ack, before the client kept it", End::BeforeTheClientKeptIt, true, false, kUnconfirmedText},
      {"ends after the client kept it", End::AfterTheVerdict, false, true, "enviado (293.0 KB)"},
      {"ends after the client refused it", End::AfterARefusal, true, false,
       "falhou: o arquivo chegou corrompido (hash não confere)"},
      {"a client without verdicts, ended inside the wait", End::NoVerdictInTheWait, true, true, kUnconfirmedText},
      {"a client without verdicts, ended after the wait", End::NoVerdictAfterTheWait, false, true,
       "enviado (293.0 KB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfer_test::Wired w;
    std::atomic<bool> over{false};
    bool corrupted = false;
    w.to_client = [&](wire::Message& message) {
      if (over) return false;
      if (c.end == End::BeforeTheClientKeptIt && std::holds_alternative<wire::FileEnd>(message)) return false;
      auto* chunk = std::get_if<wire::FileChunk>(&message);
      if (c.end == End::AfterARefusal && chunk && !corrupted) {
        chunk->data[100] ^= 0x01;
        corrupted = true;
      }
      return true;
    };
    std::map<uint32_t, uint64_t> last_ack;
    w.to_support = [&](wire::Message& message) {
      if (over) return false;
      auto* ack = std::get_if<wire::FileAck>(&message);
      if (!ack) return true;
      if (c.end == End::WhileSending) return false;  // the sender waits for room in its window
      const bool verdict = last_ack.count(ack->id) && last_ack[ack->id] == ack->received;
      last_ack[ack->id] = ack->received;
      return !(verdict && (c.end == End::NoVerdictInTheWait || c.end == End::NoVerdictAfterTheWait));
    };
    w.support.table->verdict_wait = c.end == End::NoVerdictAfterTheWait ? 0ms : std::chrono::milliseconds(1h);
    w.start();
    const fs::path source = w.support.home / "mover.bin";
    transfer_test::write_bytes(source, transfer_test::random_bytes(c.end == End::WhileSending ? 2000000 : 300000));

    technician::ViewerSharedHandle shared = technician::make_viewer_shared();
    technician::set_viewer_transfers(*shared, w.support.table);
    auto commands = vantoria_core::sync::make_channel<SessionCommand>(4);
    const FilesSession link{shared.get(), &commands.tx};
    FilesWindow window;
    window.manager.remote_pane.folder = w.client.home.path().string();
    run_file_action(window, link, file_action::Copy{false, false, true, true, source.string(), std::nullopt});
    auto command = commands.rx.try_recv();
    ASSERT_TRUE(command);
    auto send = std::get<technician::SendFile>(std::move(*command));
    ASSERT_TRUE(transfer::start_file_send(w.support.table, send.id, send.local_file, send.remote_dir));

    switch (c.end) {
      case End::WhileSending:
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
          if (auto row = w.client.row(send.id); row && row->done > 0) break;
          std::this_thread::sleep_for(5ms);
        }
        break;
      case End::BeforeTheClientKeptIt:
      case End::NoVerdictInTheWait:
        ASSERT_TRUE(w.support.finished_row(send.id));
        break;
      default:
        ASSERT_TRUE(w.support.settled_row(send.id));
    }
    over = true;
    transfer::end_transfers(*w.support.table);
    transfer::end_transfers(*w.client.table);
    const auto sent = w.support.finished_row(send.id);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(w.client.finished_row(send.id));

    // Long after every wait.
    complete_pending_transfers(window, link, std::chrono::steady_clock::now() + 2h);
    finish_local_work(window);
    EXPECT_TRUE(window.pending_transfers.empty());
    EXPECT_EQ(fs::exists(source), c.source_stays);
    EXPECT_EQ(transfer_test::names_in(w.client.home.path()),
              c.client_has_it ? std::vector<std::string>{"mover.bin"} : std::vector<std::string>{});
    EXPECT_EQ(transfer_row_texts(*w.support.row(send.id)).outcome, c.outcome);
  }
}

// "Limpar concluídas" leaves the rows a move still waits on, and acts on the settled ones.
TEST(FileActions, ClearingFinishedRowsKeepsThoseAMoveWaitsOn) {
  ASSERT_TRUE(install_recycle_bin());
  MoveToClient move;
  Session& session = move.session;
  FilesWindow& window = move.window;
  const fs::path& source = move.source;
  const uint32_t id = std::get<technician::SendFile>(session.taken().at(0)).id;
  transfer::TransferRows& rows = *session.table->rows;
  {
    std::lock_guard<std::mutex> guard(rows.lock);
    transfer::upsert_transfer_row(rows, 50, "correndo", true, 9);
    for (uint32_t other : {51u, 52u, 53u}) transfer::upsert_transfer_row(rows, other, "fim", other != 53, 9);
    transfer::set_transfer_status(rows, 51, transfer::TransferStatus::failed("x"));
    transfer::set_transfer_status(rows, 52, transfer::TransferStatus::cancelled());
    transfer::set_transfer_status(rows, 53, transfer::TransferStatus::done());  // received here
    transfer::upsert_transfer_row(rows, id, "mover.bin", true, 5);
  }
  transfer::finish_sent_row(rows, id, std::chrono::minutes(1));  // the client may still refuse it
  const auto ids = [&] {
    std::vector<uint32_t> out;
    for (const transfer::TransferRow& row : transfer::snapshot_rows(rows)) out.push_back(row.id);
    return out;
  };

  run_file_action(window, session.link(), file_action::ClearFinished{});
  EXPECT_EQ(ids(), (std::vector<uint32_t>{50, id}));
  EXPECT_EQ(window.pending_transfers.size(), 1u);
  EXPECT_TRUE(fs::exists(source));

  // Kept by the client: the move completes, then its row goes.
  transfer::mark_kept(rows, id);
  run_file_action(window, session.link(), file_action::ClearFinished{});
  finish_local_work(window);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{50}));
  EXPECT_TRUE(window.pending_transfers.empty());
  EXPECT_FALSE(fs::exists(source));
}

// After the session ended the window still holds the sending end of its closed command queue.
TEST(FileActions, AnEndedSessionSaysSo) {
  Session session;
  session.commands.rx.reset();
  FilesWindow window;
  window.manager.remote_pane.folder = "/c";
  request_listing(window, session.link(), std::string("/c"));
  EXPECT_EQ(window.manager.remote_pane.error, "sem sessão ativa");
  EXPECT_FALSE(window.manager.remote_pane.loading);
  run_file_action(window, session.link(), file_action::NewFolder{true, "/c"});
  EXPECT_EQ(status_text(window), "sem sessão ativa");
  window.manager.file_status.reset();
  const SentTransfer sent = copy_to_client(window, session.link(), "/l/a.txt", std::nullopt);
  EXPECT_FALSE(sent.sent);
  EXPECT_EQ(status_text(window), "sem sessão ativa");
  EXPECT_TRUE(window.pending_transfers.empty());

  // A full queue is another matter: the session runs but took nothing.
  Session busy;
  for (int i = 0; i < 4; ++i) busy.commands.tx.try_send(technician::RefreshScreen{});
  run_file_action(window, busy.link(), file_action::Copy{true, false, false, false, "/c/a.txt", std::string("/l")});
  EXPECT_EQ(status_text(window), "não foi possível enviar o pedido");
}

}  // namespace
}  // namespace vantoria_app::viewer_files
