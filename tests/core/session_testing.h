#pragma once
// Helpers shared by the crypto, device-ID and session tests.

#include <asio.hpp>

#include <cstdint>
#include <future>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria_test {

inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <size_t N>
std::array<uint8_t, N> array_from_hex(std::string_view hex) {
  std::array<uint8_t, N> out{};
  auto bytes = from_hex(hex);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

template <typename Range>
std::string to_hex(const Range& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Runs `task` and keeps its value in an optional: Asio wants default-constructible results,
// and Result<T> is not.
template <typename T>
asio::awaitable<std::optional<T>> into_optional(asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

template <typename T>
auto spawn_into_future(asio::io_context& io, asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  } else {
    return asio::co_spawn(io, into_optional(std::move(task)), asio::use_future);
  }
}

template <typename Future>
auto take_future(Future& future) {
  if constexpr (std::is_void_v<decltype(future.get())>) {
    future.get();
  } else {
    return std::move(*future.get());
  }
}

// Runs one coroutine to completion on a fresh io_context and returns its value.
template <typename T>
T run_awaitable(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = spawn_into_future(io, std::move(task));
  io.run();
  return take_future(future);
}

// Runs two coroutines side by side on one io_context and returns both values.
template <typename A, typename B>
std::pair<A, B> run_both(asio::awaitable<A> first, asio::awaitable<B> second) {
  asio::io_context io;
  auto a = spawn_into_future(io, std::move(first));
  auto b = spawn_into_future(io, std::move(second));
  io.run();
  A first_value = take_future(a);
  return {std::move(first_value), take_future(b)};
}

}  // namespace vantoria_test
