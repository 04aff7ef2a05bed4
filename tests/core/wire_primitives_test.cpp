#include <gtest/gtest.h>

#include <limits>

#include "core/wire/reader.h"
#include "core/wire/writer.h"
#include "wire_hex.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::wire;
using vantoria_test::hex;
using vantoria_test::to_hex;

enum class Width { U16, U32, U64 };

WireResult<uint64_t> read_width(Width width, WireReader& r) {
  switch (width) {
    case Width::U16: {
      auto v = r.read_varint_u16();
      if (!v.ok()) return v.error();
      return uint64_t{*v};
    }
    case Width::U32: {
      auto v = r.read_varint_u32();
      if (!v.ok()) return v.error();
      return uint64_t{*v};
    }
    case Width::U64:
      return r.read_varint();
  }
  return WireError::UnknownTag;
}

struct VarintCase {
  uint64_t value;
  const char* bytes;
};

TEST(WireVarint, WritesShortestForm) {
  const VarintCase cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {7000, "D8 36"},
      {65535, "FF FF 03"},
      {4294967295u, "FF FF FF FF 0F"},
      {(1ull << 63) - 1, "FF FF FF FF FF FF FF FF 7F"},
      {1ull << 63, "80 80 80 80 80 80 80 80 80 01"},
      {std::numeric_limits<uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    Bytes out;
    write_varint(out, c.value);
    EXPECT_EQ(to_hex(out), c.bytes) << c.value;
    WireReader r(out);
    auto back = r.read_varint();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.value);
    EXPECT_TRUE(r.at_end());
  }
}

struct ReadCase {
  Width width;
  const char* bytes;
  std::optional<uint64_t> value;  // none: fails with `error`
  WireError error;
};

TEST(WireVarint, ReadsEachWidthWithItsLimits) {
  const ReadCase cases[] = {
      {Width::U32, "FF FF FF FF 0F", 4294967295u, {}},
      {Width::U32, "FF FF FF FF 10", std::nullopt, WireError::BadVarint},
      {Width::U32, "FF FF FF FF FF", std::nullopt, WireError::BadVarint},
      {Width::U32, "FF FF FF FF", std::nullopt, WireError::UnexpectedEnd},
      {Width::U32, "80 00", 0, {}},
      {Width::U32, "80 80 80 80 00", 0, {}},
      {Width::U32, "", std::nullopt, WireError::UnexpectedEnd},
      {Width::U16, "FF FF 03", 65535, {}},
      {Width::U16, "FF FF 04", std::nullopt, WireError::BadVarint},
      {Width::U16, "80 80 00", 0, {}},
      {Width::U64, "FF FF FF FF FF FF FF FF FF 01", std::numeric_limits<uint64_t>::max(), {}},
      {Width::U64, "FF FF FF FF FF FF FF FF FF 02", std::nullopt, WireError::BadVarint},
      {Width::U64, "FF FF FF FF FF FF FF FF FF 81", std::nullopt, WireError::BadVarint},
  };
  for (const auto& c : cases) {
    Bytes input = hex(c.bytes);
    WireReader r(input);
    auto got = read_width(c.width, r);
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.bytes;
      EXPECT_EQ(*got, *c.value) << c.bytes;
    } else {
      ASSERT_FALSE(got.ok()) << c.bytes;
      EXPECT_EQ(got.error(), c.error) << c.bytes << ": " << wire_error_name(got.error());
    }
  }
}

TEST(WireZigzag, MapsBothWays) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "00"},
      {-1, "01"},
      {1, "02"},
      {-2, "03"},
      {-120, "EF 01"},
      {std::numeric_limits<int32_t>::max(), "FE FF FF FF 0F"},
      {std::numeric_limits<int32_t>::min(), "FF FF FF FF 0F"},
  };
  for (const auto& [value, bytes] : cases) {
    Bytes out;
    write_zigzag_i32(out, value);
    EXPECT_EQ(to_hex(out), bytes) << value;
    WireReader r(out);
    auto back = r.read_zigzag_i32();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, value);
  }
}

