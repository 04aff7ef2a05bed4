#include "app/render/window_runtime.h"

#include <algorithm>

namespace vantoria_app::render {

using vantoria_core::AppResult;
using vantoria_core::ChainError;

AppResult<std::unique_ptr<WindowRuntime>> WindowRuntime::create() {
  auto runtime = std::make_unique<WindowRuntime>();
  try {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      runtime->threads_.emplace_back([io = &runtime->io_] { io->run(); });
    }
  } catch (const std::system_error& e) {
    runtime->shutdown();
    return ChainError::message(e.what());
  }
  return runtime;
}

void WindowRuntime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace vantoria_app::render
