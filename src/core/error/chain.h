#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "core/error/result.h"

namespace vantoria_core {

// The application's general error: a root error (a CoreError or a plain text) with context texts
// put in front of it, one per level. Shown outermost first, then each cause, joined by ": ".
struct ChainError {
  std::vector<std::string> contexts;  // outermost first
  std::variant<CoreError, std::string> root;

  static ChainError from(CoreError error) { return ChainError{{}, std::move(error)}; }
  static ChainError message(std::string text) { return ChainError{{}, std::move(text)}; }

  ChainError&& context(std::string text) && {
    contexts.insert(contexts.begin(), std::move(text));
    return std::move(*this);
  }

  // The CoreError at the bottom of the chain, if the root is one.
  const CoreError* core() const { return std::get_if<CoreError>(&root); }

  std::string display() const;  // every level and cause, joined by ": "
  std::string outermost() const;  // only the outermost text
};

template <typename T>
using AppResult = Result<T, ChainError>;

// Wraps a core failure with a context text; passes a value through unchanged.
template <typename T>
AppResult<T> with_context(Result<T> result, std::string text) {
  if (result.ok()) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(result).value();
  }
  return ChainError::from(std::move(result).error()).context(std::move(text));
}

template <typename T>
AppResult<T> with_context(AppResult<T> result, std::string text) {
  if (result.ok()) return result;
  return std::move(result).error().context(std::move(text));
}

}  // namespace vantoria_core
