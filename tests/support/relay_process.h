#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantoria_test {

// A vantoria-relay process (VANTORIA_RELAY_BIN) listening on a free loopback port; stopped with
// SIGTERM and reaped when dropped. Its log goes to the test's stderr.
class RelayProcess {
 public:
  // `host` is "127.0.0.1" or "::1"; `args` are further switches (--key, --no-ticket, --refuse
  // CODE, --bad-signature, --drop-udp); `port` 0 takes a free one. Fails the calling test (and
  // returns null) when the relay does not start.
  static std::unique_ptr<RelayProcess> start(const std::string& host = "127.0.0.1",
                                             const std::vector<std::string>& args = {}, uint16_t port = 0);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // "127.0.0.1:41234" or "[::1]:41234", as relay_connect and --server take it.
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  const std::string& public_key_hex() const { return key_hex_; }
  std::array<uint8_t, 32> public_key() const;
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits for the process; true when it exited with status 0.
  bool stop();
  // Ends it with SIGKILL, as a crash would, and reaps it.
  void kill_hard();

 private:
  RelayProcess() = default;

  pid_t pid_ = -1;
  std::string address_;
  uint16_t port_ = 0;
  std::string key_hex_;
};

}  // namespace vantoria_test
