/*
 * Converts text between the ANSI code page, UTF-8 and UTF-16, and brings loaded text to one
 * encoding. ToWide and FromWide do the heap conversions, measuring first and then converting into
 * a zeroed block; ANSI to UTF-8 and back passes through UTF-16. The decoders look for a byte-order
 * mark first and fall back on IsTextUnicode for unmarked text. They take the caller's heap block
 * by address and either edit it in place or free and replace it, so older copies of the pointer
 * must not be used afterwards. DecodeTextByFlags picks the decoder.
 */
#include "base/encodings.h"

#include <platform/system.h>
#include <platform/text.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "base/heap.h"

namespace {

// Null until SetTextEncodingNormalizer is called. DecodeTextByFlags loads it once into a local, so
// the pointer it tests is the one it calls, even if another thread replaces it.
std::atomic<TextEncodingNormalizer> gNormalizer{nullptr};

// Converts `length` bytes (-1: up to the terminator, included) into a new zeroed block of
// (characters + extra) * 2 + 3 bytes. `characters` receives the converted count.
WCHAR* ToWide(UINT codePage, const char* text, int length, int extra, int* characters) {
  // The first call only measures. For "abc" with length -1 it counts 4, terminator included, and
  // the block has 11 bytes; with length 3 it counts 3, and the zeroed spare bytes terminate the
  // text.
  int n = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (n < 0) n = 0;
  WCHAR* out = static_cast<WCHAR*>(HeapAllocExt((static_cast<SIZE_T>(n) + extra) * 2 + 3));
  if (n > 0 && MultiByteToWideChar(codePage, 0, text, length, out, n) != n) {
    // A failed conversion leaves an empty text with count 0, not a partial one.
    std::memset(out, 0, static_cast<SIZE_T>(n) * 2);
    n = 0;
  }
  if (characters) *characters = n;
  return out;
}

// ToWide in the other direction: `length` counts WCHARs, `bytes` receives bytes, and `extra` is in
// bytes as well.
char* FromWide(UINT codePage, const WCHAR* text, int length, int extra, int* bytes) {
  int n = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n < 0) n = 0;
  char* out = static_cast<char*>(HeapAllocExt(static_cast<SIZE_T>(n) + extra + 3));
  if (n > 0 && WideCharToMultiByte(codePage, 0, text, length, out, n, nullptr, nullptr) != n) {
    std::memset(out, 0, n);
    n = 0;
  }
  if (bytes) *bytes = n;
  return out;
}

// Counts without the terminator that a -1 conversion includes.
inline int WithoutTerminator(int n) {
  // A failed conversion counts 0 and has to stay 0 instead of becoming -1.
  return n > 0 ? n - 1 : 0;
}

}  // namespace

WCHAR* AnsiToWide(const char* text, int extra) {
  if (!text) return nullptr;
  return ToWide(CP_ACP, text, -1, extra, nullptr);
}

WCHAR* Utf8ToWide(const char* text, int* length) {
  if (!text) return nullptr;
  int n = 0;
  WCHAR* out = ToWide(CP_UTF8, text, -1, 0, &n);
  if (length) *length = WithoutTerminator(n);
  return out;
}

char* WideToAnsi(const WCHAR* text, int extra) {
  if (!text) return nullptr;
  return FromWide(CP_ACP, text, -1, extra, nullptr);
}

char* WideToAnsiEx(const WCHAR* text, int* length, int extra) {
  if (!text) return nullptr;
  int n = 0;
  char* out = FromWide(CP_ACP, text, -1, extra, &n);
  // The reported length takes in the zeroed extra bytes: "abc" with extra 5 gives 8.
  if (length) *length = WithoutTerminator(n) + extra;
  return out;
}

char* WideToUtf8(const WCHAR* text, int* length, int extra) {
  if (!text) return nullptr;
  int n = 0;
  char* out = FromWide(CP_UTF8, text, -1, extra, &n);
  if (length) *length = WithoutTerminator(n) + extra;
  return out;
}

char* Utf8ToAnsi(const char* text, int* length) {
  if (!text) return nullptr;
  // MultiByteToWideChar and WideCharToMultiByte have UTF-16 on one side, so two code pages are
  // bridged by a temporary wide text, freed here.
  WCHAR* wide = Utf8ToWide(text, nullptr);
  char* out = WideToAnsiEx(wide, length, 0);
  HeapFreeExt(wide);
  return out;
}

