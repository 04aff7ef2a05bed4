#pragma once
// JPEG coding of BGRA pictures, shared by the screen tiles and the camera pictures.

#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::screen {

// A JFIF picture of w x h BGRA pixels (alpha ignored) at `quality` (1..100), chroma 2x2
// subsampled below quality 90. None when the encoder fails (a side of 0 or above 65535).
std::optional<Bytes> jpeg_encode_bgra(ByteView pixels, uint32_t w, uint32_t h, int quality);

// The w x h BGRA pixels of a JPEG that is exactly that size, every alpha byte 255. Malformed,
// before anything is allocated, for a picture of another size; Malformed for damaged data (a
// warning such as a truncated picture included: nothing partial is returned).
Result<Bytes> jpeg_decode_bgra(ByteView data, uint32_t w, uint32_t h);
// The same into `out`, which holds w * h * 4 bytes; on an error `out` may hold part of a picture.
Status jpeg_decode_bgra_into(ByteView data, uint32_t w, uint32_t h, std::span<uint8_t> out);

}  // namespace vantoria_core::screen
