#include "core/screen/jpeg.h"

#include <memory>

#include <turbojpeg.h>

namespace vantoria_core::screen {
namespace {

// Encoder and decoder state is kept per thread and made on first use: screen tiles are coded in
// parallel, each worker thread with its own state, so concurrent calls share nothing. A context
// reused this way gives the same bytes as a fresh one, without its set-up cost.
struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

// After a failure the handle is dropped and made again, so no error state is carried over.
TjHandle& jpeg_compressor() {
  thread_local TjHandle handle;
  if (!handle) handle.reset(tjInitCompress());
  return handle;
}

TjHandle& jpeg_decompressor() {
  thread_local TjHandle handle;
  if (!handle) handle.reset(tjInitDecompress());
  return handle;
}

// Output room of this thread, so that only the bytes produced are allocated.
Bytes& scratch(size_t size) {
  thread_local Bytes buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

constexpr uint32_t kMaxJpegSide = 65535;

// Reads the header only: whether `data` is a JPEG of exactly w x h.
bool jpeg_is_sized(TjHandle& handle, ByteView data, uint32_t w, uint32_t h) {
  if (data.empty() || !handle) return false;
  int image_w = 0, image_h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data.data(), static_cast<unsigned long>(data.size()),
                          &image_w, &image_h, &subsampling, &colorspace) != 0) {
    handle.reset();
    return false;
  }
  return image_w > 0 && image_h > 0 && image_w == static_cast<int64_t>(w) &&
         image_h == static_cast<int64_t>(h);
}

// `data` is known to be w x h and `out` to hold w * h * 4 bytes.
Status decode_sized(TjHandle& handle, ByteView data, uint32_t w, uint32_t h, uint8_t* out) {
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  // A warning (such as a truncated image) also returns -1: corrupt data is refused whole.
  if (tjDecompress2(handle.get(), data.data(), static_cast<unsigned long>(data.size()), out,
                    width, width * 4, height, TJPF_BGRA, 0) != 0) {
    handle.reset();
    return CoreError::malformed();
  }
  const size_t size = size_t{w} * h * 4;
  for (size_t i = 3; i < size; i += 4) out[i] = 255;
  return {};
}

}  // namespace

std::optional<Bytes> jpeg_encode_bgra(ByteView pixels, uint32_t w, uint32_t h, int quality) {
  if (w == 0 || h == 0 || w > kMaxJpegSide || h > kMaxJpegSide) return std::nullopt;
  if (pixels.size() != uint64_t{w} * h * 4) return std::nullopt;
  TjHandle& handle = jpeg_compressor();
  if (!handle) return std::nullopt;
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  const int subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
  // Room for the worst case, so the encoder never reallocates the buffer.
  Bytes& out = scratch(tjBufSize(width, height, subsampling));
  unsigned char* buffer = out.data();
  unsigned long size = out.size();
  if (tjCompress2(handle.get(), pixels.data(), width, width * 4, height, TJPF_BGRX, &buffer,
                  &size, subsampling, quality, TJFLAG_NOREALLOC) != 0) {
    handle.reset();
    return std::nullopt;
  }
  return Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(size));
}

Result<Bytes> jpeg_decode_bgra(ByteView data, uint32_t w, uint32_t h) {
  TjHandle& handle = jpeg_decompressor();
  if (!jpeg_is_sized(handle, data, w, h)) return CoreError::malformed();
  Bytes out(size_t{w} * h * 4);
  if (auto decoded = decode_sized(handle, data, w, h, out.data()); !decoded) return decoded.error();
  return out;
}

Status jpeg_decode_bgra_into(ByteView data, uint32_t w, uint32_t h, std::span<uint8_t> out) {
  TjHandle& handle = jpeg_decompressor();
  if (out.size() != size_t{w} * h * 4 || !jpeg_is_sized(handle, data, w, h)) {
    return CoreError::malformed();
  }
  return decode_sized(handle, data, w, h, out.data());
}

}  // namespace vantoria_core::screen
