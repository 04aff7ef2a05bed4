// The service with a fake service manager and fake sessions (no systemd or logind runs here),
// and with real files under a temporary machine data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/identity/device_identity.h"
#include "app/identity/unattended.h"
#include "app/service/service.h"
#include "core/log/log.h"
#include "platform/vault/handover.h"
#include "platform/vault/machine_vault.h"
#include "support/pseudo_terminal.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoria_app::service;
using vantoria_app::cli::ServiceAction;
using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::CoreError;
using vantoria_platform::winsession::AgentProcess;
using vantoria_platform::winsession::ConsoleSession;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// A temporary machine data folder: ProgramData points at it while the test runs.
class MachineFolder {
 public:
  MachineFolder() : root_(fs::temp_directory_path() / ("vantoria-service-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("ProgramData", root_.c_str(), 1);
  }
  ~MachineFolder() {
    unsetenv("ProgramData");
    fs::remove_all(root_);
  }
  fs::path root() const { return root_; }
  fs::path data() const { return root_ / "Vantoria"; }

 private:
  fs::path root_;
};

// The events these tests look for are at level info; the test runner's filter may be stricter.
class InfoLog : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VANTORIA_LOG", "info", 1);
    vantoria_core::log::init(std::nullopt);
  }
};
const auto* const info_log = ::testing::AddGlobalTestEnvironment(new InfoLog);

// ---- the supervision loop ----

struct Launch {
  ConsoleSession session;
  std::string executable;
  std::vector<std::string> args;
  std::string desktop;
  vantoria_core::Bytes secrets;
};

// A machine vault in memory, whose reads can be made to fail.
class MemoryVault : public vantoria_platform::vault::SecretStore {
 public:
  std::map<std::string, vantoria_core::Bytes, std::less<>> entries;
  bool fail_reads = false;

  vantoria_core::Result<std::optional<vantoria_platform::vault::SecretBytes>> get(std::string_view name) override {
    if (fail_reads) return CoreError::secrets("lendo /var/lib/Vantoria/secrets: Permission denied (os error 13)");
    auto found = entries.find(name);
    if (found == entries.end()) return std::optional<vantoria_platform::vault::SecretBytes>();
    return std::optional(vantoria_platform::vault::SecretBytes(found->second));
  }
  vantoria_core::Status set(std::string_view name, vantoria_core::ByteView value) override {
    entries[std::string(name)] = vantoria_core::Bytes(value.begin(), value.end());
    return {};
  }
  vantoria_core::Status remove(std::string_view name) override {
    if (auto found = entries.find(name); found != entries.end()) entries.erase(found);
    return {};
  }
};

class FakeSessions : public SessionLauncher {
 public:
  std::optional<ConsoleSession> session;
  std::optional<std::string> desktop;
  bool fail_launch = false;
  std::vector<Launch> launches;
  std::vector<pid_t> ended;
  std::vector<pid_t> dead;  // agents that have ended by themselves
  std::atomic<int> launch_count{0};  // what another thread may watch

  std::optional<ConsoleSession> active_session() override { return session; }
  std::optional<std::string> desktop_name(const ConsoleSession&) override { return desktop; }
  vantoria_core::Result<AgentProcess> launch(const ConsoleSession& s, const std::string& executable,
                                             const std::vector<std::string>& args,
                                             const std::string& on_desktop, vantoria_core::ByteView secrets) override {
    if (fail_launch) return CoreError::p2p("execve: No such file or directory (os error 2)");
    launches.push_back({s, executable, args, on_desktop, {secrets.begin(), secrets.end()}});
    ++launch_count;
    return AgentProcess{static_cast<pid_t>(1000 + launches.size())};
  }
  bool alive(AgentProcess& agent) override {
    return std::find(dead.begin(), dead.end(), agent.pid) == dead.end();
  }
  void end(AgentProcess& agent) override { ended.push_back(agent.pid); }

