// Code pages (Windows-1252, 437, UTF-8) and the C-runtime text functions.
#include <platform/kernel_object.h>
#include <platform/system.h>
#include <platform/terminal.h>
#include <platform/text.h>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Windows-1252 0x80-0x9F; the five unassigned bytes map to the C1 controls of the same value.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code page 437, 0x80-0xFF.
constexpr char16_t k437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Latin Extended-A (U+0100-U+017F) best fits: the letter without its mark.
constexpr char kLatinExtendedABase[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUu"
    "UuWwYyYZzZzZzs";
// One letter for each of the 128 code points plus the terminating NUL, so BestFit can index with
// cp - 0x100 without a bounds check of its own. Only the count is checked here: an entry dropped
// in one place and added in another would shift the letters between them.
static_assert(sizeof kLatinExtendedABase == 0x80 + 1);

// The many code page numbers are folded into these three, so the conversion loops test one value.
enum class CodePage { k1252, k437, kUtf8 };

// Leaves *out untouched when it returns false. CP_ACP has to name the same page as GetACP, and
// CP_OEMCP the same as GetOEMCP, so change them together.
bool Resolve(UINT codePage, CodePage* out) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case 1252:
      *out = CodePage::k1252;
      return true;
    case CP_OEMCP:
    case 437:
      *out = CodePage::k437;
      return true;
    case CP_UTF8:
      *out = CodePage::kUtf8;
      return true;
    default:
      return false;
  }
}

// For the single-byte pages only. In 1252 the bytes from 0xA0 up equal their code points, so 0xE9
// is U+00E9 without a lookup; in 437 the same letter is byte 0x82, found at index 2 of its table.
char16_t ByteToUnit(CodePage page, unsigned char byte) {
  if (byte < 0x80) return byte;
  if (page == CodePage::k437) return k437High[byte - 0x80];
  return byte < 0xA0 ? k1252High[byte - 0x80] : byte;
}

// The byte for a code point, or -1 when the code page lacks it.
int UnitToByte(CodePage page, char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (page == CodePage::k1252) {
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
    // The index in the table gives the byte: U+20AC sits at index 0 and becomes 0x80. The
    // unassigned bytes are in the table as well, so U+0081 goes back to 0x81 and such bytes
    // survive a round trip.
    for (int i = 0; i < 32; ++i) {
      if (k1252High[i] == cp) return 0x80 + i;
    }
    return -1;
  }
  // Code page 437 keeps no range in code point order, so there is no shortcut for U+00A0 to U+00FF
  // as in 1252: the whole upper half is searched.
  for (int i = 0; i < 128; ++i) {
    if (k437High[i] == cp) return 0x80 + i;
  }
  return -1;
}

// A near character the code page does have, or -1.
int BestFit(CodePage page, char32_t cp) {
  char32_t fit = 0;
  if (cp >= 0x100 && cp <= 0x17F) {
    // U+0107 gives index 7, which is 'c'.
    fit = static_cast<unsigned char>(kLatinExtendedABase[cp - 0x100]);
    // In the table '?' marks a letter pair with no single base letter. It must not be returned as
    // a fit, or the caller's own default character and its usedDefaultChar report would be
    // bypassed.
    if (fit == '?') return -1;
  } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
    // U+FF21 gives 0x20 + 0x21 = 0x41, 'A'. The range ends at U+FF5E, so the result stays within
    // 0x21 to 0x7E.
    fit = cp - 0xFF01 + 0x21;  // full-width forms
  } else {
    switch (cp) {
      case 0x2010:
      case 0x2011:
      case 0x2012:
      case 0x2212:
        fit = '-';
        break;
      case 0x2032:
        fit = '\'';
        break;
      case 0x2033:
        fit = '"';
        break;
      case 0x2000:
      case 0x2001:
      case 0x2002:
      case 0x2003:
      case 0x2004:
      case 0x2005:
      case 0x2006:
      case 0x2009:
      case 0x200A:
      case 0x3000:
        fit = ' ';
        break;
      default:
        return -1;
    }
  }
  const int byte = UnitToByte(page, fit);
  if (byte < 0 && page == CodePage::k437) return UnitToByte(page, fit);
  return byte;
}

