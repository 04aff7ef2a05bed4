#include "app/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantoria_app::cli;

namespace {

CliParse parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/opt/bin/vantoria");
  return parse_command_line(words);
}

Cli base() {
  Cli cli;
  cli.server = default_server();
  return cli;
}

Cli with(CliCommand::Host host) {
  Cli cli = base();
  cli.command = CliCommand{host};
  return cli;
}

// Each needle must appear after the previous one.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
  size_t at = 0;
  for (const auto& needle : needles) {
    size_t found = text.find(needle, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << needle << "\n" << text;
    at = found + needle.size();
  }
}

struct Accepted {
  std::vector<std::string> args;
  Cli expected;
};

TEST(CliParse, AcceptedCommandLines) {
  Cli no_args = base();

  Cli relay = base();
  relay.server = "relay.example:7000";
  relay.no_p2p = true;
  relay.command = CliCommand{CliCommand::Host{}};

  Cli after_action = base();
  after_action.server_key = " ABCDEF ";
  after_action.command = CliCommand{CliCommand::Service{ServiceAction::Install}};

  Cli spaced_id = base();
  spaced_id.command = CliCommand{CliCommand::Connect{"123 456 789", std::nullopt, false, {}}};

  Cli headless_connect = base();
  headless_connect.command = CliCommand{CliCommand::Connect{"123-456-789", "s3cr=t", true, 4294967295u}};

  Cli short_attached = base();
  short_attached.command = CliCommand{CliCommand::Connect{"1", "SECRET", false, {}}};

  Cli export_only = base();
  export_only.command = CliCommand{CliCommand::Export{"a.tzrec", std::nullopt, 5}};

  Cli export_full = base();
  export_full.command = CliCommand{CliCommand::Export{"a.tzrec", "out dir/v.avi", 0}};

  Cli play = base();
  play.command = CliCommand{CliCommand::Play{"-"}};

  // Paths may hold any name the system allows, UTF-8 or not; numbers may have leading zeros.
  const std::string latin1_name = "grava\xe7\xe3o.tzrec";
  const std::string latin1_out = "sa\xed" "da.avi";
  Cli latin1_export = base();
  latin1_export.command = CliCommand{CliCommand::Export{latin1_name, latin1_out, 7}};
  Cli latin1_play = base();
  latin1_play.command = CliCommand{CliCommand::Play{latin1_name}};

  Cli renderer = base();
  renderer.renderer = "foo";
  renderer.command = CliCommand{CliCommand::Id{}};

  CliCommand::Host both_captures;
  both_captures.dxgi = both_captures.gdi = true;
  CliCommand::Host every_flag{"", true, true, true, true, true, true, true, true, "0:1"};

  Cli unattended_set = base();
  unattended_set.command = CliCommand{CliCommand::Unattended{UnattendedAction::Set}};
  Cli unattended_off = base();
  unattended_off.command = CliCommand{CliCommand::Unattended{UnattendedAction::Off}};
  Cli set_password = base();
  set_password.command = CliCommand{CliCommand::Service{ServiceAction::SetPassword}};
  set_password.renderer = "";
  Cli service_run = base();
  service_run.command = CliCommand{CliCommand::Service{ServiceAction::Run}};

  const std::vector<Accepted> cases = {
      {{}, no_args},
      {{"--server", "relay.example:7000", "--no-p2p", "host"}, relay},
      {{"host", "--server", "relay.example:7000", "--no-p2p"}, relay},
      {{"--no-p2p", "host", "--server=relay.example:7000"}, relay},
      {{"service", "install", "--server-key", " ABCDEF "}, after_action},
      {{"connect", "123 456 789"}, spaced_id},
      {{"connect", "--headless", "-p", "s3cr=t", "123-456-789", "--pings=4294967295"},
       headless_connect},
      {{"connect", "-pSECRET", "1"}, short_attached},
      {{"export", "a.tzrec"}, export_only},
      {{"export", "--fps", "0", "a.tzrec", "--out", "out dir/v.avi"}, export_full},
      {{"play", "-"}, play},
      {{"play", latin1_name}, latin1_play},
      {{"export", latin1_name, "--out", latin1_out, "--fps", "0000000000007"}, latin1_export},
      {{"--renderer", "foo", "id"}, renderer},
      {{"host", "--dxgi", "--gdi"}, with(both_captures)},
      {{"host", "--password=", "--lossless", "--view-only", "--fake-screen", "--fake-media",
        "--dxgi", "--gdi", "--headless", "--agent", "--agent-desktop", "0:1"},
       with(every_flag)},
      {{"unattended", "set"}, unattended_set},
      {{"unattended", "off"}, unattended_off},
      {{"service", "--renderer=", "set-password"}, set_password},
      {{"service", "run"}, service_run},
  };
  for (const auto& c : cases) {
    CliParse result = parse(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    ASSERT_TRUE(result.cli.has_value()) << joined << "\n" << result.err;
    EXPECT_EQ(*result.cli, c.expected) << joined;
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(CliParse, DefaultServerIsTheBuiltInRelayOnPort7000) {
  const std::string server = default_server();
  ASSERT_GT(server.size(), 5u);
  EXPECT_EQ(server.substr(server.size() - 5), ":7000");
  EXPECT_EQ(fps_default_value(), "5");
  EXPECT_EQ(&fps_default_value(), &fps_default_value());
}

TEST(CliParse, UsageErrorsEndWithCode2OnStderr) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"bogus"},
      {"--server"},
      {"--server", "--no-p2p"},
      {"--no-p2p=yes"},
      {"--no-p2p", "host", "--no-p2p"},
      {"host", "--headless", "--headless"},
      {"host", "-p", "x"},
      {"host", "extra"},
      {"host", "-V"},
      {"connect", "123", "456", "789"},
      {"connect", "--pings", "ten"},
      {"export", "a.tzrec", "--fps", "abc"},
      {"export", "a.tzrec", "--fps", "-1"},
      {"export", "a.tzrec", "--fps", "4294967296"},
      {"export", "a.tzrec", "--fps", ""},
      {"export"},
      {"play"},
      {"play", "a", "b"},
      {"id", "now"},
      {"unattended", "maybe"},
      {"help", "bogus"},
      {"--renderer", std::string("gl\xff", 3), "id"},
      {"connect", std::string("12\xff", 3)},
      {"connect", "-p", std::string("\xffsenha", 6), "123456789"},
      {"export", "a.tzrec", "--fps", "000004294967296"},
  };
  for (const auto& args : cases) {
    CliParse result = parse(args);
    std::string joined;
    for (const auto& a : args) joined += "[" + a + "]";
    EXPECT_FALSE(result.cli.has_value()) << joined;
    EXPECT_EQ(result.exit_code, 2) << joined;
    EXPECT_TRUE(result.out.empty()) << joined;
    EXPECT_NE(result.err.find("error: "), std::string::npos) << joined << "\n" << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << joined;
  }
}

