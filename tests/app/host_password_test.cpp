#include "app/host/access_password.h"

#include <cstdio>
#include <map>

#include "app/host_testing.h"
#include "core/crypto/crypto.h"

namespace {

using namespace host_test;
using vantoria_app::host::AccessPassword;
using vantoria_app::host::console_banner;
using vantoria_app::host::generate_session_password;
using vantoria_app::host::HostShared;
using vantoria_app::host::kSessionPasswordAlphabet;
using vantoria_app::host::prepare_session_password;
using vantoria_app::host::session_password_from;

TEST(SessionPassword, TenCharactersFromTheAlphabet) {
  for (int i = 0; i < 200; ++i) {
    const std::string password = generate_session_password();
    ASSERT_EQ(password.size(), 10u);
    for (char c : password) {
      EXPECT_NE(kSessionPasswordAlphabet.find(c), std::string_view::npos) << c;
      EXPECT_EQ(std::string_view("ilo01IO").find(c), std::string_view::npos) << c;
    }
  }
}

TEST(SessionPassword, EveryCharacterEquallyLikelyHighBytesDrawnAgain) {
  // Every byte value once: 0..219 map onto the alphabet four times each, 220..255 are skipped.
  int next = 0;
  std::map<char, int> seen;
  std::string all;
  for (int i = 0; i < 22; ++i) {
    all += session_password_from([&next] { return static_cast<uint8_t>(next++); });
  }
  EXPECT_EQ(next, 220);
  for (char c : all) ++seen[c];
  ASSERT_EQ(seen.size(), kSessionPasswordAlphabet.size());
  for (const auto& [c, n] : seen) EXPECT_EQ(n, 4) << c;
  // A draw of 219 is the last letter, 220 and above are not used.
  uint8_t bytes[] = {255, 220, 219, 54, 55, 0, 0, 0, 0, 0, 0, 0};
  size_t at = 0;
  EXPECT_EQ(session_password_from([&] { return bytes[at++]; }), "99aaaaaaaa");
}

std::string banner_of(const AccessPassword& password, bool control,
                      const vantoria_app::identity::DeviceIdentity& identity) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  console_banner(identity, password, control, out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(ConsoleBanner, ShowsTheIdAndThePassword) {
  const auto identity = vantoria_app::identity::generate_device_key();
  const std::string id = vantoria_core::id::format_device_id(identity.device_id());
  const std::string rule(42, '=');
  AccessPassword session{AccessPassword::Session{"abcdEFGH23", {}}};
  EXPECT_EQ(banner_of(session, true, identity),
            "\n" + rule + "\n  Seu ID:    " + id + "\n  Senha:     abcdEFGH23\n"
            "  (senha de sessão: muda a cada atendimento)\n" + rule + "\n\n");

  auto key = std::make_shared<const vantoria_core::crypto::SecretKey>();
  AccessPassword fixed{AccessPassword::Fixed{key}};
  EXPECT_EQ(banner_of(fixed, false, identity),
            "\n" + rule + "\n  Seu ID:    " + id + "\n  Senha:     (fixa, guardada no cofre)\n"
            "  (acesso não supervisionado ATIVO)\n"
            "  (somente visualização: mouse e teclado desligados)\n" + rule + "\n\n");
}

TEST(PrepareSessionPassword, FixedKeyWhenSetOtherwiseAFreshDerivedOne) {
  HostConfig config = test_host_config();
  HostShared shared(config);
  const auto& identity = *config.identity;

  auto session = run(prepare_session_password(shared, identity));
  ASSERT_TRUE(session);
  const std::string* text = session->session_text();
  ASSERT_NE(text, nullptr);
  const auto expected = vantoria_core::crypto::derive_password_key(
      vantoria_core::ByteView(reinterpret_cast<const uint8_t*>(text->data()), text->size()), identity.device_id());
  EXPECT_TRUE(std::equal(expected.view().begin(), expected.view().end(), session->key().begin()));

  std::array<uint8_t, 32> bytes{};
  bytes.fill(7);
  auto fixed_key = std::make_shared<const vantoria_core::crypto::SecretKey>(std::span<const uint8_t, 32>(bytes));
  shared.set_unattended_key(fixed_key);
  auto fixed = run(prepare_session_password(shared, identity));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->session_text(), nullptr);
  EXPECT_EQ(fixed->key().data(), fixed_key->view().data());  // the shared key itself, no copy

  shared.set_unattended_key(nullptr);
  auto again = run(prepare_session_password(shared, identity));
  ASSERT_TRUE(again);
  EXPECT_NE(again->session_text(), nullptr);
}

TEST(HostShared, DropRequestsCountAndTheSessionSenderIsReplaced) {
  HostConfig config = test_host_config();
  config.remote_control_enabled = false;
  HostShared shared(config);
  EXPECT_FALSE(shared.remote_control_enabled.load());
  auto drops = shared.drop_request.subscribe();
  shared.request_drop();
  shared.request_drop();
  EXPECT_EQ(drops.get(), 2u);

  auto queue = vantoria_core::sync::make_channel<wire::Message>(1);
  EXPECT_FALSE(shared.session_sender());
  shared.set_session_sender(queue.tx);
  queue.tx.reset();
  EXPECT_TRUE(shared.session_sender());
  shared.set_session_sender(std::nullopt);
  EXPECT_FALSE(shared.session_sender());
  // The record held the last sender: the queue is closed now.
  EXPECT_EQ(queue.rx.try_recv().error(), vantoria_core::sync::TryRecvError::Closed);
}

}  // namespace
