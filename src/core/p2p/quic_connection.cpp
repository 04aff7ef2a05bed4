#include "core/p2p/quic_connection.h"

#include <netinet/udp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/p2p/punch.h"

namespace vantoria_core::p2p::detail {

using asio::ip::udp;

namespace {

constexpr int kDrainBatch = 64;  // datagrams handled per wake-up before packets go out
constexpr size_t kReceiveSlot = 65536;  // a batch slot: a coalesced run of our packets fits
#ifndef UDP_SEGMENT
constexpr int UDP_SEGMENT = 103;
#endif
#ifndef UDP_GRO
constexpr int UDP_GRO = 104;
#endif
constexpr size_t kConnectionIdSize = 16;

ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

uint64_t ns(std::chrono::nanoseconds duration) { return static_cast<uint64_t>(duration.count()); }

ngtcp2_addr addr_of(const udp::endpoint& endpoint) {
  return {const_cast<ngtcp2_sockaddr*>(endpoint.data()), static_cast<ngtcp2_socklen>(endpoint.size())};
}

std::string liberr_text(int error) { return ngtcp2_strerror(error); }

// What a peer's CONNECTION_CLOSE said.
std::string peer_close_text(ngtcp2_conn* conn) {
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_conn_get_connection_close_error(conn, &error);
  std::string text = "conexão fechada pelo outro lado";
  if (error.error_code != 0) text += " (código " + std::to_string(error.error_code) + ")";
  if (error.reasonlen > 0) text += ": " + std::string(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  return text;
}

// The peer closed with the application's "no error": it ended the session, as a peer that
// leaves the relay does.
bool peer_left_cleanly(ngtcp2_conn* conn) {
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_conn_get_connection_close_error(conn, &error);
  return error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION && error.error_code == 0;
}

// The size of each datagram of a coalesced run (the last may be shorter); the whole when the
// system coalesced nothing.
size_t gro_segment_size(const msghdr& header, size_t size) {
  auto& message = const_cast<msghdr&>(header);  // CMSG_NXTHDR takes no const
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
    int segment = 0;
    std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
    if (segment > 0) return size_t(segment);
  }
  return size == 0 ? 1 : size;
}

}  // namespace

asio::awaitable<bool> Signal::wait() {
  std::error_code error;
  co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

QuicConnection::QuicConnection(udp::socket socket, std::shared_ptr<TlsCredentials> credentials)
    : strand_(asio::make_strand(socket.get_executor())),
      socket_(std::move(socket)),
      timer_(strand_),
      credentials_(std::move(credentials)),
      rx_batch_(kQuicReceiveBatch * kReceiveSlot),
      tx_batch_(kQuicSendBatch * kQuicMaxUdpPayload),
      recv_signal_(strand_),
      send_signal_(strand_),
      state_signal_(strand_) {
  std::error_code ignored;
  local_ = socket_.local_endpoint(ignored);
  socket_.non_blocking(true, ignored);
  conn_ref_.get_conn = &QuicConnection::conn_of;
  conn_ref_.user_data = this;
}

QuicConnection::~QuicConnection() {
  // Dropped without a close, as when the runtime under it stops: the peer is still told, or it
  // would wait out the idle timeout. Nothing else can reach this object any more.
  if (!closed_) tell_peer_closed();
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

void QuicConnection::start(Role role, std::optional<udp::endpoint> peer, std::vector<EarlyDatagram> early) {
  asio::post(strand_, [self = shared_from_this(), role, peer, early = std::move(early)] {
    self->role_ = role;
    asio::co_spawn(self->strand_, self->read_loop(), asio::detached);
    asio::co_spawn(self->strand_, self->timer_loop(), asio::detached);
    if (role == Role::Connecting && peer && self->create_client(*peer)) self->flush();
    if (early.empty()) return;
    for (const EarlyDatagram& datagram : early) self->on_datagram(datagram.data.data(), datagram.data.size(), datagram.from);
    self->deliver_wakeups();
    self->flush();
  });
}

void QuicConnection::close() {
  // A weak hold: when the runtime stops before this runs, the job is never run or freed, and a
  // strong hold would keep the connection (and its close in the destructor) from ever happening.
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close_now();
  });
}

void QuicConnection::close_now() {
  if (closed_) return;
  flush();
  tell_peer_closed();
  fail("conexão fechada");
}

// Our end of the stream when everything before it is out, then CONNECTION_CLOSE with the
// application's "no error": the peer reads the end of the session, not a lost connection.
void QuicConnection::tell_peer_closed() {
  if (closed_ || conn_ == nullptr) return;
  finish_stream();
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
  send_close(error);
}

// ---- packets in ----

// The socket is waited on and then drained with recvmmsg: with UDP_GRO the system hands over
// runs of same-size datagrams from one sender as one, and only recvmsg's control data says where
// each ends.
asio::awaitable<void> QuicConnection::read_loop() {
  auto self = shared_from_this();
  const int on = 1;
  gro_ = ::setsockopt(socket_.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  for (;;) {
    std::error_code error;
    co_await socket_.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (closed_) co_return;
    if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
      fail("endpoint fechado");
      co_return;
    }
    // Other errors are reports about earlier datagrams (an unreachable port): not ours to act on.
    if (error) continue;
    drain_datagrams();
    deliver_wakeups();
    flush();
  }
}

void QuicConnection::drain_datagrams() {
  const int fd = socket_.native_handle();
  std::array<mmsghdr, kQuicReceiveBatch> messages{};
  std::array<iovec, kQuicReceiveBatch> vectors{};
  std::array<sockaddr_storage, kQuicReceiveBatch> senders{};
  struct alignas(cmsghdr) Control {
    std::array<uint8_t, CMSG_SPACE(sizeof(int))> bytes;
  };
  std::array<Control, kQuicReceiveBatch> controls{};
  for (int taken = 0; taken < kDrainBatch && !closed_;) {
    for (size_t i = 0; i < kQuicReceiveBatch; ++i) {
      vectors[i] = {rx_batch_.data() + i * kReceiveSlot, kReceiveSlot};
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_control = controls[i].bytes.data();
      messages[i].msg_hdr.msg_controllen = controls[i].bytes.size();
    }
    const int count = ::recvmmsg(fd, messages.data(), kQuicReceiveBatch, MSG_DONTWAIT, nullptr);
    if (count <= 0) return;  // nothing more now (or an error the next wait reports)
    for (int i = 0; i < count && !closed_; ++i) {
      const msghdr& header = messages[i].msg_hdr;
      // A datagram cut short is none of ours.
      if ((header.msg_flags & MSG_TRUNC) != 0) continue;
      udp::endpoint from;
      const size_t length = header.msg_namelen;
      if (length > from.capacity()) continue;
      std::memcpy(static_cast<void*>(from.data()), &senders[i], length);
      from.resize(length);
      const uint8_t* data = rx_batch_.data() + size_t(i) * kReceiveSlot;
      const size_t size = messages[i].msg_len;
      const size_t segment = gro_ ? gro_segment_size(header, size) : size;
      for (size_t at = 0; at < size && !closed_; at += segment) {
        on_datagram(data + at, std::min(segment, size - at), from);
      }
    }
    taken += count;
    if (size_t(count) < kQuicReceiveBatch) return;
  }
}

void QuicConnection::on_datagram(const uint8_t* data, size_t size, const udp::endpoint& from) {
  if (closed_) return;
  // Punches still on their way after the path was confirmed.
  if (decode_punch_packet(ByteView(data, size))) return;
  if (conn_ == nullptr) {
    if (role_ != Role::Accepting) return;
    ngtcp2_pkt_hd header;
    if (ngtcp2_accept(&header, data, size) != 0) return;
    if (!create_server(header, from)) return;
  }
  const ngtcp2_path path{addr_of(local_), addr_of(from), nullptr};
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, data, size, now_ns());
  if (rv != 0) return on_read_error(rv);
  check_established();
  if (other_stream_bytes_ > 0) {
    ngtcp2_conn_extend_max_offset(conn_, other_stream_bytes_);
    other_stream_bytes_ = 0;
  }
}

