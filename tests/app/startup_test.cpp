// The real `vantoria` program: exit codes, streams and start-up failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/vault/handover.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VANTORIA_BIN");
    ASSERT_NE(bin, nullptr) << "VANTORIA_BIN names the program under test";
    bin_ = bin;
    char pattern[] = "/tmp/vantoria-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    env_["HOME"] = home_.string();
    env_["XDG_CONFIG_HOME"] = (home_ / "config").string();
    env_["XDG_DATA_HOME"] = (home_ / "data").string();
    env_["ProgramData"] = (home_ / "machine").string();
    env_["DISPLAY"] = "";  // message boxes fall back to the standard error stream
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the program with the test's environment on top of the inherited one.
  Outcome run(const std::vector<std::string>& args) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env_) env[name] = value;
    for (const auto& name : unset_) env.erase(name);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);

    std::vector<char*> argv{bin_.data()};
    std::vector<std::string> words = args;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const fs::path out = home_ / "out.txt";
    const fs::path err = home_ / "err.txt";
    const fs::path in = home_ / "in.txt";
    std::ofstream(in, std::ios::binary) << input_;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A session of its own: no controlling terminal, as under a script or a service manager.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    Outcome result;
    const int spawned = posix_spawn(&pid, bin_.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
  }

  void write_settings(const std::string& text) {
    const fs::path folder = home_ / "config" / "vantoria" / "Vantoria" / "config";
    fs::create_directories(folder);
    std::ofstream(folder / "device.toml") << text;
  }

  std::string bin_;
  std::string input_;  // the program's standard input
  fs::path home_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> unset_{"KELVANO_RENDERER", "ORVESTA_RENDERER", "TALUMEN_RENDERER"};
};

const std::string kKey(64, 'a');  // a well-formed relay key text

TEST_F(Startup, VersionAndHelpGoToStdoutWithCode0) {
  Outcome version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "vantoria 0.1.0\n");
  EXPECT_EQ(version.err, "");

  Outcome help = run({"help", "service"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Mostra o estado do serviço"), std::string::npos);
}

TEST_F(Startup, UsageErrorsEndWithCode2) {
  Outcome unattended = run({"unattended"});
  EXPECT_EQ(unattended.exit_code, 2);
  EXPECT_EQ(unattended.out, "");
  EXPECT_NE(unattended.err.find("Acesso não supervisionado deste usuário (cofre por usuário)"),
            std::string::npos);
  EXPECT_NE(unattended.err.find("Mostra se está ativo"), std::string::npos);

  Outcome play = run({"play"});
  EXPECT_EQ(play.exit_code, 2);
  EXPECT_NE(play.err.find("<FILE>"), std::string::npos);
}

TEST_F(Startup, StartUpFailuresEndWithCode1AndTheirText) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string unknown_engine =
      "motor de vídeo desconhecido: foo (use auto, vulkan, opengl ou software)";
  const std::vector<Case> cases = {
      {{"--renderer", "foo", "id"}, unknown_engine},
      {{"--renderer", " FOO ", "--server-key", kKey, "service", "status"}, unknown_engine},
      {{"--server-key", "00", "id"}, "chave do servidor deve ter 32 bytes (64 caracteres hex)"},
      {{"--server-key", "", "id"}, "chave do servidor deve ter 32 bytes (64 caracteres hex)"},
      {{"--server-key", std::string(63, 'a'), "id"}, "chave do servidor deve ter 32 bytes (64 caracteres hex)"},
      {{"--server-key", "abz", "id"}, "chave do servidor não é hexadecimal válido"},
      {{"--server-key", kKey, "connect", "123", "--headless"}, "ID inválido: 123 (esperado 9 dígitos)"},
      {{"--server-key", kKey, "connect", "-p", "x"},
       "informe o ID e --password juntos, ou nenhum dos dois"},
      {{"--server-key", kKey, "connect", "123-456-789"},
       "informe o ID e --password juntos, ou nenhum dos dois"},
      {{"--server-key", kKey, "connect", "--headless"}, "--headless exige o ID e --password"},
      // Every engine's attempt fails alike; the last one still names why.
      {{"--server-key", kKey, "--server", "127.0.0.1:9", "connect", "123456789", "--password", "x"},
       "janela: nenhum motor de vídeo iniciou nesta máquina: GLFW não iniciou: X11: Failed to open display "},
  };
  for (const auto& c : cases) {
    Outcome result = run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(result.exit_code, 1) << joined << "\n" << result.err;
    EXPECT_NE(result.err.find("Error: " + c.error + "\n"), std::string::npos)
        << joined << "\n" << result.err;
  }
}

