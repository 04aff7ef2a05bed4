// The relay's byte stream comes from the network: reading frames out of it, in pieces of any
// size, and decoding each as a relay message (what a client reads) and as a relay request
// (what the relay server reads) must never crash, and whatever decodes must survive
// encode -> decode unchanged.
#include <algorithm>
#include <cstdlib>

#include <asio.hpp>

#include "core/wire/frame.h"
#include "core/wire/relay_message.h"

using namespace vantoria_core;
using namespace vantoria_core::wire;

namespace {

// A stream that hands out its bytes at most `chunk` at a time, then reports the end.
class MemoryStream {
 public:
  using executor_type = asio::io_context::executor_type;

  MemoryStream(asio::io_context& io, ByteView data, size_t chunk) : io_(io), data_(data), chunk_(chunk) {}
  executor_type get_executor() { return io_.get_executor(); }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, size_t)>(
        [this](auto handler, const Buffers& target) {
          const size_t n = std::min({chunk_, data_.size() - position_, asio::buffer_size(target)});
          asio::buffer_copy(target, asio::buffer(data_.data() + position_, n));
          position_ += n;
          const std::error_code error = n == 0 ? std::error_code(asio::error::eof) : std::error_code();
          asio::post(io_, [handler = std::move(handler), error, n]() mutable { handler(error, n); });
        },
        token, buffers);
  }

 private:
  asio::io_context& io_;
  ByteView data_;
  size_t chunk_;
  size_t position_ = 0;
};

template <typename T, typename Decode, typename Encode>
void check_round_trip(ByteView payload, Decode decode, Encode encode) {
  Result<T> value = decode(payload);
  if (!value.ok()) return;
  const Bytes encoded = encode(*value);
  if (encoded.size() > payload.size()) std::abort();  // the shortest form is never longer
  Result<T> again = decode(encoded);
  if (!again.ok() || !(*again == *value)) std::abort();
}

asio::awaitable<void> read_all(MemoryStream& stream) {
  FrameReader reader;
  for (;;) {
    Result<Bytes> payload = co_await reader.read(stream);
    if (!payload.ok()) co_return;
    if (payload->size() > kMaxFramePayload) std::abort();
    check_round_trip<RelayMessage>(*payload, decode_relay_message, encode_relay_message);
    check_round_trip<RelayRequest>(*payload, decode_relay_request, encode_relay_request);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = data[0] % 16 + 1;
  asio::io_context io;
  MemoryStream stream(io, ByteView(data + 1, size - 1), chunk);
  asio::co_spawn(io, read_all(stream), asio::detached);
  io.run();
  return 0;
}
