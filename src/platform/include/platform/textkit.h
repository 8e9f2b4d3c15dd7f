// The text toolkit of the platform layer: case-insensitive compares, prefixes and suffixes,
// lower-casing and trimming of texts. The layers above reach it through base/text.h.
//
// Case folding touches the ASCII letters only, as the C library's does in the "C" locale the program
// runs in; every other unit compares as it is, unsigned. (The ANSI code page's folding of accented
// letters is the platform's _stricmp and lstrcmpiA.) Byte texts are std::string_view, so literals,
// std::string and slices all serve and embedded NULs count; the UTF-16 texts of the HTML engine have
// the same set as std::u16string_view. The const char* EqualNoCase walks NUL-terminated texts without
// measuring them first. Nothing allocates but LowerAscii.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

namespace textkit {

template <class C>
constexpr C Fold(C c) {
  return c >= C('A') && c <= C('Z') ? static_cast<C>(c + (C('a') - C('A'))) : c;
}

template <class C>
constexpr bool Equal(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

template <class C>
constexpr int Compare(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  using Unit = std::make_unsigned_t<C>;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Unit x = static_cast<Unit>(Fold(a[i]));
    const Unit y = static_cast<Unit>(Fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class C>
constexpr bool Starts(std::basic_string_view<C> text, std::basic_string_view<C> prefix) {
  return text.size() >= prefix.size() && Equal(text.substr(0, prefix.size()), prefix);
}

template <class C>
constexpr bool Ends(std::basic_string_view<C> text, std::basic_string_view<C> suffix) {
  return text.size() >= suffix.size() && Equal(text.substr(text.size() - suffix.size()), suffix);
}

template <class C>
constexpr bool Contains(std::basic_string_view<C> text, std::basic_string_view<C> needle) {
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (Equal(text.substr(at, needle.size()), needle)) return true;
  }
  return needle.empty();
}

template <class C>
std::basic_string<C> Lower(std::basic_string_view<C> text) {
  std::basic_string<C> out(text);
  for (C& c : out) c = Fold(c);
  return out;
}

}  // namespace textkit

constexpr char FoldAscii(char c) {
  return textkit::Fold(c);
}

// Answers true when the texts are equal but for the case of ASCII letters.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  return textkit::Equal(a, b);
}
constexpr bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return textkit::Equal(a, b);
}

// The same for NUL-terminated texts; a null text counts as the empty one. Most candidates differ
// early, so neither text is measured first.
constexpr bool EqualNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
    if (*a == '\0') return true;
  }
}

// Answers below zero, zero or above zero as `a` sorts before, with or after `b` once both are folded
// to lower case, unit by unit as unsigned values; a text sorts before the longer texts it begins.
// For byte texts the order is strcasecmp's.
constexpr int CompareNoCase(std::string_view a, std::string_view b) {
  return textkit::Compare(a, b);
}

// Ordering for maps and sets keyed without case (transparent: finds take any text).
struct NoCaseLess {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

// Each answers true for an empty prefix, suffix or needle.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return textkit::Starts(text, prefix);
}
constexpr bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return textkit::Starts(text, prefix);
}
constexpr bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return textkit::Ends(text, suffix);
}
constexpr bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return textkit::Contains(text, needle);
}

// A copy with the ASCII letters in lower case.
inline std::string LowerAscii(std::string_view text) {
  return textkit::Lower(text);
}
inline std::u16string LowerAscii(std::u16string_view text) {
  return textkit::Lower(text);
}

// The text without the characters of `blanks` at either end: a view into the same text (keep the
// text alive while the view is used), empty when nothing else is left. Blanks are the space and the
// tab unless a set is given.
constexpr std::string_view TrimBlanks(std::string_view text, std::string_view blanks = " \t") {
  // A plain walk: the set's find would look each character up with a call of its own.
  auto isBlank = [blanks](char c) {
    for (char b : blanks) {
      if (c == b) return true;
    }
    return false;
  };
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && isBlank(text[first])) ++first;
  if (first == end) return {};
  while (isBlank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

}  // namespace platform