TEST_F(Startup, UnknownEngineFromEnvironmentOrSettingsFailsEveryCommand) {
  env_["TALUMEN_RENDERER"] = "directx";
  unset_ = {"KELVANO_RENDERER", "ORVESTA_RENDERER"};
  Outcome from_env = run({"--server-key", kKey, "service", "run"});
  EXPECT_EQ(from_env.exit_code, 1);
  EXPECT_NE(from_env.err.find("motor de vídeo desconhecido: directx"), std::string::npos)
      << from_env.err;

  // The command line wins over both.
  write_settings("renderer = \"nope\"\n");
  Outcome overridden = run({"--renderer", "gl", "--server-key", kKey, "connect", "--headless"});
  EXPECT_NE(overridden.err.find("--headless exige o ID e --password"), std::string::npos)
      << overridden.err;

  unset_.push_back("TALUMEN_RENDERER");
  Outcome from_settings = run({"--server-key", kKey, "connect", "--headless"});
  EXPECT_EQ(from_settings.exit_code, 1);
  EXPECT_NE(from_settings.err.find("motor de vídeo desconhecido: nope"), std::string::npos)
      << from_settings.err;
}

TEST_F(Startup, MalformedSettingsAreIgnoredBeforeTheMode) {
  write_settings("allow_control = \"yes\"\nrenderer = 3\n");
  Outcome result = run({"--server-key", kKey, "connect", "--headless"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: --headless exige o ID e --password"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("interpretando"), std::string::npos) << result.err;
}

TEST_F(Startup, AgentTakesItsSecretsFromTheServicesPipe) {
  // The machine vault cannot even be made here: only the handover gives the agent an identity.
  std::ofstream(home_ / "machine") << "not a folder";
  Outcome alone = run({"--server-key", kKey, "host", "--agent"});
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_NE(alone.err.find("Error: cofre de segredos: criando "), std::string::npos) << alone.err;

  // With its identity handed over, the agent gets as far as its device settings, whose wrong
  // types stop it with the file's context.
  const std::string settings = (home_ / "config" / "vantoria" / "Vantoria" / "config" / "device.toml").string();
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"allow_control = \"false\"\n", "invalid type: string, expected a boolean for key `allow_control`"},
      {"renderer = 5\n", "invalid type: integer, expected a string for key `renderer`"},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    std::vector<vantoria_platform::vault::HandedSecret> entries;
    entries.push_back({"device-key", vantoria_platform::vault::SecretBytes(std::vector<uint8_t>(32, 9))});
    const auto bytes = vantoria_platform::vault::encode_handover(entries);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    env_[vantoria_platform::vault::kAgentSecretsFdVariable] = std::to_string(ends[0]);
    Outcome handed = run({"--server-key", kKey, "host", "--agent", "--agent-desktop", ":0"});
    ::close(ends[0]);
    EXPECT_EQ(handed.exit_code, 1);
    EXPECT_NE(handed.err.find("Error: carregando configuração do dispositivo: interpretando " + settings + ": " + c.error),
              std::string::npos)
        << handed.err;
  }
}

