#include <gtest/gtest.h>

#include "core/crypto/primitives.h"
#include "core/id/device_id.h"
#include "core/session_testing.h"

using vantoria_core::id::DeviceId;
using vantoria_core::id::device_id_from_digest;
using vantoria_core::id::device_id_from_public_key;
using vantoria_core::id::format_device_id;
using vantoria_core::id::parse_device_id;
using vantoria_core::id::render_device_id;
using vantoria_test::array_from_hex;

namespace {

TEST(DeviceIdParse, KeepsOnlyAsciiDigits) {
  struct Case {
    const char* text;
    std::optional<uint32_t> id;
  };
  const Case cases[] = {
      {"123456789", 123456789},
      {"123 456 789", 123456789},
      {"123-456-789", 123456789},
      {"123.456.789", 123456789},
      {"  123 456 789\t ", 123456789},
      {"ID: 123456789", 123456789},
      {"100000000", 100000000},
      {"999999999", 999999999},
      {"12345678", std::nullopt},
      {"1234567890", std::nullopt},  // ten digits are not cut to nine
      {"", std::nullopt},
      {"sem números", std::nullopt},
      {"012345678", std::nullopt},  // below 100000000
      {"１２３４５６７８９", std::nullopt},           // full-width digits
      {"١٢٣٤٥٦٧٨٩", std::nullopt},                   // Arabic-Indic digits
      {"12345678９", std::nullopt},                  // eight ASCII digits and one full-width
  };
  for (const Case& c : cases) {
    auto parsed = parse_device_id(c.text);
    ASSERT_EQ(parsed.has_value(), c.id.has_value()) << c.text;
    if (c.id) {
      EXPECT_EQ(parsed->value, *c.id) << c.text;
    }
  }
}

TEST(DeviceIdFormat, ThreeGroupsAndRoundTrip) {
  const std::pair<uint32_t, const char*> cases[] = {
      {123456789, "123 456 789"}, {100000000, "100 000 000"}, {999999999, "999 999 999"}};
  for (auto [number, shown] : cases) {
    EXPECT_EQ(format_device_id(DeviceId{number}), shown);
    EXPECT_EQ(parse_device_id(shown), DeviceId{number});
  }
  EXPECT_EQ(render_device_id(DeviceId{123456789}), "DeviceId(123456789)");
  // Out of range values (only ever decoded from the relay) still show, ungrouped.
  EXPECT_EQ(format_device_id(DeviceId{42}), "42");
  EXPECT_EQ(format_device_id(DeviceId{4000000000u}), "4000000000");
}

TEST(DeviceIdDerive, ReductionOfTheDigest) {
  // The first eight digest bytes as a little-endian u64, mod 900000000, plus 100000000.
  const std::pair<const char*, uint32_t> cases[] = {
      {"0100000000000000", 100000001},
      {"0000000000000001", 437927936},
      {"ffffffffffffffff", 209551615},
      {"00e9a43500000000", 100000000},  // exactly 900000000
  };
  for (auto [prefix, id] : cases) {
    auto digest = array_from_hex<32>(prefix);
    std::fill(digest.begin() + 8, digest.end(), 0xee);  // bytes past the eighth do not count
    EXPECT_EQ(device_id_from_digest(digest).value, id) << prefix;
  }
}

TEST(DeviceIdDerive, FromPublicKey) {
  // Independent answers: SHA-256(device-ID label || key), reduced as above.
  const std::pair<const char*, uint32_t> cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", 159274743},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", 660036444},
  };
  for (auto [key, id] : cases) {
    EXPECT_EQ(device_id_from_public_key(array_from_hex<32>(key)).value, id);
  }
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 32> key;
    vantoria_core::crypto::random_bytes(key);
    const DeviceId id = device_id_from_public_key(key);
    EXPECT_TRUE(id.valid());
    EXPECT_EQ(device_id_from_public_key(key), id);
  }
}

}  // namespace