  pid_t last_pid() const { return static_cast<pid_t>(1000 + launches.size()); }
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const ServiceConfig kConfig{"relay.example:7000", std::string(64, 'a'), false};
const ConsoleSession kGreeter{"c1", 110, ":0"};
const ConsoleSession kUser{"2", 1000, ":0"};

std::vector<std::string> expected_args(const std::string& desktop) {
  return {"--server", "relay.example:7000", "--server-key", std::string(64, 'a'), "host", "--agent",
          "--agent-desktop", desktop};
}

TEST(Supervisor, KeepsOneAgentInTheConsoleSession) {
  FakeSessions sessions;
  MemoryVault vault;
  Supervisor supervisor("/usr/bin/vantoria", kConfig, sessions, vault);

  // Nobody at the console: no agent.
  supervisor.run_round();
  EXPECT_TRUE(sessions.launches.empty());
  EXPECT_FALSE(supervisor.has_agent());

  sessions.session = kGreeter;
  sessions.desktop = ":0";
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 1u);
  EXPECT_EQ(sessions.launches[0].session, kGreeter);
  EXPECT_EQ(sessions.launches[0].executable, "/usr/bin/vantoria");
  EXPECT_EQ(sessions.launches[0].args, expected_args(":0"));
  EXPECT_EQ(sessions.launches[0].desktop, ":0");

  // Still alive, same session and desktop: left alone.
  supervisor.run_round();
  supervisor.run_round();
  EXPECT_EQ(sessions.launches.size(), 1u);
  EXPECT_TRUE(sessions.ended.empty());

  // The agent died: a new one the next round.
  sessions.dead.push_back(sessions.last_pid());
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 2u);
  EXPECT_EQ(sessions.launches[1].args, expected_args(":0"));
}

TEST(Supervisor, ReplacesTheAgentWhenTheDesktopOrTheSessionChanges) {
  FakeSessions sessions;
  MemoryVault vault;
  Supervisor supervisor("/usr/bin/vantoria", kConfig, sessions, vault);
  sessions.session = kGreeter;
  sessions.desktop = ":0";
  supervisor.run_round();
  const pid_t greeter_agent = sessions.last_pid();

  // A user logs in on the same display: the agent must now run as that user.
  sessions.session = kUser;
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 2u);
  EXPECT_EQ(sessions.ended, std::vector<pid_t>{greeter_agent});
  EXPECT_EQ(sessions.launches[1].session, kUser);
  const pid_t user_agent = sessions.last_pid();

  // The session moves to another display.
  sessions.desktop = ":1";
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 3u);
  EXPECT_EQ(sessions.ended.back(), user_agent);
  EXPECT_EQ(sessions.launches[2].args, expected_args(":1"));
  EXPECT_EQ(sessions.launches[2].desktop, ":1");

  // Nobody at the console any more: the agent is ended and none is started.
  const pid_t last = sessions.last_pid();
  sessions.session.reset();
  supervisor.run_round();
  EXPECT_EQ(sessions.ended.back(), last);
  EXPECT_FALSE(supervisor.has_agent());
  EXPECT_EQ(sessions.launches.size(), 3u);
}

TEST(Supervisor, RetriesAFailedLaunchAndFallsBackToTheFirstDisplay) {
  FakeSessions sessions;
  MemoryVault vault;
  Supervisor supervisor("/usr/bin/vantoria", {"h:1", std::nullopt, true}, sessions, vault);
  sessions.session = kUser;  // no desktop can be told
  sessions.fail_launch = true;
  testing::internal::CaptureStderr();
  supervisor.run_round();
  supervisor.run_round();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(supervisor.has_agent());
  EXPECT_EQ(count_of(log, "WARN vantoria_app::service: não foi possível lançar o agente no desktop :0: conexão "
                          "direta: execve: No such file or directory (os error 2)"),
            2u)
      << log;
  sessions.fail_launch = false;
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 1u);
  EXPECT_EQ(sessions.launches[0].args,
            (std::vector<std::string>{"--server", "h:1", "--no-p2p", "host", "--agent", "--agent-desktop", ":0"}));
}

// The entries an agent was handed, by name.
std::map<std::string, vantoria_core::Bytes> handed(const Launch& launch) {
  std::map<std::string, vantoria_core::Bytes> by_name;
  auto entries = vantoria_platform::vault::decode_handover(launch.secrets);
  EXPECT_TRUE(entries.ok());
  if (!entries) return by_name;
  for (const auto& entry : *entries) by_name[entry.name] = {entry.value.view().begin(), entry.value.view().end()};
  return by_name;
}

