#include "platform/vault/handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vantoria_platform::vault {
namespace {

using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::IoError;
using vantoria_core::Result;
using vantoria_core::Status;

constexpr uint8_t kVersion = 1;

CoreError malformed() { return CoreError::secrets("segredos entregues pelo serviço malformados"); }

CoreError read_error(int code) {
  return CoreError::secrets("lendo os segredos entregues pelo serviço: " + IoError::from_os(code).display());
}

}  // namespace

SecretBytes encode_handover(std::span<const HandedSecret> entries) {
  size_t size = 1;
  for (const auto& entry : entries) size += 1 + entry.name.size() + 4 + entry.value.size();
  SecretBytes out;
  out.resize(size);  // once: growing again could leave an unwiped copy behind
  uint8_t* at = out.data();
  *at++ = kVersion;
  for (const auto& entry : entries) {
    *at++ = static_cast<uint8_t>(entry.name.size());
    at = std::copy(entry.name.begin(), entry.name.end(), at);
    const auto length = static_cast<uint32_t>(entry.value.size());
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(length >> shift);
    at = std::copy(entry.value.view().begin(), entry.value.view().end(), at);
  }
  return out;
}

Result<std::vector<HandedSecret>> decode_handover(ByteView bytes) {
  if (bytes.empty() || bytes[0] != kVersion) return malformed();
  std::vector<HandedSecret> entries;
  size_t at = 1;
  while (at < bytes.size()) {
    const size_t name_length = bytes[at++];
    if (name_length == 0 || bytes.size() - at < name_length + 4) return malformed();
    std::string name(reinterpret_cast<const char*>(bytes.data() + at), name_length);
    at += name_length;
    size_t value_length = 0;
    for (int i = 0; i < 4; ++i) value_length = value_length << 8 | bytes[at++];
    if (bytes.size() - at < value_length) return malformed();
    for (const auto& seen : entries) {
      if (seen.name == name) return malformed();
    }
    entries.push_back({std::move(name), SecretBytes(bytes.subspan(at, value_length))});
    at += value_length;
  }
  return entries;
}

Result<std::optional<SecretBytes>> HandedOverVault::get(std::string_view name) {
  for (const auto& entry : entries_) {
    if (entry.name == name) return std::optional<SecretBytes>(entry.value.clone());
  }
  return std::optional<SecretBytes>();
}

Status HandedOverVault::set(std::string_view, ByteView) {
  return CoreError::secrets("o cofre entregue pelo serviço é só de leitura");
}

Status HandedOverVault::remove(std::string_view) {
  return CoreError::secrets("o cofre entregue pelo serviço é só de leitura");
}

Result<std::unique_ptr<HandedOverVault>> read_handover(int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Nothing started from here on may inherit it, even before it is closed.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return read_error(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return read_error(errno);
  if (!S_ISFIFO(info.st_mode)) return read_error(EINVAL);  // a stale number, not our pipe

  SecretBytes buffer;
  buffer.resize(kMaxHandoverSize + 1);  // one byte more tells an oversized handover apart
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_error(errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (done > kMaxHandoverSize) return malformed();
  auto entries = decode_handover(buffer.view().first(done));
  if (!entries) return std::move(entries).error();
  return std::make_unique<HandedOverVault>(std::move(entries).value());
}

Result<std::optional<int>> handover_fd_from_environment() {
  const char* text = std::getenv(kAgentSecretsFdVariable);
  if (!text) return std::optional<int>();
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || number > 1 << 20) {
    std::string message = kAgentSecretsFdVariable;
    message.append(" inválido: \"").append(text).append("\"");
    return CoreError::secrets(std::move(message));
  }
  return std::optional<int>(static_cast<int>(number));
}

}  // namespace vantoria_platform::vault
