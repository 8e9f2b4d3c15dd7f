/*
 * Turns script arguments into native text or numbers, runs one text, cipher, hash or formatting
 * step, and hands the outcome back as a result array. The functions share a shape: a ZELAnswer is
 * made first, input that cannot be used returns it as it stands, and Succeed() gives the array
 * into which the values are pushed in order. Text is read in two ways: AnsiArgument holds a
 * zero-terminated copy, while ArgumentBytes keeps zeros inside the text and carries its length.
 * Small scope types own the heap blocks and the key buffer, so an early return still releases
 * them.
 */
#include "script/textfunctions.h"

#include <platform/files.h>
#include <platform/shell.h>
#include <platform/text.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heapptr.h"
#include "base/params.h"
#include "base/paths.h"
#include "base/scriptargs.h"
#include "base/strings.h"
#include "package/vfs.h"
#include "script/arguments_internal.h"
#include "script/callhelpers.h"

namespace {

// A text argument in the ANSI code page; null when it is no text. Freed with the scope, wiped first
// when it holds a key.
struct AnsiArgument {
  AnsiArgument(DISPPARAMS* params, UINT index, int extra = 0, bool secret = false) : secret(secret) {
    VARIANT* value = ZELArgument(params, index);
    text = value ? VariantToAnsiAlloc(*value, extra) : nullptr;
  }
  ~AnsiArgument() {
    // The wipe covers the characters up to the terminator, so the length has to be taken before
    // the block is released.
    if (text) SecureHeapFree(static_cast<DWORD>(std::strlen(text)), text, secret);
  }
  // The destructor frees the text, so a copy of this object would free the same block twice.
  AnsiArgument(const AnsiArgument&) = delete;
  AnsiArgument& operator=(const AnsiArgument&) = delete;
  char* text;
  bool secret;
};

// The bytes of a text argument in the ANSI code page, NULs included (the conversions read the
// whole string); false when it is no text.
bool ArgumentBytes(DISPPARAMS* params, UINT index, std::string* bytes) {
  UINT length = 0;
  const WCHAR* text = ZELArgumentString(params, index, &length);
  if (!text) return false;
  bytes->clear();
  // WideCharToMultiByte answers 0 for a length of 0, which the check below would take for a
  // failure; an empty text is valid here, and callers that refuse it test for it themselves.
  if (length == 0) return true;
  // Passing the length instead of -1 lets zeros through and leaves the terminator out of the
  // count. The first call only measures, the second one fills.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  bytes->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), bytes->data(), n, nullptr, nullptr);
  return true;
}

// A 32-bit word from any number: values from -2^31 to 2^32 - 1 keep their bits.
DWORD ArgumentWord(DISPPARAMS* params, UINT index) {
  VARIANT* value = ZELArgument(params, index);
  if (!value) return 0;
  const double d = VariantToDouble(*value);
  // Going through int64_t keeps negative numbers defined, which a direct cast from double to an
  // unsigned type would not: -1 and 4294967295 both give 0xFFFFFFFF. Fractions are cut, so 3.7
  // gives 3.
  if (std::isfinite(d) && d >= -2147483648.0 && d < 4294967296.0) return static_cast<DWORD>(static_cast<int64_t>(d));
  return static_cast<DWORD>(VariantToInt(*value));
}

// Bytes in the ANSI code page as a script string, NULs included.
void PushBytesAsText(JSARRAY* array, const char* bytes, size_t count) {
  std::u16string wide;
  if (count) {
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(count), nullptr, 0);
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(count), wide.data(), n);
  }
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The string is made with its length, since a zero-terminated one would end at the first NUL
  // among the bytes.
  v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  JSArrayPushVariant(array, &v);
  VariantClear(&v);
}