void QuicConnection::on_read_error(int error) {
  if (error == NGTCP2_ERR_DRAINING) {
    if (peer_left_cleanly(conn_)) {
      std::lock_guard lock(mutex_);
      shared_.peer_left = true;
    }
    return fail(peer_close_text(conn_));
  }
  if (error == NGTCP2_ERR_DROP_CONN || error == NGTCP2_ERR_RETRY) return fail(liberr_text(error));
  ngtcp2_connection_close_error close_error;
  ngtcp2_connection_close_error_default(&close_error);
  std::string text = liberr_text(error);
  if (error == NGTCP2_ERR_CRYPTO) {
    const uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&close_error, alert, nullptr, 0);
    text = "falha no TLS (alerta " + std::to_string(alert) + ")";
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, error, nullptr, 0);
  }
  send_close(close_error);
  fail(text);
}

void QuicConnection::check_established() {
  if (conn_ == nullptr || !ngtcp2_conn_get_handshake_completed(conn_)) return;
  if (role_ == Role::Connecting && stream_id_ < 0) {
    int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) == 0) stream_id_ = id;
  }
  if (stream_id_ < 0) return;
  std::lock_guard lock(mutex_);
  if (!shared_.established) {
    shared_.established = true;
    wakeups_.state = true;
  }
}

