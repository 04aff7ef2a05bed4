#include "app/technician/headless.h"

#include "app/call/call_state.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "app/technician/viewer_shared.h"

namespace vantoria_app::technician {

using vantoria_core::AppResult;
using vantoria_core::ChainError;

namespace {

ChainError internal_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ChainError::message(std::string("a sessão de suporte terminou com falha interna: ") + e.what());
  } catch (...) {
    return ChainError::message("a sessão de suporte terminou com falha interna");
  }
}

// Asio wants a default-constructible result from a future.
asio::awaitable<std::optional<AppResult<void>>> into_optional(asio::awaitable<AppResult<void>> task) {
  co_return std::optional<AppResult<void>>(co_await std::move(task));
}

}  // namespace

asio::awaitable<AppResult<void>> technician_headless_task(ConnectParams params, PrintLine print_line,
                                                          bool end_on_interrupt) {
  auto commands = vantoria_core::sync::make_channel<SessionCommand>(kHeadlessCommandCapacity);
  technician::RemoteScreenState screen;
  params.display = ConsoleDisplay{&screen, std::move(print_line)};
  params.commands = std::move(commands.rx);
  // Ctrl+C ends the session with Bye, as the window's "Encerrar" does; a second one is the
  // system's own and ends the program at once.
  std::optional<asio::signal_set> interrupt;
  if (end_on_interrupt) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    interrupt.emplace(executor, SIGINT);
    interrupt->async_wait([close = commands.tx, &interrupt](std::error_code error, int) {
      if (error) return;
      close.try_send(SessionCommand{CloseSession{}});
      std::error_code ignored;
      interrupt->clear(ignored);
    });
  }
  AppResult<void> result = co_await technician_connect(std::move(params));
  interrupt.reset();
  commands.tx.reset();
  co_return result;
}

AppResult<void> run_headless_connect(const config::ConnectConfig& config, const config::ConnectTarget& target,
                                     std::optional<uint32_t> pings) {
  ConnectParams params;
  params.server = config.server;
  params.server_key = config.server_key;
  params.no_p2p = config.no_p2p;
  params.target = target.id;
  params.password = target.password;
  params.pong_limit = pings;
  params.ping_interval = kHeadlessPingInterval;
  params.call = call::new_call_state_without_devices(false);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  auto stop = [&] {
    work.reset();
    io.stop();
    for (std::thread& thread : threads) thread.join();
  };
  try {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([&io] { io.run(); });
  } catch (const std::exception& e) {
    stop();
    return ChainError::message(e.what()).context("iniciando runtime assíncrono");
  }

  // One strand: the two halves of the session loop never run at the same time.
  auto done = asio::co_spawn(asio::make_strand(io),
                             into_optional(technician_headless_task(std::move(params), {}, true)), asio::use_future);
  AppResult<void> result;
  try {
    std::optional<AppResult<void>> outcome = done.get();
    if (outcome) result = std::move(*outcome);
  } catch (...) {
    result = internal_failure(std::current_exception());
  }
  stop();
  return result;
}

}  // namespace vantoria_app::technician