char* AnsiToUtf8(const char* text, int* length, int extra) {
  if (!text) return nullptr;
  WCHAR* wide = AnsiToWide(text, 0);
  char* out = WideToUtf8(wide, length, extra);
  HeapFreeExt(wide);
  return out;
}

namespace {

#if defined(__SSE2__)
// Narrows eight characters when all of them are ASCII: c - 1 saturated past 0x7E is zero for 1 to
// 0x7F alone.
bool NarrowEightAscii(const WCHAR* text, char* out) {
  const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  // The subtraction wraps for NUL: 0 becomes 0xFFFF and leaves 0xFF81, so it is refused. 0x7F
  // leaves 0, and 0x80 leaves 1.
  const __m128i over = _mm_subs_epu16(_mm_sub_epi16(wide, _mm_set1_epi16(1)), _mm_set1_epi16(0x7E));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) return false;
  // The values are at most 0x7F here, so packing does not alter them. The low half alone is
  // stored, which writes exactly eight bytes.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(wide, wide));
  return true;
}
#endif

}  // namespace

// With SSE2, ten ASCII characters take two steps: 0 to 7, then 2 to 9. The overlap writes the same
// bytes again, which does no harm.
size_t NarrowAsciiRun(const WCHAR* text, size_t length, char* out) {
  size_t n = 0;
#if defined(__SSE2__)
  while (n + 8 <= length && NarrowEightAscii(text + n, out + n)) n += 8;
  // The rest as the last eight characters, overlapping some already done.
  if (n < length && n + 8 > length && length >= 8 && NarrowEightAscii(text + length - 8, out + length - 8))
    return length;
#endif
  // Handles texts too short for a block and, after a refused block, finds the exact index where
  // the run ends.
  for (; n < length; ++n) {
    const WCHAR c = text[n];
    // The cast makes NUL wrap to 0xFFFF, so one comparison refuses both NUL and characters from
    // 0x80 up.
    if (static_cast<WCHAR>(c - 1) >= 0x7F) break;
    out[n] = static_cast<char>(c);
  }
  return n;
}

BSTR AnsiToBSTR(const char* text) {
  if (!text) return nullptr;
  // ASCII is the same characters in the ANSI code page: widened as it stands.
  size_t ascii = 0;
  while (text[ascii] != 0 && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  // The scan stopped at the terminator, so the whole text is ASCII. SysAllocStringLen with a null
  // source adds the terminator itself and leaves the characters to the loop.
  if (text[ascii] == 0) {
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(ascii));
    if (out)
      for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<WCHAR>(text[i]);
    return out;
  }
  // Converted straight into the string, without a wide copy in between.
  const int length = static_cast<int>(std::strlen(text));
  // The length leaves out the terminator, which SysAllocStringLen provides; counting it would make
  // the BSTR one character too long.
  const int n = length > 0 ? MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0) : 0;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n > 0 ? n : 0));
  if (out && n > 0 && MultiByteToWideChar(CP_ACP, 0, text, length, out, n) != n) {
    // The new string's characters are not initialised, so after a failed conversion it is
    // exchanged for an empty one.
    SysFreeString(out);
    out = SysAllocString(u"");
  }
  return out;
}

void AnsiToBSTROut(const char* text, BSTR* out) {
  if (out) *out = AnsiToBSTR(text);
}

char* WideToAnsiBuffer(int capacity, const WCHAR* text, char* buffer) {
  if (!text || !*text) {
    if (buffer && capacity > 0) buffer[0] = 0;
    return buffer;
  }
  if (!buffer || capacity <= 0) return buffer;
  std::memset(buffer, 0, capacity);
  // A text that does not fit makes the call fail, possibly after writing some bytes, hence the
  // second clearing. "abcd" needs 5 bytes, so a capacity of 4 gives "".
  if (!WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, capacity, nullptr, nullptr)) std::memset(buffer, 0, capacity);
  return buffer;
}

