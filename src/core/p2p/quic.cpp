#include "core/p2p/quic.h"

#include <sys/socket.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/log/log.h"
#include "core/p2p/quic_connection.h"
#include "core/wire/frame.h"

namespace vantoria_core::p2p {

using asio::ip::udp;
using detail::Clock;
using detail::QuicConnection;

namespace {

constexpr std::string_view kLogTarget = "vantoria_core::p2p::quic";

CoreError link_error(const std::string& text) { return CoreError::make_io(IoError::with_message(text)); }

void set_buffer_sizes(udp::socket& socket) {
  const int fd = socket.native_handle();
  const int size = kUdpSocketBufferSize;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (!log::enabled(log::Level::Debug, kLogTarget)) return;
  int recv = 0;
  int send = 0;
  socklen_t length = sizeof recv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recv, &length) != 0) recv = 0;
  length = sizeof send;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, &length) != 0) send = 0;
  log::debug(kLogTarget, "buffers do socket UDP", {{"recv", recv}, {"send", send}});
}

asio::awaitable<Result<QuicLink>> establish(std::shared_ptr<QuicConnection> connection, std::chrono::nanoseconds wait,
                                            std::string timeout_text) {
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
  Status ready = co_await connection->wait_established(deadline, std::move(timeout_text));
  if (!ready.ok()) {
    connection->close();
    co_return std::move(ready).error();
  }
  co_return QuicLink(std::move(connection));
}

}  // namespace

// ---- endpoint ----

QuicEndpoint::QuicEndpoint(udp::socket socket, std::shared_ptr<detail::TlsCredentials> credentials)
    : socket_(std::make_unique<udp::socket>(std::move(socket))), credentials_(std::move(credentials)) {}
QuicEndpoint::QuicEndpoint(QuicEndpoint&&) noexcept = default;
QuicEndpoint& QuicEndpoint::operator=(QuicEndpoint&&) noexcept = default;
QuicEndpoint::~QuicEndpoint() = default;

void QuicEndpoint::add_early_datagrams(std::vector<EarlyDatagram> datagrams) {
  for (EarlyDatagram& datagram : datagrams) early_.push_back(std::move(datagram));
}

udp::endpoint QuicEndpoint::local_endpoint() const {
  std::error_code ignored;
  return socket_ ? socket_->local_endpoint(ignored) : udp::endpoint();
}

Result<QuicEndpoint> quic_endpoint_config(udp::socket socket, const SelfSignedCertificate& certificate) {
  set_buffer_sizes(socket);
  Result<std::shared_ptr<detail::TlsCredentials>> credentials = detail::TlsCredentials::for_endpoint(certificate);
  if (!credentials.ok()) return std::move(credentials).error();  // the socket closes here
  return QuicEndpoint(std::move(socket), std::move(credentials).value());
}

Result<QuicEndpoint> quic_endpoint_config(udp::socket socket) {
  Result<SelfSignedCertificate> certificate = make_self_signed_certificate();
  if (!certificate.ok()) return std::move(certificate).error();
  return quic_endpoint_config(std::move(socket), *certificate);
}

asio::awaitable<Result<QuicLink>> quic_accept(QuicEndpoint endpoint, std::chrono::nanoseconds wait) {
  auto connection = std::make_shared<QuicConnection>(std::move(*endpoint.socket_), endpoint.credentials_);
  connection->start(QuicConnection::Role::Accepting, std::nullopt, std::move(endpoint.early_));
  co_return co_await establish(std::move(connection), wait, "tempo esgotado aguardando o suporte");
}

asio::awaitable<Result<QuicLink>> quic_connect(QuicEndpoint endpoint, udp::endpoint peer,
                                               std::chrono::nanoseconds wait) {
  auto connection = std::make_shared<QuicConnection>(std::move(*endpoint.socket_), endpoint.credentials_);
  connection->start(QuicConnection::Role::Connecting, peer, std::move(endpoint.early_));
  co_return co_await establish(std::move(connection), wait, "tempo esgotado ao conectar");
}

// ---- link ----

QuicLink::QuicLink(std::shared_ptr<QuicConnection> connection) : connection_(std::move(connection)) {}
QuicLink::QuicLink(QuicLink&&) noexcept = default;

