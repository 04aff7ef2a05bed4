#pragma once
// The engine room of the direct link: one QUIC connection (ngtcp2 + GnuTLS) on the punched UDP
// socket, with one bidirectional stream of frames. Internal to the p2p module; quic.h is the
// public face.
//
// Threads: every ngtcp2 call, the socket's reads and the timer run on one strand. The link's
// send and receive sides run on their callers' executors and meet the strand only through
// `shared_` (under `mutex_`), jobs posted to the strand, and three wake-up signals.

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/p2p/punch.h"
#include "core/p2p/quic_tls.h"
#include "core/p2p/stream_frames.h"

namespace vantoria_core::p2p::detail {

using Clock = std::chrono::steady_clock;

inline constexpr uint64_t kQuicStreamWindow = 1'250'000;
inline constexpr uint64_t kQuicSendWindow = 10'000'000;
inline constexpr std::chrono::seconds kQuicKeepAlive{5};
inline constexpr std::chrono::seconds kQuicIdleTimeout{30};
inline constexpr std::chrono::milliseconds kQuicInitialRtt{333};
inline constexpr size_t kQuicMaxUdpPayload = 1452;
// Packets of one flush sent with one system call: as many full packets as one segmented UDP
// send can carry (at most 64 KiB in all).
inline constexpr size_t kQuicSendBatch = 44;
static_assert(kQuicSendBatch * kQuicMaxUdpPayload <= 65507, "one segmented send stays within a UDP datagram's limit");
// Send quanta written per flush before the pacer spaces the next one. Pacing keeps its average
// rate (the pause after a flush grows with what it wrote), but a pause per quantum costs a timer
// wake-up per 64 KiB, a large share of the sending thread's time on a fast path.
inline constexpr size_t kQuicPacingBurst = 4;
inline constexpr size_t kQuicReceiveBatch = 16;  // datagrams (or coalesced runs) taken with one system call

// A wake-up that is never lost: a notify with nobody waiting is kept for the next wait. Safe
// from any thread; the waiter then looks at the state it waits on.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : channel_(executor, 1) {}
  void notify() { channel_.try_send(std::error_code{}, true); }
  // False when the wait was cancelled.
  asio::awaitable<bool> wait();

