#include "core/session/channel.h"

namespace vantoria_core::session {

SecureChannel::SecureChannel(std::unique_ptr<FrameTransport> transport, SessionCipher send,
                             SessionCipher recv)
    : transport_(std::move(transport)),
      sender_{std::move(send), transport_.get()},
      receiver_{transport_.get(), std::move(recv)} {}

asio::awaitable<Status> send_sealed(ChannelSender& sender, ByteView plaintext) {
  Result<Bytes> frame = seal_message(sender.cipher, plaintext);
  if (!frame.ok()) co_return frame.error();
  co_return co_await sender.transport->send_frame(*frame);
}

asio::awaitable<Result<Bytes>> recv_sealed(ChannelReceiver& receiver) {
  Result<Bytes> frame = co_await receiver.transport->recv_frame();
  if (!frame.ok()) co_return frame.error();
  co_return open_message(receiver.cipher, *frame);
}

// The message is encoded straight behind the counter's room and sealed where it lies: one buffer,
// no copy of a large batch.
asio::awaitable<Status> session_send(ChannelSender& sender, const wire::Message& message) {
  Bytes frame;
  frame.reserve(kSealedOverhead + wire::message_size_hint(message));
  frame.resize(kSealedCounterSize);
  wire::append_message(frame, message);
  Status sealed = seal_in_place(sender.cipher, frame);
  if (!sealed.ok()) co_return std::move(sealed).error();
  co_return co_await sender.transport->send_frame(frame);
}

asio::awaitable<Result<wire::Message>> session_recv(ChannelReceiver& receiver) {
  Result<Bytes> plaintext = co_await recv_sealed(receiver);
  if (!plaintext.ok()) co_return plaintext.error();
  co_return wire::decode_message(*plaintext);
}

asio::awaitable<Status> session_send(SecureChannel& channel, const wire::Message& message) {
  return session_send(channel.sender(), message);
}

asio::awaitable<Result<wire::Message>> session_recv(SecureChannel& channel) {
  return session_recv(channel.receiver());
}

}  // namespace vantoria_core::session
