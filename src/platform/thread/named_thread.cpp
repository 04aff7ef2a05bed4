#include "platform/thread/named_thread.h"

#include <pthread.h>

#include <system_error>

namespace vantoria_platform {

std::variant<std::thread, std::string> start_named_thread_with(const char* name,
                                                               std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
  } catch (const std::system_error& error) {
    return std::string(error.code().message());
  }
}

}  // namespace vantoria_platform
