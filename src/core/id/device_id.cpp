#include "core/id/device_id.h"

#include <array>

#include "core/crypto/labels.h"
#include "core/crypto/primitives.h"

namespace vantoria_core::id {

DeviceId device_id_from_public_key(std::span<const uint8_t, 32> public_key) {
  const auto label = crypto::label_bytes(crypto::kDeviceIdLabel);
  std::array<uint8_t, crypto::kDeviceIdLabel.size() + 32> input;
  std::copy(label.begin(), label.end(), input.begin());
  std::copy(public_key.begin(), public_key.end(), input.begin() + label.size());
  return device_id_from_digest(crypto::sha256(input));
}

DeviceId device_id_from_digest(std::span<const uint8_t, 32> digest) {
  uint64_t number = 0;
  for (int i = 7; i >= 0; --i) number = (number << 8) | digest[i];
  return DeviceId{static_cast<uint32_t>(number % 900000000u + DeviceId::kMin)};
}

std::optional<DeviceId> parse_device_id(std::string_view text) {
  // Only ASCII digits count: bytes of multi-byte UTF-8 characters are never in '0'..'9'.
  uint32_t number = 0;
  int digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (++digits > 9) return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (digits != 9 || number < DeviceId::kMin) return std::nullopt;
  return DeviceId{number};
}

std::string format_device_id(DeviceId id) {
  std::string digits = std::to_string(id.value);
  if (!id.valid()) return digits;
  return digits.substr(0, 3) + ' ' + digits.substr(3, 3) + ' ' + digits.substr(6, 3);
}

std::string render_device_id(DeviceId id) { return "DeviceId(" + std::to_string(id.value) + ")"; }

}  // namespace vantoria_core::id