// ---- making the connection ----

bool QuicConnection::create_server(const ngtcp2_pkt_hd& header, const udp::endpoint& from) {
  ngtcp2_cid scid;
  scid.datalen = kConnectionIdSize;
  randombytes_buf(scid.data, scid.datalen);
  return make_connection(Role::Accepting, header.scid, scid, from, header.version, &header.dcid);
}

bool QuicConnection::create_client(const udp::endpoint& peer) {
  ngtcp2_cid dcid;
  ngtcp2_cid scid;
  dcid.datalen = kConnectionIdSize;
  scid.datalen = kConnectionIdSize;
  randombytes_buf(dcid.data, dcid.datalen);
  randombytes_buf(scid.data, scid.datalen);
  return make_connection(Role::Connecting, dcid, scid, peer, NGTCP2_PROTO_VER_V1, nullptr);
}

bool QuicConnection::make_connection(Role role, const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                     const udp::endpoint& remote, uint32_t version, const ngtcp2_cid* original_dcid) {
  const bool accepting = role == Role::Accepting;
  Result<std::unique_ptr<TlsSession>> tls = TlsSession::make(accepting, *credentials_, &conn_ref_);
  if (!tls.ok()) {
    fail(tls.error().text);
    return false;
  }
  tls_ = std::move(tls).value();

  ngtcp2_callbacks callbacks{};
  if (accepting) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = &QuicConnection::on_rand;
  callbacks.get_new_connection_id = &QuicConnection::on_new_connection_id;
  callbacks.recv_stream_data = &QuicConnection::on_recv_stream_data;
  callbacks.acked_stream_data_offset = &QuicConnection::on_acked_stream_data;
  callbacks.stream_open = &QuicConnection::on_stream_open;
  callbacks.stream_close = &QuicConnection::on_stream_close;
  callbacks.stream_reset = &QuicConnection::on_stream_reset;
  callbacks.stream_stop_sending = &QuicConnection::on_stream_stop_sending;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.initial_rtt = ns(kQuicInitialRtt);
  settings.max_tx_udp_payload_size = kQuicMaxUdpPayload;
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;

  // ngtcp2's transport-parameter defaults are 0: every window and limit is set here.
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kQuicStreamWindow;
  params.initial_max_stream_data_bidi_remote = kQuicStreamWindow;
  params.initial_max_stream_data_uni = kQuicStreamWindow;
  params.initial_max_data = NGTCP2_MAX_VARINT;
  params.initial_max_streams_bidi = 100;
  params.initial_max_streams_uni = 100;
  params.max_idle_timeout = ns(kQuicIdleTimeout);
  if (original_dcid != nullptr) params.original_dcid = *original_dcid;

  const ngtcp2_path path{addr_of(local_), addr_of(remote), nullptr};
  const int rv = accepting ? ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path, version, &callbacks, &settings,
                                                    &params, nullptr, this)
                           : ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, version, &callbacks, &settings,
                                                    &params, nullptr, this);
  if (rv != 0) {
    conn_ = nullptr;
    fail(liberr_text(rv));
    return false;
  }
  ngtcp2_conn_set_tls_native_handle(conn_, tls_->native());
  ngtcp2_conn_set_keep_alive_timeout(conn_, ns(kQuicKeepAlive));
  return true;
}