WCHAR* WideStrCopyN(const WCHAR* text, WCHAR* buffer, size_t n) {
  if (!buffer) return nullptr;
  if (!text) {
    std::memset(buffer, 0, n);
    return buffer;
  }
  // For "abc" and n = 10, k is 4: the terminator is copied and another zero follows at index 4.
  // For n = 2, "ab" is copied and index 2 gets the zero.
  size_t k = wcslen(text) + 1;
  if (k > n) k = n;
  std::memmove(buffer, text, k * sizeof(WCHAR));
  buffer[k] = 0;
  return buffer;
}

WCHAR* WideStrDup(const WCHAR* text, size_t extra) {
  if (!text) return nullptr;
  size_t n = wcslen(text);
  // The 6 bytes hold the terminator and two spare characters. The terminator is not copied below;
  // the zeroed block supplies it.
  WCHAR* out = static_cast<WCHAR*>(HeapAllocExt((n + extra) * 2 + 6));
  std::memcpy(out, text, n * sizeof(WCHAR));
  return out;
}

WCHAR* AllocWideChars(size_t n) {
  return static_cast<WCHAR*>(HeapAllocExt(2 * n + 2));
}

// The conversion finishes in its own block before the buffer is written, so text and buffer may be
// the same memory.
char* Utf8ToAnsiInPlace(const char* text, char* buffer) {
  if (!text || !buffer) return buffer;
  int n = 0;
  char* ansi = Utf8ToAnsi(text, &n);
  // n leaves out the terminator, so one more byte is copied to end the text.
  std::memcpy(buffer, ansi, n + 1);
  HeapFreeExt(ansi);
  return buffer;
}

BOOL LooksLikeUtf16(const void* data, DWORD size) {
  // IsTextUnicode takes its size as an int, so larger sizes are refused before the cast could turn
  // them negative.
  return size <= 0x7FFFFFFF && IsTextUnicode(data, static_cast<int>(size), nullptr);
}

