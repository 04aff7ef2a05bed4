// The secrets the service hands to its agent: their encoding, the pipe they travel on, and the
// read-only vault the agent sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "platform/vault/handover.h"

namespace {

using namespace vantoria_platform::vault;
using vantoria_core::Bytes;
using vantoria_core::core_error_display;

std::vector<HandedSecret> two_entries() {
  std::vector<HandedSecret> entries;
  entries.push_back({"device-key", SecretBytes(Bytes(32, 0xab))});
  entries.push_back({"unattended", SecretBytes(Bytes{0, 1, 2})});
  return entries;
}

Bytes bytes_of(const SecretBytes& secret) { return {secret.view().begin(), secret.view().end()}; }

// A pipe holding `bytes` with its write end closed; the read end is returned.
int pipe_holding(const Bytes& bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  return ends[0];
}

TEST(Handover, EncodesAndDecodesEntries) {
  const auto entries = two_entries();
  const SecretBytes encoded = encode_handover(entries);
  Bytes expected = {1, 10};
  expected.insert(expected.end(), {'d', 'e', 'v', 'i', 'c', 'e', '-', 'k', 'e', 'y', 0, 0, 0, 32});
  expected.insert(expected.end(), 32, 0xab);
  expected.insert(expected.end(), {10, 'u', 'n', 'a', 't', 't', 'e', 'n', 'd', 'e', 'd', 0, 0, 0, 3, 0, 1, 2});
  EXPECT_EQ(bytes_of(encoded), expected);

  auto decoded = decode_handover(encoded.view());
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].name, "device-key");
  EXPECT_EQ(bytes_of((*decoded)[1].value), (Bytes{0, 1, 2}));

  auto none = decode_handover(encode_handover({}).view());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Handover, RefusesMalformedBytes) {
  const Bytes cases[] = {
      {},                                   // nothing at all
      {2},                                  // another version
      {1, 0, 0, 0, 0, 0},                   // an empty name
      {1, 3, 'a', 'b'},                     // name cut short
      {1, 1, 'a', 0, 0, 0},                 // length cut short
      {1, 1, 'a', 0, 0, 0, 2, 9},           // value cut short
      {1, 1, 'a', 0, 0, 0, 0, 1, 'a', 0, 0, 0, 0},  // the same name twice
  };
  for (const auto& bytes : cases) {
    auto decoded = decode_handover(bytes);
    ASSERT_FALSE(decoded.ok()) << bytes.size();
    EXPECT_EQ(core_error_display(decoded.error()), "cofre de segredos: segredos entregues pelo serviço malformados");
  }
}

TEST(Handover, ReadsThePipeToItsEndAndClosesIt) {
  const int fd = pipe_holding(bytes_of(encode_handover(two_entries())));
  auto vault = read_handover(fd);
  ASSERT_TRUE(vault.ok()) << core_error_display(vault.error());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed once read";

  auto key = (*vault)->get("device-key");
  ASSERT_TRUE(key.ok() && key->has_value());
  EXPECT_EQ(bytes_of(**key), Bytes(32, 0xab));
  auto absent = (*vault)->get("other");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // Only the service writes the machine vault.
  for (const auto& refused : {(*vault)->set("unattended", Bytes(32, 1)), (*vault)->remove("unattended")}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(core_error_display(refused.error()), "cofre de segredos: o cofre entregue pelo serviço é só de leitura");
  }
  EXPECT_EQ(bytes_of(**(*vault)->get("unattended")), (Bytes{0, 1, 2}));
}

TEST(Handover, RefusesWhatIsNotAHandover) {
  // An oversized one.
  Bytes big = {1, 1, 'a', 0, 0, 0x20, 0};
  big.resize(big.size() + 0x2000, 7);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
  ::close(ends[1]);
  auto oversized = read_handover(ends[0]);
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(core_error_display(oversized.error()), "cofre de segredos: segredos entregues pelo serviço malformados");

  // A descriptor number that names something else than a pipe.
  const int file = ::open("/dev/null", O_RDONLY);
  auto not_a_pipe = read_handover(file);
  ASSERT_FALSE(not_a_pipe.ok());
  EXPECT_EQ(core_error_display(not_a_pipe.error()).rfind("cofre de segredos: lendo os segredos entregues pelo serviço: ", 0),
            0u);
  EXPECT_EQ(::fcntl(file, F_GETFD), -1);
}

TEST(Handover, DescriptorNumberFromTheEnvironment) {
  unsetenv(kAgentSecretsFdVariable);
  auto unset = handover_fd_from_environment();
  ASSERT_TRUE(unset.ok());
  EXPECT_FALSE(unset->has_value());

  setenv(kAgentSecretsFdVariable, "7", 1);
  auto seven = handover_fd_from_environment();
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(*seven, std::optional<int>(7));

  for (const char* bad : {"", "-1", "3x", " 3", "99999999999"}) {
    setenv(kAgentSecretsFdVariable, bad, 1);
    auto refused = handover_fd_from_environment();
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(core_error_display(refused.error()),
              std::string("cofre de segredos: VANTORIA_AGENT_SECRETS_FD inválido: \"") + bad + "\"");
  }
  unsetenv(kAgentSecretsFdVariable);
}

}  // namespace
