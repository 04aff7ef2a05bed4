// Build helper: keeps the development relay key of a build tree.
//   vantoria-devkey KEY_FILE HEADER
// Makes KEY_FILE (a fresh Ed25519 seed as 64 hex characters, mode 0600) when it does not exist,
// and writes HEADER with its public key and path for the program and the reference relay.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string hex(const unsigned char* bytes, size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

bool create_key_file(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno == EEXIST;  // made by a concurrent run
  unsigned char seed[crypto_sign_SEEDBYTES];
  randombytes_buf(seed, sizeof seed);
  std::string text = hex(seed, sizeof seed) + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(text.data(), text.size());
  return close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) {
    std::fputs("uso: vantoria-devkey ARQUIVO_DA_CHAVE CABEÇALHO\n", stderr);
    return 2;
  }
  const char* key_path = argv[1];
  if (access(key_path, F_OK) != 0 && !create_key_file(key_path)) {
    std::perror(key_path);
    return 1;
  }
  std::ifstream key_file(key_path);
  std::string text((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  unsigned char seed[crypto_sign_SEEDBYTES];
  size_t seed_length = 0;
  if (sodium_hex2bin(seed, sizeof seed, text.data(), text.size(), " \r\n\t", &seed_length, nullptr) != 0 ||
      seed_length != sizeof seed) {
    std::fprintf(stderr, "%s: chave inválida (esperados 64 caracteres hexadecimais)\n", key_path);
    return 1;
  }
  sodium_memzero(text.data(), text.size());
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret_key, seed);
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(secret_key, sizeof secret_key);

  std::ofstream header(argv[2], std::ios::trunc);
  header << "#pragma once\n"
         << "// Made by the build: the development relay key of this build tree.\n"
         << "#define VANTORIA_DEFAULT_SERVER_KEY \"" << hex(public_key, sizeof public_key) << "\"\n"
         << "#define VANTORIA_DEV_RELAY_KEY_FILE \"" << key_path << "\"\n";
  return header.good() ? 0 : 1;
}