TEST(Supervisor, HandsEachNewAgentTheMachineVaultEntries) {
  FakeSessions sessions;
  MemoryVault vault;
  sessions.session = kUser;
  sessions.desktop = ":0";
  vault.entries["unattended"] = vantoria_core::Bytes(32, 7);
  Supervisor supervisor("/v", kConfig, sessions, vault);

  // A machine without an identity gets one, made by the service as the agent would have.
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 1u);
  ASSERT_EQ(vault.entries["device-key"].size(), 32u);
  EXPECT_EQ(handed(sessions.launches[0]),
            (std::map<std::string, vantoria_core::Bytes>{{"device-key", vault.entries["device-key"]},
                                                         {"unattended", vantoria_core::Bytes(32, 7)}}));

  // The vault is read again for the next agent: a password turned off is gone from it.
  vault.entries.erase("unattended");
  sessions.dead.push_back(sessions.last_pid());
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 2u);
  EXPECT_EQ(handed(sessions.launches[1]),
            (std::map<std::string, vantoria_core::Bytes>{{"device-key", vault.entries["device-key"]}}));
}

// The running agent holds what it was handed: a fixed password set or turned off reaches it as a
// new agent, and an unchanged or unreadable vault leaves it running.
TEST(Supervisor, AChangedFixedPasswordReplacesTheRunningAgent) {
  FakeSessions sessions;
  MemoryVault vault;
  sessions.session = kUser;
  sessions.desktop = ":0";
  vault.entries["unattended"] = vantoria_core::Bytes(32, 7);
  Supervisor supervisor("/v", kConfig, sessions, vault);
  supervisor.run_round();
  supervisor.run_round();
  ASSERT_EQ(sessions.launches.size(), 1u);

  const struct {
    const char* change;
    std::optional<vantoria_core::Bytes> unattended;
    bool unreadable;
    size_t launches;
  } cases[] = {
      {"unchanged", vantoria_core::Bytes(32, 7), false, 1},
      {"set anew", vantoria_core::Bytes(32, 9), false, 2},
      {"unreadable", vantoria_core::Bytes(32, 1), true, 2},
      {"turned off", std::nullopt, false, 3},
  };
  for (const auto& c : cases) {
    if (c.unattended) vault.entries["unattended"] = *c.unattended; else vault.entries.erase("unattended");
    vault.fail_reads = c.unreadable;
    supervisor.run_round();
    ASSERT_EQ(sessions.launches.size(), c.launches) << c.change;
    EXPECT_EQ(sessions.ended.size(), c.launches - 1) << c.change;
    EXPECT_TRUE(supervisor.has_agent()) << c.change;
  }
  EXPECT_EQ(handed(sessions.launches[1])["unattended"], vantoria_core::Bytes(32, 9));
  EXPECT_EQ(handed(sessions.launches[2]).count("unattended"), 0u);
}

TEST(Supervisor, AVaultThatCannotBeReadStartsNoAgent) {
  FakeSessions sessions;
  MemoryVault vault;
  sessions.session = kUser;
  sessions.desktop = ":0";
  vault.fail_reads = true;
  Supervisor supervisor("/v", kConfig, sessions, vault);
  testing::internal::CaptureStderr();
  supervisor.run_round();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sessions.launches.empty());
  EXPECT_NE(log.find("WARN vantoria_app::service: não foi possível lançar o agente no desktop :0: lendo a chave do "
                     "dispositivo no cofre: cofre de segredos: lendo /var/lib/Vantoria/secrets: Permission denied"),
            std::string::npos)
      << log;

  vault.fail_reads = false;  // retried the next round
  supervisor.run_round();
  EXPECT_EQ(sessions.launches.size(), 1u);
}

