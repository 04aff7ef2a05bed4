#include "app/main/headless_host.h"

#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include "app/log/log_events.h"
#include "core/sync/oneshot.h"
#include "core/sync/wait.h"

namespace vantoria_app::main {

using log::log_info;
using log::log_warn;

using config::HostCommand;
using config::HostConfig;
using config::HostStatus;
using vantoria_core::AppResult;
using vantoria_core::ChainError;
namespace sync = vantoria_core::sync;

namespace {

ChainError internal_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ChainError::message(std::string("a tarefa do cliente terminou com falha interna: ") +
                               e.what());
  } catch (...) {
    return ChainError::message("a tarefa do cliente terminou com falha interna");
  }
}

void print_status(const HostStatus& status, const RunnerConsole& console) {
  const auto* offline = std::get_if<HostStatus::Offline>(&status.value);
  if (!offline) return;
  const std::string line = offline_line(*offline);
  if (console.print_line) {
    console.print_line(line);
  } else {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
}

// A multi-threaded runtime: one io_context run by one thread per core.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io_)) {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Ctrl+C during a session ends it with Bye first, so that the technician learns at once; the
// wait for the end is bounded.
asio::awaitable<void> end_session_first(sync::WatchReceiver<HostStatus>& status,
                                        const sync::Sender<HostCommand>& commands,
                                        sync::OneshotReceiver<AppResult<void>>& finished) {
  using namespace asio::experimental::awaitable_operators;
  auto in_session = [&status] { return std::holds_alternative<HostStatus::InSession>(status.get().value); };
  if (!in_session()) co_return;
  HostCommand end = HostCommand{HostCommand::EndSession{}};
  if (commands.try_send(std::move(end)) != sync::SendStatus::Sent) co_return;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer limit(executor, kInterruptedSessionEndWait);
  while (in_session() && !status.is_closed()) {
    status.get_and_mark_seen();
    auto ready = sync::wait_any(finished, status);
    auto first = co_await (std::move(ready) || limit.async_wait(asio::use_awaitable));
    if (first.index() == 1 || std::get<0>(first) == 0) break;  // out of time, or the task ended
  }
}

}  // namespace

std::string offline_line(const HostStatus::Offline& offline) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(offline.retry_in).count();
  return "sem ligação com o servidor (" + offline.offline_reason + "); nova tentativa em " +
         std::to_string(seconds) + "s";
}

asio::awaitable<AppResult<void>> headless_host_main(HostConfig config, HostTask task,
                                                    RunnerConsole console) {
  auto executor = co_await asio::this_coro::executor;

  auto status = sync::make_watch(HostStatus{HostStatus::Connecting{}});
  auto commands = sync::make_channel<HostCommand>(1);  // the runner never sends one
  auto finished = sync::make_oneshot<AppResult<void>>();

  // Ctrl+C, watched before the task starts. When it cannot be watched the runner says so and
  // waits for the task alone.
  auto interrupted = sync::make_oneshot<bool>();
  asio::signal_set signals(executor);
  std::error_code ec;
  signals.add(console.interrupt_signal, ec);
  if (ec) {
    log_warn("vantoria", "não foi possível vigiar Ctrl+C (" + ec.message() +
                             "); aguardando o fim da tarefa do cliente");
  } else {
    signals.async_wait(
        [tx = std::make_shared<sync::OneshotSender<bool>>(std::move(interrupted.tx))](
            std::error_code error, int) {
          if (!error) tx->send(true);
        });
  }

  // The task's outcome arrives through `finished`; a task destroyed before it ends (runtime
  // shutdown) drops the sender, which reads as cancelled.
  asio::co_spawn(executor,
                 task(std::move(config), std::move(status.tx), std::move(commands.rx)),
                 [done = std::make_shared<sync::OneshotSender<AppResult<void>>>(
                      std::move(finished.tx))](std::exception_ptr error, AppResult<void> result) {
                   if (error) {
                     done->send(internal_failure(error));
                   } else {
                     done->send(std::move(result));
                   }
                 });

  sync::WatchReceiver<HostStatus> status_rx = std::move(status.rx);
  bool following = true;
  for (;;) {
    if (following) {
      co_await sync::wait_any(finished.rx, interrupted.rx, status_rx);
    } else {
      co_await sync::wait_any(finished.rx, interrupted.rx);
    }
    // Only the newest status is looked at; older ones replaced meanwhile are never printed.
    if (following && status_rx.has_changed()) {
      print_status(status_rx.get_and_mark_seen(), console);
    } else if (following && status_rx.is_closed()) {
      following = false;
    }
    auto result = finished.rx.try_recv();
    if (result) {
      // The task's last word (the Offline before a final refusal) is printed before returning.
      if (following && status_rx.has_changed()) {
        print_status(status_rx.get_and_mark_seen(), console);
      }
      co_return std::move(*result);
    }
    if (result.error() == sync::TryRecvError::Closed) {
      co_return ChainError::message("a tarefa do cliente foi cancelada");
    }
    if (interrupted.rx.try_recv()) {
      co_await end_session_first(status_rx, commands.tx, finished.rx);
      log_info("vantoria", "encerrando");
      co_return AppResult<void>{};
    }
  }
}

AppResult<void> run_headless_host(HostConfig config, HostTask task, RunnerConsole console) {
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    return ChainError::message(e.what()).context("iniciando runtime assíncrono");
  }
  // One strand for the task and everything it spawns: awaitable operators (`||`) touch their
  // cancellation slots from whichever thread completes, which is only safe inside one strand.
  std::future<AppResult<void>> done = asio::co_spawn(
      asio::make_strand(runtime->io()), headless_host_main(std::move(config), std::move(task), std::move(console)),
      asio::use_future);
  try {
    return done.get();
  } catch (...) {
    return internal_failure(std::current_exception());
  }
}

}  // namespace vantoria_app::main