ngtcp2_conn* QuicConnection::conn_of(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QuicConnection*>(ref->user_data)->conn_;
}

// ---- timers ----

asio::awaitable<void> QuicConnection::timer_loop() {
  auto self = shared_from_this();
  for (;;) {
    std::error_code error;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (closed_) co_return;
    if (error) continue;  // moved to an earlier expiry
    armed_ = Clock::time_point::max();
    on_expiry();
  }
}

void QuicConnection::on_expiry() {
  if (conn_ == nullptr) return schedule_timer();
  handled_expiry_ = ngtcp2_conn_get_expiry(conn_);
  const int rv = ngtcp2_conn_handle_expiry(conn_, now_ns());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) return fail("tempo de inatividade esgotado");
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) return fail("tempo esgotado no handshake");
  if (rv != 0) {
    ngtcp2_connection_close_error close_error;
    ngtcp2_connection_close_error_default(&close_error);
    ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, rv, nullptr, 0);
    send_close(close_error);
    return fail(liberr_text(rv));
  }
  deliver_wakeups();
  flush();
}

void QuicConnection::schedule_timer() {
  if (closed_) return;
  Clock::time_point when = Clock::time_point::max();
  if (conn_ != nullptr) {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    if (expiry != UINT64_MAX) when = Clock::time_point(std::chrono::nanoseconds(expiry));
  }
  // An expiry that handling did not move is not handled again at once: no busy loop.
  if (conn_ != nullptr && ngtcp2_conn_get_expiry(conn_) == handled_expiry_) {
    when = std::max(when, Clock::now() + std::chrono::milliseconds(1));
  }
  // Moving the timer costs a wake-up of the timer task and a system call, and ngtcp2's expiry
  // moves with nearly every packet. A timer set for earlier is left to fire: handling an expiry
  // before it is due does nothing, and the timer is then set again.
  if (when >= armed_) return;
  armed_ = when;
  timer_.expires_at(when);
}

// ---- packets out ----

