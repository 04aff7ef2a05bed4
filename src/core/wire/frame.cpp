#include "core/wire/frame.h"

#include <algorithm>

#include <asio/error.hpp>

namespace vantoria_core::wire {

Result<std::array<uint8_t, kFrameHeaderSize>> frame_header(uint64_t size) {
  if (size > kMaxFramePayload) return CoreError::frame_too_large(size);
  const auto n = static_cast<uint32_t>(size);
  return std::array<uint8_t, kFrameHeaderSize>{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Result<Bytes> encode_frame(ByteView payload) {
  Result<std::array<uint8_t, kFrameHeaderSize>> header = frame_header(payload.size());
  if (!header.ok()) return std::move(header).error();
  Bytes frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  frame.insert(frame.end(), header->begin(), header->end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Result<uint32_t> decode_frame_length(std::span<const uint8_t, kFrameHeaderSize> header) {
  const uint32_t n = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                     (uint32_t{header[2]} << 8) | uint32_t{header[3]};
  if (n > kMaxFramePayload) return CoreError::frame_too_large(n);
  return n;
}

CoreError frame_read_error(const std::error_code& error) {
  if (error == asio::error::eof) return CoreError::closed();
  return CoreError::make_io(error);
}

CoreError frame_read_aborted() {
  return CoreError::make_io(std::make_error_code(std::errc::operation_canceled));
}

// The payload buffer grows with what has arrived, doubling from a small first step: a peer that
// announces a large frame and sends little makes us hold little.
std::span<uint8_t> FrameReader::next_space() {
  if (!have_payload_) return std::span<uint8_t>(header_).subspan(header_filled_);
  if (payload_.size() == payload_filled_) {
    const size_t remaining = payload_length_ - payload_filled_;
    payload_.resize(payload_filled_ + std::min(remaining, std::max(kFirstPayloadStep, payload_filled_)));
  }
  return std::span<uint8_t>(payload_).subspan(payload_filled_);
}

std::optional<CoreError> FrameReader::advance(size_t got) {
  if (have_payload_) {
    payload_filled_ += got;
    return std::nullopt;
  }
  header_filled_ += got;
  if (header_filled_ < kFrameHeaderSize) return std::nullopt;
  Result<uint32_t> length = decode_frame_length(header_);
  if (!length.ok()) return length.error();
  payload_.clear();
  payload_length_ = *length;
  payload_filled_ = 0;
  have_payload_ = true;
  return std::nullopt;
}

Bytes FrameReader::take_payload() {
  Bytes frame = std::move(payload_);
  payload_ = Bytes();
  payload_filled_ = 0;
  payload_length_ = 0;
  header_filled_ = 0;
  have_payload_ = false;
  return frame;
}

}  // namespace vantoria_core::wire