TEST(CliParse, MissingActionPrintsThatCommandsHelpOnStderr) {
  for (const char* command : {"unattended", "service"}) {
    CliParse result = parse({command});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(result.out.empty());
    expect_in_order(result.err, {"Usage: vantoria " + std::string(command), "Commands:"});
  }
  expect_in_order(parse({"unattended"}).err,
                  {"Acesso não supervisionado deste usuário (cofre por usuário)",
                   "Define a senha fixa (pedida sem eco no terminal)", "Remove a senha fixa",
                   "Mostra se está ativo", "help"});
  expect_in_order(
      parse({"--no-p2p", "service"}).err,
      {"install", "Instala o serviço (início automático). Requer administrador", "uninstall",
       "Remove o serviço. Requer administrador", "run", "status", "Mostra o estado do serviço",
       "set-password", "Define a senha fixa da MÁQUINA (cofre de máquina, usada pelo serviço)"});
}

TEST(CliParse, VersionOnStdoutAtTopLevelOnly) {
  for (const char* flag : {"--version", "-V"}) {
    CliParse result = parse({flag});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "vantoria 0.1.0\n");
    EXPECT_TRUE(result.err.empty());
  }
}

TEST(CliParse, TopLevelHelpListsEverythingInDeclarationOrder) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"},
                                        {"--no-p2p", "--help", "bogus"}}) {
    CliParse result = parse(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.err.empty());
    expect_in_order(
        result.out,
        {"Kelvano — acesso remoto (cliente e suporte)", "Usage: vantoria [OPTIONS] [COMMAND]",
         "Lado cliente: fica disponível para receber suporte e compartilha a tela",
         "Lado suporte: conecta a um dispositivo remoto por ID, mostra a tela e controla. Sem ID "
         "e senha, a janela pede os dois",
         "Reproduz uma gravação de sessão (.tzrec)",
         "Exporta uma gravação (.tzrec) para vídeo AVI e a conversa para .txt",
         "Acesso não supervisionado deste usuário (cofre por usuário)",
         "Serviço do systemd: acesso não supervisionado da máquina (tela de login, polkit)",
         "Mostra o ID deste dispositivo (por usuário)", "help",
         "--server <SERVER>", "Endereço do servidor de encontro",
         "[default: " + std::string(default_server()) + "]", "--server-key <SERVER_KEY>",
         "Chave pública do servidor (hex) para fixar sua identidade. Recomendado. Sem este "
         "parâmetro usa a chave embutida no build, se houver",
         "--no-p2p", "Nunca tenta conexão direta entre as máquinas; sempre pelo servidor",
         "--renderer <auto|vulkan|opengl|software>",
         "Motor de vídeo da janela: auto (padrão), vulkan, opengl ou software. Use `software` "
         "(desenho na CPU, sem driver) se a janela abrir sem os textos. Também pode vir de "
         "KELVANO_RENDERER ou do device.toml",
         "-h, --help", "Print help", "-V, --version", "Print version"});
  }
}

