#include <condition_variable>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "app/host/host_main.h"
#include "app/viewer/viewer_app.h"
#include "core/log/log.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::viewer {

using technician::ConnectParams;
using technician::reset_viewer_shared;
using technician::set_viewer_status;
using vantoria_core::AppResult;

inline constexpr std::string_view kViewerLogTarget = "vantoria_app::viewer";

struct SessionRun {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool left = false;     // the window went back to the form or on to another session
  bool closing = false;  // this side asked the session to end
};

namespace {

constexpr std::chrono::seconds kCloseGrace{2};

void mark_done(SessionRun& run) {
  {
    std::lock_guard<std::mutex> guard(run.lock);
    run.done = true;
  }
  run.changed.notify_all();
}

// Marks the run done however the task ends, its frame destroyed by a stopping runtime included.
struct DoneOnExit {
  std::shared_ptr<SessionRun> run;
  ~DoneOnExit() {
    if (run) mark_done(*run);
  }
};

// From here on the run's ending no longer speaks for the window's status line.
void leave_run(ViewerApp& app) {
  if (!app.running) return;
  std::lock_guard<std::mutex> guard(app.running->lock);
  app.running->left = true;
}

// The ending's status, unless the window has moved on (its status belongs to what came next).
void set_ending_status(SessionRun& run, ViewerShared& shared, std::string text) {
  std::lock_guard<std::mutex> guard(run.lock);
  if (!run.left) set_viewer_status(shared, std::move(text), true);
}

void clear_session_view(ViewerApp& app) {
  if (app.screen_texture) app.screen_texture->release();
  app.texture_size = TextureSize{};
}

std::string ending_error_text(const std::string& chain) {
  // "erro de E/S: ..." already says it: "erro: erro de E/S" reads as a stutter.
  if (chain.rfind("erro", 0) == 0) return chain;
  return "erro: " + chain;
}

bool closed_by_this_side(SessionRun& run) {
  std::lock_guard<std::mutex> guard(run.lock);
  return run.closing;
}

bool is_target_busy(const vantoria_core::CoreError& error) {
  return error.is(vantoria_core::CoreError::Kind::Server) &&
         error.text == vantoria_core::wire::relay_error_text(vantoria_core::wire::RelayErrorCode::TargetBusy);
}

// Keeps the count of wrong passwords in a row for the device, as the client counts them.
void note_ending(RefusedPasswords& refused, vantoria_core::id::DeviceId device, const vantoria_core::CoreError* error) {
  std::lock_guard<std::mutex> guard(refused.lock);
  if (refused.device != device) refused.count = 0;
  refused.device = device;
  if (error == nullptr) {
    refused.count = 0;  // a session ran: the client starts counting again
  } else if (error->is(vantoria_core::CoreError::Kind::BadPassword)) {
    ++refused.count;
    refused.last = std::chrono::steady_clock::now();
  }
}

// While the client waits after this window's wrong password the relay calls it busy: say so,
// with the wait left.
std::optional<std::string> pause_text(RefusedPasswords& refused, vantoria_core::id::DeviceId device) {
  std::lock_guard<std::mutex> guard(refused.lock);
  if (refused.device != device || refused.count == 0) return std::nullopt;
  const auto left = refused.last + host::bad_password_pause(refused.count) - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
  return client_paused_text(std::chrono::ceil<std::chrono::seconds>(left));
}

}  // namespace

ViewerApp::ViewerApp(asio::any_io_executor executor, config::ConnectConfig config, ViewerSharedHandle shared_record)
    : runtime(std::move(executor)),
      connect_config(std::move(config)),
      shared(std::move(shared_record)),
      connect_task(technician::technician_connect) {}

ViewerApp::~ViewerApp() {
  close_session(*this);
  command_sender.reset();
  wait_session_ended(*this, kCloseGrace);
}

void begin_connect(ViewerApp& app, vantoria_core::id::DeviceId id, std::string password) {
  StoredTarget target;
  target.server = app.connect_config.server;
  target.server_key = app.connect_config.server_key;
  target.no_p2p = app.connect_config.no_p2p;
  target.device_id = id;
  target.password = std::move(password);
  target.call_state = app.call_state;
  app.stored_target = std::move(target);
  app.window_requests.inner_size = std::make_pair(1280.0f, 800.0f);
  start_viewer_session(app);
}

