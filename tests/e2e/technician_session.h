#pragma once

// A technician in the test's own process for the whole-program tests: the support session task
// against a real relay and `vantoria host` process, driven through the window's commands.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/technician/connect.h"
#include "app/technician/viewer_shared.h"
#include "core/id/device_id.h"
#include "core/transfer/table.h"
#include "support/relay_process.h"
#include "support/time_bound.h"

namespace host_test {

namespace technician = vantoria_app::technician;
namespace transfer = vantoria_core::transfer;
using std::chrono::seconds;

// Polls `probe` until it gives a value, for at most `limit`.
template <typename F>
auto wait_for(F probe, seconds limit = seconds(60)) -> decltype(probe()) {
  const auto end = std::chrono::steady_clock::now() + vantoria_test::hang_bound(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (auto value = probe()) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// One technician session on its own runtime thread, fed through the support window's command
// queue, against a host process.
class Technician {
 public:
  Technician(const vantoria_test::RelayProcess& relay, vantoria_core::id::DeviceId target, std::string password,
             bool direct) {
    auto commands = vantoria_core::sync::make_channel<technician::SessionCommand>(technician::kWindowCommandCapacity);
    commands_ = std::move(commands.tx);
    technician::ConnectParams params;
    params.server = relay.address();
    params.server_key = relay.public_key();
    params.no_p2p = !direct;
    params.target = target;
    params.password = std::move(password);
    params.display = shared;
    params.commands = std::move(commands.rx);
    thread_ = std::thread([this, params = std::move(params)]() mutable {
      asio::co_spawn(io_, technician::technician_connect(std::move(params)),
                     [this](std::exception_ptr, vantoria_core::AppResult<void> result) {
                       ok_ = result.ok();
                       if (!result.ok()) fprintf(stderr, "session: %s\n", result.error().display().c_str());
                     });
      io_.run();
    });
  }
  ~Technician() {
    commands_.reset();  // the session says Bye
    thread_.join();
  }

  void command(technician::SessionCommand command) {
    ASSERT_EQ(commands_.try_send(std::move(command)), vantoria_core::sync::SendStatus::Sent);
  }

  std::optional<technician::ListingResult> listing(uint32_t req) {
    return wait_for([&]() -> std::optional<technician::ListingResult> {
      std::lock_guard<std::mutex> lock(shared->listings_lock);
      for (const auto& result : shared->listings) {
        if (result.req == req) return result;
      }
      return std::nullopt;
    });
  }

  std::optional<transfer::TransferRow> finished(uint32_t id) {
    return wait_for([&]() -> std::optional<transfer::TransferRow> {
      technician::FileTransfersHandle table;
      {
        std::lock_guard<std::mutex> lock(shared->transfers_lock);
        table = shared->transfers;
      }
      if (!table) return std::nullopt;
      for (const auto& row : transfer::snapshot_rows(*table->rows)) {
        // Settled: a sent file counts once the client kept it, or could no longer refuse it.
        if (row.id == id && transfer::transfer_settled(row, std::chrono::steady_clock::now())) return row;
      }
      return std::nullopt;
    }, seconds(120));
  }

  bool ok() const { return ok_; }

  technician::ViewerSharedHandle shared = technician::make_viewer_shared();

 private:
  asio::io_context io_;
  vantoria_core::sync::Sender<technician::SessionCommand> commands_;
  std::thread thread_;
  bool ok_ = false;
};

}  // namespace host_test
