#include "app/cli/cli.h"

#include <cstdio>
#include <cstdlib>

#include "app/cli/parser.h"
#include "vantoria/build_config.h"

namespace vantoria_app::cli {

namespace {

OptionDef flag(std::string name, std::string help) {
  OptionDef option;
  option.id = name;
  option.long_name = std::move(name);
  option.help = std::move(help);
  return option;
}

OptionDef valued(std::string name, std::string value_name, std::string help,
                 ValueKind kind = ValueKind::Text) {
  OptionDef option = flag(std::move(name), std::move(help));
  option.value_name = std::move(value_name);
  option.kind = kind;
  return option;
}

OptionDef global(OptionDef option) {
  option.global = true;
  return option;
}

CommandDef action(std::string name, std::string about) {
  CommandDef command;
  command.name = std::move(name);
  command.about = std::move(about);
  return command;
}

CommandDef host_command() {
  CommandDef host = action("host", "Lado cliente: fica disponível para receber suporte e compartilha a tela");
  host.options = {
      valued("password", "PASSWORD",
             "Senha fixa passada na linha de comando (INSEGURO: fica no histórico; só para "
             "testes). Prefira `unattended set`"),
      flag("lossless", "Transmite sem perda (mais nítido, mais banda). Padrão: automático"),
      flag("view-only", "Só mostra a tela: o suporte não controla mouse nem teclado"),
      flag("fake-screen", "Usa uma tela sintética em vez da captura real (testes)"),
      flag("fake-media",
           "Microfone e câmera sintéticos (tom de 440 Hz e faixas coloridas). Para testar a "
           "chamada com as duas pontas na mesma máquina"),
      flag("dxgi", "Captura por XDamage + XShm em vez do método automático"),
      flag("gdi",
           "Captura por XShm (XShmGetImage), universal e sem XDamage. Use se a tela não aparece "
           "no suporte (placa de vídeo antiga)"),
      flag("headless", "Sem janela: imprime ID e senha no terminal"),
      flag("agent", "Modo agente do serviço: cofre de máquina, captura XDamage, sem janela"),
      valued("agent-desktop", "AGENT_DESKTOP",
             "Desktop em que o agente foi lançado (informativo; usado pelo serviço)"),
  };
  return host;
}

CommandDef connect_command() {
  CommandDef connect = action(
      "connect",
      "Lado suporte: conecta a um dispositivo remoto por ID, mostra a tela e controla. Sem ID e "
      "senha, a janela pede os dois");
  connect.positionals = {
      {"id", "ID", "ID do dispositivo remoto (9 dígitos; espaços e hífens são aceitos)", false}};
  OptionDef password = valued("password", "PASSWORD", "Senha informada pelo cliente");
  password.short_name = 'p';
  connect.options = {
      password,
      flag("headless", "Sem janela: só imprime pings e estatísticas no terminal"),
      valued("pings", "PINGS", "No modo headless, encerra após este número de pings",
             ValueKind::Unsigned32),
  };
  return connect;
}

CommandDef recording_command(std::string name, std::string about) {
  CommandDef command = action(std::move(name), std::move(about));
  command.positionals = {{"file", "FILE", "Arquivo da gravação", true, ValueKind::Path}};
  return command;
}

CommandDef export_command() {
  CommandDef command = recording_command(
      "export", "Exporta uma gravação (.tzrec) para vídeo AVI e a conversa para .txt");
  OptionDef fps = valued("fps", "FPS", "Quadros por segundo do vídeo", ValueKind::Unsigned32);
  fps.default_value = fps_default_value();
  command.options = {
      valued("out", "OUT", "Arquivo de saída (.avi). Padrão: ao lado da gravação",
             ValueKind::Path),
      fps,
  };
  return command;
}

CommandDef unattended_command() {
  CommandDef command =
      action("unattended", "Acesso não supervisionado deste usuário (cofre por usuário)");
  command.subcommand_required = true;
  command.subcommands = {
      action("set", "Define a senha fixa (pedida sem eco no terminal)"),
      action("off", "Remove a senha fixa"),
      action("status", "Mostra se está ativo"),
  };
  return command;
}

CommandDef service_command() {
  CommandDef command = action(
      "service",
      "Serviço do systemd: acesso não supervisionado da máquina (tela de login, polkit)");
  command.subcommand_required = true;
  command.subcommands = {
      action("install", "Instala o serviço (início automático). Requer administrador"),
      action("uninstall", "Remove o serviço. Requer administrador"),
      action("run", "Executado pelo systemd ao iniciar o serviço (não chame à mão)"),
      action("status", "Mostra o estado do serviço"),
      action("set-password", "Define a senha fixa da MÁQUINA (cofre de máquina, usada pelo serviço)"),
  };
  return command;
}

// --- From matches to the Cli record ---

bool flag_set(const Matches& m, const char* id) { return m.has(id); }

std::optional<uint32_t> number(const Matches& m, const char* id) {
  auto text = m.get(id);
  if (!text) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(*text));  // the parser checked the form and range
}

template <typename Action>
Action action_of(const Matches& m, std::initializer_list<std::pair<const char*, Action>> table) {
  for (const auto& [name, value] : table) {
    if (m.sub && m.sub->command == name) return value;
  }
  return table.begin()->second;  // unreachable: the parser requires one of them
}

CliCommand command_from(const Matches& m) {
  if (m.command == "host") {
    return {CliCommand::Host{m.get("password"), flag_set(m, "lossless"), flag_set(m, "view-only"),
                             flag_set(m, "fake-screen"), flag_set(m, "fake-media"),
                             flag_set(m, "dxgi"), flag_set(m, "gdi"), flag_set(m, "headless"),
                             flag_set(m, "agent"), m.get("agent-desktop")}};
  }
  if (m.command == "connect") {
    std::optional<std::string> id;
    if (!m.positionals.empty()) id = m.positionals[0];
    return {CliCommand::Connect{id, m.get("password"), flag_set(m, "headless"), number(m, "pings")}};
  }
  if (m.command == "play") return {CliCommand::Play{m.positionals.at(0)}};
  if (m.command == "export") {
    std::optional<std::filesystem::path> out;
    if (auto text = m.get("out")) out = *text;
    return {CliCommand::Export{m.positionals.at(0), out, number(m, "fps").value_or(5)}};
  }
  if (m.command == "unattended") {
    return {CliCommand::Unattended{action_of<UnattendedAction>(
        m, {{"set", UnattendedAction::Set},
            {"off", UnattendedAction::Off},
            {"status", UnattendedAction::Status}})}};
  }
  if (m.command == "service") {
    return {CliCommand::Service{action_of<ServiceAction>(
        m, {{"install", ServiceAction::Install},
            {"uninstall", ServiceAction::Uninstall},
            {"run", ServiceAction::Run},
            {"status", ServiceAction::Status},
            {"set-password", ServiceAction::SetPassword}})}};
  }
  return {CliCommand::Id{}};
}

}  // namespace

