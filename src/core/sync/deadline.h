#pragma once

// A start abandoned once its deadline has passed, so a silent peer cannot hold a session open.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/error/error.h"

namespace vantoria_core::sync {

namespace detail {
// Awaitable operators need results with an empty state.
template <typename T>
asio::awaitable<std::optional<Result<T>>> optional_of(asio::awaitable<Result<T>> work) {
  co_return co_await std::move(work);
}
}  // namespace detail

// `work`'s result, or an Io error with `timeout_text` once `deadline` has passed (`work` is then
// cancelled).
template <typename T>
asio::awaitable<Result<T>> within_deadline(asio::awaitable<Result<T>> work, std::chrono::milliseconds deadline,
                                           std::string_view timeout_text) {
  using namespace asio::experimental::awaitable_operators;
  auto wrapped = detail::optional_of(std::move(work));
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  auto first = co_await (std::move(wrapped) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return CoreError::make_io(IoError::with_message(std::string(timeout_text)));
  co_return std::move(*std::get<0>(first));
}

}  // namespace vantoria_core::sync
