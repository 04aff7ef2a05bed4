#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria_test {

// Code that a test runs in a child process of its own, on a fresh pseudo-terminal that is the
// child's controlling terminal (so /dev/tty is that terminal). The child is this same test
// program started again with the role's name in its environment; the role runs before any test
// and its return value is the child's exit code.
//
//   VANTORIA_CHILD_ROLE(prompt_once) { ...; return 0; }
//   auto child = vantoria_test::PtyChild::start("prompt_once");
#define VANTORIA_CHILD_ROLE(name)                                                          \
  static int vantoria_child_role_##name();                                                 \
  static const bool vantoria_child_role_registered_##name =                                \
      ::vantoria_test::register_child_role(#name, vantoria_child_role_##name);             \
  static int vantoria_child_role_##name()

bool register_child_role(const char* name, std::function<int()> body);

class PtyChild {
 public:
  // Starts the role with extra environment variables; `controlling_terminal` false starts it in
  // a new session without any terminal (its standard streams still go to the pseudo-terminal).
  static PtyChild start(const std::string& role, const std::vector<std::pair<std::string, std::string>>& env = {},
                        bool controlling_terminal = true);

  PtyChild(PtyChild&& other) noexcept;
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();

  // Reads the child's output until `text` has appeared after what earlier waits consumed.
  // False when the child's side closed first (or after a generous guard of 60 s).
  bool wait_for(std::string_view text);
  void type(std::string_view text);
  // Waits for the child to end and returns its wait status; reads its remaining output.
  int wait_exit();

  const std::string& output() const { return output_; }
  // The pseudo-terminal's current settings (the child's side, seen from the master).
  termios settings() const;
  pid_t pid() const { return pid_; }

 private:
  PtyChild(int master, pid_t pid) : master_(master), pid_(pid) {}
  // Appends what is readable within the wait; false once the child's side is closed.
  bool read_some(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  size_t consumed_ = 0;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace vantoria_test