void QuicConnection::flush() {
  if (closed_ || conn_ == nullptr) return schedule_timer();
  take_pending();
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_tstamp ts = now_ns();
  const size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
  size_t written = 0;
  bool stream_blocked = false;
  for (;;) {
    std::array<ngtcp2_vec, 16> vectors{};
    const size_t count = stream_blocked || stream_id_ < 0 ? 0 : unsent_vectors(vectors);
    const int64_t stream = count > 0 ? stream_id_ : -1;
    ngtcp2_ssize taken = -1;
    uint8_t* slot = packet_slot();
    const ngtcp2_ssize size =
        ngtcp2_conn_writev_stream(conn_, &storage.path, &info, slot, kQuicMaxUdpPayload, &taken,
                                  NGTCP2_WRITE_STREAM_FLAG_NONE, stream, count > 0 ? vectors.data() : nullptr, count, ts);
    if (size < 0) {
      if (size == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        stream_blocked = true;
        continue;
      }
      if (size == NGTCP2_ERR_STREAM_SHUT_WR || size == NGTCP2_ERR_STREAM_NOT_FOUND) {
        stream_blocked = true;
        std::lock_guard lock(mutex_);
        if (!shared_.send_failure) shared_.send_failure = "o outro lado parou de receber";
        wakeups_.send = true;
        continue;
      }
      send_queued();
      ngtcp2_connection_close_error close_error;
      ngtcp2_connection_close_error_default(&close_error);
      ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, static_cast<int>(size), nullptr, 0);
      send_close(close_error);
      return fail(liberr_text(static_cast<int>(size)));
    }
    if (size == 0) break;
    if (taken > 0) advance_unsent(static_cast<size_t>(taken));
    queue_packet(static_cast<size_t>(size), storage.path.remote);
    written += static_cast<size_t>(size);
    if (written >= quantum * kQuicPacingBurst) break;
  }
  send_queued();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  deliver_wakeups();
  schedule_timer();
}

void QuicConnection::take_pending() {
  std::lock_guard lock(mutex_);
  while (!shared_.pending.empty()) {
    tx_buffers_.push_back(std::move(shared_.pending.front()));
    shared_.pending.pop_front();
  }
}

size_t QuicConnection::unsent_vectors(std::array<ngtcp2_vec, 16>& vectors) const {
  size_t count = 0;
  size_t offset = tx_unsent_offset_;
  for (size_t i = tx_unsent_index_; i < tx_buffers_.size() && count < vectors.size(); ++i) {
    const Bytes& buffer = tx_buffers_[i];
    vectors[count].base = const_cast<uint8_t*>(buffer.data() + offset);
    vectors[count].len = buffer.size() - offset;
    if (vectors[count].len > 0) ++count;
    offset = 0;
  }
  return count;
}

void QuicConnection::advance_unsent(size_t count) {
  while (count > 0 && tx_unsent_index_ < tx_buffers_.size()) {
    const size_t left = tx_buffers_[tx_unsent_index_].size() - tx_unsent_offset_;
    const size_t step = std::min(left, count);
    tx_unsent_offset_ += step;
    count -= step;
    if (tx_unsent_offset_ == tx_buffers_[tx_unsent_index_].size()) {
      ++tx_unsent_index_;
      tx_unsent_offset_ = 0;
    }
  }
}

// Buffers wholly acknowledged are let go; the send side may queue more.
void QuicConnection::release_acked(uint64_t acked_end) {
  uint64_t released = 0;
  while (tx_unsent_index_ > 0 && tx_base_ + tx_buffers_.front().size() <= acked_end) {
    tx_base_ += tx_buffers_.front().size();
    released += tx_buffers_.front().size();
    tx_buffers_.pop_front();
    --tx_unsent_index_;
  }
  if (released == 0) return;
  std::lock_guard lock(mutex_);
  shared_.unacked -= std::min(released, shared_.unacked);
  wakeups_.send = true;
}

void QuicConnection::extend_windows(uint64_t consumed) {
  if (closed_ || conn_ == nullptr || stream_id_ < 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id_, consumed);
  ngtcp2_conn_extend_max_offset(conn_, consumed);
  flush();
}

// The next packet is written straight into the batch, behind those queued.
uint8_t* QuicConnection::packet_slot() {
  if (tx_count_ == kQuicSendBatch) send_queued();
  return tx_batch_.data() + tx_length_;
}