// An option word of ZELSplit: the word standing whole between blanks, commas, semicolons, colons
// or equals signs, with its case. Every occurrence counts, so "quotes" is found after
// "singlequotes".
bool HasOption(const std::string& options, const char* word) {
  const size_t n = std::strlen(word);
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == ':' || c == '='; };
  // A hit inside a longer word does not end the search. In "singlequotes,quotes" the hit at 6
  // fails because an "e" stands before it; the search goes on from 7 and accepts the one at 13.
  for (size_t at = options.find(word); at != std::string::npos; at = options.find(word, at + 1)) {
    const bool before = at == 0 || separator(options[at - 1]);
    const bool after = at + n == options.size() || separator(options[at + n]);
    if (before && after) return true;
  }
  return false;
}

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The piece's blanks and one pair of surrounding quotes go when asked.
void PushPiece(JSARRAY* array, std::u16string* piece, bool trim) {
  if (trim) {
    TrimAndUnquoteW(piece->data());
    // The trimming works on the string's own buffer and cannot tell the string its new size, so
    // the size is set again from the terminator.
    piece->resize(WideLength(piece->c_str()));
  }
  JSArrayPushWideString(array, piece->c_str());
}

// What ZELSplit read from its third and fourth arguments. exact asks for a case-sensitive search,
// quotes and singleQuotes for separators inside such quotes to be passed over, and tokenArray
// makes each character of the separator text a separator of its own.
struct SplitOptions {
  bool trim, exact, quotes, singleQuotes, tokenArray;
};

void SplitPieces(JSARRAY* array, const WCHAR* text, const WCHAR* separator, const SplitOptions& o) {
  const size_t separatorLength = WideLength(separator);
  // With the separator "ab", the text is cut at the whole string "ab"; under tokenArray it is cut
  // at an "a" or a "b".
  const bool stringSeparator = separatorLength >= 2 && !o.tokenArray;
  const WCHAR single[2] = {separator[0], 0};
  const WCHAR* set = o.tokenArray ? separator : single;
  std::u16string piece;
  piece.reserve(1024);
  const WCHAR* at = text;
  for (;;) {
    const WCHAR* hit = stringSeparator ? WStrFindEx(at, separator, o.quotes, o.exact)
                                       : WStrFindCharOutsideQuotes(o.exact, set, at, o.quotes, o.singleQuotes);
    // Without a further hit the rest of the text is the last piece. It is pushed before the loop
    // ends, so a text with no separator in it comes back whole as one piece.
    piece.assign(at, hit ? hit : at + WideLength(at));
    PushPiece(array, &piece, o.trim);
    if (!hit) return;
    // A separator that starts with a line break swallows the whole run of CR and LF: with "\n" the
    // text "a\n\nb" gives "a" and "b", with no empty piece between them.
    if (*hit == u'\r' || *hit == u'\n') {
      at = hit;
      while (*at == u'\r' || *at == u'\n') ++at;
    } else {
      // A string separator is stepped over whole, a character separator by one; in "a,,b" the two
      // commas therefore leave an empty piece between "a" and "b".
      at = hit + (stringSeparator ? separatorLength : 1);
    }
  }
}

// CSV: fields split by the separator, rows by CR and LF; a field opened by a double quote runs to
// the next lone one, and two double quotes inside it stand for one.
void SplitCSV(JSARRAY* array, const WCHAR* text, WCHAR separator, bool trim) {
  std::u16string field;
  const WCHAR* p = text;
  // One round reads one row. The line breaks after a row are skipped as a run, so blank lines
  // after it and a break at the end of the text add no rows; an empty text gives none.
  while (*p) {
    JSARRAY row;
    JSArrayInit(&row);
    for (;;) {
      field.clear();
      // Only a quote that is the very first character of the field opens a quoted field; later
      // ones are ordinary text. Inside the quotes separators and line breaks belong to the field.
      if (*p == u'"') {
        for (++p; *p; ++p) {
          if (*p == u'"') {
            // A lone quote closes the field. For two in a row the pointer moves to the second,
            // which is then added once: "a""b" between its outer quotes is read as a"b.
            if (p[1] != u'"') {
              ++p;
              break;
            }
            ++p;
          }
          field += *p;
        }
      }
      while (*p && *p != separator && *p != u'\r' && *p != u'\n') field += *p++;
      // Trimming comes after the quotes are gone, so blanks that stood just inside them are
      // removed too.
      if (trim) {
        TrimW(field.data());
        field.resize(WideLength(field.c_str()));
      }
      JSArrayPushWideString(&row, field.c_str());
      // After a separator one more field is read even when nothing follows it: "a," gives the row
      // "a" and an empty field. A line break or the end of the text closes the row.
      if (*p != separator || !*p) break;
      ++p;
    }
    JSArrayPushArray(array, &row);
    JSArrayDestroy(&row);
    while (*p == u'\r' || *p == u'\n') ++p;
  }
}

