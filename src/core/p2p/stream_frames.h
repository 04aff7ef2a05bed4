#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::p2p {

// Frames out of the bytes of a stream: a 4-byte big-endian length (at most 4,194,304), then
// that many bytes. The bytes of a frame being put together live here, not in the reader, so a
// reader that gives up part-way loses nothing.
class StreamFrames {
 public:
  // Bytes as they came off the stream.
  void push(ByteView bytes);
  // Moves pushed bytes into the frame being built: the frame once complete, FrameTooLarge (for
  // good) after a length above the limit, or nothing yet. `taken` grows by the bytes used.
  std::optional<Result<Bytes>> next(uint64_t& taken);
  // Every pushed byte has been used.
  bool drained() const { return read_ == staged_.size(); }
  // In the middle of a frame.
  bool partial() const { return filled_ > 0 || have_length_; }

 private:
  size_t take(uint8_t* into, size_t wanted);
  void take_payload();

  Bytes staged_;
  size_t read_ = 0;
  std::array<uint8_t, 4> header_{};
  size_t filled_ = 0;  // of the header
  bool have_length_ = false;
  size_t payload_length_ = 0;
  Bytes payload_;
  size_t placed_ = 0;  // bytes pushed straight into payload_, not yet counted as taken
  std::optional<CoreError> broken_;
};

}  // namespace vantoria_core::p2p
