#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace vantoria_platform {

// A thread that carries `name` (at most 15 bytes) for debuggers and `ps`. When the system
// cannot make the thread, the result is its error text.
std::variant<std::thread, std::string> start_named_thread_with(const char* name,
                                                               std::function<void()> body);

// The same for a move-only body, kept behind a shared pointer on its way to the thread.
template <typename Body>
std::variant<std::thread, std::string> start_named_thread(const char* name, Body body) {
  auto shared = std::make_shared<Body>(std::move(body));
  return start_named_thread_with(name, [shared] { (*shared)(); });
}

}  // namespace vantoria_platform