TEST(Supervisor, StopEndsTheAgentAndEveryRoundBeginsWithTheWait) {
  FakeSessions sessions;
  MemoryVault vault;
  sessions.session = kUser;
  sessions.desktop = ":0";
  {
    // A stop before the first round: no agent was ever started.
    Supervisor supervisor("/v", kConfig, sessions, vault);
    StopSignal stop;
    stop.request();
    supervisor.run(stop, std::chrono::milliseconds(0));
    EXPECT_TRUE(sessions.launches.empty());
  }
  Supervisor supervisor("/v", kConfig, sessions, vault);
  StopSignal stop;
  testing::internal::CaptureStderr();
  std::thread service([&] { supervisor.run(stop, std::chrono::milliseconds(5)); });
  while (sessions.launch_count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request();
  service.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vantoria_app::service: serviço parando"), std::string::npos) << log;
  ASSERT_EQ(sessions.launches.size(), 1u);
  EXPECT_EQ(sessions.ended, std::vector<pid_t>{sessions.last_pid()});
  EXPECT_FALSE(supervisor.has_agent());
}

TEST(ServiceBody, WithoutServiceTomlOnlyWaitsForTheStop) {
  MachineFolder folder;
  FakeSessions sessions;
  sessions.session = kUser;
  StopSignal stop;
  testing::internal::CaptureStderr();
  std::thread body([&] { EXPECT_TRUE(run_service_body(stop, sessions, folder.data(), "/v", std::chrono::milliseconds(1)).ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request();
  body.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sessions.launches.empty());
  EXPECT_NE(log.find("WARN vantoria_app::service: sem configuração do serviço (lendo " +
                     (folder.data() / "service.toml").string() + ": No such file or directory (os error 2)); nada a fazer"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("serviço parando"), std::string::npos);
}

TEST(ServiceBody, RunsTheAgentWithTheSettingsOfServiceToml) {
  MachineFolder folder;
  fs::create_directories(folder.data());
  ASSERT_TRUE(write_service_config(folder.data(), {"10.0.0.1:7000", std::nullopt, true}).ok());
  FakeSessions sessions;
  sessions.session = kUser;
  sessions.desktop = ":0";
  StopSignal stop;
  std::thread body([&] { run_service_body(stop, sessions, folder.data(), "/opt/vantoria", std::chrono::milliseconds(1)); });
  while (sessions.launch_count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request();
  body.join();
  EXPECT_EQ(sessions.launches[0].args, (std::vector<std::string>{"--server", "10.0.0.1:7000", "--no-p2p", "host",
                                                                  "--agent", "--agent-desktop", ":0"}));
  EXPECT_EQ(sessions.ended.size(), 1u);
  // The agent's identity is the one the machine vault keeps.
  auto machine = vantoria_platform::vault::open_machine_vault();
  auto device_key = (*machine)->get("device-key");
  ASSERT_TRUE(device_key.ok() && device_key->has_value());
  const auto stored = (*device_key)->view();
  EXPECT_EQ(handed(sessions.launches[0])["device-key"], vantoria_core::Bytes(stored.begin(), stored.end()));
}

// ---- service.toml ----

TEST(ServiceConfigFile, FixedFormReadBackAndErrors) {
  EXPECT_EQ(render_service_config({"h:7000", "ab", false}), "server = \"h:7000\"\nserver_key = \"ab\"\nno_p2p = false\n");
  EXPECT_EQ(render_service_config({"a\"b\\c", std::nullopt, true}), "server = \"a\\\"b\\\\c\"\nno_p2p = true\n");
  for (const ServiceConfig& config : {ServiceConfig{"h:7000", "ab", false}, ServiceConfig{"a\"b\\c\n", std::nullopt, true}}) {
    auto read = visit_service_config(render_service_config(config));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, config);
  }
  EXPECT_TRUE(visit_service_config("server = \"h\"\nno_p2p = false\nextra = 3\n").ok());
  for (const char* bad : {"server = \"h\"\n", "no_p2p = true\n", "server = 1\nno_p2p = true\n",
                          "server = \"h\"\nno_p2p = \"yes\"\n", "server = \"h\"\nserver_key = 5\nno_p2p = true\n",
                          "server = \"h\"\nserver = \"i\"\nno_p2p = true\n", "server = \n"}) {
    EXPECT_FALSE(visit_service_config(bad).ok()) << bad;
  }
}

TEST(ServiceConfigFile, LoadNamesTheFileInItsErrors) {
  MachineFolder folder;
  fs::create_directories(folder.data());
  const std::string path = (folder.data() / "service.toml").string();
  auto missing = load_service_config(folder.data());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display().rfind("lendo " + path + ": ", 0), 0u) << missing.error().display();
  std::ofstream(folder.data() / "service.toml") << "server = \"h\"\n";
  auto incomplete = load_service_config(folder.data());
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error().display().rfind("interpretando " + path + ": ", 0), 0u);
}

// ---- install, uninstall, status ----

class FakeManager : public ServiceManager {
 public:
  AppResult<void> admin = {};
  AppResult<void> create_result = {};
  AppResult<std::optional<ServiceState>> state = std::optional<ServiceState>();
  std::vector<ServiceDefinition> created;
  int stops = 0;
  int removals = 0;

  AppResult<void> check_admin() override { return admin; }
  AppResult<void> create(const ServiceDefinition& definition) override {
    if (!create_result) return create_result;
    created.push_back(definition);
    return {};
  }
  AppResult<std::optional<ServiceState>> query() override { return state; }
  void stop() override { ++stops; }
  AppResult<void> remove() override {
    ++removals;
    return {};
  }
};

TEST(Install, RegistersTheServiceThenWritesItsSettings) {
  MachineFolder folder;
  FakeManager manager;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(install_service(manager, {"h:7000", std::string(64, 'f'), true}).ok());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "vantoria_app::service: serviço instalado; inicie com: systemctl start Vantoria (ou reinicie a máquina)"),
            std::string::npos);
  ASSERT_EQ(manager.created.size(), 1u);
  EXPECT_EQ(manager.created[0].name, "Vantoria");
  EXPECT_EQ(manager.created[0].display_name, "Kelvano (acesso não supervisionado)");
  EXPECT_EQ(manager.created[0].command,
            (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "service", "run"}));
  const fs::path toml = folder.data() / "service.toml";
  EXPECT_EQ(read_text(toml), "server = \"h:7000\"\nserver_key = \"" + std::string(64, 'f') + "\"\nno_p2p = true\n");
  EXPECT_EQ(mode_of(toml), 0644u);
  EXPECT_FALSE(fs::exists(folder.data() / "service.toml.tmp"));
}