// Queues the packet just written at packet_slot().
void QuicConnection::queue_packet(size_t size, const ngtcp2_addr& remote) {
  const bool same_remote = tx_count_ == 0 || (remote.addrlen == tx_remote_length_ &&
                                              std::memcmp(remote.addr, &tx_remote_, remote.addrlen) == 0);
  // One segmented send carries packets of one size, of which only the last may be shorter: the
  // queued ones go first and the new one moves to the front.
  if (tx_count_ > 0 && (!same_remote || size > tx_sizes_[0])) {
    const size_t at = tx_length_;
    send_queued();
    std::memmove(tx_batch_.data(), tx_batch_.data() + at, size);
  }
  if (tx_count_ == 0) {
    std::memcpy(&tx_remote_, remote.addr, remote.addrlen);
    tx_remote_length_ = remote.addrlen;
  }
  tx_sizes_[tx_count_++] = size;
  tx_length_ += size;
  if (size < tx_sizes_[0]) send_queued();
}

void QuicConnection::send_queued() {
  if (tx_count_ == 0) return;
  const int fd = socket_.native_handle();
  if (tx_count_ == 1 || !segmentation_ || !send_segmented(fd)) send_each(fd);
  tx_count_ = 0;
  tx_length_ = 0;
}

// Waits a little for room in the socket's buffer; false when there is none.
static bool wait_writable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 10) > 0;
}

// False when the system cannot segment: the caller then sends the packets one by one.
bool QuicConnection::send_segmented(int fd) {
  iovec vector{tx_batch_.data(), tx_length_};
  alignas(cmsghdr) std::array<uint8_t, CMSG_SPACE(sizeof(uint16_t))> control{};
  msghdr message{};
  message.msg_name = &tx_remote_;
  message.msg_namelen = tx_remote_length_;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t segment = static_cast<uint16_t>(tx_sizes_[0]);
  std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::sendmsg(fd, &message, MSG_DONTWAIT) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_writable(fd);
      continue;
    }
    if (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOPROTOOPT) {
      segmentation_ = false;
      return false;
    }
    return true;  // lost, as on the network; QUIC resends
  }
  return true;
}

void QuicConnection::send_each(int fd) {
  std::array<mmsghdr, kQuicSendBatch> messages{};
  std::array<iovec, kQuicSendBatch> vectors{};
  size_t offset = 0;
  for (size_t i = 0; i < tx_count_; ++i) {
    vectors[i] = {tx_batch_.data() + offset, tx_sizes_[i]};
    offset += tx_sizes_[i];
    messages[i].msg_hdr.msg_name = &tx_remote_;
    messages[i].msg_hdr.msg_namelen = tx_remote_length_;
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  size_t next = 0;
  for (int stalls = 0; next < tx_count_ && stalls < 3;) {
    const int sent = ::sendmmsg(fd, messages.data() + next, static_cast<unsigned>(tx_count_ - next), MSG_DONTWAIT);
    if (sent > 0) {
      next += static_cast<size_t>(sent);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ++stalls;
      wait_writable(fd);
    } else {
      ++next;  // that one is lost, as on the network; QUIC resends
    }
  }
}

void QuicConnection::send_packet(const uint8_t* data, size_t size, const ngtcp2_addr& remote) {
  const int fd = socket_.native_handle();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::sendto(fd, data, size, MSG_DONTWAIT, remote.addr, remote.addrlen) >= 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // lost, as on the network; QUIC resends
    pollfd ready{fd, POLLOUT, 0};
    ::poll(&ready, 1, 10);
  }
}

// Our end of the stream, once everything before it is out: the peer reads Closed, as from a
// peer that left, rather than a lost connection.
void QuicConnection::finish_stream() {
  if (closed_ || conn_ == nullptr || stream_id_ < 0 || tx_unsent_index_ < tx_buffers_.size()) return;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  ngtcp2_ssize taken = -1;
  const ngtcp2_ssize size =
      ngtcp2_conn_writev_stream(conn_, &storage.path, &info, tx_packet_.data(), tx_packet_.size(), &taken,
                                NGTCP2_WRITE_STREAM_FLAG_FIN, stream_id_, nullptr, 0, now_ns());
  if (size > 0) send_packet(tx_packet_.data(), static_cast<size_t>(size), storage.path.remote);
}

