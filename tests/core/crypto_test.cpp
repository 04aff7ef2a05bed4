#include <gtest/gtest.h>

#include "core/crypto/crypto.h"
#include "core/crypto/labels.h"
#include "core/crypto/primitives.h"
#include "core/session_testing.h"

namespace crypto = vantoria_core::crypto;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::id::DeviceId;
using vantoria_test::array_from_hex;
using vantoria_test::bytes_of;
using vantoria_test::from_hex;
using vantoria_test::to_hex;

namespace {

// RFC 7748 section 5.2.
TEST(CryptoX25519, FunctionVectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    auto scalar = array_from_hex<32>(c.scalar);
    auto u = array_from_hex<32>(c.u);
    EXPECT_EQ(to_hex(crypto::x25519(scalar, u).view()), c.out);
  }
}

// RFC 7748 section 5.2, the iterated form: k, u = X25519(k, u), k, starting from the base point.
TEST(CryptoX25519, IteratedVectors) {
  std::array<uint8_t, 32> k{9}, u{9};
  for (int i = 1; i <= 1000; ++i) {
    crypto::SecretKey r = crypto::x25519(k, u);
    u = k;
    std::copy(r.view().begin(), r.view().end(), k.begin());
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1.
TEST(CryptoX25519, DiffieHellmanVector) {
  auto alice = crypto::X25519KeyPair::from_secret(
      array_from_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = crypto::X25519KeyPair::from_secret(
      array_from_hex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(to_hex(alice.public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob.public_key), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto alice_public = alice.public_key;
  const auto bob_public = bob.public_key;
  auto a = crypto::x25519_agree(std::move(alice), bob_public);
  auto b = crypto::x25519_agree(std::move(bob), alice_public);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(to_hex(a->view()), shared);
  EXPECT_EQ(to_hex(b->view()), shared);
}

TEST(CryptoX25519, FreshPairsAgree) {
  auto first = crypto::x25519_keypair();
  auto second = crypto::x25519_keypair();
  EXPECT_NE(to_hex(first.secret.view()), to_hex(second.secret.view()));
  const auto first_public = first.public_key;
  auto a = crypto::x25519_agree(std::move(first), second.public_key);
  auto b = crypto::x25519_agree(std::move(second), first_public);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(crypto::ct_eq32(a->view(), b->view()));
}

TEST(CryptoX25519, SmallOrderPeerKeyIsRefused) {
  const crypto::PublicKey zero{};
  const crypto::PublicKey one{1};
  for (const auto& peer : {zero, one}) {
    auto shared = crypto::x25519_agree(crypto::x25519_keypair(), peer);
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error(), CoreError::crypto());
  }
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(CryptoEd25519, SignatureVectors) {
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    auto key = crypto::SigningKey::from_seed(array_from_hex<32>(c.seed));
    EXPECT_EQ(to_hex(key.public_key()), c.public_key);
    EXPECT_EQ(to_hex(key.seed().view()), c.seed);
    const auto message = from_hex(c.message);
    auto signature = key.sign(message);
    EXPECT_EQ(to_hex(signature), c.signature);
    EXPECT_TRUE(crypto::ed25519_verify(key.public_key(), message, signature));
    signature[10] ^= 0x04;
    EXPECT_FALSE(crypto::ed25519_verify(key.public_key(), message, signature));
  }
}

// RFC 4231, test cases 1 to 7 (case 5 compares the first 128 bits).
TEST(CryptoHmac, Rfc4231Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), bytes_of("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::vector<uint8_t>(20, 0x0c), bytes_of("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {std::vector<uint8_t>(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::vector<uint8_t>(131, 0xaa),
       bytes_of("This is a test using a larger than block-size key and a larger than block-size data. "
                "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.mac;
    EXPECT_EQ(to_hex(crypto::hmac_sha256_of(c.key, c.data)).substr(0, expected.size()), expected);
    // The same value fed in two pieces.
    crypto::HmacSha256 split(c.key);
    split.update(ByteView(c.data).first(c.data.size() / 2));
    split.update(ByteView(c.data).subspan(c.data.size() / 2));
    EXPECT_EQ(to_hex(split.finish()).substr(0, expected.size()), expected);
  }
}

// RFC 5869 appendix A, test cases 1 to 3.
TEST(CryptoHkdf, Rfc5869Vectors) {
  auto range = [](int from, int to) {
    std::vector<uint8_t> out;
    for (int i = from; i < to; ++i) out.push_back(static_cast<uint8_t>(i));
    return out;
  };
  struct Case {
    std::vector<uint8_t> ikm, salt, info;
    const char* prk;
    const char* okm;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(22, 0x0b), range(0, 13), range(0xf0, 0xfa),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::vector<uint8_t>(22, 0x0b), {}, {},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    auto prk = crypto::hkdf_extract(c.salt, c.ikm);
    EXPECT_EQ(to_hex(prk.view()), c.prk);
    std::vector<uint8_t> okm(std::string_view(c.okm).size() / 2);
    crypto::hkdf_expand(prk, c.info, okm);
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

// Known answers from an independent implementation (the reference argon2 command):
//   echo -n password | argon2 somesaltsomesalt -id -t 2 -k 19456 -p 1 -l 32 -r
TEST(CryptoArgon2id, OneLaneKnownAnswer) {
  const auto salt = bytes_of("somesaltsomesalt");
  auto key = crypto::argon2id(bytes_of("password"), std::span<const uint8_t, 16>(salt.data(), 16));
  EXPECT_EQ(to_hex(key.view()), "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1");
}

// The salt is SHA-256(password-salt label || 123456789 as u32 LE)[0..16]
// = 63f76cc7c3d3c6b85a3d6613f3c70991, fed to the same argon2 command.
TEST(CryptoPasswordKey, KnownAnswerAndBinding) {
  const auto password = bytes_of("senha secreta");
  auto key = crypto::derive_password_key(password, DeviceId{123456789});
  EXPECT_EQ(to_hex(key.view()), "cc084191675f6e0a377a61a0041156d6f21a3ec93ce84bec9b118de3b23a119c");
  EXPECT_EQ(to_hex(crypto::derive_password_key(password, DeviceId{123456789}).view()), to_hex(key.view()));
  EXPECT_NE(to_hex(crypto::derive_password_key(password, DeviceId{987654321}).view()), to_hex(key.view()));

  auto empty = crypto::derive_password_key({}, DeviceId{123456789});
  EXPECT_NE(to_hex(empty.view()), to_hex(std::array<uint8_t, 32>{}));
}

// Independent answer: HKDF-SHA256(salt = transcript, ikm = shared || password key,
// info = session-keys label, 96 bytes), and HMAC-SHA256(key, word || transcript).
TEST(CryptoSessionKeys, KnownAnswerAndConfirmation) {
  crypto::Transcript transcript;
  for (size_t i = 0; i < transcript.size(); ++i) transcript[i] = static_cast<uint8_t>(i);
  crypto::SecretKey shared(std::array<uint8_t, 32>{});
  std::fill_n(shared.data(), 32, 0x01);
  std::array<uint8_t, 32> password_key;
  password_key.fill(0x02);

  auto keys = crypto::derive_session_keys(shared, password_key, transcript);
  EXPECT_EQ(to_hex(keys.view()),
            "c3dc79f958fc0a3cc203178c4a9c6ecae1ad5af1640ca1af9b8436dc5d9c2f94"
            "47672597c056de68d62b291587091fef0657d67141e83d0cd2039b05cef5362b"
            "207ed99857226d2c78029f37affb65f4c492a940f5825cf94bf3b41389d9b441");
  EXPECT_EQ(to_hex(keys.host_to_technician()), to_hex(keys.view().subspan(0, 32)));
  EXPECT_EQ(to_hex(keys.technician_to_host()), to_hex(keys.view().subspan(32, 32)));
  EXPECT_EQ(to_hex(keys.confirmation()), to_hex(keys.view().subspan(64, 32)));

  std::array<uint8_t, 32> mac_key;
  mac_key.fill(0x03);
  const auto technician = crypto::hmac_sha256(mac_key, bytes_of("technician"), transcript);
  EXPECT_EQ(to_hex(technician), "4781e9814497a433f9e9bfbab021bbb50ce26f48f999008783719bdfb40d8863");
  EXPECT_NE(to_hex(crypto::hmac_sha256(mac_key, bytes_of("host"), transcript)), to_hex(technician));
  EXPECT_EQ(to_hex(crypto::hmac_sha256(mac_key, {}, transcript)),
            to_hex(crypto::hmac_sha256_of(mac_key, transcript)));
}

TEST(CryptoCtEq32, ComparesEveryByte) {
  std::array<uint8_t, 32> a{}, b{};
  a.fill(0x5a);
  b.fill(0x5a);
  EXPECT_TRUE(crypto::ct_eq32(a, b));
  b[31] ^= 1;
  EXPECT_FALSE(crypto::ct_eq32(a, b));
  b[31] ^= 1;
  b[0] ^= 0x80;
  EXPECT_FALSE(crypto::ct_eq32(a, b));
}

TEST(CryptoRegistration, SignsLabelNonceAndDeviceId) {
  auto identity = crypto::SigningKey::from_seed(
      array_from_hex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  crypto::Nonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0xa0 + i);

  const auto message = crypto::registration_message(nonce, DeviceId{159274743});
  ASSERT_EQ(message.size(), 60u);
  EXPECT_EQ(std::string(message.begin(), message.begin() + 24), crypto::kRegistrationLabel);
  EXPECT_EQ(to_hex(ByteView(message).subspan(24, 32)), to_hex(nonce));
  EXPECT_EQ(to_hex(ByteView(message).subspan(56)), "f7567e09");  // 159274743 little-endian

  // Independent answer: Ed25519 over label || nonce || 159274743 (the ID of this key).
  const auto signature = crypto::sign_registration(identity, nonce);
  EXPECT_EQ(to_hex(signature),
            "2517b553d5cd36d4f5281ea45b941ca8689a894a6fa9a8c2db18b637d9eeaead"
            "6132d7df229102731a277f74c644eefa464478cc9e4f1dc998257dec4f27c000");
  EXPECT_EQ(to_hex(crypto::sign_registration(identity, nonce)), to_hex(signature));
  EXPECT_TRUE(crypto::ed25519_verify(identity.public_key(), message, signature));
}

TEST(CryptoAead, OversizeTextIsRefusedBeforeTheLibrary) {
  // libsodium aborts the process beyond its limit; the wrapper must refuse first. The span is
  // never read, so a small buffer stands in for the huge text.
  std::array<uint8_t, 32> key{};
  crypto::AeadNonce nonce{};
  crypto::AeadTag tag{};
  uint8_t byte = 0;
  std::span<uint8_t> huge(&byte, static_cast<size_t>(crypto::kAeadMessageLimit));
  EXPECT_FALSE(crypto::aead_encrypt_in_place(key, nonce, huge, tag));
  EXPECT_FALSE(crypto::aead_decrypt_in_place(key, nonce, huge, tag));
}

}  // namespace