TEST(Install, WritesNoSettingsWhenTheServiceCannotBeRegistered) {
  MachineFolder folder;
  fs::create_directories(folder.data());
  std::ofstream(folder.data() / "service.toml") << "server = \"antigo\"\nno_p2p = false\n";
  {
    FakeManager manager;
    manager.admin = ChainError::message("Permission denied (os error 13)");
    auto installed = install_service(manager, {"novo", std::nullopt, false});
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().display(),
              "abrindo o gerenciador de serviços (precisa de administrador): Permission denied (os error 13)");
  }
  {
    // Installing twice: the second run fails and leaves the first one's settings.
    FakeManager manager;
    manager.create_result = ChainError::message("File exists (os error 17)");
    auto installed = install_service(manager, {"novo", std::nullopt, false});
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().display(), "criando o serviço: File exists (os error 17)");
  }
  EXPECT_EQ(read_text(folder.data() / "service.toml"), "server = \"antigo\"\nno_p2p = false\n");
}

TEST(Install, CommandCreatesTheMachineIdentityAndPrintsIt) {
  MachineFolder folder;
  FakeManager manager;
  vantoria_app::cli::Cli cli;
  cli.server = "h:7000";
  cli.server_key = std::string(64, '0');
  std::ostringstream out;
  auto done = run_service_command(ServiceAction::Install, cli, manager, out);
  ASSERT_TRUE(done.ok()) << done.error().display();
  auto vault = vantoria_platform::vault::open_machine_vault();
  auto identity = vantoria_app::identity::load_or_create_device_key(**vault);
  EXPECT_EQ(out.str(), "Serviço instalado. ID da máquina (não supervisionado): " +
                           vantoria_core::id::format_device_id(identity->device_id()) +
                           "\nDefina a senha fixa da máquina com: vantoria service set-password\n");
}