 private:
  asio::experimental::concurrent_channel<void(std::error_code, bool)> channel_;
};

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
 public:
  enum class Role : uint8_t { Accepting, Connecting };

  QuicConnection(asio::ip::udp::socket socket, std::shared_ptr<TlsCredentials> credentials);
  // Tells the peer when the connection was never closed (its runtime stopped under it).
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Starts the packet and timer work: waiting for the first Initial, or connecting to `peer`.
  // `early` datagrams (received on the socket before) are handled first.
  void start(Role role, std::optional<asio::ip::udp::endpoint> peer, std::vector<EarlyDatagram> early = {});
  // Until the handshake is done and the stream is there (opened here when connecting, by the
  // peer's first data when accepting). P2p with the failure's text, or `timeout_text` once
  // `deadline` has passed.
  asio::awaitable<Status> wait_established(Clock::time_point deadline, std::string timeout_text);

  // The link's two sides.
  asio::awaitable<Status> send_frame(ByteView frame);
  asio::awaitable<Result<Bytes>> recv_frame();

  // Closes the connection (the peer is told) and the socket. From any thread, any number of times.
  void close();
  // The same once what was sent is acknowledged or `flush_bound` has passed; completes when the
  // peer has been told. From the link's side.
  asio::awaitable<void> close_when_sent(std::chrono::milliseconds flush_bound);

 private:
  // Shared between the strand and the link's two sides, under mutex_.
  struct Shared {
    // Receiving: stream bytes not yet taken, and the frame being put together from them.
    StreamFrames incoming;
    bool recv_fin = false;
    bool peer_left = false;  // the peer closed the connection without an error
    std::optional<std::string> recv_failure;
    // Sending: frames handed over but not yet given to ngtcp2, and what is not yet acknowledged.
    std::deque<Bytes> pending;
    uint64_t unacked = 0;
    std::optional<std::string> send_failure;
    // The connection.
    bool established = false;
    std::optional<std::string> failure;
  };

  // What the callbacks of one ngtcp2 call want woken once the call has returned.
  struct Wakeups {
    bool recv = false;
    bool send = false;
    bool state = false;
  };

  // Strand side.
  asio::awaitable<void> read_loop();
  asio::awaitable<void> timer_loop();
  void on_datagram(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from);
  bool create_server(const ngtcp2_pkt_hd& header, const asio::ip::udp::endpoint& from);
  bool create_client(const asio::ip::udp::endpoint& peer);
  bool make_connection(Role role, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                       const asio::ip::udp::endpoint& remote, uint32_t version,
                       const ngtcp2_cid* original_dcid);
  void on_read_error(int error);
  void on_expiry();
  void check_established();
  void flush();
  void take_pending();
  size_t unsent_vectors(std::array<ngtcp2_vec, 16>& vectors) const;
  void advance_unsent(size_t count);
  void release_acked(uint64_t acked_end);
  void extend_windows(uint64_t consumed);
  void send_packet(const uint8_t* data, size_t size, const ngtcp2_addr& remote);
  // Packets out in batches: one call for many (UDP segmentation offload where the system has
  // it, else sendmmsg), so the kernel's per-call work is not paid for every packet.
  uint8_t* packet_slot();
  void queue_packet(size_t size, const ngtcp2_addr& remote);
  void send_queued();
  bool send_segmented(int fd);
  void send_each(int fd);
  // Datagrams in batches (recvmmsg) once the socket is readable.
  void drain_datagrams();
  void finish_stream();
  void send_close(const ngtcp2_connection_close_error& error);
  void tell_peer_closed();
  void close_now();
  void schedule_timer();
  // Ends the connection for good: every waiter learns `text`; the socket closes.
  void fail(std::string text);
  void deliver_wakeups();

  // Receive side, under mutex_: moves staged bytes into the frame; how many were taken.
  uint64_t assemble_locked(std::optional<Result<Bytes>>& out);

  static int on_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t offset,
                                 const uint8_t* data, size_t size, void* user, void* stream_user);
  static int on_acked_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t size, void* user,
                                  void* stream_user);
  static int on_stream_open(ngtcp2_conn*, int64_t stream_id, void* user);
  static int on_stream_close(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t app_error, void* user,
                             void* stream_user);
  static int on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t final_size, uint64_t app_error,
                             void* user, void* stream_user);
  static int on_stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error, void* user,
                                    void* stream_user);
  static void on_rand(uint8_t* dest, size_t size, const ngtcp2_rand_ctx*);
  static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t size, void* user);
  static ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref);

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint local_;
  asio::steady_timer timer_;
  Clock::time_point armed_ = Clock::time_point::max();
  ngtcp2_tstamp handled_expiry_ = UINT64_MAX;  // the expiry the timer last fired for
  std::shared_ptr<TlsCredentials> credentials_;

  // Strand only.
  Role role_ = Role::Accepting;
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::unique_ptr<TlsSession> tls_;
  ngtcp2_conn* conn_ = nullptr;
  bool closed_ = false;
  int64_t stream_id_ = -1;
  uint64_t other_stream_bytes_ = 0;  // data on streams we do not use, given back at once
  Wakeups wakeups_;
  // Stream data handed to ngtcp2 stays here until acknowledged.
  std::deque<Bytes> tx_buffers_;
  uint64_t tx_base_ = 0;        // stream offset of tx_buffers_.front()[0]
  size_t tx_unsent_index_ = 0;  // first buffer with bytes not yet written
  size_t tx_unsent_offset_ = 0;
  Bytes rx_batch_;  // kQuicReceiveBatch slots of rx_slot bytes
  bool gro_ = false;  // the system may coalesce datagrams (UDP_GRO)
  std::array<uint8_t, kQuicMaxUdpPayload> tx_packet_{};
  Bytes tx_batch_;  // queued packets back to back
  std::array<size_t, kQuicSendBatch> tx_sizes_{};
  size_t tx_count_ = 0;
  size_t tx_length_ = 0;
  sockaddr_storage tx_remote_{};
  socklen_t tx_remote_length_ = 0;
  bool segmentation_ = true;  // cleared once the system refuses UDP_SEGMENT

  std::mutex mutex_;
  Shared shared_;
  Signal recv_signal_;
  Signal send_signal_;
  Signal state_signal_;
};

}  // namespace vantoria_core::p2p::detail