std::string EncodeBase64(const char* bytes, DWORD count, DWORD flags) {
  // The length is computed with the same flags as the encoding, because line breaks make the
  // output longer. The returned count then cuts the buffer to what was written.
  std::string out(Base64EncodedLength(count, flags) + 1, '\0');
  Base64EncodeState state{};
  out.resize(Base64Encode(out.data(), bytes, &state, count, flags));
  return out;
}

// The decoded bytes, an unpadded last group included.
std::string DecodeBase64(const char* text) {
  std::string out(Base64DecodedLength(text), '\0');
  Base64DecodeState state{};
  const DWORD n = Base64Decode(&state, text, out.data());
  // The finishing step writes what the state still holds right behind the first n bytes, so the
  // buffer may only be cut after both counts are known.
  out.resize(n + Base64DecodeFinish(&state, out.data() + n));
  return out;
}

}  // namespace

HRESULT ZELSplit(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const WCHAR* text = ZELArgumentString(params, 0);
  const WCHAR* separator = ZELArgumentString(params, 1);
  // An empty separator is refused, since it could not move the search forward; an empty text is
  // let through.
  if (!text || !separator || !*separator) return answer.Out(result);
  const std::string options = ZELArgumentText(params, 3);
  VARIANT* trimArgument = ZELArgument(params, 2);
  const SplitOptions o{trimArgument && VariantToBool(*trimArgument), HasOption(options, "case"),
                       HasOption(options, "quotes"), HasOption(options, "singlequotes"),
                       HasOption(options, "tokenarray")};
  JSARRAY* array = answer.Succeed();
  try {
    // CSV mode looks only at the first character of the separator and at the trim argument; the
    // quote, case and token options have no effect on it.
    if (HasOption(options, "ascsv"))
      SplitCSV(array, text, separator[0], o.trim);
    else
      SplitPieces(array, text, separator, o);
  } catch (...) {
    // A failed allocation while the pieces are built throws; it is turned into a result code here
    // so that no C++ exception leaves the function.
    answer.Code(ZELERROR_UNEXPECTED);
  }
  return answer.Out(result);
}

HRESULT ZELMatchWildcard(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  AnsiArgument patterns(params, 0), text(params, 1);
  // Success means a match and carries no further value. No match and an argument that is no text
  // give the same answer.
  if (patterns.text && text.text &&
      MatchPatternList(patterns.text, text.text, static_cast<DWORD>(ZELArgumentInt(params, 2))))
    answer.Succeed();
  return answer.Out(result);
}

HRESULT ZELRemoveStringAccents(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  AnsiArgument text(params, 0);
  if (text.text) JSArrayPushString(answer.Succeed(), RemoveAccents(text.text));
  return answer.Out(result);
}

HRESULT ZELConvertToBase64(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string bytes;
  if (!ArgumentBytes(params, 0, &bytes) || bytes.empty()) return answer.Out(result);
  // Only the line-break flag applies: keeping the last bytes back for a later call would lose them.
  const DWORD flags = static_cast<DWORD>(ZELArgumentInt(params, 1)) & BASE64_LINE_BREAKS;
  const std::string out = EncodeBase64(bytes.data(), static_cast<DWORD>(bytes.size()), flags);
  if (!out.empty()) JSArrayPushString(answer.Succeed(), out.c_str());
  return answer.Out(result);
}