TEST(WireFields, BoolAndOptionMarkers) {
  Bytes input = hex("00 01 02");
  WireReader r(input);
  EXPECT_EQ(*r.read_bool(), false);
  EXPECT_EQ(*r.read_bool(), true);
  EXPECT_EQ(r.read_bool().error(), WireError::BadBool);

  Bytes options = hex("00 01 02");
  WireReader o(options);
  EXPECT_EQ(*o.read_option_flag(), false);
  EXPECT_EQ(*o.read_option_flag(), true);
  EXPECT_EQ(o.read_option_flag().error(), WireError::BadOption);

  Bytes out;
  write_bool(out, true);
  write_bool(out, false);
  write_option_flag(out, true);
  EXPECT_EQ(to_hex(out), "01 00 01");
}

TEST(WireFields, Texts) {
  Bytes out;
  write_string(out, "ação");
  EXPECT_EQ(to_hex(out), "06 61 C3 A7 C3 A3 6F");
  WireReader r(out);
  EXPECT_EQ(*r.read_string(), "ação");

  const std::pair<const char*, WireError> failures[] = {
      {"05 61 62 63 64", WireError::UnexpectedEnd},
      {"02 C3 28", WireError::BadUtf8},
      {"02 C0 80", WireError::BadUtf8},        // overlong
      {"03 ED A0 80", WireError::BadUtf8},     // surrogate
      {"04 F4 90 80 80", WireError::BadUtf8},  // above U+10FFFF
  };
  for (const auto& [bytes, error] : failures) {
    Bytes input = hex(bytes);
    WireReader bad(input);
    auto got = bad.read_string();
    ASSERT_FALSE(got.ok()) << bytes;
    EXPECT_EQ(got.error(), error) << bytes;
  }
}

TEST(WireFields, Chars) {
  const std::pair<const char*, char32_t> good[] = {
      {"01 61", U'a'},
      {"02 61 62", U'a'},  // further characters are ignored
      {"02 C3 A9", U'é'},
      {"04 F0 9F 98 80", U'\U0001F600'},
  };
  for (const auto& [bytes, c] : good) {
    Bytes input = hex(bytes);
    WireReader r(input);
    auto got = r.read_char();
    ASSERT_TRUE(got.ok()) << bytes;
    EXPECT_EQ(*got, c) << bytes;
    EXPECT_TRUE(r.at_end());
  }
  const std::pair<const char*, WireError> bad[] = {
      {"00", WireError::BadChar},
      {"05 61 62 63 64 65", WireError::BadChar},
      {"02 C3 28", WireError::BadChar},
      {"03 61", WireError::UnexpectedEnd},
  };
  for (const auto& [bytes, error] : bad) {
    Bytes input = hex(bytes);
    WireReader r(input);
    auto got = r.read_char();
    ASSERT_FALSE(got.ok()) << bytes;
    EXPECT_EQ(got.error(), error) << bytes;
  }
  Bytes out;
  write_char(out, U'é');
  write_char(out, U'\U0001F600');
  EXPECT_EQ(to_hex(out), "02 C3 A9 04 F0 9F 98 80");
}

TEST(WireFields, ByteStringsAndArrays) {
  Bytes out;
  write_bytes(out, hex("AA BB"));
  EXPECT_EQ(to_hex(out), "02 AA BB");
  WireReader r(out);
  EXPECT_EQ(*r.read_bytes(), hex("AA BB"));

  Bytes digest =
      hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 "
          "1A 1B 1C 1D 1E 1F");
  WireReader a(digest);
  auto array = a.read_array32();
  ASSERT_TRUE(array.ok());
  EXPECT_EQ((*array)[31], 0x1F);
  WireReader short_input(ByteView(digest).first(31));
  EXPECT_EQ(short_input.read_array32().error(), WireError::UnexpectedEnd);
  WireReader a16(digest);
  EXPECT_EQ((*a16.read_array16())[15], 0x0F);
  EXPECT_EQ(a16.remaining(), 16u);
}

