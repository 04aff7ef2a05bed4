#include "core/error/chain.h"

namespace vantoria_core {

std::string ChainError::display() const {
  std::string out;
  for (const auto& text : contexts) {
    out += text;
    out += ": ";
  }
  if (const CoreError* error = core()) {
    out += core_error_display(*error);
    if (auto cause = core_error_source(*error)) out += ": " + cause->display();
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
