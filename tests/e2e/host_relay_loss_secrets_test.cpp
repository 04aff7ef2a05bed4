// The relay dies (SIGKILL) while a file moves between a technician and `vantoria host --headless`
// and comes back on the same port: every time, the client registers again within seconds, shows
// exactly one new banner whose password opens the next session, and leaves no working file.
// VANTORIA_RELAY_LOSS_ROUNDS sets the rounds per road (default 4).

#include <gtest/gtest.h>

#include <cstdlib>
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

constexpr size_t kFileSize = 48 * 1024 * 1024;
constexpr const char* kBanner = "  Senha:     ";

int rounds() {
  const char* text = std::getenv("VANTORIA_RELAY_LOSS_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 4;
}

std::vector<fs::path> working_files(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".part") found.push_back(entry.path());
  }
  return found;
}

// True once the technician's row of `id` has moved some bytes (or finished), within `limit`.
bool transfer_under_way(Technician& t, uint32_t id, seconds limit) {
  return host_test::wait_for([&]() -> bool {
    std::shared_ptr<transfer::FileTransfers> table;
    {
      std::lock_guard<std::mutex> lock(t.shared->transfers_lock);
      table = t.shared->transfers;
    }
    if (!table) return false;
    for (const auto& row : transfer::snapshot_rows(*table->rows)) {
      if (row.id == id && (row.done > 0 || row.status.state != transfer::TransferState::Running)) return true;
    }
    return false;
  }, limit);
}

class RelayLoss : public ::testing::TestWithParam<bool> {};

TEST_P(RelayLoss, ClientRegistersAgainAfterEveryKillDuringATransfer) {
  const bool direct = GetParam();
  vantoria_test::TempDir home("relay-loss"), local("relay-loss");
  const std::vector<std::string> home_env = host_test::client_home(home.path());
  vantoria_test::write_random_file(home / "Documents/remoto.bin", kFileSize);
  vantoria_test::write_random_file(local / "local.bin", kFileSize);

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  const uint16_t port = relay->port();
  HostProcess host(*relay, {"--fake-screen"},
                   home_env);
  ASSERT_TRUE(host.wait_for(kBanner, 1, seconds(30))) << host.err();

  const int total = rounds();
  int came_back = 0;
  for (int round = 0; round < total; ++round) {
    const bool download = round % 2 == 0;
    const size_t banners = HostProcess::occurrences(host.out(), kBanner);
    const uint32_t id = static_cast<uint32_t>(round + 1);
    {
      Technician t(*relay, host_test::id_of(host.last("  Seu ID:    ")), host.last(kBanner), direct);
      if (download) {
        t.command(technician::GetFile{id, (home / "Documents/remoto.bin").string(), local.path().string()});
      } else {
        t.command(technician::SendFile{id, local / "local.bin", (home / "Downloads").string()});
      }
      ASSERT_TRUE(transfer_under_way(t, id, seconds(60))) << "round " << round << "\n" << host.err();
      relay->kill_hard();
    }  // the technician's session ends: with the relay, or with its Bye over the direct link
    relay = vantoria_test::RelayProcess::start("127.0.0.1", {}, port);
    ASSERT_TRUE(relay);

    const bool registered = host.wait_for(kBanner, banners + 1, seconds(10));
    EXPECT_TRUE(registered) << "round " << round << ": the client did not register again\n" << host.err();
    if (!registered) break;
    ++came_back;
    // One banner per registration that holds: none for a connection already lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(HostProcess::occurrences(host.out(), kBanner), banners + 1) << "round " << round << "\n" << host.err();

    const fs::path receiving = download ? local.path() : home / "Downloads";
    EXPECT_TRUE(host_test::wait_for([&] { return working_files(receiving).empty(); }, seconds(10)))
        << "round " << round << ": " << working_files(receiving).front();
    for (const auto& entry : fs::directory_iterator(receiving)) {
      if (entry.path().filename() != "local.bin") fs::remove(entry.path());  // a finished copy
    }
  }
  std::printf("relay loss (%s): the client came back in %d of %d rounds\n", direct ? "direct link" : "relay",
              came_back, total);

  // The last banner's password opens a session.
  Technician t(*relay, host_test::id_of(host.last("  Seu ID:    ")), host.last(kBanner), direct);
  t.command(technician::ListDir{1, std::nullopt});
  auto roots = t.listing(1);
  EXPECT_TRUE(roots && roots->listing) << host.err();
}

INSTANTIATE_TEST_SUITE_P(Roads, RelayLoss, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DirectLink" : "Relay"; });

}  // namespace
