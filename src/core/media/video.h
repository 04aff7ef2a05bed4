#pragma once
// Camera pictures between the two sides and into recordings: small JPEG files, at most ten a
// second, at most 320 pixels wide.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/screen/frame.h"
#include "core/wire/message.h"

namespace vantoria_core::media {

using CameraClock = std::chrono::steady_clock;

inline constexpr uint32_t kCameraMaxWidth = 320;
inline constexpr int kCameraJpegQuality = 60;
inline constexpr std::chrono::milliseconds kCameraMinInterval{100};
// What a receiver accepts; bounds the memory a peer or a damaged recording can make it use.
inline constexpr size_t kVideoMaxJpegBytes = 262'144;
inline constexpr uint32_t kVideoMaxWidth = 1920;
inline constexpr uint32_t kVideoMaxHeight = 1080;

// The sender's state, one per open camera.
struct CameraFrameEncoder {
  CameraClock::duration min_interval = kCameraMinInterval;
  std::optional<CameraClock::time_point> last_sent;  // of the last encoded frame
  uint32_t seq = 0;  // frames encoded so far; the first frame sent carries 1
};

struct EncodedCameraFrame {
  wire::VideoFrame message;
  screen::Frame scaled;  // the picture that was coded: the caller's local preview
};

// None when called within `min_interval` of the last encoded frame (before any pixel work), or
// when coding fails; the encoder is then unchanged. Otherwise the frame scaled to at most 320
// wide (never enlarged), coded at quality 60 and numbered.
std::optional<EncodedCameraFrame> encode_video_frame(CameraFrameEncoder& encoder,
                                                     const screen::Frame& frame,
                                                     CameraClock::time_point now);

// Area-average scaling to exactly max(width, 1) x max(height, 1); each of B, G, R and A is the
// truncated mean over the source box. An empty source gives zero pixels.
screen::Frame downscale_box(const screen::Frame& source, uint32_t width, uint32_t height);

// A JFIF picture of the frame (alpha ignored); Malformed for a side above 65535 or an encoder
// failure.
Result<Bytes> encode_video_jpeg(const screen::Frame& frame, int quality);

// The announced width x height picture, opaque. Malformed, before any decoding, for a JPEG above
// 256 KiB or a size of 0 or beyond 1920x1080; Malformed when the JPEG is damaged or of another
// size (never cropped or stretched).
Result<screen::Frame> decode_video_frame(const wire::VideoFrame& frame);

}  // namespace vantoria_core::media
