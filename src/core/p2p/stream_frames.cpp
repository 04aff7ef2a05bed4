#include "core/p2p/stream_frames.h"

#include <algorithm>

#include "core/wire/frame.h"

namespace vantoria_core::p2p {

namespace {
// Past this many used bytes the staging buffer is compacted.
constexpr size_t kCompactAfter = 1 << 20;
}  // namespace

// Bytes of a frame already under way go straight into it when nothing is staged before them:
// large frames are then copied once, not twice.
void StreamFrames::push(ByteView bytes) {
  if (have_length_ && drained()) {
    const size_t direct = std::min(bytes.size(), payload_length_ - payload_.size());
    payload_.insert(payload_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(direct));
    placed_ += direct;
    bytes = bytes.subspan(direct);
  }
  staged_.insert(staged_.end(), bytes.begin(), bytes.end());
}

size_t StreamFrames::take(uint8_t* into, size_t wanted) {
  const size_t count = std::min(wanted, staged_.size() - read_);
  std::copy_n(staged_.begin() + static_cast<std::ptrdiff_t>(read_), count, into);
  read_ += count;
  return count;
}

void StreamFrames::take_payload() {
  const size_t count = std::min(payload_length_ - payload_.size(), staged_.size() - read_);
  const auto from = staged_.begin() + static_cast<std::ptrdiff_t>(read_);
  payload_.insert(payload_.end(), from, from + static_cast<std::ptrdiff_t>(count));
  read_ += count;
}

std::optional<Result<Bytes>> StreamFrames::next(uint64_t& taken) {
  if (broken_) return Result<Bytes>(*broken_);
  const size_t before = read_;
  taken += placed_;
  placed_ = 0;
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
        payload_length_ = *length;
        payload_ = Bytes();
        payload_.reserve(payload_length_);  // filled as the bytes come, never zeroed first
        filled_ = 0;
      }
    }
  }
  if (have_length_) {
    take_payload();
    if (payload_.size() == payload_length_) {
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
