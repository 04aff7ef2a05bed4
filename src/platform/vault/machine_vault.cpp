#include "platform/vault/machine_vault.h"

#include "core/error/debug_writer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/helpers/known_folders.h"

namespace vantoria_platform::vault {
namespace fs = std::filesystem;
namespace {

using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::IoError;
using vantoria_core::Result;
using vantoria_core::Status;

constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

std::string os_text(int code) { return IoError::from_os(code).display(); }

CoreError path_error(const char* verb, const fs::path& path, int code) {
  return CoreError::secrets(std::string(verb) + " " + path.string() + ": " + os_text(code));
}

// A file descriptor closed when dropped.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure (errno), which can carry a write error.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Reads the whole file into `out`; returns 0 or the errno of the failure.
int read_file(const fs::path& path, SecretBytes& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  out.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return 0;
}

// Writes the bytes to a new or truncated file of mode 0600 and syncs it; returns 0 or errno.
int write_private_file(const fs::path& path, ByteView bytes, int extra_flags) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0600));
  if (!fd.ok()) return errno;
  // A file left behind by someone else may carry a wider mode than the one asked for.
  if (::fchmod(fd.get(), 0600) != 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

// The machine key; made (randomly) on first use when `create` is set.
Result<SecretBytes> machine_key(const fs::path& folder, bool create) {
  const fs::path key_path = folder / kMachineKeyFile;
  SecretBytes key;
  int code = read_file(key_path, key);
  if (code == ENOENT && create) {
    if (sodium_init() < 0) return CoreError::secrets("libsodium indisponível");
    SecretBytes fresh;
    fresh.resize(kKeySize);
    randombytes_buf(fresh.data(), fresh.size());
    // Publish a complete file only: write a private temporary, then link it into place. If
    // another process got there first, its key wins.
    const fs::path temp = folder / ("machine.key." + std::to_string(::getpid()) + ".tmp");
    if (int w = write_private_file(temp, fresh.view(), O_TRUNC); w != 0) {
      ::unlink(temp.c_str());
      return path_error("gravando", temp, w);
    }
    int link_result = ::link(temp.c_str(), key_path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (link_result == 0) return fresh;
    if (link_result != EEXIST) return path_error("gravando", key_path, link_result);
    code = read_file(key_path, key);
  }
  if (code != 0) return path_error("lendo", key_path, code);
  if (key.size() != kKeySize) {
    return CoreError::secrets("chave da máquina em " + key_path.string() + " tem tamanho inválido");
  }
  return key;
}

// The name as the diagnostic rendering shows a text: quoted, with escapes.
std::string quoted_debug(std::string_view name) {
  vantoria_core::DebugWriter writer;
  writer.text(name);
  return writer.take();
}

bool valid_entry_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> machine_vault_entry_path(const fs::path& folder, std::string_view name) {
  if (!valid_entry_name(name)) return CoreError::secrets("chave inválida: " + quoted_debug(name));
  return folder / (std::string(name) + ".bin");
}

Result<fs::path> machine_secrets_dir() {
  const fs::path folder = helpers::machine_data_dir() / "secrets";
  if (std::error_code ec = helpers::create_machine_data_dir()) {
    return CoreError::secrets("criando " + folder.string() + ": " + IoError::from_error_code(ec).display());
  }
  return private_secrets_dir(helpers::machine_data_dir());
}

Result<fs::path> private_secrets_dir(const fs::path& parent) {
  const fs::path folder = parent / "secrets";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return path_error("criando", folder, errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return path_error("criando", folder, errno);
  if (!S_ISDIR(info.st_mode)) return path_error("criando", folder, ENOTDIR);
  // A folder made by an older install may be open to other users: close it.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
    return path_error("criando", folder, errno);
  }
  return folder;
}

Result<std::unique_ptr<MachineVault>> open_machine_vault() {
  auto folder = machine_secrets_dir();
  if (!folder) return std::move(folder).error();
  return std::make_unique<MachineVault>(std::move(folder).value());
}

Result<std::optional<SecretBytes>> MachineVault::get(std::string_view name) {
  auto path = machine_vault_entry_path(folder_, name);
  if (!path) return std::move(path).error();
  SecretBytes blob;
  if (int code = read_file(*path, blob); code != 0) {
    if (code == ENOENT) return std::optional<SecretBytes>();
    return path_error("lendo", *path, code);
  }
  auto key = machine_key(folder_, false);
  if (!key) return std::move(key).error();
  if (blob.size() < kNonceSize + kTagSize) {
    return CoreError::secrets("XChaCha20-Poly1305 (abrir): conteúdo curto demais para um segredo selado");
  }
  SecretBytes plain;
  plain.resize(blob.size() - kNonceSize - kTagSize);
  unsigned long long plain_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_length, nullptr, blob.data() + kNonceSize,
                                                 blob.size() - kNonceSize, nullptr, 0, blob.data(),
                                                 key->data()) != 0) {
    return CoreError::secrets(
        "XChaCha20-Poly1305 (abrir): autenticação falhou (segredo corrompido ou selado com a chave de outra "
        "máquina)");
  }
  plain.resize(static_cast<size_t>(plain_length));
  return std::optional<SecretBytes>(std::move(plain));
}

Status MachineVault::set(std::string_view name, ByteView value) {
  auto path = machine_vault_entry_path(folder_, name);
  if (!path) return std::move(path).error();
  auto key = machine_key(folder_, true);
  if (!key) return std::move(key).error();
  SecretBytes blob;
  blob.resize(kNonceSize + value.size() + kTagSize);
  randombytes_buf(blob.data(), kNonceSize);
  unsigned long long sealed_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kNonceSize, &sealed_length, value.data(),
                                                 value.size(), nullptr, 0, nullptr, blob.data(),
                                                 key->data()) != 0) {
    return CoreError::secrets("XChaCha20-Poly1305 (selar): falha ao selar o segredo");
  }
  // The entry is only ever replaced by renaming a complete file over it.
  fs::path temp = *path;
  temp.replace_extension("tmp");
  if (int code = write_private_file(temp, blob.view(), O_TRUNC); code != 0) return path_error("gravando", temp, code);
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    return CoreError::secrets("renomeando para " + path->string() + ": " + os_text(errno));
  }
  return {};
}

Status MachineVault::remove(std::string_view name) {
  auto path = machine_vault_entry_path(folder_, name);
  if (!path) return std::move(path).error();
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return path_error("removendo", *path, errno);
  return {};
}

}  // namespace vantoria_platform::vault
