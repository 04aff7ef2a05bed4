// Camera pictures come from the peer and from recordings: decoding one must never crash, and a
// picture that decodes has exactly the announced size.
#include <cstdlib>

#include "core/media/video.h"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  wire::VideoFrame frame;
  frame.width = static_cast<uint16_t>(data[0] | data[1] << 8);
  frame.height = static_cast<uint16_t>(data[2] | data[3] << 8);
  frame.jpeg.assign(data + 4, data + size);
  auto picture = media::decode_video_frame(frame);
  if (!picture.ok()) return 0;
  if (picture->width != frame.width || picture->height != frame.height ||
      picture->data.size() != screen::frame_byte_len(frame.width, frame.height)) {
    std::abort();
  }
  return 0;
}
