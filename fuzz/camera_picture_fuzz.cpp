// Camera pictures come from the peer and from recordings: decoding one must never crash, and a
// picture that decodes has exactly the announced size.
//
// Random bytes rarely get past a JPEG's markers, so half the inputs start from a real picture:
// the input's first bytes pick its size and which bytes of the coded file to damage.
#include <cstdlib>

#include "core/media/video.h"

using namespace vantoria_core;

namespace {

void check(const wire::VideoFrame& frame) {
  auto picture = media::decode_video_frame(frame);
  if (!picture.ok()) return;
  if (picture->width != frame.width || picture->height != frame.height ||
      picture->data.size() != screen::frame_byte_len(frame.width, frame.height)) {
    std::abort();
  }
}

// A small real picture, coded, then damaged: each following pair of input bytes overwrites one
// byte of the file (position, value); the announced size may differ from the coded one.
void damaged_picture(const uint8_t* data, size_t size) {
  const uint32_t w = 1 + data[0] % 48, h = 1 + data[1] % 48;
  screen::Frame frame{screen::PixelBytes(screen::frame_byte_len(w, h)), w, h};
  for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 31 + data[2]);
  auto jpeg = media::encode_video_jpeg(frame, 1 + data[3] % 100);
  if (!jpeg.ok()) std::abort();
  wire::VideoFrame message{1, static_cast<uint16_t>(data[4] & 1 ? w : 1 + data[4] % 64),
                           static_cast<uint16_t>(h), std::move(jpeg).value()};
  for (size_t i = 5; i + 1 < size; i += 2) {
    message.jpeg[data[i] * 7u % message.jpeg.size()] = data[i + 1];
  }
  if (size % 3 == 0) message.jpeg.resize(message.jpeg.size() * (size % 97) / 97);
  check(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  if (data[0] & 0x80) {
    damaged_picture(data + 1, size - 1);
    return 0;
  }
  wire::VideoFrame frame;
  frame.width = static_cast<uint16_t>(data[1] | data[2] << 8);
  frame.height = static_cast<uint16_t>(data[3] | data[4] << 8);
  frame.jpeg.assign(data + 5, data + size);
  check(frame);
  return 0;
}
