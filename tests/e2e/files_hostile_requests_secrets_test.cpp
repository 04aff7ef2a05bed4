// A technician asks `vantoria host --headless` for files that never end or never open (a FIFO,
// /dev/zero): each is refused with a clear text, nothing stays running, and Ctrl+C afterwards
// ends the program at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/host_process.h"
#include "e2e/technician_session.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace technician = vantoria_app::technician;
namespace transfer = vantoria_core::transfer;
using host_test::HostProcess;
using host_test::Technician;
using std::chrono::seconds;

TEST(HostileRequests, FifoAndDeviceAreRefusedAndCtrlCStillEnds) {
  vantoria_test::TempDir home("hostile"), local("hostile");
  const std::vector<std::string> home_env = host_test::client_home(home.path());
  const fs::path fifo = home / "Documents/cano";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"},
                   home_env);
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();
  {
    Technician t(*relay, host_test::id_of(host.last("  Seu ID:    ")), host.last("  Senha:     "), false);
    const std::vector<std::string> paths = {fifo.string(), fifo.string(), "/dev/zero"};
    for (uint32_t id = 1; id <= paths.size(); ++id) {
      t.command(technician::GetFile{id, paths[id - 1], local.path().string()});
    }
    for (uint32_t id = 1; id <= paths.size(); ++id) {
      auto row = t.finished(id);
      ASSERT_TRUE(row) << host.err();
      EXPECT_EQ(row->status,
                transfer::TransferStatus::failed(paths[id - 1] +
                                                 ": não é um arquivo comum (só arquivos comuns são enviados)"));
    }
    // The session still serves: nothing of it is held up.
    t.command(technician::ListDir{10, (home / "Documents").string()});
    auto listing = t.listing(10);
    ASSERT_TRUE(listing && listing->listing) << host.err();
    EXPECT_EQ(listing->listing->entries.size(), 1u);
    t.command(technician::CloseSession{});
  }
  EXPECT_TRUE(fs::is_empty(local.path()));
  ASSERT_TRUE(host.wait_for("  Senha:     ", 2, seconds(10))) << host.err();
  host.interrupt();
  EXPECT_TRUE(host.wait_exit(seconds(5))) << host.err();
}

}  // namespace
