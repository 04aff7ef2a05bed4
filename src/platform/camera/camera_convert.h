#pragma once
// Camera pictures as V4L2 delivers them (YUYV or Motion-JPEG) turned into BGRA frames.

#include <cstdint>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/screen/frame.h"

namespace vantoria_platform::camera {

inline constexpr uint32_t kMaxCameraSide = 8192;

// Packed 4:2:2 (Y0 U Y1 V per two pixels), `stride` bytes a row, BT.601 limited range. A buffer
// too short for the size gives an opaque black frame, as a picture that could not be copied.
vantoria_core::screen::Frame yuyv_to_bgra(vantoria_core::ByteView data, uint32_t width, uint32_t height,
                                          uint32_t stride);

// One Motion-JPEG picture of the announced size (Huffman tables may be left out, as cameras do).
// Capture error "câmera: quadro inválido" when it does not decode to that size.
vantoria_core::Result<vantoria_core::screen::Frame> mjpeg_to_bgra(vantoria_core::ByteView data, uint32_t width,
                                                                  uint32_t height);

}  // namespace vantoria_platform::camera
