#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/session/cipher.h"
#include "core/session/transport.h"
#include "core/wire/message.h"

namespace vantoria_core::session {

// The sending half: the send cipher, then the carrier it writes to.
struct ChannelSender {
  SessionCipher cipher;
  FrameTransport* transport = nullptr;
};

// The receiving half: the carrier it reads from, then the receive cipher.
struct ChannelReceiver {
  FrameTransport* transport = nullptr;
  SessionCipher cipher;
};

// The carrier with one cipher per direction, as the handshake leaves it. The halves share
// nothing but the carrier, which takes one send and one receive at a time, so one task may have a
// receive pending while it sends. Dropping the channel wipes both keys and releases the carrier.
class SecureChannel {
 public:
  SecureChannel(std::unique_ptr<FrameTransport> transport, SessionCipher send, SessionCipher recv);
  SecureChannel(SecureChannel&&) = default;
  SecureChannel& operator=(SecureChannel&&) = default;

  ChannelSender& sender() { return sender_; }
  ChannelReceiver& receiver() { return receiver_; }
  FrameTransport& transport() { return *transport_; }

 private:
  std::unique_ptr<FrameTransport> transport_;
  ChannelSender sender_;
  ChannelReceiver receiver_;
};

// Encode, seal, one send_frame. The counter value is used up even when the send fails.
asio::awaitable<Status> session_send(ChannelSender& sender, const wire::Message& message);
// One recv_frame, open, decode; anything but exactly one message is Malformed.
asio::awaitable<Result<wire::Message>> session_recv(ChannelReceiver& receiver);

asio::awaitable<Status> session_send(SecureChannel& channel, const wire::Message& message);
asio::awaitable<Result<wire::Message>> session_recv(SecureChannel& channel);

// The same on already encoded bytes: seal and send one frame; receive and open one frame.
asio::awaitable<Status> send_sealed(ChannelSender& sender, ByteView plaintext);
asio::awaitable<Result<Bytes>> recv_sealed(ChannelReceiver& receiver);

}  // namespace vantoria_core::session
