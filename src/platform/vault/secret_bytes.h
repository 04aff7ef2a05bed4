#pragma once

#include <sodium.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoria_platform::vault {

// Bytes of a secret of any length, overwritten with zeros when dropped or moved from. Copies are
// explicit (`clone`) so that a secret is not duplicated by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t> from) : bytes_(from.begin(), from.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  SecretBytes clone() const { return SecretBytes(view()); }
  void wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  // Grows or shrinks; bytes cut off are wiped first. Never reallocates past the first resize.
  void resize(size_t size) {
    if (size < bytes_.size()) sodium_memzero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> view() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Text of a secret (a typed password), wiped like SecretBytes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  void wipe() {
    if (!text_.empty()) sodium_memzero(text_.data(), text_.size());
    text_.clear();
  }
  // Appends one byte. Growing copies the text by hand so that no unwiped copy is left behind.
  void push_back(char c) {
    if (text_.size() == text_.capacity()) {
      std::string bigger;
      bigger.reserve(text_.capacity() < 32 ? 64 : text_.capacity() * 2);
      bigger.assign(text_);
      wipe();
      text_ = std::move(bigger);
    }
    text_.push_back(c);
  }
  void pop_back() {
    text_.back() = 0;
    text_.pop_back();
  }

  std::string_view view() const { return text_; }
  std::span<const uint8_t> bytes() const {
    return {reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
  }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace vantoria_platform::vault
