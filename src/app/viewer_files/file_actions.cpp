#include "app/viewer_files/file_actions.h"

#include <algorithm>
#include <utility>

#include "app/viewer_files/file_rules.h"
#include "core/files/operations.h"

namespace vantoria_app::viewer_files {

namespace transfer = vantoria_core::transfer;
namespace files_core = vantoria_core::files;
using vantoria_core::core_error_display;

namespace {

void status_error(FilesWindow& window, std::string text) { window.manager.file_status = FileStatus{false, std::move(text)}; }
void status_ok(FilesWindow& window, std::string text) { window.manager.file_status = FileStatus{true, std::move(text)}; }

// A session task takes the commands: once it has ended its queue is closed, though the window
// still holds the sending end.
bool session_open(const FilesSession& session) { return session.commands && !session.commands->is_closed(); }

bool offer(const FilesSession& session, technician::SessionCommand command) {
  return session.commands && session.commands->try_send(std::move(command)) == vantoria_core::sync::SendStatus::Sent;
}

// The session's table, when a session runs.
technician::FileTransfersHandle open_session_table(const FilesSession& session) {
  if (!session.shared || !session_open(session)) return nullptr;
  return current_transfers(*session.shared);
}

void request_remote_file_op(FilesWindow& window, const FilesSession& session, wire::FileOp op) {
  technician::FileTransfersHandle table = open_session_table(session);
  if (!table) {
    status_error(window, kNoSessionText);
    return;
  }
  const uint32_t id = table->next_id.fetch_add(1);
  if (!offer(session, technician::RunFileOp{id, std::move(op)})) status_error(window, kNotSentText);
}

// A local operation for a pool thread; `success` is the status text when it succeeds. `run` is
// given the flag that says the window has gone (a copy stops then).
template <typename Run>
void run_local(FilesWindow& window, Run run, const char* success,
               std::optional<std::optional<std::string>> open = std::nullopt) {
  start_local_operation(window.local, [run = std::move(run), success, open = std::move(open)](
                                          const files_core::StopFlag& stop) {
    const auto outcome = run(stop);
    if (!outcome) return LocalOperationDone{core_error_display(outcome.error()), {}, std::nullopt};
    return LocalOperationDone{std::nullopt, success, open};
  });
}

void run_copy(FilesWindow& window, const FilesSession& session, file_action::Copy copy) {
  window.manager.file_status.reset();
  if (copy.source_remote && copy.dest_remote) {
    const std::string to_dir = copy.dest.value_or(window.manager.remote_pane.folder.value_or(""));
    if (copy.move) {
      request_remote_file_op(window, session, wire::Move{copy.path, to_dir});
    } else {
      request_remote_file_op(window, session, wire::Copy{copy.path, to_dir});
    }
    return;
  }
  if (!copy.source_remote && !copy.dest_remote) {
    const std::string to_dir = copy.dest.value_or(window.manager.local_pane.folder.value_or(""));
    if (copy.move) {
      run_local(window, [path = copy.path, to_dir](const files_core::StopFlag& stop) {
        return files_core::move_entry(path, to_dir, &stop);
      }, "pronto");
    } else {
      run_local(window, [path = copy.path, to_dir](const files_core::StopFlag& stop) {
        return files_core::copy_entry(path, to_dir, &stop);
      }, "pronto");
    }
    return;
  }
  if (copy.is_dir) {
    status_error(window, copy.source_remote ? "pasta inteira ainda não; traga arquivo por arquivo"
                                            : "pasta inteira ainda não; envie arquivo por arquivo");
    return;
  }
  if (copy.source_remote) {
    copy_from_client(window, session, copy.path, std::move(copy.dest), copy.move);
  } else {
    copy_to_client(window, session, copy.path, std::move(copy.dest), copy.move);
  }
}

SentTransfer start_transfer(FilesWindow& window, const FilesSession& session, bool to_client, const std::string& path,
                            std::optional<std::string> dest, bool move) {
  technician::FileTransfersHandle table = open_session_table(session);
  if (!table) {
    status_error(window, kNoSessionText);
    return {};
  }
  const uint32_t id = table->next_id.fetch_add(1);
  bool sent = false;
  if (to_client) {
    if (!dest) dest = window.manager.remote_pane.folder;
    sent = offer(session, technician::SendFile{id, path, std::move(dest)});
  } else {
    if (!dest) dest = window.manager.local_pane.folder;
    sent = offer(session, technician::GetFile{id, path, std::move(dest)});
  }
  if (!sent) {
    status_error(window, kNotSentText);
    return SentTransfer{false, id};
  }
  window.pending_transfers.push_back(PendingTransfer{path, id, !to_client, to_client, move, table});
  return SentTransfer{true, id};
}

// Removes the rows whose outcome is settled. A sent file the client may still refuse stays, and
// so does every row a copy or move still waits on: the settled ones are completed first, so a
// move never loses the row it waits for.
void clear_finished(FilesWindow& window, const FilesSession& session) {
  technician::FileTransfersHandle table = session.shared ? current_transfers(*session.shared) : nullptr;
  if (!table) return;
  const auto now = std::chrono::steady_clock::now();
  complete_pending_transfers(window, session, now);
  std::vector<uint32_t> awaited;
  for (const PendingTransfer& record : window.pending_transfers) {
    if (record.table.lock() == table) awaited.push_back(record.id);
  }
  std::lock_guard<std::mutex> guard(table->rows->lock);
  std::erase_if(table->rows->rows, [&](const transfer::TransferRow& row) {
    return transfer::transfer_settled(row, now) && std::find(awaited.begin(), awaited.end(), row.id) == awaited.end();
  });
}

}  // namespace

void add_action(FileActions& actions, FileAction action) { actions.push_back(std::move(action)); }

technician::FileTransfersHandle current_transfers(technician::ViewerShared& shared) {
  std::lock_guard<std::mutex> guard(shared.transfers_lock);
  return shared.transfers;
}

void open_local_dir(FilesWindow& window, const std::optional<std::string>& path) {
  window.manager.local_pane.loading = true;
  start_local_listing(window.local, path);
}

void refresh_local_pane(FilesWindow& window) {
  // While a listing runs the pane is on its way to that folder: an older one must not follow it.
  const std::optional<std::string> folder =
      window.local.awaited_listing ? window.local.awaited_path : window.manager.local_pane.folder;
  open_local_dir(window, folder);
}

void apply_local_outcomes(FilesWindow& window) {
  LocalOutcomes outcomes = take_local_outcomes(window.local);
  for (LocalListingDone& done : outcomes.listings) {
    if (!take_awaited_reply(window.local.awaited_listing, done.req)) continue;
    if (done.listing) {
      set_pane_listing(window.manager.local_pane, std::move(*done.listing));
    } else {
      set_pane_error(window.manager.local_pane, std::move(done.error));
    }
  }
  for (LocalOperationDone& done : outcomes.operations) {
    if (done.error) {
      status_error(window, std::move(*done.error));
      continue;
    }
    if (done.open) {
      open_local_dir(window, *done.open);
    } else {
      refresh_local_pane(window);
    }
    status_ok(window, std::move(done.success));
  }
}

void request_listing(FilesWindow& window, const FilesSession& session, const std::optional<std::string>& path) {
  FilePane& pane = window.manager.remote_pane;
  if (!session_open(session)) {
    set_pane_error(pane, kNoSessionText);
    return;
  }
  const uint32_t req = window.listing_counter++;
  window.awaited_listing = req;
  pane.loading = true;
  if (!offer(session, technician::ListDir{req, path})) {
    set_pane_error(pane, "não foi possível pedir a listagem");
    window.awaited_listing.reset();
  }
}

void apply_listing_reply(FilesWindow& window, technician::ListingResult reply) {
  if (!take_awaited_reply(window.awaited_listing, reply.req)) return;
  FilePane& pane = window.manager.remote_pane;
  if (reply.listing) {
    set_pane_listing(pane, std::move(*reply.listing));
  } else {
    set_pane_error(pane, reply.error.value_or("resposta vazia do cliente"));
  }
}

SentTransfer copy_to_client(FilesWindow& window, const FilesSession& session, const std::string& path,
                            std::optional<std::string> dest, bool move) {
  return start_transfer(window, session, true, path, std::move(dest), move);
}

SentTransfer copy_from_client(FilesWindow& window, const FilesSession& session, const std::string& path,
                              std::optional<std::string> dest, bool move) {
  return start_transfer(window, session, false, path, std::move(dest), move);
}

void run_file_action(FilesWindow& window, const FilesSession& session, FileAction action) {
  if (auto* open = std::get_if<file_action::Open>(&action)) {
    if (open->remote) {
      request_listing(window, session, open->path);
    } else {
      open_local_dir(window, open->path);
    }
  } else if (auto* copy = std::get_if<file_action::Copy>(&action)) {
    run_copy(window, session, std::move(*copy));
  } else if (auto* mkdir = std::get_if<file_action::NewFolder>(&action)) {
    if (mkdir->remote) {
      request_remote_file_op(window, session, wire::MkDir{mkdir->parent, kNewFolderName});
    } else {
      run_local(window, [parent = mkdir->parent](const files_core::StopFlag&) {
        return files_core::make_dir(parent, kNewFolderName);
      }, "pasta criada", std::optional<std::string>(mkdir->parent));
    }
  } else if (auto* rename = std::get_if<file_action::Rename>(&action)) {
    if (rename->remote) {
      request_remote_file_op(window, session, wire::Rename{rename->path, rename->new_name});
    } else {
      run_local(window, [path = rename->path, name = rename->new_name](const files_core::StopFlag&) {
        return files_core::rename_entry(path, name);
      }, "renomeado");
    }
  } else if (auto* remove = std::get_if<file_action::Delete>(&action)) {
    if (remove->remote) {
      request_remote_file_op(window, session, wire::Delete{remove->path, remove->mode});
    } else {
      const bool permanent = remove->mode == wire::DeleteMode::Permanent;
      run_local(window, [path = remove->path, permanent](const files_core::StopFlag&) {
        return files_core::delete_entry(path, permanent);
      }, "excluído");
    }
  } else if (const auto* cancel = std::get_if<file_action::CancelTransfer>(&action)) {
    offer(session, technician::CancelTransfer{cancel->id});
  } else if (std::holds_alternative<file_action::ClearFinished>(action)) {
    clear_finished(window, session);
  }
}

PendingSettled settle_pending(std::vector<PendingTransfer> pending, const technician::FileTransfersHandle& table,
                              const std::vector<transfer::TransferRow>& rows, std::chrono::steady_clock::time_point now) {
  PendingSettled settled;
  for (PendingTransfer& record : pending) {
    // A record of another session's table is over: its ids say nothing about these rows.
    if (!table || record.table.lock() != table) continue;
    const transfer::TransferRow* row = nullptr;
    for (const transfer::TransferRow& candidate : rows) {
      if (candidate.id == record.id) {
        row = &candidate;
        break;
      }
    }
    // A sent file's Done can still turn Failed while the receiver may refuse it.
    if (row == nullptr || !transfer::transfer_settled(*row, now)) {
      settled.kept.push_back(std::move(record));
    } else if (row->status.state == transfer::TransferState::Done) {
      // A moved source goes (to the Trash, never for good) only once the file is known to be
      // with the receiver; a session that ended before the verdict leaves it in place.
      settled.delete_source.push_back(record.move && transfer::transfer_delivered(*row, now));
      settled.completed.push_back(std::move(record));
    }
  }
  return settled;
}

void complete_pending_transfers(FilesWindow& window, const FilesSession& session,
                                std::chrono::steady_clock::time_point now) {
  if (window.pending_transfers.empty()) return;
  technician::FileTransfersHandle table = session.shared ? current_transfers(*session.shared) : nullptr;
  const std::vector<transfer::TransferRow> rows = table ? transfer::snapshot_rows(*table->rows)
                                                        : std::vector<transfer::TransferRow>{};
  PendingSettled settled = settle_pending(std::move(window.pending_transfers), table, rows, now);
  window.pending_transfers = std::move(settled.kept);
  for (size_t i = 0; i < settled.completed.size(); ++i) {
    const PendingTransfer& done = settled.completed[i];
    if (done.dest_remote) {
      request_listing(window, session, window.manager.remote_pane.folder);
    } else {
      refresh_local_pane(window);
    }
    if (settled.delete_source[i]) {
      run_file_action(window, session, file_action::Delete{done.source_remote, wire::DeleteMode::Recycle, done.path});
    }
  }
}

}  // namespace vantoria_app::viewer_files