QuicLink& QuicLink::operator=(QuicLink&& other) noexcept {
  if (this != &other) {
    if (connection_) connection_->close();
    connection_ = std::move(other.connection_);
  }
  return *this;
}

QuicLink::~QuicLink() {
  if (connection_) connection_->close();
}

asio::awaitable<Status> QuicLink::send_frame(ByteView frame) {
  std::shared_ptr<QuicConnection> connection = connection_;
  co_return co_await connection->send_frame(frame);
}

asio::awaitable<Result<Bytes>> QuicLink::recv_frame() {
  std::shared_ptr<QuicConnection> connection = connection_;
  co_return co_await connection->recv_frame();
}

asio::awaitable<void> QuicLink::close_at_session_end() {
  std::shared_ptr<QuicConnection> connection = connection_;
  if (connection) co_await connection->close_when_sent(kQuicCloseFlush);
}

namespace detail {

// ---- the link's two sides, on their callers' executors ----

asio::awaitable<Status> QuicConnection::wait_established(Clock::time_point deadline, std::string timeout_text) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (shared_.established) co_return Status{};
      if (shared_.failure) co_return CoreError::p2p(*shared_.failure);
    }
    if (Clock::now() >= deadline) co_return CoreError::p2p(timeout_text);
    co_await (state_signal_.wait() || timer.async_wait(asio::use_awaitable));
  }
}

asio::awaitable<void> QuicConnection::close_when_sent(std::chrono::milliseconds flush_bound) {
  const Clock::time_point deadline = Clock::now() + flush_bound;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (shared_.failure || (shared_.pending.empty() && shared_.unacked == 0)) break;
    }
    if (Clock::now() >= deadline) break;
    pause.expires_after(std::chrono::milliseconds(5));
    std::error_code ignored;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // The close runs on the strand; we go on once it has gone out.
  auto told = std::make_shared<Signal>(executor);
  asio::post(strand_, [self = shared_from_this(), told] {
    self->close_now();
    told->notify();
  });
  co_await told->wait();
}

asio::awaitable<Status> QuicConnection::send_frame(ByteView frame) {
  Result<std::array<uint8_t, wire::kFrameHeaderSize>> header = wire::frame_header(frame.size());
  if (!header.ok()) co_return std::move(header).error();
  // One copy: the length and the frame in one buffer, kept until the peer acknowledges it.
  Bytes buffer;
  buffer.reserve(header->size() + frame.size());
  buffer.insert(buffer.end(), header->begin(), header->end());
  buffer.insert(buffer.end(), frame.begin(), frame.end());
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (shared_.failure) co_return link_error(*shared_.failure);
      if (shared_.send_failure) co_return link_error(*shared_.send_failure);
      if (shared_.unacked < kQuicSendWindow) {
        shared_.unacked += buffer.size();
        shared_.pending.push_back(std::move(buffer));
        break;
      }
    }
    const bool woken = co_await send_signal_.wait();
    if (!woken) co_return link_error("envio cancelado");
  }
  asio::post(strand_, [self = shared_from_this()] { self->flush(); });
  co_return Status{};
}

asio::awaitable<Result<Bytes>> QuicConnection::recv_frame() {
  for (;;) {
    std::optional<Result<Bytes>> out;
    uint64_t consumed = 0;
    {
      std::lock_guard lock(mutex_);
      consumed = assemble_locked(out);
    }
    // The peer may send as much again as was taken.
    if (consumed > 0) asio::post(strand_, [self = shared_from_this(), consumed] { self->extend_windows(consumed); });
    if (out) co_return std::move(*out);
    const bool woken = co_await recv_signal_.wait();
    if (!woken) co_return wire::frame_read_aborted();
  }
}

uint64_t QuicConnection::assemble_locked(std::optional<Result<Bytes>>& out) {
  Shared& s = shared_;
  uint64_t taken = 0;
  out = s.incoming.next(taken);
  if (out || !s.incoming.drained()) return taken;
  // Everything sent so far is taken and no frame is complete.
  if (s.recv_fin || s.peer_left) {
    out = CoreError::closed();
  } else if (s.recv_failure) {
    out = link_error(*s.recv_failure);
  } else if (s.failure) {
    out = link_error(*s.failure);
  }
  return taken;
}

}  // namespace detail
}  // namespace vantoria_core::p2p