// Appends the UTF-16 of one code point; false when the output is full.
struct WideSink {
  // Not touched while capacity is 0, so it may be null then.
  LPWSTR out;
  int capacity;  // 0: count only
  // Units written, or units needed when only counting. With a real buffer it never passes
  // capacity.
  int length = 0;
  // Stays set once raised. The conversion loop stops on it and the call then fails as a whole,
  // though the units already written remain in the caller's buffer.
  bool overflow = false;
  void Put(char16_t unit) {
    // A capacity of 0 skips both the limit and the store, so the same conversion code yields the
    // size a caller should allocate.
    if (capacity > 0) {
      if (length >= capacity) {
        overflow = true;
        return;
      }
      out[length] = unit;
    }
    ++length;
  }
  // Bytes below 0x80, each as itself.
  void PutAscii(const unsigned char* bytes, size_t count) {
    if (capacity > 0) {
      // Cannot go below zero, because length stops at capacity. With capacity 4, length 3 and
      // count 5, room is 1: one unit is copied, overflow is set and length ends at 4.
      const auto room = static_cast<size_t>(capacity - length);
      if (count > room) {
        count = room;
        overflow = true;
      }
      for (size_t i = 0; i < count; ++i) out[static_cast<size_t>(length) + i] = bytes[i];
    }
    length += static_cast<int>(count);
  }
  void PutCodePoint(char32_t cp) {
    if (cp >= 0x10000) {
      // Splits a code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits
      // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00. If only the first half fits,
      // the second raises overflow, so a split pair is not reported as success.
      cp -= 0x10000;
      Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      Put(static_cast<char16_t>(cp));
    }
  }
};

// The same contract as WideSink, for bytes: capacity 0 counts, and overflow is sticky and fails
// the whole call.
struct NarrowSink {
  LPSTR out;
  int capacity;
  int length = 0;
  bool overflow = false;
  void Put(unsigned char byte) {
    if (capacity > 0) {
      if (length >= capacity) {
        overflow = true;
        return;
      }
      out[length] = static_cast<char>(byte);
    }
    ++length;
  }
  // A run of ASCII units, which is the same bytes in every code page.
  void PutAscii(const WCHAR* units, size_t count) {
    if (capacity > 0) {
      const size_t room = static_cast<size_t>(capacity - length);
      // Fills what room there is before giving up, so a caller that ignores the failure still
      // finds the leading characters, without a terminator.
      if (count > room) {
        for (size_t i = 0; i < room; ++i) out[length + i] = static_cast<char>(units[i]);
        length = capacity;
        overflow = true;
        return;
      }
      for (size_t i = 0; i < count; ++i) out[length + i] = static_cast<char>(units[i]);
    }
    length += static_cast<int>(count);
  }
};

// Decodes one UTF-8 sequence at `p` (before `end`). Returns its length; `cp` is U+FFFD for an
// ill-formed sequence, whose length is its maximal well-formed start (at least 1).
int DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t* cp, bool* valid) {
  *valid = false;
  // Read without a check, so the caller must make sure that p is before end.
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    *cp = lead;
    *valid = true;
    return 1;
  }
  int need = 0;
  char32_t value = 0;
  // Bounds for the first byte after the lead only; later ones may be anything from 0x80 to 0xBF.
  // Narrowing this one byte is enough to refuse overlong forms, surrogates and values above
  // U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, 0x80 to 0xBF are continuation bytes without a
  // lead, and 0xF5 and up would pass U+10FFFF. They all reach the last branch and count as one bad
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    // 0xE0 followed by 0x80 to 0x9F would encode a value below U+0800, which has a two-byte form.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    // F0 90 80 80 is U+10000, the first code point that needs four bytes; F4 8F BF BF is U+10FFFF,
    // the last there is.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  int used = 1;
  for (int i = 0; i < need; ++i) {
    // The input ends inside the sequence. The bytes seen so far are replaced together: E2 82 at
    // the end gives one U+FFFD and returns 2.
    if (p + used >= end) {
      *cp = 0xFFFD;
      return used;
    }
    const unsigned char c = p[used];
    const unsigned char lo = i == 0 ? low : 0x80;
    const unsigned char hi = i == 0 ? high : 0xBF;
    // The byte that does not fit is left unread, since it may begin the next character: for E2 41
    // this returns 1, and 41 is then decoded as 'A'.
    if (c < lo || c > hi) {
      *cp = 0xFFFD;
      return used;
    }
    // Each continuation byte adds six bits: for E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    value = (value << 6) | (c & 0x3F);
    ++used;
  }
  *cp = value;
  *valid = true;
  return used;
}

}  // namespace