HRESULT ZELConvertFromBase64(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  AnsiArgument text(params, 0);
  if (!text.text || !*text.text) return answer.Out(result);
  // The decoded bytes are handed on as a zero-terminated string, so the page gets them up to the
  // first zero byte.
  JSArrayPushString(answer.Succeed(), DecodeBase64(text.text).c_str());
  return answer.Out(result);
}

namespace {

// The page's key made ready in a 65-byte buffer that is wiped when it goes.
struct CipherKey {
  CipherKey(DISPPARAMS* params, UINT index, DWORD flags) {
    // This copy of the key is marked secret, so it is wiped when the constructor ends and only the
    // member buffer remains.
    AnsiArgument key(params, index, 0, true);
    const char* text = key.text ? key.text : "";
    // The length test has to come before the copy. The limit is 56 characters, the 65 bytes of the
    // buffer less 9; a longer key leaves ready false and is not cut short.
    if (std::strlen(text) > kCipherKeyMaxLength) return;
    std::strcpy(buffer, text);
    ready = PrepareCipherKey(buffer, &mode, flags) != 0;
  }
  // An ordinary memset on an object about to go may be dropped by the compiler; explicit_bzero may
  // not.
  ~CipherKey() { explicit_bzero(buffer, sizeof buffer); }
  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;
  // Measured on the buffer as PrepareCipherKey left it, so it can differ from the length of the
  // page's key text.
  int Length() const { return static_cast<int>(std::strlen(buffer)); }
  // Zeroed from the start, so Length() finds a terminator even when the constructor returns before
  // the copy.
  char buffer[kCipherKeyMaxLength + 9] = {};
  DWORD mode = 1;
  bool ready = false;
};

}  // namespace

HRESULT ZELEncryptBuffer(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string bytes;
  if (!ArgumentBytes(params, 0, &bytes) || bytes.empty()) return answer.Out(result);
  const CipherKey key(params, 1, static_cast<DWORD>(ZELArgumentInt(params, 2)));
  if (!key.ready) return answer.Out(result);
  // Always 1 to 8 zero bytes more: the reader stops at the first zero.
  const DWORD count = static_cast<DWORD>(bytes.size() / 8 + 1) * 8;
  bytes.resize(count, '\0');
  if (BlowfishEncryptBuffer(key.Length(), count, key.buffer, bytes.data(), bytes.data(), static_cast<int>(key.mode))) {
    JSArrayPushString(answer.Succeed(), EncodeBase64(bytes.data(), count, 0).c_str());
  }
  // The cipher works in place, so after a failed call the buffer may still hold the plain text.
  explicit_bzero(bytes.data(), bytes.size());
  return answer.Out(result);
}

HRESULT ZELDecryptBuffer(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  AnsiArgument text(params, 0);
  if (!text.text || !*text.text) return answer.Out(result);
  const CipherKey key(params, 1, static_cast<DWORD>(ZELArgumentInt(params, 2)));
  if (!key.ready) return answer.Out(result);
  std::string bytes = DecodeBase64(text.text);
  // The text ends at the first zero byte: the padding, or one inside the deciphered bytes.
  if (BlowfishDecryptBuffer(key.Length(), static_cast<DWORD>(bytes.size()), key.buffer, bytes.data(), bytes.data(),
                            static_cast<int>(key.mode)))
    JSArrayPushString(answer.Succeed(), bytes.c_str());
  // Wiped only after the push above has read the deciphered text.
  explicit_bzero(bytes.data(), bytes.size());
  return answer.Out(result);
}