// A count of 1,000,000,000 with 10 bytes left must neither allocate nor succeed.
TEST(WireFields, HostileCountReservesNothing) {
  Bytes input;
  write_varint(input, 1'000'000'000);
  input.resize(input.size() + 10, 0x01);
  WireReader r(input);
  EXPECT_EQ(r.read_bytes().error(), WireError::UnexpectedEnd);

  WireReader list(input);
  auto items = list.read_list<uint64_t>([](WireReader& x) { return x.read_varint(); });
  EXPECT_EQ(items.error(), WireError::UnexpectedEnd);

  EXPECT_EQ(guarded_reserve_count(1'000'000'000, 8, 10), 0u);
  EXPECT_EQ(guarded_reserve_count(5, 8, 10), 5u);
  EXPECT_EQ(guarded_reserve_count(1'000'000, 64, 2'000'000), 16384u);  // 1 MiB of items
}

TEST(WireFields, ListsGrowPastTheReservation) {
  // 300,000 one-byte items: more than a 1 MiB reservation of 8-byte items holds.
  const uint64_t count = 300'000;
  Bytes input;
  write_varint(input, count);
  input.resize(input.size() + count, 0x05);
  WireReader r(input);
  auto items = r.read_list<uint64_t>([](WireReader& x) { return x.read_varint(); });
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(items->size(), count);
  EXPECT_EQ(items->back(), 5u);
}

TEST(WireFields, SocketAddresses) {
  Bytes out;
  write_socket_addr(out, SocketAddr::v4({10, 0, 0, 1}, 7000));
  EXPECT_EQ(to_hex(out), "00 0A 00 00 01 D8 36");
  WireReader r(out);
  auto v4 = r.read_socket_addr();
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->to_string(), "10.0.0.1:7000");

  std::array<uint8_t, 16> loopback{};
  loopback[15] = 1;
  Bytes v6_bytes;
  write_socket_addr(v6_bytes, SocketAddr::v6(loopback, 443));
  EXPECT_EQ(to_hex(v6_bytes), "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 BB 03");
  WireReader r6(v6_bytes);
  auto v6 = r6.read_socket_addr();
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->to_string(), "[::1]:443");

  Bytes tag2 = hex("02 00 00 00 00 00");
  WireReader bad(tag2);
  EXPECT_EQ(bad.read_socket_addr().error(), WireError::UnknownTag);
}

TEST(WireFields, EnumTagsAreCheckedAfterTheWholeVarint) {
  const std::pair<const char*, std::optional<WireError>> cases[] = {
      {"02", std::nullopt},
      {"03", WireError::UnknownTag},
      {"83 00", WireError::UnknownTag},  // the same index, non-minimal
      {"82 00", std::nullopt},
      {"FF FF FF FF 1F", WireError::BadVarint},
      {"FF", WireError::UnexpectedEnd},
  };
  for (const auto& [bytes, error] : cases) {
    Bytes input = hex(bytes);
    WireReader r(input);
    auto tag = r.read_tag(2);
    if (error) {
      ASSERT_FALSE(tag.ok()) << bytes;
      EXPECT_EQ(tag.error(), *error) << bytes;
    } else {
      ASSERT_TRUE(tag.ok()) << bytes;
      EXPECT_EQ(*tag, 2u);
    }
  }
}

TEST(WireFields, ExactDecodeRefusesLeftoversAsMalformed) {
  Bytes input = hex("05 00");
  auto decode = [](WireReader& r) { return r.read_varint(); };
  auto leftover = decode_exact<uint64_t>(input, decode);
  ASSERT_FALSE(leftover.ok());
  EXPECT_TRUE(leftover.error().is(CoreError::Kind::Malformed));
  EXPECT_EQ(*decode_exact<uint64_t>(ByteView(input).first(1), decode), 5u);
}

}  // namespace
