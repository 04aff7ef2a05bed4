#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/bytes.h"
#include "core/error/result.h"

// Length-prefixed frames on a byte stream (the relay's TCP connection, the direct link's QUIC
// stream): a 4-byte big-endian payload length, then the payload. Works with any stream that
// has Asio's async_read_some / async_write_some.
namespace vantoria_core::wire {

inline constexpr uint32_t kMaxFramePayload = 4 * 1024 * 1024;
inline constexpr size_t kFrameHeaderSize = 4;
// The first allocation for a frame's payload; later ones double what has arrived.
inline constexpr size_t kFirstPayloadStep = 16 * 1024;

// The length header followed by the payload, in one buffer; FrameTooLarge (with the payload
// length) above the limit.
Result<Bytes> encode_frame(ByteView payload);
// The payload length of a header; FrameTooLarge (with the announced length) above the limit.
Result<uint32_t> decode_frame_length(std::span<const uint8_t, kFrameHeaderSize> header);

// A failed read: the stream's end (also in the middle of a frame) is Closed, anything else Io.
CoreError frame_read_error(const std::error_code& error);
// The error of a read given up because its caller was cancelled.
CoreError frame_read_aborted();

// The 4-byte big-endian length header of a payload of `size` bytes; FrameTooLarge above the limit.
Result<std::array<uint8_t, kFrameHeaderSize>> frame_header(uint64_t size);

// Writes one whole frame; FrameTooLarge with nothing written above the limit, Io when the
// stream refuses the bytes. The header and the payload go out in one gathered write, so the
// payload is not copied.
template <typename Stream>
asio::awaitable<Status> write_frame(Stream& stream, ByteView payload) {
  Result<std::array<uint8_t, kFrameHeaderSize>> header = frame_header(payload.size());
  if (!header.ok()) co_return std::move(header).error();
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(*header), asio::buffer(payload.data(), payload.size())};
  std::error_code error;
  co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return CoreError::make_io(error);
  co_return Status{};
}

// Fills the whole buffer, or fails with Closed (the stream ended) or Io. An empty buffer
// completes at once.
template <typename Stream>
asio::awaitable<Status> read_exact_or_eof(Stream& stream, std::span<uint8_t> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    std::error_code error;
    const size_t got = co_await stream.async_read_some(
        asio::buffer(buffer.data() + filled, buffer.size() - filled),
        asio::redirect_error(asio::use_awaitable, error));
    filled += got;
    if (error && filled < buffer.size()) co_return frame_read_error(error);
    if (!error && got == 0) co_return CoreError::closed();
  }
  co_return Status{};
}

// Reads frames, keeping a partly read frame between calls: a read abandoned part-way (its
// caller cancelled it, or raced it against something else) loses no byte, and the next read
// carries on where it stopped and returns the whole frame. Used by one reader at a time.
class FrameReader {
 public:
  template <typename Stream>
  asio::awaitable<Result<Bytes>> read(Stream& stream);

  // Nothing of a frame has been read: the stream stands at a frame boundary.
  bool at_boundary() const { return header_filled_ == 0 && !broken_; }
  // Bytes of the current frame read so far, its header included; grows while the frame arrives.
  size_t frame_progress() const { return header_filled_ + payload_filled_; }
  // Bytes held for the frame being read: they follow what has arrived, not what was announced.
  size_t held_bytes() const { return payload_.capacity(); }

 private:
  // Counts the bytes a read delivered into next_space(); FrameTooLarge once a header announces
  // more than the limit.
  std::optional<CoreError> advance(size_t got);
  std::span<uint8_t> next_space();
  Bytes take_payload();

  std::array<uint8_t, kFrameHeaderSize> header_{};
  size_t header_filled_ = 0;
  bool have_payload_ = false;  // the header is complete and payload_length_ known
  Bytes payload_;              // grows as the payload arrives
  size_t payload_length_ = 0;
  size_t payload_filled_ = 0;
  // A read that announced too much, or a stream error: the stream is out of step for good.
  std::optional<CoreError> broken_;
};

template <typename Stream>
asio::awaitable<Result<Bytes>> FrameReader::read(Stream& stream) {
  if (broken_) co_return *broken_;
  for (;;) {
    // A frame completed by a read that finished just as the caller gave up is held back for
    // the next call: handing it to an abandoned caller would lose it.
    const bool done = have_payload_ && payload_filled_ == payload_length_;
    if (done) {
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return frame_read_aborted();
      co_return take_payload();
    }
    std::span<uint8_t> space = next_space();
    std::error_code error;
    const size_t got = co_await stream.async_read_some(asio::buffer(space.data(), space.size()),
                                                       asio::redirect_error(asio::use_awaitable, error));
    if (got > 0) {
      // An error that came with data shows again on the next read.
      if (std::optional<CoreError> failure = advance(got)) {
        broken_ = *failure;
        co_return std::move(*failure);
      }
      continue;
    }
    if (error == asio::error::operation_aborted) co_return frame_read_aborted();
    broken_ = error ? frame_read_error(error) : CoreError::closed();
    co_return *broken_;
  }
}

// One frame's payload, its bytes held by this call alone.
template <typename Stream>
asio::awaitable<Result<Bytes>> read_frame(Stream& stream) {
  FrameReader reader;
  co_return co_await reader.read(stream);
}

}  // namespace vantoria_core::wire