TEST(Uninstall, StopsARunningServiceThenRemovesIt) {
  FakeManager running;
  running.state = std::optional<ServiceState>(ServiceState::Running);
  ASSERT_TRUE(uninstall_service(running).ok());
  EXPECT_EQ(running.stops, 1);
  EXPECT_EQ(running.removals, 1);

  FakeManager stopped;
  stopped.state = std::optional<ServiceState>(ServiceState::Stopped);
  ASSERT_TRUE(uninstall_service(stopped).ok());
  EXPECT_EQ(stopped.stops, 0);
  EXPECT_EQ(stopped.removals, 1);

  FakeManager absent;
  auto refused = uninstall_service(absent);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "abrindo o serviço: o serviço não está instalado");
  EXPECT_EQ(absent.removals, 0);
}

TEST(Status, NotInstalledOnlyForAMissingService) {
  const struct {
    AppResult<std::optional<ServiceState>> state;
    std::string out;
  } cases[] = {
      {std::optional<ServiceState>(), "Serviço Vantoria: não instalado\n"},
      {std::optional<ServiceState>(ServiceState::Running), "Serviço Vantoria: Running\n"},
      {std::optional<ServiceState>(ServiceState::Stopped), "Serviço Vantoria: Stopped\n"},
      {std::optional<ServiceState>(ServiceState::StartPending), "Serviço Vantoria: StartPending\n"},
      {ChainError::message("systemctl show Vantoria.service terminou com o código 1"), ""},
  };
  for (const auto& c : cases) {
    FakeManager manager;
    manager.state = c.state;
    std::ostringstream out;
    auto shown = print_service_status(manager, out);
    EXPECT_EQ(shown.ok(), !c.out.empty());
    EXPECT_EQ(out.str(), c.out);
  }
}

TEST(Dispatcher, RefusesToRunOutsideSystemd) {
  unsetenv("INVOCATION_ID");
  unsetenv("NOTIFY_SOCKET");
  auto ran = run_service_dispatcher();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().display(), "iniciando o despachante do serviço: este processo não foi iniciado pelo systemd");
}

VANTORIA_CHILD_ROLE(service_run) {
  auto ran = run_service_dispatcher();
  if (!ran) {
    std::cerr << "Error: " << ran.error().display() << std::endl;
    return 1;
  }
  std::cerr << "fim do serviço" << std::endl;
  return 0;
}

TEST(Dispatcher, RunsUntilSigtermAndEndsCleanly) {
  MachineFolder folder;
  fs::create_directories(folder.data());
  ASSERT_TRUE(write_service_config(folder.data(), {"h:7000", std::nullopt, false}).ok());
  auto child = vantoria_test::PtyChild::start(
      "service_run", {{"ProgramData", folder.root().string()},
                      {"INVOCATION_ID", "0123456789abcdef"},
                      {"VANTORIA_LOG", "info"}});
  ASSERT_TRUE(child.wait_for("serviço em execução; supervisionando o agente")) << child.output();
  kill(child.pid(), SIGTERM);
  const int status = child.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
  EXPECT_NE(child.output().find("serviço parando"), std::string::npos) << child.output();
  EXPECT_NE(child.output().find("fim do serviço"), std::string::npos) << child.output();
}

// ---- systemd through a stand-in systemctl ----

class SystemdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantoria-systemd-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "units");
    std::ofstream script(dir_ / "systemctl");
    script << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / "calls").string() << "'\n"
           << "if [ \"$1\" = show ]; then cat '" << (dir_ / "show").string() << "'; exit $(cat '"
           << (dir_ / "show-code").string() << "'); fi\nexit 0\n";
    script.close();
    fs::permissions(dir_ / "systemctl", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void answer_show(const std::string& text, int code) {
    std::ofstream(dir_ / "show") << text;
    std::ofstream(dir_ / "show-code") << code;
  }
  SystemdServiceManager manager() { return SystemdServiceManager(dir_ / "units", (dir_ / "systemctl").string()); }

  fs::path dir_;
};

