// A text field of a parsed-message record that costs a pointer until it is set and then a heap
// block of its own length, instead of the whole width of the char[N] it stands for.
//
// SIPText<N> reads like that char[N]: it converts to a NUL-terminated const char* ("" when empty).
// It is written by assignment (cut at N - 1 characters, as a bounded copy into the array was) or by
// Format; a pointer to its characters is valid until the field changes.
#pragma once

#include <platform/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

template <SIZE_T N>
class SIPText {
  static_assert(N > 1, "a text field holds at least one character");

 public:
  // The width of the field: at most Width - 1 characters.
  static constexpr SIZE_T Width = N;

  SIPText() = default;
  SIPText(const SIPText& other) { Set(other.view()); }
  SIPText(SIPText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  ~SIPText() { std::free(text_); }

  SIPText& operator=(const SIPText& other) {
    if (this != &other) Set(other.view());
    return *this;
  }
  SIPText& operator=(SIPText&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  template <SIZE_T M>
  SIPText& operator=(const SIPText<M>& other) {
    Set(other.view());
    return *this;
  }
  SIPText& operator=(std::string_view value) {
    Set(value);
    return *this;
  }
  SIPText& operator=(const char* value) {
    Set(value != nullptr ? std::string_view(value) : std::string_view());
    return *this;
  }

  operator const char*() const { return c_str(); }
  const char* c_str() const { return text_ != nullptr ? text_ : ""; }
  std::string_view view() const { return text_ != nullptr ? std::string_view(text_) : std::string_view(); }
  bool empty() const { return text_ == nullptr || text_[0] == '\0'; }
  SIZE_T size() const { return text_ != nullptr ? std::strlen(text_) : 0; }

  // Sets the text, cut at Width - 1 characters (and at a NUL in it).
  void Set(std::string_view value) {
    const SIZE_T nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    if (value.size() > N - 1) value = value.substr(0, N - 1);
    if (value.empty()) {
      clear();
      return;
    }
    char* text = static_cast<char*>(std::malloc(value.size() + 1));
    if (text == nullptr) throw std::bad_alloc();
    std::memcpy(text, value.data(), value.size());
    text[value.size()] = '\0';
    std::free(text_);
    text_ = text;
  }
  // Sets the text as snprintf into a char[N] would.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[N];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Set(buffer);
  }
  void clear() {
    std::free(text_);
    text_ = nullptr;
  }

 private:
  char* text_ = nullptr;
};