const char* default_server() { return VANTORIA_DEFAULT_SERVER; }

const std::string& fps_default_value() {
  static const std::string text = std::to_string(5);
  return text;
}

CommandDef define_global_options() {
  CommandDef root;
  root.name = "vantoria";
  OptionDef server = valued("server", "SERVER", "Endereço do servidor de encontro");
  server.default_value = default_server();
  root.options = {
      global(server),
      global(valued("server-key", "SERVER_KEY",
                    "Chave pública do servidor (hex) para fixar sua identidade. Recomendado. Sem "
                    "este parâmetro usa a chave embutida no build, se houver")),
      global(flag("no-p2p", "Nunca tenta conexão direta entre as máquinas; sempre pelo servidor")),
      global(valued("renderer", "auto|vulkan|opengl|software",
                    "Motor de vídeo da janela: auto (padrão), vulkan, opengl ou software. Use "
                    "`software` (desenho na CPU, sem driver) se a janela abrir sem os textos. "
                    "Também pode vir de KELVANO_RENDERER ou do device.toml")),
  };
  define_subcommands(root);
  root.version = VANTORIA_VERSION;
  root.about = "Kelvano — acesso remoto (cliente e suporte)";
  return root;
}

void define_subcommands(CommandDef& command) {
  command.subcommands.push_back(host_command());
  command.subcommands.push_back(connect_command());
  command.subcommands.push_back(
      recording_command("play", "Reproduz uma gravação de sessão (.tzrec)"));
  command.subcommands.push_back(export_command());
  command.subcommands.push_back(unattended_command());
  command.subcommands.push_back(service_command());
  command.subcommands.push_back(action("id", "Mostra o ID deste dispositivo (por usuário)"));
}

CliParse parse_command_line(const std::vector<std::string>& args) {
  const CommandDef definition = define_global_options();
  ParseOutput parsed = parse_arguments(definition, args);
  CliParse result;
  result.exit_code = parsed.exit_code;
  result.out = std::move(parsed.out);
  result.err = std::move(parsed.err);
  if (!parsed.matches) return result;

  const Matches& top = *parsed.matches;
  Cli cli;
  cli.server = top.get("server").value_or(default_server());
  cli.server_key = top.get("server-key");
  cli.no_p2p = top.has("no-p2p");
  cli.renderer = top.get("renderer");
  if (top.sub) cli.command = command_from(*top.sub);
  result.cli = std::move(cli);
  return result;
}

Cli parse_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  CliParse parsed = parse_command_line(args);
  if (parsed.cli) return std::move(*parsed.cli);
  std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
  std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
  std::exit(parsed.exit_code);
}

}  // namespace vantoria_app::cli