DWORD DecodeTextBOM(char** text, DWORD* size) {
  const BYTE* p = reinterpret_cast<const BYTE*>(*text);
  DWORD n = *size;
  if (p && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    WCHAR* wide = ToWide(CP_UTF8, *text + 3, static_cast<int>(n - 3), 1, nullptr);
    int length = 0;
    char* ansi = WideToAnsiEx(wide, &length, 0);
    HeapFreeExt(wide);
    HeapFreeExt(*text);
    *text = ansi;
    *size = static_cast<DWORD>(length);
    return TEXT_FROM_UTF8;
  }
  // Returning here keeps big-endian text away from the IsTextUnicode test below; block and size
  // stay as they are.
  if (p && n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return 0;
  if (p && n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    int length = 0;
    // The two mark bytes are skipped and the rest is counted in WCHARs, so an odd last byte is
    // dropped: n = 7 gives 2 characters.
    char* ansi = FromWide(CP_ACP, reinterpret_cast<const WCHAR*>(*text + 2), static_cast<int>((n - 2) / 2), 0, &length);
    HeapFreeExt(*text);
    *text = ansi;
    *size = static_cast<DWORD>(length);
    return TEXT_FROM_UTF16;
  }
  if (!LooksLikeUtf16(*text, n)) return 0;
  int length = 0;
  char* ansi = FromWide(CP_ACP, reinterpret_cast<const WCHAR*>(*text), static_cast<int>(n / 2), 0, &length);
  HeapFreeExt(*text);
  *text = ansi;
  *size = static_cast<DWORD>(std::strlen(ansi));
  return TEXT_UNMARKED_UTF16;
}

DWORD TextToWideByBOM(void** text, DWORD* size) {
  const BYTE* p = static_cast<const BYTE*>(*text);
  DWORD n = *size;
  if (p && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    int characters = 0;
    WCHAR* wide = ToWide(CP_UTF8, static_cast<const char*>(*text) + 3, static_cast<int>(n - 3), 0, &characters);
    HeapFreeExt(*text);
    *text = wide;
    *size = static_cast<DWORD>(characters) * 2;
    return TEXT_FROM_UTF8;
  }
  if (p && n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    // Big-endian text is turned round, so every caller gets UTF-16 in the order it reads.
    BYTE* bytes = static_cast<BYTE*>(*text);
    // The mark is swapped along with the text: FE FF becomes FF FE, so the next test accepts it,
    // drops the mark and returns TEXT_FROM_UTF16. That test has to come after this loop.
    for (DWORD i = 0; i + 1 < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  if (p && n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    // Shifts the text within its block, so *text keeps its address; a size of 8 becomes 6.
    std::memmove(*text, p + 2, n - 2);
    std::memset(static_cast<BYTE*>(*text) + n - 2, 0, 2);  // the block's own spare bytes keep it terminated
    *size = n - 2;
    return TEXT_FROM_UTF16;
  }
  // The block already holds what the caller wants, so neither pointer nor size changes.
  if (LooksLikeUtf16(*text, n)) return TEXT_UNMARKED_UTF16;
  if (!p) return 0;
  int characters = 0;
  WCHAR* wide = ToWide(CP_ACP, static_cast<const char*>(*text), static_cast<int>(n), 0, &characters);
  HeapFreeExt(*text);
  *text = wide;
  *size = static_cast<DWORD>(characters) * 2;
  return 0;
}

namespace {

// Loaded text to UTF-8: EF BB BF dropped (TEXT_FROM_UTF8); FE FF left alone; FF FE and unmarked
// text that looks like UTF-16 converted (TEXT_FROM_UTF16, TEXT_UNMARKED_UTF16); other text
// converted from the ANSI code page (0).
DWORD NormalizeTextToUtf8(char** text, DWORD* length) {
  BYTE* b = reinterpret_cast<BYTE*>(*text);
  const DWORD n = *length;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    // Done in place: the text moves down over the mark, and the zero after it ends it at the new
    // length.
    std::memmove(b, b + 3, n - 3);
    b[n - 3] = 0;
    *length = n - 3;
    return TEXT_FROM_UTF8;
  }
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return 0;
  // The bytes are copied into a u16string because WideToUtf8 reads up to a terminator, which the
  // string supplies. `start` points into *text, so the old block is freed only after the
  // conversion.
  auto fromWide = [&](const BYTE* start, DWORD bytes, DWORD code) {
    std::u16string wide(bytes / 2, u'\0');
    std::memcpy(wide.data(), start, wide.size() * 2);
    int produced = 0;
    char* utf8 = WideToUtf8(wide.c_str(), &produced, 0);
    if (!utf8) return code;
    HeapFreeExt(*text);
    *text = utf8;
    *length = static_cast<DWORD>(strlen(utf8));
    return code;
  };
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return fromWide(b + 2, n - 2, TEXT_FROM_UTF16);
  if (LooksLikeUtf16(b, n)) return fromWide(b, n, TEXT_UNMARKED_UTF16);
  // ASCII reads the same in the ANSI code page and in UTF-8.
  if (std::all_of(b, b + n, [](BYTE c) { return c != 0 && c < 0x80; })) return 0;
  // The copy of exactly n bytes gives AnsiToUtf8 the terminator it reads up to.
  std::string ansi(*text, n);
  int produced = 0;
  if (char* utf8 = AnsiToUtf8(ansi.c_str(), &produced, 0)) {
    HeapFreeExt(*text);
    *text = utf8;
    *length = static_cast<DWORD>(strlen(utf8));
  }
  return 0;
}

}  // namespace

// Both parts arrive by value, so passing *target itself as one of them works.
void WStringAssignConcat(std::u16string* target, std::u16string first, std::u16string second) {
  *target = std::move(first) + second;
}

void SetTextEncodingNormalizer(TextEncodingNormalizer normalizer) {
  gNormalizer = normalizer;
}

// The lowest of the flags 1, 2 and 4 decides: 7 acts like 1, and 6 like 2. Flag 8 matters to flag
// 4 alone, so 12 changes nothing and returns 0.
DWORD DecodeTextByFlags(DWORD* size, char** text, DWORD flags) {
  if (flags & 1) return DecodeTextBOM(text, size);
  if (flags & 2) {
    // Without a normaliser of its own the program's: the one the virtual file system answers with.
    TextEncodingNormalizer normalizer = gNormalizer.load();
    return normalizer ? normalizer(size, text) : NormalizeTextToUtf8(text, size);
  }
  // After this call *text may point to UTF-16 despite its char type, with *size in bytes, so the
  // caller has to cast it back.
  if ((flags & 4) && !(flags & 8)) return TextToWideByBOM(reinterpret_cast<void**>(text), size);
  return 0;
}
