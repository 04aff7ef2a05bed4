#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantoria_core::id {

// The nine-digit number a device is known by (100000000 to 999999999 when this program makes
// it). One decoded from the relay is taken as it comes and may lie outside that range.
struct DeviceId {
  uint32_t value = 0;

  bool valid() const { return value >= kMin && value <= kMax; }
  auto operator<=>(const DeviceId&) const = default;

  static constexpr uint32_t kMin = 100000000;
  static constexpr uint32_t kMax = 999999999;
};

// SHA-256 of the device-ID label and the Ed25519 public key, reduced into the valid range.
DeviceId device_id_from_public_key(std::span<const uint8_t, 32> public_key);
// The reduction step on its own: the first 8 digest bytes (little-endian) mod 9e8, plus 1e8.
DeviceId device_id_from_digest(std::span<const uint8_t, 32> digest);

// Keeps the ASCII digits of the text; exactly nine of them, the first not 0, make an ID.
std::optional<DeviceId> parse_device_id(std::string_view text);

// "123 456 789". A number outside the valid range is shown in plain decimal.
std::string format_device_id(DeviceId id);

// The diagnostic rendering: "DeviceId(123456789)".
std::string render_device_id(DeviceId id);

}  // namespace vantoria_core::id
