// vantoria-relay: the reference rendezvous and relay server, for tests and local use.
//
// Prints its public key (64 hex) and then its TCP address (the UDP probe port has the same
// number) on stdout, one line each, and logs on stderr.

#include <sodium.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "core/memory/heap.h"
#include "key_file.h"
#include "relay_server.h"
#include "vantoria/dev_relay_key.h"

namespace {

using namespace vantoria_relay;
using asio::ip::tcp;

constexpr const char* kUsage =
    "uso: vantoria-relay [--listen ENDEREÇO:PORTA] [--key ARQUIVO] [--no-ticket]\n"
    "                    [--refuse CÓDIGO] [--bad-signature] [--drop-udp] [--drop-punches]\n"
    "                    [--request-deadline-ms MS] [--max-per-address N]\n"
    "  --listen         endereço de escuta TCP e UDP (padrão 127.0.0.1:7000; porta 0: qualquer)\n"
    "  --key            arquivo com a semente Ed25519 do servidor em 64 caracteres hexadecimais\n"
    "  --no-ticket      pareia sem bilhete de conexão direta\n"
    "  --refuse         recusa todo Register e Connect com este código (nome ou número 0-6)\n"
    "  --bad-signature  assina o Hello errado\n"
    "  --drop-udp       ignora as sondas UDP\n"
    "  --drop-punches   troca os candidatos pelo próprio endereço UDP, onde os punches se perdem\n"
    "  --request-deadline-ms  fecha a conexão sem primeiro pedido ou com quadro parado após MS\n"
    "                   milissegundos (padrão 30000)\n"
    "  --max-per-address      conexões simultâneas por endereço de origem (padrão 64)\n";

int usage_error(const std::string& text) {
  std::fprintf(stderr, "vantoria-relay: %s\n%s", text.c_str(), kUsage);
  return 2;
}

// "127.0.0.1:7000" or "[::1]:0": literal addresses only, the relay never looks names up.
std::optional<tcp::endpoint> parse_listen(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(host), error);
  if (error || port.empty() || port.size() > 5) return std::nullopt;
  unsigned long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<uint16_t>(number));
}

// A positive decimal count of at most nine digits.
std::optional<unsigned long> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0) return std::nullopt;
  return number;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return "[" + endpoint.address().to_string() + "]:" + std::to_string(endpoint.port());
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  options.listen = tcp::endpoint(asio::ip::make_address("127.0.0.1"), 7000);
  std::string key_path = VANTORIA_DEV_RELAY_KEY_FILE;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--listen" && has_value) {
      std::optional<tcp::endpoint> endpoint = parse_listen(argv[++i]);
      if (!endpoint) return usage_error(std::string("endereço de escuta inválido: ") + argv[i]);
      options.listen = *endpoint;
    } else if (arg == "--key" && has_value) {
      key_path = argv[++i];
    } else if (arg == "--refuse" && has_value) {
      options.refuse = vantoria_core::wire::relay_error_code_from_name(argv[++i]);
      if (!options.refuse) return usage_error(std::string("código de recusa desconhecido: ") + argv[i]);
    } else if (arg == "--no-ticket") {
      options.tickets = false;
    } else if (arg == "--bad-signature") {
      options.bad_signature = true;
    } else if (arg == "--drop-udp") {
      options.drop_udp = true;
    } else if (arg == "--drop-punches") {
      options.drop_punches = true;
    } else if (arg == "--request-deadline-ms" && has_value) {
      std::optional<unsigned long> ms = parse_count(argv[++i]);
      if (!ms) return usage_error(std::string("prazo inválido: ") + argv[i]);
      options.request_deadline = std::chrono::milliseconds(*ms);
    } else if (arg == "--max-per-address" && has_value) {
      std::optional<unsigned long> count = parse_count(argv[++i]);
      if (!count) return usage_error(std::string("limite inválido: ") + argv[i]);
      options.max_per_address = *count;
    } else {
      return usage_error("argumento inesperado: " + std::string(arg));
    }
  }
  if (key_path.empty()) return usage_error("sem chave do servidor: use --key ARQUIVO");
  if (sodium_init() < 0) {
    std::fputs("vantoria-relay: libsodium não iniciou\n", stderr);
    return 1;
  }

  std::string error;
  std::optional<Seed> seed = read_seed_file(key_path, error);
  if (!seed) {
    std::fprintf(stderr, "vantoria-relay: %s\n", error.c_str());
    return 1;
  }
  auto key = vantoria_core::crypto::SigningKey::from_seed(*seed);
  sodium_memzero(seed->data(), seed->size());

  vantoria_core::memory::keep_freed_buffers();  // every relayed frame is allocated and freed once

  asio::io_context io(1);
  std::optional<RelayServer> server;
  try {
    server.emplace(io, std::move(key), options);
  } catch (const std::system_error& failure) {
    std::fprintf(stderr, "vantoria-relay: não foi possível escutar em %s: %s\n",
                 endpoint_text(options.listen).c_str(), failure.code().message().c_str());
    return 1;
  }
  // Watched before the lines go out: whoever read them may stop the relay at once.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const std::error_code&, int) { io.stop(); });
  std::printf("%s\n%s\n", lower_hex(server->public_key().data(), server->public_key().size()).c_str(),
              endpoint_text(server->local_endpoint()).c_str());
  std::fflush(stdout);
  server->start();
  io.run();
  return 0;
}
