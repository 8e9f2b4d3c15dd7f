// The field types of the parsed-message records: texts and repeated entries sized to what they
// hold instead of the widths they are limited to, so a record costs little more than what a
// message put in it.
//
// SIPText<N> stands for a char[N] field: one pointer until it is set, then a heap block of the
// text's own length. It reads like that char[N]: it converts to a NUL-terminated const char* (""
// when empty). It is written by assignment (cut at N - 1 characters, as a bounded copy into the
// array was) or by Format; a pointer to its characters is valid until the field changes.
//
// SIPSlots<T, N> stands for a T[N] field (the Via stack, a route set): one pointer per entry, and
// an entry is made on its first write. Read through a const object, an entry never made reads as a
// zero entry; the subscript on a non-const object makes the entry (zeroed) when it is missing, so
// writing code reads as it did on the array. An entry stays in place once made: a reference to it
// is valid until the slots are cleared or destroyed.
#pragma once

#include <platform/invariant.h>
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
  // Most fields of a record are never set: they go without a call into the C library.
  ~SIPText() {
    if (text_ != nullptr) std::free(text_);
  }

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

  friend bool operator==(const SIPText& a, const SIPText& b) { return a.view() == b.view(); }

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
    if (text_ == nullptr) return;
    std::free(text_);
    text_ = nullptr;
  }

 private:
  char* text_ = nullptr;
};

template <class T, int N>
class SIPSlots {
  static_assert(N > 0, "slots hold at least one entry");

 public:
  // The number of entries of the array this stands for.
  static constexpr int Capacity = N;

  SIPSlots() = default;
  SIPSlots(const SIPSlots& other) {
    try {
      CopyFrom(other);
    } catch (...) {
      clear();
      throw;
    }
  }
  SIPSlots& operator=(const SIPSlots& other) {
    if (this != &other) {
      clear();
      CopyFrom(other);
    }
    return *this;
  }
  ~SIPSlots() { clear(); }

  // The entry, made (zeroed) when it was not made yet.
  T& operator[](int i) {
    ZELCC_ASSERT(i >= 0 && i < N);
    if (slots_[i] == nullptr) slots_[i] = new T();
    return *slots_[i];
  }
  // The entry, or a zero entry when it was never made.
  const T& operator[](int i) const {
    ZELCC_ASSERT(i >= 0 && i < N);
    return slots_[i] != nullptr ? *slots_[i] : Zero();
  }
  // Frees every entry; they all read as zero entries again.
  void clear() {
    for (T*& slot : slots_) {
      delete slot;
      slot = nullptr;
    }
  }

  // Reading all N entries in order, as over the array.
  class const_iterator {
   public:
    const_iterator(const SIPSlots* slots, int index) : slots_(slots), index_(index) {}
    const T& operator*() const { return (*slots_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const = default;

   private:
    const SIPSlots* slots_;
    int index_;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, N); }

 private:
  static const T& Zero() {
    static const T zero{};
    return zero;
  }
  void CopyFrom(const SIPSlots& other) {
    for (int i = 0; i < N; ++i)
      if (other.slots_[i] != nullptr) slots_[i] = new T(*other.slots_[i]);
  }

  T* slots_[N] = {};
};