void start_viewer_session(ViewerApp& app) {
  if (!app.stored_target) return;
  const StoredTarget& target = *app.stored_target;
  ConnectParams params;
  params.server = target.server;
  params.server_key = target.server_key;
  params.no_p2p = target.no_p2p;
  params.target = target.device_id;
  params.password = target.password;
  params.call = target.call_state;
  params.ping_interval = kWindowPingInterval;
  params.display = app.shared;

  leave_run(app);
  reset_viewer_shared(*app.shared);
  clear_session_view(app);
  app.close_sent = false;
  app.input = InputForwardState{};
  app.files.awaited_listing.reset();
  app.files.pending_transfers.clear();
  reset_rates(app.rates);

  auto queue = vantoria_core::sync::make_channel<technician::SessionCommand>(technician::kWindowCommandCapacity);
  // Replacing the sender closes the older queue: a session still running on it says Bye.
  app.command_sender = std::move(queue.tx);
  params.commands = std::move(queue.rx);

  app.running = std::make_shared<SessionRun>();
  // One strand: the session loop's two halves never run at once.
  asio::co_spawn(asio::make_strand(app.runtime),
                 viewer_session_task(app.connect_task, std::move(params), app.shared, app.running, app.refused),
                 asio::detached);
}

asio::awaitable<void> viewer_session_task(ConnectTask connect, ConnectParams params, ViewerSharedHandle shared,
                                          std::shared_ptr<SessionRun> run, std::shared_ptr<RefusedPasswords> refused) {
  DoneOnExit done{run};
  const vantoria_core::id::DeviceId device = params.target;
  AppResult<void> result = co_await connect(std::move(params));
  if (result.ok()) {
    note_ending(*refused, device, nullptr);
    set_ending_status(*run, *shared, closed_by_this_side(*run) ? "sessão encerrada" : "o cliente encerrou a sessão");
    co_return;
  }
  const vantoria_core::ChainError& error = result.error();
  const std::string chain = error.display();
  vantoria_core::log::warn(kViewerLogTarget, "sessão terminou com erro: " + chain);
  std::optional<std::string> paused;
  if (error.core() && is_target_busy(*error.core())) paused = pause_text(*refused, device);
  if (error.core()) note_ending(*refused, device, error.core());
  set_ending_status(*run, *shared, paused ? *paused : ending_error_text(chain));
}

void close_session(ViewerApp& app) {
  if (app.close_sent) return;
  app.close_sent = true;
  if (app.running) {
    std::lock_guard<std::mutex> guard(app.running->lock);
    app.running->closing = true;
  }
  offer_command(app, technician::CloseSession{});
}

void offer_command(ViewerApp& app, technician::SessionCommand command) {
  if (app.command_sender) app.command_sender->try_send(std::move(command));
}

void send_input(ViewerApp& app, vantoria_core::wire::InputEvent event) {
  offer_command(app, technician::SendInput{std::move(event)});
}

void return_to_connect_form(ViewerApp& app) {
  close_session(app);
  app.command_sender.reset();
  app.stored_target.reset();
  clear_session_view(app);
  app.password_input.clear();
  app.connect_error.reset();
  app.focus_id_input = true;
  app.files_open = false;
  leave_run(app);
  reset_viewer_shared(*app.shared);
  app.window_requests.inner_size = std::make_pair(420.0f, 300.0f);
}

void reconnect_form(ViewerApp& app) {
  if (!app.stored_target) return;
  std::string id = vantoria_core::id::format_device_id(app.stored_target->device_id);
  return_to_connect_form(app);
  app.id_input = std::move(id);
  app.focus_id_input = false;
  app.focus_password_input = true;
}

bool wait_session_ended(const ViewerApp& app, std::chrono::milliseconds limit) {
  if (!app.running) return true;
  std::unique_lock<std::mutex> guard(app.running->lock);
  return app.running->changed.wait_for(guard, limit, [&] { return app.running->done; });
}

}  // namespace vantoria_app::viewer
