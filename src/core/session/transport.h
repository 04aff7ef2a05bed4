#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::session {

// The frame carrier of a session (relay connection or direct QUIC link). Frames are opaque byte
// strings that reach the peer whole and in order. One send and one receive may be in progress at
// the same time; neither waits on the other.
class FrameTransport {
 public:
  virtual ~FrameTransport() = default;

  // Hands one frame to the carrier; completes when the carrier has taken it.
  virtual asio::awaitable<Status> send_frame(ByteView frame) = 0;
  // The next frame from the peer.
  virtual asio::awaitable<Result<Bytes>> recv_frame() = 0;
  // Ends the carrier at the end of a session so that the peer learns it at once, after a bounded
  // wait for what was sent. Nothing to do for a carrier that outlives its sessions.
  virtual asio::awaitable<void> close_at_session_end() { co_return; }
};

// A carrier lent to the handshake and a session loop, which own theirs; the carrier itself stays
// with its owner (the relay connection outlives the session).
class BorrowedTransport final : public FrameTransport {
 public:
  explicit BorrowedTransport(FrameTransport& inner) : inner_(inner) {}
  asio::awaitable<Status> send_frame(ByteView frame) override { return inner_.send_frame(frame); }
  asio::awaitable<Result<Bytes>> recv_frame() override { return inner_.recv_frame(); }

 private:
  FrameTransport& inner_;
};

inline std::unique_ptr<FrameTransport> borrow_transport(FrameTransport& inner) {
  return std::make_unique<BorrowedTransport>(inner);
}

}  // namespace vantoria_core::session
