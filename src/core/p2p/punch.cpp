#include "core/p2p/punch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/log/log.h"
#include "core/p2p/udp_text.h"

namespace vantoria_core::p2p {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "vantoria_core::p2p::punch";
constexpr std::array<std::array<char, 4>, 3> kTags = {{{'V', 'N', 'P', '1'}, {'V', 'N', 'P', '2'}, {'V', 'N', 'P', '3'}}};
// Room for a whole datagram: one that is no punch packet may be kept for the QUIC endpoint.
constexpr size_t kReceiveBufferSize = 65536;

asio::awaitable<void> sleep_until(asio::steady_timer& timer, Clock::time_point when, std::error_code& error) {
  timer.expires_at(when);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
}

// One call's packets and buffers, built once: nothing is allocated per datagram.
struct Puncher {
  udp::socket& socket;
  std::span<const udp::endpoint> peers;
  PunchToken token;
  bool initiator;
  std::vector<EarlyDatagram>* early;
  PunchDatagram punch = encode_punch_packet({PunchTag::Punch, token});
  PunchDatagram confirm = encode_punch_packet({PunchTag::Confirm, token});
  Bytes received = Bytes(kReceiveBufferSize);

  // Every 100 ms, the first batch at once, a punch to every candidate in list order; a failed
  // send is skipped. Ends only when cancelled.
  asio::awaitable<void> tick_loop() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Clock::time_point next = Clock::now();
    for (;;) {
      std::error_code error;
      co_await sleep_until(timer, next, error);
      if (error) co_return;
      next += kPunchInterval;
      for (const udp::endpoint& peer : peers) {
        std::error_code ignored;
        co_await socket.async_send_to(asio::buffer(punch), peer, asio::redirect_error(asio::use_awaitable, ignored));
        if (ignored == asio::error::operation_aborted) co_return;
      }
    }
  }

  void keep_early(const udp::endpoint& from, size_t size) {
    if (early == nullptr || early->size() >= kEarlyDatagramLimit) return;
    early->push_back(EarlyDatagram{from, Bytes(received.begin(), received.begin() + static_cast<ptrdiff_t>(size))});
  }

  // Answers punches and, for an initiator, returns the sender of the first confirmation.
  asio::awaitable<std::optional<udp::endpoint>> answer_loop() {
    for (;;) {
      udp::endpoint from;
      std::error_code error;
      const size_t size = co_await socket.async_receive_from(asio::buffer(received), from,
                                                             asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted) co_return std::nullopt;
      // Also the errors the system reports for earlier datagrams that were not delivered.
      if (error) continue;
      std::optional<PunchPacket> packet = decode_punch_packet(ByteView(received.data(), size));
      if (!packet) {
        keep_early(from, size);
        continue;
      }
      if (packet->token != token) continue;
      if (packet->tag == PunchTag::Punch) {
        if (log::enabled(log::Level::Debug, kLogTarget)) {
          log::debug(kLogTarget, "punch recebido; respondendo", {{"from", udp_endpoint_text(from)}});
        }
        std::error_code ignored;
        co_await socket.async_send_to(asio::buffer(confirm), from, asio::redirect_error(asio::use_awaitable, ignored));
        if (ignored == asio::error::operation_aborted) co_return std::nullopt;
      } else if (packet->tag == PunchTag::Confirm && initiator) {
        log::debug(kLogTarget, "caminho direto confirmado", {{"from", udp_endpoint_text(from)}});
        co_return from;
      }
    }
  }
};

// Runs on a strand of its own, so that the punches, the answers and the receive never touch
// the socket from two threads at once.
asio::awaitable<std::optional<udp::endpoint>> punch_on_strand(Puncher& puncher,
                                                              std::optional<Clock::time_point> deadline) {
  using namespace asio::experimental::awaitable_operators;
  if (!deadline) {
    auto outcome = co_await (puncher.tick_loop() || puncher.answer_loop());
    if (outcome.index() == 1) co_return std::get<1>(outcome);
    co_return std::nullopt;
  }
  asio::steady_timer limit(co_await asio::this_coro::executor, *deadline);
  auto outcome = co_await (puncher.tick_loop() || puncher.answer_loop() ||
                           limit.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return std::get<1>(outcome);
  co_return std::nullopt;
}

}  // namespace

PunchDatagram encode_punch_packet(const PunchPacket& packet) {
  PunchDatagram datagram{};
  const auto& tag = kTags[static_cast<size_t>(packet.tag)];
  std::copy(tag.begin(), tag.end(), datagram.begin());
  std::copy(packet.token.begin(), packet.token.end(), datagram.begin() + 4);
  return datagram;
}

std::optional<PunchPacket> decode_punch_packet(ByteView datagram) {
  if (datagram.size() != kPunchPacketSize) return std::nullopt;
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (std::memcmp(datagram.data(), kTags[i].data(), 4) != 0) continue;
    PunchPacket packet;
    packet.tag = static_cast<PunchTag>(i);
    std::copy(datagram.begin() + 4, datagram.end(), packet.token.begin());
    return packet;
  }
  return std::nullopt;
}

asio::awaitable<CoreError> probe_server(udp::socket& socket, udp::endpoint server, PunchToken token) {
  const PunchDatagram probe = encode_punch_packet({PunchTag::Probe, token});
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Clock::time_point next = Clock::now();
  for (;;) {
    std::error_code error;
    co_await sleep_until(timer, next, error);
    if (!error) {
      co_await socket.async_send_to(asio::buffer(probe), server, asio::redirect_error(asio::use_awaitable, error));
    }
    if (error) co_return CoreError::p2p("sonda UDP: " + IoError::from_error_code(error).display());
    next += kProbeInterval;
  }
}

asio::awaitable<std::optional<udp::endpoint>> punch_hole(udp::socket& socket, std::span<const udp::endpoint> peers,
                                                         PunchToken token, bool initiator,
                                                         std::optional<Clock::time_point> deadline,
                                                         std::vector<EarlyDatagram>* early) {
  Puncher puncher{socket, peers, token, initiator, early};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, punch_on_strand(puncher, deadline), asio::use_awaitable);
}

}  // namespace vantoria_core::p2p
