#include "core/error/chain.h"

namespace vantoria_core {

std::string ChainError::display() const {
  std::string out;
  for (const auto& text : contexts) {
    out += text;
    out += ": ";
  }
  if (const CoreError* error = core()) {
    const std::string text = core_error_display(*error);
    out += text;
    // A cause whose text the error already shows is not repeated.
    if (auto cause = core_error_source(*error)) {
      const std::string cause_text = cause->display();
      if (text.find(cause_text) == std::string::npos) out += ": " + cause_text;
    }
  } else {
    out += std::get<std::string>(root);
  }
  return out;
}

std::string ChainError::outermost() const {
  if (!contexts.empty()) return contexts.front();
  if (const CoreError* error = core()) return core_error_display(*error);
  return std::get<std::string>(root);
}

}  // namespace vantoria_core