HRESULT ZELMD5(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  // Without a second argument the flags are 0 and the first argument is hashed as text.
  const DWORD flags = ZELArgumentCount(params) > 1 ? static_cast<DWORD>(ZELArgumentInt(params, 1)) : 0;
  char digest[33] = {};
  if (flags & 1) {
    HeapBlockPtr<char> path(ZELVariantToFilePath(ZELArgument(params, 0)));
    if (!path || !*path) return answer.Out(result);
    // Sharing for writing lets a file be hashed while another program has it open to write.
    HANDLE file = CreateFileA(path.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return answer.Out(result);
    MD5File(file, digest);
    CloseHandle(file);
  } else {
    std::string bytes;
    if (!ArgumentBytes(params, 0, &bytes) || bytes.empty()) return answer.Out(result);
    MD5Buffer(static_cast<DWORD>(bytes.size()), bytes.data(), digest);
  }
  JSArrayPushString(answer.Succeed(), digest);
  return answer.Out(result);
}

namespace {

// The argument's bytes in a heap block (the decoders replace it), with room for a terminator.
struct HeapBytes {
  // size counts the text alone, not the 4 bytes of room behind it.
  explicit HeapBytes(const std::string& bytes) : size(static_cast<DWORD>(bytes.size())) {
    data = static_cast<char*>(HeapAllocExt(bytes.size() + 4));
    std::memcpy(data, bytes.data(), bytes.size());
  }
  // Frees whatever block data points to at the end, which need not be the one allocated above.
  ~HeapBytes() { HeapFreeExt(data); }
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  char* data;
  DWORD size;
};

}  // namespace

HRESULT ZELAnsiToUTF8(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string bytes;
  // An empty text is accepted here, unlike in the base64 and cipher functions.
  if (!ArgumentBytes(params, 0, &bytes)) return answer.Out(result);
  HeapBytes text(bytes);
  // Both the block and its size go in by address, so text.data and text.size must be read anew
  // afterwards.
  const DWORD code = ZELNormalizeTextEncoding(&text.data, &text.size);
  JSARRAY* array = answer.Succeed();
  PushBytesAsText(array, text.data, text.size);
  JSArrayPushUInt(array, code);
  return answer.Out(result);
}

HRESULT ZELUTF8ToAnsi(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string bytes;
  if (!ArgumentBytes(params, 0, &bytes)) return answer.Out(result);
  HeapBytes text(bytes);
  const DWORD code = DecodeTextBOM(&text.data, &text.size);
  JSARRAY values;
  JSArrayInit(&values);
  for (DWORD i = 0; i < text.size; ++i) {
    VARIANT byte;
    VariantInit(&byte);
    byte.vt = VT_UI1;
    // The cast makes bytes from 0x80 up positive: 0xE9 reaches the page as 233, not as -23.
    byte.bVal = static_cast<BYTE>(text.data[i]);
    JSArrayPushVariant(&values, &byte);
  }
  JSARRAY* array = answer.Succeed();
  JSArrayPushArray(array, &values);
  JSArrayDestroy(&values);
  JSArrayPushUInt(array, code);
  return answer.Out(result);
}

HRESULT ZELUTF8ToUTF16(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string bytes;
  if (!ArgumentBytes(params, 0, &bytes)) return answer.Out(result);
  HeapBytes text(bytes);
  void* block = text.data;
  const DWORD code = TextToWideByBOM(&block, &text.size);
  // The block may have been replaced, so the pointer goes back to its owner at once; otherwise the
  // destructor would free the old one.
  text.data = static_cast<char*>(block);
  VARIANT wide;
  VariantInit(&wide);
  wide.vt = VT_BSTR;
  // The size is in bytes and the string wants characters: 10 bytes make 5.
  wide.bstrVal = SysAllocStringLen(reinterpret_cast<const WCHAR*>(text.data), text.size / 2);
  JSARRAY* array = answer.Succeed();
  JSArrayPushVariant(array, &wide);
  VariantClear(&wide);
  JSArrayPushUInt(array, code);
  return answer.Out(result);
}

HRESULT ZELCreateUUID(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  // A GUID in braces takes 38 characters and a terminator.
  char text[40] = {};
  if (CreateGuidString(text)) JSArrayPushString(answer.Succeed(), text);
  return answer.Out(result);
}

namespace {

// The field's mask and shift; 64-bit so that a width of 32 and shifts near 32 stay defined.
struct BitField {
  BitField(LONG width, LONG index) {
    if (index < 0) index = 0;
    if (width < 0) width = 0;
    // The index counts fields, not bits: width 8 and index 2 give a shift of 16 and the mask 0xFF.
    // Positions wrap at 32, so index 4 is the first field again.
    shift = static_cast<unsigned>((static_cast<uint64_t>(width) * static_cast<uint64_t>(index)) % 32);
    mask = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
  }
  uint64_t mask;
  unsigned shift;
};

}  // namespace

HRESULT ZELGetBits(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const uint64_t value = ArgumentWord(params, 0);
  const BitField field(ZELArgumentInt(params, 1), ZELArgumentInt(params, 2));
  // For 0x12345678, width 8 and index 1 the shift is 8 and the answer 0x56. A field that runs past
  // bit 31 yields only the bits the word has.
  JSArrayPushUInt(answer.Succeed(), static_cast<ULONG>(((field.mask << field.shift) & value) >> field.shift));
  return answer.Out(result);
}

HRESULT ZELSetBits(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const uint64_t value = ArgumentWord(params, 0);
  const BitField field(ZELArgumentInt(params, 1), ZELArgumentInt(params, 2));
  // The field value is not cut to the width: its higher bits reach the next fields.
  const uint64_t fieldValue = ArgumentWord(params, 3);
  // Setting field 1 of width 8 in 0x12345678 to 0xAB clears 0x5600 and gives 0x1234AB78. The cast
  // drops what was shifted above bit 31.
  JSArrayPushUInt(answer.Succeed(),
                  static_cast<ULONG>((fieldValue << field.shift) | (value & ~(field.mask << field.shift))));
  return answer.Out(result);
}

HRESULT ZELGetFormatedTime(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const LONG seconds = ZELArgumentInt(params, 0);
  const LONG parts[3] = {seconds / 3600, (seconds % 3600) / 60, seconds % 60};
  const char* units[3] = {"hr", "min", "seg"};
  std::string text;
  for (int i = 0; i < 3; ++i) {
    // Parts that are zero are left out: 3725 gives "01 hr 02 min 05 seg", 3600 only "01 hr", and 0
    // an empty text that still counts as success.
    if (!parts[i]) continue;
    char piece[32];
    std::snprintf(piece, sizeof piece, "%s%02d %s", text.empty() ? "" : " ", static_cast<int>(parts[i]), units[i]);
    text += piece;
  }
  JSArrayPushString(answer.Succeed(), text.c_str());
  return answer.Out(result);
}

HRESULT ZELGetFormatedNumber(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  // Groups of three digits with dots, no decimals, as the English locale formats with those
  // separators.
  const std::string digits = std::to_string(ArgumentWord(params, 0));
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes where the number of digits left is a multiple of three: 1234567 gets one before
    // the 2 and one before the 5. Testing i keeps 123 from starting with a dot.
    if (i && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  JSArrayPushString(answer.Succeed(), text.c_str());
  return answer.Out(result);
}

HRESULT ZELGetFormatedFileSize(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  VARIANT* value = ZELArgument(params, 0);
  const double size = value ? VariantToDouble(*value) : 0.0;
  // The limit lies just under 2^63, beyond which the cast would be undefined; such sizes,
  // infinities and NaN count as 0.
  const LONGLONG bytes = std::isfinite(size) && std::fabs(size) < 9.2e18 ? static_cast<LONGLONG>(size) : 0;
  char text[64] = {};
  if (StrFormatByteSize64A(bytes, text, sizeof text)) JSArrayPushString(answer.Succeed(), text);
  return answer.Out(result);
}