TEST_F(Startup, LogLinesGoToStderrAndTheLogFile) {
  const fs::path log = home_ / "data" / "vantoria" / "Vantoria" / "data" / "vantoria.log";
  Outcome usage = run({"--bogus"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(slurp(log).find("bogus"), std::string::npos) << "usage errors stay out of the log";

  env_["VANTORIA_LOG"] = "info";
  Outcome first = run({"--renderer", "foo", "id"});
  Outcome second = run({"--renderer", "bar", "id"});
  EXPECT_EQ(first.out, "");
  // The failure is told once on the terminal; its ERROR event is in the file.
  EXPECT_EQ(first.err, "Error: motor de vídeo desconhecido: foo (use auto, vulkan, opengl ou software)\n");
  const std::string line_end = "ERROR vantoria: motor de vídeo desconhecido: foo (use auto, vulkan, opengl ou software)\n";
  // A mode that keeps the console writes its log lines there too.
  Outcome connect = run({"--server", "127.0.0.1:1", "--server-key", kKey, "connect", "123 456 789", "-p", "x",
                         "--headless", "--pings", "1"});
  EXPECT_NE(connect.err.find(" INFO vantoria_app::render: motor de vídeo "), std::string::npos) << connect.err;
  const std::string text = slurp(log);
  // Appended by both runs, each line starting with the UTC time with microseconds.
  ASSERT_NE(text.find(line_end), std::string::npos) << text;
  EXPECT_NE(text.find("motor de vídeo desconhecido: bar"), std::string::npos) << text;
  const std::string first_line = text.substr(0, text.find('\n'));
  ASSERT_GE(first_line.size(), 28u);
  EXPECT_EQ(first_line[4], '-');
  EXPECT_EQ(first_line[10], 'T');
  EXPECT_EQ(first_line[19], '.');
  EXPECT_EQ(first_line.substr(26, 2), "Z ");
}

TEST_F(Startup, WithoutALogFolderLinesGoToStdout) {
  std::ofstream(home_ / "not-a-folder") << "x";
  env_["XDG_DATA_HOME"] = (home_ / "not-a-folder").string();
  env_["NO_COLOR"] = "1";
  env_["VANTORIA_LOG"] = "info";
  Outcome result = run({"--server", "127.0.0.1:1", "--server-key", kKey, "connect", "123 456 789", "-p", "x",
                        "--headless", "--pings", "1"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find(" INFO vantoria_app::render: motor de vídeo "), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("Error: conectando ao servidor 127.0.0.1:1"), std::string::npos) << result.err;
}

TEST_F(Startup, HeadlessConnectRunsTheSupportSession) {
  // Nothing listens on port 1: the session fails to reach the relay and says so.
  Outcome result = run({"--server", "127.0.0.1:1", "--server-key", kKey, "connect", "123 456 789",
                        "-p", "segredo", "--headless", "--pings", "1"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("127.0.0.1:1"), std::string::npos) << result.err;
}

TEST_F(Startup, WindowOnlyModesReleaseTheConsole) {
  // play reports its failure in a box; without a display the box's text still reaches the
  // terminal it was started from, and nothing else does (no log lines, no "Error:").
  Outcome play = run({"--server-key", kKey, "play", "missing.tzrec"});
  EXPECT_EQ(play.exit_code, 1);
  EXPECT_EQ(play.out, "");
  EXPECT_EQ(play.err.rfind("Vantoria — não foi possível iniciar\n", 0), 0u) << play.err;
  EXPECT_NE(play.err.find("missing.tzrec"), std::string::npos) << play.err;
  EXPECT_EQ(play.err.find("Error: "), std::string::npos) << play.err;
  EXPECT_EQ(play.err.find(" ERROR "), std::string::npos) << play.err;
  // export keeps the console.
  Outcome exported = run({"--server-key", kKey, "export", "missing.tzrec"});
  EXPECT_EQ(exported.exit_code, 1);
  EXPECT_NE(exported.err.find("Error: "), std::string::npos);
}

// The one-shot commands answer on the standard output and nothing else reaches the terminal:
// the log's lines (the video engine, the vault) go to the log file. Here without a session bus,
// so the vault is the sealed files and says so in the log.
TEST_F(Startup, OneShotCommandsKeepTheTerminalToTheAnswer) {
  const fs::path log = home_ / "data" / "vantoria" / "Vantoria" / "data" / "vantoria.log";
  env_["VANTORIA_LOG"] = "info";
  env_["XDG_RUNTIME_DIR"] = home_.string();
  unset_.push_back("DBUS_SESSION_BUS_ADDRESS");
  Outcome id = run({"id"});
  EXPECT_EQ(id.exit_code, 0) << id.err;
  EXPECT_EQ(id.err, "");
  EXPECT_EQ(id.out.rfind("ID deste dispositivo: ", 0), 0u) << id.out;
  EXPECT_EQ(std::count(id.out.begin(), id.out.end(), '\n'), 3) << id.out;
  Outcome status = run({"unattended", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out, "ID " + id.out.substr(22, 11) + ": acesso não supervisionado desativado\n");
  const std::string text = slurp(log);
  EXPECT_NE(text.find("INFO vantoria_app::render: motor de vídeo"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN vantoria_platform::vault: sem barramento de sessão D-Bus"), std::string::npos) << text;
}

// `unattended set` run by a script, without a terminal: the password and its confirmation come
// as two lines of the standard input; with no input the error says what is needed, once.
TEST_F(Startup, UnattendedSetWithoutATerminalReadsItsStandardInput) {
  env_["XDG_RUNTIME_DIR"] = home_.string();
  unset_.push_back("DBUS_SESSION_BUS_ADDRESS");
  Outcome nothing = run({"unattended", "set"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err,
            "Error: lendo a senha: não há terminal para perguntar; rode num terminal, ou passe a senha e a "
            "confirmação na entrada padrão, uma por linha\n");
  input_ = "uma senha de script\numa senha de script\n";
  Outcome set = run({"unattended", "set"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(set.out.find("Acesso não supervisionado ATIVADO para o ID "), std::string::npos) << set.out;
  EXPECT_EQ(set.out.find("uma senha"), std::string::npos) << set.out;
  input_ = "";
  EXPECT_NE(run({"unattended", "status"}).out.find(": acesso não supervisionado ATIVO\n"), std::string::npos);
}

}  // namespace