TEST(CliParse, SubcommandHelpListsOwnOptionsThenGlobals) {
  CliParse host = parse({"host", "--help"});
  EXPECT_EQ(host.exit_code, 0);
  expect_in_order(
      host.out,
      {"Lado cliente", "Usage: vantoria host [OPTIONS]", "--password <PASSWORD>",
       "Senha fixa passada na linha de comando (INSEGURO: fica no histórico; só para testes). "
       "Prefira `unattended set`",
       "--lossless", "Transmite sem perda (mais nítido, mais banda). Padrão: automático",
       "--view-only", "Só mostra a tela: o suporte não controla mouse nem teclado",
       "--fake-screen", "Usa uma tela sintética em vez da captura real (testes)", "--fake-media",
       "Microfone e câmera sintéticos (tom de 440 Hz e faixas coloridas). Para testar a chamada "
       "com as duas pontas na mesma máquina",
       "--dxgi", "--gdi", "Use se a tela não aparece no suporte (placa de vídeo antiga)",
       "--headless", "Sem janela: imprime ID e senha no terminal", "--agent",
       "Modo agente do serviço: cofre de máquina", "--agent-desktop <AGENT_DESKTOP>",
       "Desktop em que o agente foi lançado (informativo; usado pelo serviço)", "--server",
       "--server-key", "--no-p2p", "--renderer", "Print help"});
  EXPECT_EQ(host.out.find("Print version"), std::string::npos);

  CliParse connect = parse({"help", "connect"});
  EXPECT_EQ(connect.exit_code, 0);
  expect_in_order(connect.out,
                  {"Usage: vantoria connect [OPTIONS] [ID]", "[ID]",
                   "ID do dispositivo remoto (9 dígitos; espaços e hífens são aceitos)",
                   "-p, --password <PASSWORD>", "Senha informada pelo cliente", "--headless",
                   "Sem janela: só imprime pings e estatísticas no terminal", "--pings <PINGS>",
                   "No modo headless, encerra após este número de pings", "--server"});

  CliParse exported = parse({"export", "-h"});
  expect_in_order(exported.out,
                  {"Usage: vantoria export [OPTIONS] <FILE>", "<FILE>", "Arquivo da gravação",
                   "--out <OUT>", "Arquivo de saída (.avi). Padrão: ao lado da gravação",
                   "--fps <FPS>", "Quadros por segundo do vídeo", "[default: 5]", "--server"});

  CliParse action = parse({"service", "help", "install"});
  EXPECT_EQ(action.exit_code, 0);
  expect_in_order(action.out, {"Instala o serviço", "Usage: vantoria service install [OPTIONS]",
                               "--server", "Print help"});
}

TEST(CliParse, UsageNamesTheExecutableAsStarted) {
  CliParse result = parse_command_line({"/tmp/x/vantoria-dev", "play"});
  EXPECT_NE(result.err.find("Usage: vantoria-dev play [OPTIONS] <FILE>"), std::string::npos)
      << result.err;
  // The version line keeps the program's own name.
  EXPECT_EQ(parse_command_line({"/tmp/x/vantoria-dev", "-V"}).out, "vantoria 0.1.0\n");
}

}  // namespace
