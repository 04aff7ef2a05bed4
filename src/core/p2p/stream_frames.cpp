#include "core/p2p/stream_frames.h"

#include <algorithm>

#include "core/wire/frame.h"

namespace vantoria_core::p2p {

namespace {
// Past this many used bytes the staging buffer is compacted.
constexpr size_t kCompactAfter = 1 << 20;
}  // namespace

void StreamFrames::push(ByteView bytes) { staged_.insert(staged_.end(), bytes.begin(), bytes.end()); }

size_t StreamFrames::take(uint8_t* into, size_t wanted) {
  const size_t count = std::min(wanted, staged_.size() - read_);
  std::copy_n(staged_.begin() + static_cast<std::ptrdiff_t>(read_), count, into);
  read_ += count;
  return count;
}

std::optional<Result<Bytes>> StreamFrames::next(uint64_t& taken) {
  if (broken_) return Result<Bytes>(*broken_);
  const size_t before = read_;
  std::optional<Result<Bytes>> out;
  if (!have_length_) {
    filled_ += take(header_.data() + filled_, header_.size() - filled_);
    if (filled_ == header_.size()) {
      Result<uint32_t> length = wire::decode_frame_length(header_);
      if (!length.ok()) {
        broken_ = length.error();
        out = Result<Bytes>(std::move(length).error());
      } else {
        have_length_ = true;
        payload_.assign(*length, 0);
        filled_ = 0;
      }
    }
  }
  if (have_length_) {
    filled_ += take(payload_.data() + filled_, payload_.size() - filled_);
    if (filled_ == payload_.size()) {
      out = Result<Bytes>(std::move(payload_));
      payload_ = Bytes();
      have_length_ = false;
      filled_ = 0;
    }
  }
  taken += read_ - before;
  if (drained()) {
    staged_.clear();
    read_ = 0;
  } else if (read_ >= kCompactAfter) {
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
  }
  return out;
}

}  // namespace vantoria_core::p2p