TEST_F(SystemdTest, StateFromSystemctlShow) {
  auto systemd = manager();
  const struct {
    std::string show;
    int code;
    bool ok;
    std::optional<ServiceState> state;
  } cases[] = {
      {"LoadState=not-found\nActiveState=inactive\n", 0, true, std::nullopt},
      {"LoadState=loaded\nActiveState=active\n", 0, true, ServiceState::Running},
      {"LoadState=loaded\nActiveState=failed\n", 0, true, ServiceState::Stopped},
      {"LoadState=loaded\nActiveState=deactivating\n", 0, true, ServiceState::StopPending},
      {"LoadState=loaded\nActiveState=maintenance\n", 0, false, std::nullopt},
      {"System has not been booted with systemd\n", 1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    answer_show(c.show, c.code);
    auto state = systemd.query();
    ASSERT_EQ(state.ok(), c.ok) << c.show;
    if (c.ok) {
      EXPECT_EQ(*state, c.state) << c.show;
    }
  }
  EXPECT_NE(read_text(dir_ / "calls").find("show Vantoria.service --property=LoadState,ActiveState"), std::string::npos);
}

TEST_F(SystemdTest, CreatesAnEnabledUnitOnceAndRemovesIt) {
  auto systemd = manager();
  ServiceDefinition definition;
  definition.command = {"/opt/My Apps/vantoria", "service", "run"};
  ASSERT_TRUE(systemd.create(definition).ok());
  const std::string unit = read_text(dir_ / "units" / "Vantoria.service");
  EXPECT_NE(unit.find("\nExecStart=\"/opt/My Apps/vantoria\" \"service\" \"run\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nDescription=Kelvano (acesso não supervisionado)\n"), std::string::npos);
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_EQ(mode_of(dir_ / "units" / "Vantoria.service"), 0644u);
  EXPECT_EQ(read_text(dir_ / "calls"), "daemon-reload\nenable Vantoria.service\n");

  auto again = systemd.create(definition);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "File exists (os error 17)");

  ASSERT_TRUE(systemd.remove().ok());
  EXPECT_FALSE(fs::exists(dir_ / "units" / "Vantoria.service"));
}

TEST(SystemdQuote, EscapesWhatSystemdWouldExpand) {
  EXPECT_EQ(systemd_quote("/usr/bin/vantoria"), "\"/usr/bin/vantoria\"");
  EXPECT_EQ(systemd_quote("a \"b\" \\ 100% $HOME"), "\"a \\\"b\\\" \\\\ 100%% $$HOME\"");
}

// ---- service set-password on the machine vault ----

VANTORIA_CHILD_ROLE(service_set_password) {
  vantoria_app::cli::Cli cli;
  FakeManager manager;
  auto done = run_service_command(ServiceAction::SetPassword, cli, manager, std::cout);
  if (!done) {
    std::cerr << "Error: " << done.error().display() << std::endl;
    return 1;
  }
  return 0;
}

TEST(SetPassword, StoresTheMachinesKeyInAPrivateFile) {
  MachineFolder folder;
  auto child = vantoria_test::PtyChild::start("service_set_password", {{"ProgramData", folder.root().string()}});
  ASSERT_TRUE(child.wait_for("Senha fixa: ")) << child.output();
  child.type("senha da maquina\n");
  ASSERT_TRUE(child.wait_for("Confirme:   ")) << child.output();
  child.type("senha da maquina\n");
  ASSERT_TRUE(child.wait_for("Acesso não supervisionado ATIVADO para o ID ")) << child.output();
  const int status = child.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();

  const fs::path secrets = folder.data() / "secrets";
  EXPECT_EQ(mode_of(secrets), 0700u);
  EXPECT_EQ(mode_of(secrets / "unattended.bin"), 0600u);
  EXPECT_EQ(mode_of(secrets / "device-key.bin"), 0600u);

  auto vault = vantoria_platform::vault::open_machine_vault();
  std::ostringstream out;
  ASSERT_TRUE(vantoria_app::identity::unattended_command(vantoria_app::cli::UnattendedAction::Status, **vault, out).ok());
  EXPECT_NE(out.str().find(": acesso não supervisionado ATIVO"), std::string::npos);

  // A damaged blob is refused, not read as "off".
  std::string blob = read_text(secrets / "unattended.bin");
  blob[blob.size() - 1] ^= 0x40;
  std::ofstream(secrets / "unattended.bin", std::ios::binary | std::ios::trunc) << blob;
  auto refused = vantoria_app::identity::unattended_command(vantoria_app::cli::UnattendedAction::Status, **vault, out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display().rfind("lendo o acesso não supervisionado no cofre: cofre de segredos: "
                                            "XChaCha20-Poly1305 (abrir): ",
                                            0),
            0u)
      << refused.error().display();
}

}  // namespace
