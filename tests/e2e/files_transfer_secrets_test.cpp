// Remote files end to end: the reference relay, `vantoria host --headless --fake-screen` as a real
// process (its home in a temporary folder), and a technician in this process driven through the
// support window's commands, over the relay and over the direct link.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "e2e/host_process.h"
#include "e2e/technician_session.h"
#include "support/relay_process.h"
#include "support/random_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace technician = vantoria_app::technician;
namespace transfer = vantoria_core::transfer;
using host_test::HostProcess;
using host_test::Technician;
using std::chrono::seconds;

constexpr size_t kTenMiB = 10 * 1024 * 1024;

class FilesEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(FilesEndToEnd, ListsAndCopiesBothWays) {
  const bool direct = GetParam();
  vantoria_test::TempDir home("files-e2e"), local("files-e2e");
  const std::vector<std::string> home_env = host_test::client_home(home.path());
  vantoria_test::write_random_file(home / "Documents/remoto.bin", kTenMiB);
  vantoria_test::write_random_file(local / "local.bin", kTenMiB);

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"},
                   home_env);
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();

  {
    Technician t(*relay, host_test::id_of(host.last("  Seu ID:    ")), host.last("  Senha:     "), direct);
    t.command(technician::ListDir{1, std::nullopt});
    auto roots = t.listing(1);
    ASSERT_TRUE(roots && roots->listing) << host.err();
    std::vector<std::string> names;
    for (const auto& entry : roots->listing->entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"/", "Área de Trabalho — " + (home / "Desktop").string(),
                                               "Documentos — " + (home / "Documents").string(),
                                               "Downloads — " + (home / "Downloads").string()}));

    t.command(technician::ListDir{2, (home / "Documents").string()});
    auto documents = t.listing(2);
    ASSERT_TRUE(documents && documents->listing);
    ASSERT_EQ(documents->listing->entries.size(), 1u);
    EXPECT_EQ(documents->listing->entries[0].name, "remoto.bin");
    EXPECT_EQ(documents->listing->entries[0].size, kTenMiB);

    t.command(technician::GetFile{3, (home / "Documents/remoto.bin").string(), local.path().string()});
    auto download = t.finished(3);
    ASSERT_TRUE(download) << host.err();
    EXPECT_EQ(download->status, transfer::TransferStatus::done());
    EXPECT_EQ(vantoria_test::sha256_hex(local / "remoto.bin"), vantoria_test::sha256_hex(home / "Documents/remoto.bin"));

    t.command(technician::SendFile{4, local / "local.bin", (home / "Downloads").string()});
    auto upload = t.finished(4);
    ASSERT_TRUE(upload) << host.err();
    EXPECT_EQ(upload->status, transfer::TransferStatus::done());
    EXPECT_EQ(vantoria_test::sha256_hex(home / "Downloads/local.bin"), vantoria_test::sha256_hex(local / "local.bin"));
    EXPECT_FALSE(fs::exists(home / "Downloads/local.bin.part"));
    EXPECT_FALSE(fs::exists(local / "remoto.bin.part"));
    t.command(technician::CloseSession{});
  }
  const std::string log = host.err();
  EXPECT_NE(log.find(direct ? "sessão autenticada (conexão direta)" : "sessão autenticada (via relay)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("arquivo recebido"), std::string::npos) << log;
  EXPECT_NE(log.find("arquivo enviado"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Roads, FilesEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DirectLink" : "Relay"; });

}  // namespace