void QuicConnection::send_close(const ngtcp2_connection_close_error& error) {
  if (conn_ == nullptr || ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize size = ngtcp2_conn_write_connection_close(conn_, &storage.path, &info, tx_packet_.data(),
                                                               tx_packet_.size(), &error, now_ns());
  if (size > 0) send_packet(tx_packet_.data(), static_cast<size_t>(size), storage.path.remote);
}

void QuicConnection::fail(std::string text) {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(mutex_);
    if (!shared_.failure) shared_.failure = std::move(text);
  }
  std::error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
  wakeups_ = {};
  recv_signal_.notify();
  send_signal_.notify();
  state_signal_.notify();
}

void QuicConnection::deliver_wakeups() {
  const Wakeups due = wakeups_;
  wakeups_ = {};
  if (due.recv) recv_signal_.notify();
  if (due.send) send_signal_.notify();
  if (due.state) state_signal_.notify();
}

// ---- callbacks (inside ngtcp2 calls: no ngtcp2 call from here) ----

int QuicConnection::on_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                                        size_t size, void* user, void*) {
  auto* self = static_cast<QuicConnection*>(user);
  if (stream_id != self->stream_id_) {
    self->other_stream_bytes_ += size;
    return 0;
  }
  std::lock_guard lock(self->mutex_);
  self->shared_.incoming.push(ByteView(data, size));
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) self->shared_.recv_fin = true;
  self->wakeups_.recv = true;
  return 0;
}

int QuicConnection::on_acked_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t size, void* user,
                                         void*) {
  auto* self = static_cast<QuicConnection*>(user);
  if (stream_id == self->stream_id_) self->release_acked(offset + size);
  return 0;
}

int QuicConnection::on_stream_open(ngtcp2_conn* conn, int64_t stream_id, void* user) {
  auto* self = static_cast<QuicConnection*>(user);
  // The first stream the peer opens is the link's; a second one is never read.
  if (self->stream_id_ < 0 && ngtcp2_is_bidi_stream(stream_id) && !ngtcp2_conn_is_local_stream(conn, stream_id)) {
    self->stream_id_ = stream_id;
  }
  return 0;
}

int QuicConnection::on_stream_close(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t, void* user, void*) {
  auto* self = static_cast<QuicConnection*>(user);
  if (stream_id != self->stream_id_) return 0;
  std::lock_guard lock(self->mutex_);
  if (!self->shared_.recv_fin && !self->shared_.recv_failure) self->shared_.recv_failure = "fluxo encerrado";
  if (!self->shared_.send_failure) self->shared_.send_failure = "fluxo encerrado";
  self->wakeups_.recv = self->wakeups_.send = true;
  return 0;
}

int QuicConnection::on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error, void* user, void*) {
  auto* self = static_cast<QuicConnection*>(user);
  if (stream_id != self->stream_id_) return 0;
  std::lock_guard lock(self->mutex_);
  if (!self->shared_.recv_failure) {
    self->shared_.recv_failure = "fluxo reiniciado pelo outro lado (código " + std::to_string(app_error) + ")";
  }
  self->wakeups_.recv = true;
  return 0;
}

int QuicConnection::on_stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error, void* user, void*) {
  auto* self = static_cast<QuicConnection*>(user);
  if (stream_id != self->stream_id_) return 0;
  std::lock_guard lock(self->mutex_);
  if (!self->shared_.send_failure) {
    self->shared_.send_failure = "o outro lado parou de receber (código " + std::to_string(app_error) + ")";
  }
  self->wakeups_.send = true;
  return 0;
}

void QuicConnection::on_rand(uint8_t* dest, size_t size, const ngtcp2_rand_ctx*) { randombytes_buf(dest, size); }

int QuicConnection::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t size, void*) {
  randombytes_buf(cid->data, size);
  cid->datalen = size;
  randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

}  // namespace vantoria_core::p2p::detail
