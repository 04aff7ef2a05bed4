// Frames taken out of a stream's bytes, however the bytes are cut.

#include <gtest/gtest.h>

#include "core/p2p/stream_frames.h"

namespace {

using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::p2p::StreamFrames;

Bytes framed(const Bytes& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  Bytes out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Pushes `stream` in pieces of `piece` bytes and collects every frame.
std::vector<Bytes> frames_of(const Bytes& stream, size_t piece, uint64_t& taken) {
  StreamFrames frames;
  std::vector<Bytes> out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    frames.push(ByteView(stream).subspan(at, std::min(piece, stream.size() - at)));
    while (auto frame = frames.next(taken)) {
      EXPECT_TRUE(frame->ok());
      if (!frame->ok()) return out;
      out.push_back(std::move(*frame).value());
    }
  }
  EXPECT_TRUE(frames.drained());
  EXPECT_FALSE(frames.partial());
  return out;
}

TEST(StreamFrames, FramesSurviveAnyCut) {
  const std::vector<Bytes> payloads = {Bytes{}, Bytes{7}, Bytes(300, 0x5A), Bytes{}, Bytes(70'000, 1)};
  Bytes stream;
  for (const Bytes& payload : payloads) {
    const Bytes one = framed(payload);
    stream.insert(stream.end(), one.begin(), one.end());
  }
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{1000}, stream.size()}) {
    uint64_t taken = 0;
    EXPECT_EQ(frames_of(stream, piece, taken), payloads) << piece;
    EXPECT_EQ(taken, stream.size()) << piece;
  }
}

TEST(StreamFrames, LengthAboveTheLimitIsRefusedBeforeAnyPayload) {
  StreamFrames frames;
  const Bytes largest = framed(Bytes(4 * 1024 * 1024, 2));
  frames.push(largest);
  uint64_t taken = 0;
  auto first = frames.next(taken);
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->size(), 4u * 1024 * 1024);

  frames.push(Bytes{0x00, 0x40, 0x00, 0x01, 9, 9});  // 4,194,305
  taken = 0;
  auto refused = frames.next(taken);
  ASSERT_TRUE(refused && !refused->ok());
  EXPECT_EQ(refused->error().kind, CoreError::Kind::FrameTooLarge);
  EXPECT_EQ(refused->error().length, 4194305u);
  EXPECT_EQ(taken, 4u) << "no payload byte is read";
  // The stream is out of step for good.
  auto again = frames.next(taken);
  ASSERT_TRUE(again && !again->ok());
  EXPECT_EQ(again->error().kind, CoreError::Kind::FrameTooLarge);
}

TEST(StreamFrames, PartialFrameIsKeptBetweenCalls) {
  StreamFrames frames;
  const Bytes one = framed(Bytes{1, 2, 3});
  frames.push(ByteView(one).first(5));
  uint64_t taken = 0;
  EXPECT_FALSE(frames.next(taken));
  EXPECT_TRUE(frames.partial());
  EXPECT_TRUE(frames.drained());
  frames.push(ByteView(one).subspan(5));
  auto frame = frames.next(taken);
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_EQ(**frame, (Bytes{1, 2, 3}));
  EXPECT_EQ(taken, one.size());
}

}  // namespace
