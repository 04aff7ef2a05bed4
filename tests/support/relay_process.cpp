#include "support/relay_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vantoria_test {
namespace {

// The relay's first two stdout lines (key, address), waiting at most `timeout`.
bool read_two_lines(int fd, std::string& first, std::string& second, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::count(text.begin(), text.end(), '\n') < 2) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    text.append(chunk, static_cast<size_t>(n));
  }
  const size_t end = text.find('\n');
  first = text.substr(0, end);
  second = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
  return true;
}

}  // namespace

std::unique_ptr<RelayProcess> RelayProcess::start(const std::string& host, const std::vector<std::string>& args,
                                                  uint16_t port) {
  const char* binary = std::getenv("VANTORIA_RELAY_BIN");
  if (binary == nullptr) {
    ADD_FAILURE() << "VANTORIA_RELAY_BIN is not set";
    return nullptr;
  }
  std::vector<std::string> argv_text = {binary, "--listen",
                                        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                                    std::to_string(port)};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return nullptr;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Dies with the test, however the test ends: a crashed test must not leave ctest waiting
    // on a relay that still holds its output.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(binary, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::unique_ptr<RelayProcess> relay(new RelayProcess());
  relay->pid_ = pid;
  std::string address;
  const bool started = read_two_lines(out[0], relay->key_hex_, address, std::chrono::seconds(10));
  close(out[0]);
  if (!started || relay->key_hex_.size() != 64) {
    ADD_FAILURE() << "vantoria-relay did not start";
    return nullptr;
  }
  relay->address_ = address;
  relay->port_ = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  return relay;
}

RelayProcess::~RelayProcess() { stop(); }

bool RelayProcess::stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RelayProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::array<uint8_t, 32> RelayProcess::public_key() const {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(key_hex_.substr(2 * i, 2), nullptr, 16));
  return key;
}

}  // namespace vantoria_test