// Fixed, whatever locale the process runs in.
UINT GetACP() {
  return 1252;
}
UINT GetOEMCP() {
  return 437;
}

BOOL IsValidCodePage(UINT codePage) {
  CodePage page;
  // The aliases are refused before Resolve, which would accept them: only the real numbers 437,
  // 1252 and CP_UTF8 count as valid here.
  return codePage != CP_ACP && codePage != CP_OEMCP && codePage != CP_THREAD_ACP && Resolve(codePage, &page);
}

// Neither 1252 nor 437 has two-byte characters, so no byte can be a lead byte.
BOOL IsDBCSLeadByte(BYTE) {
  return FALSE;
}

BOOL GetCPInfo(UINT codePage, CPINFO* info) {
  CodePage page;
  if (!info || !Resolve(codePage, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *info = CPINFO{};
  // Four is the longest form WideCharToMultiByte writes for one code point, and callers may size
  // buffers by it.
  info->MaxCharSize = page == CodePage::kUtf8 ? 4 : 1;
  info->DefaultChar[0] = '?';
  return TRUE;
}

// Returns the number of units, or 0 on failure with the reason in the last error. A wideLength of
// 0 asks for the size needed. Counting and writing run through the same loop, so a buffer of the
// size returned fits exactly.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength) {
  CodePage page;
  // An empty input is an error and not a result of 0, because 0 is what failure returns. Resolve
  // comes last, so page is set whenever this test lets the call go on.
  if (!multiByte || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 || (wideLength > 0 && !wide) ||
      !Resolve(codePage, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed = page == CodePage::kUtf8
                            ? MB_ERR_INVALID_CHARS
                            : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Known flags that change the result in ways the tables do not offer. The call fails and is
  // logged, so the caller does not get text converted in another way than asked.
  if (flags & (MB_COMPOSITE | MB_USEGLYPHCHARS)) {
    platform::LogUnsupported("MultiByteToWideChar", "MB_COMPOSITE or MB_USEGLYPHCHARS");
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // With -1 the terminating NUL is converted and counted too: "ab" gives 3. With an explicit
  // length no terminator is added to the output.
  const size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
  const auto* p = reinterpret_cast<const unsigned char*>(multiByte);
  const auto* end = p + length;
  WideSink sink{wide, wideLength};
  while (p < end && !sink.overflow) {
    if (page == CodePage::kUtf8 && *p < 0x80) {
      // A run of ASCII goes across as it is, eight bytes looked at a step: most of what pages and
      // the program convert is ASCII.
      const unsigned char* run = p;
      // Needs eight whole bytes left, so the load cannot run past the end. The byte loop below
      // finishes the tail, or finds the exact byte in the word that stopped this one.
      for (uint64_t word; end - run >= 8; run += 8) {
        // Copied because run may have any alignment.
        std::memcpy(&word, run, 8);
        // The mask keeps the top bit of each byte, so a nonzero result means at least one of the
        // eight is not ASCII. Byte order does not matter to the test.
        if (word & 0x8080808080808080u) break;
      }
      while (run < end && *run < 0x80) ++run;
      // The run holds at least the byte tested above, so p moves forward on each pass.
      sink.PutAscii(p, static_cast<size_t>(run - p));
      p = run;
    } else if (page == CodePage::kUtf8) {
      char32_t cp = 0;
      bool valid = false;
      const int used = DecodeUtf8(p, end, &cp, &valid);
      // When strict, the first ill-formed sequence ends the call, and units written before it stay
      // in the buffer. Otherwise DecodeUtf8 has already put U+FFFD in cp and the loop goes on.
      if (!valid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      sink.PutCodePoint(cp);
      p += used;
    } else {
      // One byte makes one unit and no byte fails in these pages, so MB_ERR_INVALID_CHARS has no
      // effect on them.
      sink.Put(ByteToUnit(page, *p));
      ++p;
    }
  }
  if (sink.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return sink.length;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte, int multiByteLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  CodePage page;
  if (!wide || wideLength == 0 || wideLength < -1 || multiByteLength < 0 || (multiByteLength > 0 && !multiByte) ||
      !Resolve(codePage, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (page == CodePage::kUtf8) {
    if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // UTF-8 can hold every code point, so there is no default character to choose or report; both
    // pointers must be null, even when the text is plain ASCII.
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else if (flags & ~static_cast<DWORD>(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                                         WC_NO_BEST_FIT_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  } else if (flags & WC_COMPOSITECHECK) {
    // The only flag of the accepted set that is refused here. Of the others, WC_NO_BEST_FIT_CHARS
    // alone changes the conversion below.
    platform::LogUnsupported("WideCharToMultiByte", "WC_COMPOSITECHECK");
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // As in the other direction, -1 includes the terminating NUL, so the output is terminated only
  // when it is part of the input.
  const size_t length = wideLength == -1 ? wcslen(wide) + 1 : static_cast<size_t>(wideLength);
  // Only the first byte of the caller's default is used, as both code pages are single-byte.
  const unsigned char fallback = defaultChar ? static_cast<unsigned char>(*defaultChar) : '?';
  // Cleared before the loop, which only ever sets it: one replaced character is enough to leave it
  // TRUE.
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  NarrowSink sink{multiByte, multiByteLength};
  for (size_t i = 0; i < length && !sink.overflow; ++i) {
    if (wide[i] < 0x80) {
      // Finds the whole ASCII run and copies it in one go. Setting i to end - 1 lets the loop's
      // own increment land on the first unit after the run.
      size_t end = i + 1;
      while (end < length && wide[end] < 0x80) ++end;
      sink.PutAscii(wide + i, end - i);
      i = end - 1;
      continue;
    }
    char32_t cp = wide[i];
    bool lone = false;
    // The test of i + 1 keeps a high surrogate in the last place from reading past the input. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      // Both halves are one character, so a single-byte page writes one replacement for the pair,
      // not two.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high half with no low half after it, or a low half on its own. It has no valid encoding
      // in any of the pages.
      lone = true;
    }
    if (page == CodePage::kUtf8) {
      if (lone) {
        if (flags & WC_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        cp = 0xFFFD;
      }
      if (cp < 0x80) {
        sink.Put(static_cast<unsigned char>(cp));
      } else if (cp < 0x800) {
        // U+00E9 gives 0xC3 0xA9: its top bits are 3 and its low six bits 0x29.
        sink.Put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
        sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        // U+20AC gives 0xE2 0x82 0xAC.
        sink.Put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
        sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
      } else {
        // U+1F600 gives 0xF0 0x9F 0x98 0x80.
        sink.Put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
        sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
        sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
      }
      continue;
    }
    int byte = lone ? -1 : UnitToByte(page, cp);
    // Tried only after the exact lookup failed. A best fit does not count as a default character:
    // U+0107 in 1252 becomes 'c' and usedDefaultChar stays as it was.
    if (byte < 0 && !lone && !(flags & WC_NO_BEST_FIT_CHARS)) byte = BestFit(page, cp);
    if (byte < 0) {
      byte = fallback;
      if (usedDefaultChar) *usedDefaultChar = TRUE;
    }
    sink.Put(static_cast<unsigned char>(byte));
  }
  // Bytes already written stay in the buffer, perhaps ending inside a UTF-8 sequence, so the
  // output is not to be used after this failure.
  if (sink.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return sink.length;
}

// ---------------------------------------------------------------------------------------------
// Case

char ToLower1252(char character) {
  // Plain char may be signed, and then bytes from 0x80 up would be negative and miss every range
  // below.
  const auto c = static_cast<unsigned char>(character);
  // 0xD7 is the multiplication sign, which lies among the capitals but has no case; ToUpper1252
  // leaves out the division sign 0xF7 for the same reason.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char>(c + 0x20);
  // These three capitals lie outside the regular block, and their small forms are 0x10 higher:
  // 0x8A becomes 0x9A.
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<char>(c + 0x10);
  // The small form of 0x9F is at the very end of the page, so no fixed step reaches it.
  if (c == 0x9F) return static_cast<char>(0xFF);
  return character;
}

// Undoes ToLower1252 for each letter that has both cases in the page. 0xDF has no capital there
// and is returned unchanged.
char ToUpper1252(char character) {
  const auto c = static_cast<unsigned char>(character);
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char>(c - 0x20);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<char>(c - 0x10);
  if (c == 0xFF) return static_cast<char>(0x9F);
  return character;
}

// The same letters as the byte version, by code point. Letters outside the page, such as Greek,
// come back unchanged, and no locale is consulted, so comparisons give the same result everywhere.
WCHAR ToLower1252(WCHAR c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<WCHAR>(c + 0x20);
  if (c == 0x160 || c == 0x152 || c == 0x17D) return static_cast<WCHAR>(c + 1);
  if (c == 0x178) return 0xFF;
  return c;
}

WCHAR ToUpper1252(WCHAR c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 0x20);
  if (c == 0x161 || c == 0x153 || c == 0x17E) return static_cast<WCHAR>(c - 1);
  if (c == 0xFF) return 0x178;
  return c;
}

// ---------------------------------------------------------------------------------------------
// Wide text

size_t wcslen(const WCHAR* text) {
  // WCHAR is a UTF-16 unit, so a character above U+FFFF counts as two.
  const WCHAR* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

size_t wcsnlen(const WCHAR* text, size_t maximum) {
  // The limit is tested before the unit is read, so text without a terminator is read no further
  // than maximum.
  size_t n = 0;
  while (n < maximum && text[n]) ++n;
  return n;
}

WCHAR* wcscpy(WCHAR* destination, const WCHAR* source) {
  WCHAR* d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}

// Fills exactly count units: "abc" with count 5 gets two zeros after it, but with count 3 it gets
// no terminator at all.
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count) {
  size_t i = 0;
  for (; i < count && source[i]; ++i) destination[i] = source[i];
  for (; i < count; ++i) destination[i] = 0;
  return destination;
}

WCHAR* wcscat(WCHAR* destination, const WCHAR* source) {
  wcscpy(destination + wcslen(destination), source);
  return destination;
}

// Unlike wcsncpy this terminates the result in every case, so destination needs room for count + 1
// units after its present end.
WCHAR* wcsncat(WCHAR* destination, const WCHAR* source, size_t count) {
  WCHAR* d = destination + wcslen(destination);
  size_t i = 0;
  for (; i < count && source[i]; ++i) d[i] = source[i];
  d[i] = 0;
  return destination;
}

int wcscmp(const WCHAR* first, const WCHAR* second) {
  // SIZE_MAX stands for no limit; the loop ends at the first difference or at the common
  // terminator.
  return wcsncmp(first, second, SIZE_MAX);
}

int wcsncmp(const WCHAR* first, const WCHAR* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Order goes by unit value, not by any language's alphabet.
    if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
    // The units are equal here, so one test finds the end of both texts.
    if (!first[i]) return 0;
  }
  return 0;
}

int _wcsicmp(const WCHAR* first, const WCHAR* second) {
  return _wcsnicmp(first, second, SIZE_MAX);
}

int _wcsnicmp(const WCHAR* first, const WCHAR* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Folding to lower case settles the order as well as equality: '_' (0x5F) sorts before 'A',
    // which counts as 'a' (0x61).
    const WCHAR a = ToLower1252(first[i]);
    const WCHAR b = ToLower1252(second[i]);
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
  return 0;
}

WCHAR* wcschr(const WCHAR* text, WCHAR character) {
  for (;; ++text) {
    // The match is tested before the end, so searching for 0 finds the terminator.
    if (*text == character) return const_cast<WCHAR*>(text);
    if (!*text) return nullptr;
  }
}

WCHAR* wcsrchr(const WCHAR* text, WCHAR character) {
  const WCHAR* found = nullptr;
  for (;; ++text) {
    if (*text == character) found = text;
    if (!*text) return const_cast<WCHAR*>(found);
  }
}

WCHAR* wcsstr(const WCHAR* text, const WCHAR* search) {
  const size_t n = wcslen(search);
  // An empty search matches at the start, even in an empty text; the loop below would miss that
  // case.
  if (n == 0) return const_cast<WCHAR*>(text);
  for (; *text; ++text) {
    // The test of the first unit spares a call at most positions. wcsncmp stops at the terminator
    // of text, so a match cut off by the end is neither found nor read past.
    if (*text == *search && wcsncmp(text, search, n) == 0) return const_cast<WCHAR*>(text);
  }
  return nullptr;
}

WCHAR* _wcslwr(WCHAR* text) {
  // Done in place: each letter maps to exactly one unit, so the length cannot change.
  for (WCHAR* p = text; *p; ++p) *p = ToLower1252(*p);
  return text;
}

WCHAR* _wcsupr(WCHAR* text) {
  for (WCHAR* p = text; *p; ++p) *p = ToUpper1252(*p);
  return text;
}

WCHAR* _wcsdup(const WCHAR* text) {
  if (!text) return nullptr;
  const size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
  // From malloc, so the caller releases it with free. Null means a null text or no memory.
  auto* copy = static_cast<WCHAR*>(std::malloc(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

namespace {

// Parses through the narrow form: digits, signs and prefixes are all ASCII.
template <typename T, typename Parse>
T ParseWide(const WCHAR* text, WCHAR** end, int base, Parse parse) {
  std::string narrow;
  const WCHAR* p = text;
  // Stops at the first unit that is not ASCII, which could not be part of a number. One char for
  // each unit keeps the offsets in both texts equal.
  for (; *p && *p < 0x80; ++p) narrow += static_cast<char>(*p);
  char* narrowEnd = nullptr;
  const T value = parse(narrow.c_str(), &narrowEnd, base);
  // Carries the stopping point over by its offset: for " 42x" the parser stops at 3, so *end is
  // text + 3. When there is no number the offset is 0 and *end is text itself.
  if (end) *end = const_cast<WCHAR*>(text + (narrowEnd - narrow.c_str()));
  return value;
}

template <typename T>
char* FormatInteger(T magnitude, bool negative, char* buffer, int radix) {
  // An unusable radix gives an empty text, so the caller's buffer is still terminated.
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return buffer;
  }
  // The longest case is 64 binary digits; the sign goes straight to the caller's buffer.
  char digits[72];
  int n = 0;
  // Runs at least once, so that 0 gives "0". Digits come out lowest first, which is why they are
  // gathered here and copied in reverse: 26 in radix 16 yields 'a', then '1', and reads "1a".
  do {
    const int d = static_cast<int>(magnitude % static_cast<T>(radix));
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<T>(radix);
  } while (magnitude);
  char* out = buffer;
  if (negative) *out++ = '-';
  while (n) *out++ = digits[--n];
  *out = 0;
  return buffer;
}

char* SignedToText(LONGLONG value, unsigned bits, char* buffer, int radix) {
  // Only radix 10 shows a minus sign; in other radixes a negative value appears as its two's
  // complement bits.
  if (radix == 10 && value < 0) {
    // Negated as an unsigned number, since the lowest LONGLONG has no positive counterpart.
    return FormatInteger<ULONGLONG>(0 - static_cast<ULONGLONG>(value), true, buffer, radix);
  }
  // Drops the copies of the sign bit above the value's own width: -1 with 32 bits in radix 16
  // gives "ffffffff", not sixteen digits. A shift by 64 would be undefined, hence the separate
  // case.
  const ULONGLONG mask = bits == 64 ? ~0ull : ((1ull << bits) - 1);
  return FormatInteger<ULONGLONG>(static_cast<ULONGLONG>(value) & mask, false, buffer, radix);
}

// For the ASCII output of FormatInteger, where each char has the same value as a unit. The
// caller's buffer must hold the text and its terminator.
WCHAR* Widen(const char* narrow, WCHAR* buffer) {
  size_t i = 0;
  for (; narrow[i]; ++i) buffer[i] = static_cast<WCHAR>(narrow[i]);
  buffer[i] = 0;
  return buffer;
}

}  // namespace

long wcstol(const WCHAR* text, WCHAR** end, int base) {
  return ParseWide<long>(text, end, base, [](const char* s, char** e, int b) { return std::strtol(s, e, b); });
}

unsigned long wcstoul(const WCHAR* text, WCHAR** end, int base) {
  return ParseWide<unsigned long>(text, end, base,
                                  [](const char* s, char** e, int b) { return std::strtoul(s, e, b); });
}

int _wtoi(const WCHAR* text) {
  return static_cast<int>(_wtol(text));
}

long _wtol(const WCHAR* text) {
  return wcstol(text, nullptr, 10);
}

LONGLONG _wtoi64(const WCHAR* text) {
  return ParseWide<LONGLONG>(text, nullptr, 10, [](const char* s, char** e, int b) { return std::strtoll(s, e, b); });
}

WCHAR* _itow(int value, WCHAR* buffer, int radix) {
  // Room for the 32 binary digits of the longest result and the terminator.
  char narrow[72];
  return Widen(_itoa(value, narrow, radix), buffer);
}

WCHAR* _ultow(unsigned long value, WCHAR* buffer, int radix) {
  char narrow[72];
  return Widen(_ultoa(value, narrow, radix), buffer);
}

WCHAR* _i64tow(LONGLONG value, WCHAR* buffer, int radix) {
  char narrow[72];
  return Widen(_i64toa(value, narrow, radix), buffer);
}

// ---------------------------------------------------------------------------------------------
// Narrow text

int _stricmp(const char* first, const char* second) {
  return _strnicmp(first, second, SIZE_MAX);
}

int _strnicmp(const char* first, const char* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Compared unsigned after folding, so letters above 0x7F sort after ASCII, whatever the sign
    // of char.
    const auto a = static_cast<unsigned char>(ToLower1252(first[i]));
    const auto b = static_cast<unsigned char>(ToLower1252(second[i]));
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
  return 0;
}

int _memicmp(const void* first, const void* second, size_t count) {
  const auto* a = static_cast<const char*>(first);
  const auto* b = static_cast<const char*>(second);
  // Zero bytes are compared like others and do not end the loop, so both blocks must hold count
  // bytes unless they differ earlier.
  for (size_t i = 0; i < count; ++i) {
    const auto x = static_cast<unsigned char>(ToLower1252(a[i]));
    const auto y = static_cast<unsigned char>(ToLower1252(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

char* _strlwr(char* text) {
  for (char* p = text; *p; ++p) *p = ToLower1252(*p);
  return text;
}

char* _strupr(char* text) {
  for (char* p = text; *p; ++p) *p = ToUpper1252(*p);
  return text;
}

char* _strdup(const char* text) {
  if (!text) return nullptr;
  const size_t bytes = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

// `long` is 32 bits on the platform.
char* _itoa(int value, char* buffer, int radix) {
  return SignedToText(value, 32, buffer, radix);
}
char* _ltoa(long value, char* buffer, int radix) {
  return SignedToText(static_cast<LONG>(value), 32, buffer, radix);
}
char* _ultoa(unsigned long value, char* buffer, int radix) {
  // Where the host's long is wider than 32 bits, the upper part must not show in the text.
  return FormatInteger<ULONGLONG>(value & 0xFFFFFFFFul, false, buffer, radix);
}
char* _i64toa(LONGLONG value, char* buffer, int radix) {
  return SignedToText(value, 64, buffer, radix);
}
char* _ui64toa(ULONGLONG value, char* buffer, int radix) {
  return FormatInteger<ULONGLONG>(value, false, buffer, radix);
}

LONGLONG _atoi64(const char* text) {
  return std::strtoll(text, nullptr, 10);
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list arguments) {
  std::string text;
  va_list copy;
  // Measuring uses up an argument list, and it is needed a second time for the formatting below.
  va_copy(copy, arguments);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // With no room at all, only an empty result can succeed; buffer is not written then.
  if (needed < 0 || (count == 0 && needed > 0)) return -1;
  // Formatted into a text of its own because std::vsnprintf gives up the last place for a
  // terminator, while this function may use all count bytes.
  text.resize(static_cast<size_t>(needed) + 1);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  const size_t n = static_cast<size_t>(needed);
  // Too long: the first count bytes are stored without a terminator. "hello" with count 3 stores
  // "hel" and returns -1.
  if (n > count) {
    std::memcpy(buffer, text.data(), count);
    return -1;
  }
  std::memcpy(buffer, text.data(), n);
  // An exact fit has no room for the terminator: "hello" with count 5 returns 5 and leaves the
  // buffer unterminated.
  if (n < count) buffer[n] = 0;
  return needed;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = _vsnprintf(buffer, count, format, arguments);
  va_end(arguments);
  return result;
}

BOOL IsTextUnicode(const void* buffer, int size, int* result) {
  // Cleared first, so every FALSE return reports no test passed. The value the caller put there is
  // not read.
  if (result) *result = 0;
  // ANSI and UTF-8 text hold no zero bytes; UTF-16 text of Latin script has one in most characters.
  if (!buffer || size < 2 || size % 2) return FALSE;
  const auto* p = static_cast<const BYTE*>(buffer);
  const int characters = size / 2;
  int latin = 0, nul = 0;
  // Counted a block at a time (a loop the compiler can vectorise); the scan stops once the rest
  // could no longer make the text pass.
  constexpr int kBlock = 4096;
  for (int start = 0; start < characters; start += kBlock) {
    const int end = characters - start < kBlock ? characters : start + kBlock;
    int blockLatin = 0, blockNul = 0;
    for (int i = start; i < end; ++i) {
      // Put together from bytes, low byte first, so the buffer needs no alignment: 41 00 gives
      // 0x41.
      const unsigned unit = p[2 * i] | (p[2 * i + 1] << 8);
      blockNul += unit == 0;
      // Unsigned wrap-around turns unit 0 into a huge number, so one comparison accepts exactly 1
      // to 0xFF.
      blockLatin += unit - 1 < 0xFF;
    }
    latin += blockLatin;
    nul += blockNul;
    const int other = end - latin - nul;
    // Gives up when the other units would outnumber the Latin ones even if all the rest were
    // Latin. Of 10000 characters, after 8192 with 2192 Latin and 6000 other, 6000 > 2192 + 1808
    // ends the scan.
    if (nul > 1 || other > latin + (characters - end)) return FALSE;
  }
  if (nul > 1 || (nul == 1 && (p[size - 1] || p[size - 2]))) return FALSE;  // a NUL character only at the end
  // At least half of the units besides the NUL must be Latin: of 10 characters with a final NUL, 5
  // are enough (10 >= 9) and 4 are not (8 < 9).
  if (latin == 0 || latin * 2 < characters - nul) return FALSE;
  if (result) *result = IS_TEXT_UNICODE_STATISTICS;
  return TRUE;
}

namespace {

// The locale's character set once, without touching the process's own (C) locale.
const std::string& TerminalCharset() {
  // A local static is initialised once even when threads arrive together, and the reference
  // returned stays valid.
  static const std::string charset = [] {
    std::string name = "UTF-8";
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
      const char* codeset = nl_langinfo_l(CODESET, locale);
      // glibc gives this name for the plain C locale, which says nothing about the terminal, so
      // UTF-8 is kept. The copy has to come before freelocale, as the string belongs to the
      // locale.
      if (codeset && *codeset && strcmp(codeset, "ANSI_X3.4-1968") != 0) name = codeset;
      freelocale(locale);
    }
    return name;
  }();
  return charset;
}

}  // namespace

std::string ZelccTerminalText(const char* text) {
  if (!text) return {};
  // ASCII is the same in 1252 and UTF-8, so such text needs no conversion.
  if (std::all_of(text, text + strlen(text), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return text;
  const int wide = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  // At least one unit, so that w.c_str() is a terminated text even when the sizing call failed.
  std::u16string w(static_cast<size_t>(wide > 0 ? wide : 1), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), wide);
  const int size = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, utf8.data(), size, nullptr, nullptr);
  // The size included the terminator. It is cut off here, or iconv would convert it as a character
  // of the text.
  utf8.resize(strlen(utf8.c_str()));
  const std::string& charset = TerminalCharset();
  if (strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "utf8") == 0) return utf8;
  // With //TRANSLIT iconv tries a similar character before it reports one that cannot be
  // converted.
  iconv_t convert = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
  // iconv does not know the character set: UTF-8 is the best answer left.
  if (convert == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out;
  char* in = utf8.data();
  size_t left = utf8.size();
  char buffer[256];
  // iconv moves in and left forward by what it has used, so a full buffer (E2BIG) only means
  // another pass for the rest.
  while (left > 0) {
    char* to = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(convert, &in, &left, &to, &room);
    // Taken before the error is looked at: what was converted ahead of a failing character belongs
    // in the result.
    out.append(buffer, sizeof buffer - room);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // A character the set cannot show at all: one "?" for it.
      out += '?';
      // Steps over the lead byte and its continuation bytes (10xxxxxx), so the next pass starts on
      // a whole character. At least one byte is dropped, so the loop is sure to end.
      do {
        ++in;
        --left;
      } while (left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
  }
  iconv_close(convert);
  return out;
}
