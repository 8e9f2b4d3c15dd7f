// Fuzz target: the base's parsers of texts that come from pages, definitions, command lines and
// headers: command-line arguments and macros, header parameters, list tokens, splitting, wildcard
// patterns, numbers, addresses and lines, dates and times, colours and rectangles, quoting helpers
// and the byte-order-mark decoders. The first byte picks the parser; texts follow, NUL-separated.
// Every text lives in a heap block of its own size, so a read past its end shows.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/args.h"
#include "base/colors.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/params.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "fuzz/fuzz_reader.h"

namespace {

// A heap copy of the text, with `extra` spare bytes for the in-place editors that may grow it.
struct HeapText {
  explicit HeapText(const std::string& text, size_t extra = 0) : p(StrDupExt(text.c_str(), extra)) {}
  ~HeapText() { HeapFreeExt(p); }
  char* p;
};

void Macros(FuzzReader& in) {
  const std::string name = in.Text();
  const std::string value = in.Text();
  DefineMacro(("tFuzz" + name).c_str(), value.c_str());
  const DWORD flags = in.Byte() & (EXPAND_COUNT_ONLY | EXPAND_SYSTEM_ONLY);
  const std::string text = in.Text();
  int length = static_cast<int>(text.size());
  int growth = 0;
  char* heap = StrDupExt(text.c_str());
  heap = ExpandMacros(nullptr, heap, &length, &growth, flags | EXPAND_HEAP_TEXT);
  HeapFreeExt(heap);
  if (char* got = MacroGetValue(("%tFuzz" + name + "%").c_str())) HeapFreeExt(got);
  DefineMacro(("-tFuzz" + name).c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t parser = in.Byte();
  std::string value;
  switch (parser % 16) {
    case 0: {
      HeapText text(in.Text());
      const std::string name = in.Text();
      GetCommandLineArgument(text.p, name.c_str(), &value);
      break;
    }
    case 1:
      Macros(in);
      break;
    case 2: {
      HeapText text(in.Text());
      const std::string name = in.Text();
      const std::string start = in.Text();
      const std::string end = in.Text();
      DWORD found = 0;
      GetParameterValue(text.p, name.c_str(), &value, start.empty() ? nullptr : start.c_str(),
                        end.empty() ? nullptr : end.c_str(), in.Byte() & 0x1F, &found);
      break;
    }
    case 3: {
      HeapText text(in.Text());
      const std::string name = in.Text();
      FindListToken(text.p, name.c_str(), in.Byte() & 1);
      break;
    }
    case 4: {
      HeapText text(in.Text());
      const char separator = static_cast<char>(in.Byte());
      char* parts[3] = {};
      int sizes[3] = {};
      StrSplit(text.p, separator, in.Byte() % 4, 1 + in.Byte() % 3, &parts[0], &sizes[0], &parts[1], &sizes[1],
               &parts[2], &sizes[2]);
      for (char* part : parts) HeapFreeExt(part);
      break;
    }
    case 5: {
      const std::string pattern = in.Text();
      HeapText text(in.Text());
      int matched = 0;
      const DWORD flags = in.Byte();
      WildcardMatch(pattern.c_str(), text.p, flags, &matched);
      MatchPatternList(pattern.c_str(), text.p, flags);
      break;
    }
    case 6: {
      HeapText text(in.Text());
      int pair[2] = {};
      ParseIntCommaList(text.p, pair);
      ParseSizeValue(text.p, 1000);
      IsDottedIPv4(text.p);
      IsIPv4Text(text.p);
      break;
    }
    case 7: {
      const std::string whole = in.Text();
      HeapText text(whole);
      const size_t at = whole.empty() ? 0 : in.Word() % (whole.size() + 1);
      char* line = nullptr;
      if (StrGetLineAt(text.p + at, text.p, &line, in.Byte() & 1)) HeapFreeExt(line);
      break;
    }
    case 8: {
      HeapText text(in.Text());
      SYSTEMTIME time{};
      ParseDateText(&time, text.p);
      ParseTimeText(&time, text.p);
      ParseDateTimeText(&time, text.p);
      break;
    }
    case 9: {
      HeapText text(in.Text());
      ParseColor(text.p, in.Byte() & 1);
      ParseColorRef(text.p);
      RECT rect{};
      const RECT reference{0, 0, 640, 480};
      ParseRectText(text.p, &rect, &reference);
      break;
    }
    case 10: {
      // The wide colour parser reads UTF-16 text.
      const std::vector<uint8_t> bytes = in.Rest();
      std::u16string wide(bytes.size() / 2, u'\0');
      if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
      wide = wide.c_str();
      ParseColorW(wide.c_str());
      ParseColorRefW(wide.c_str());
      break;
    }
    case 11: {
      HeapText text(in.Text());
      StrTrimQuotes(text.p);
      StrUnescapeQuotes(text.p);
      StrRemoveCharOutsideQuotes(text.p, ',', in.Byte() & 1);
      StrCollapseBlanks(text.p);
      StrNormalizeBlanks(text.p);
      break;
    }
    case 12: {
      const std::string whole = in.Text();
      HeapText text(whole, 4 * whole.size() + 1);
      StrEscapeC(text.p, FALSE);
      const std::string set = in.Text();
      FindFirstOfOutsideQuotes(set.c_str(), text.p);
      FindOutsideQuotes(text.p, set.c_str());
      break;
    }
    case 13:
    case 14: {
      // Loaded file text: by its byte-order mark to ANSI, or to UTF-16.
      const std::vector<uint8_t> bytes = in.Rest();
      DWORD length = static_cast<DWORD>(bytes.size());
      char* text = static_cast<char*>(HeapAllocExt(length + 2));
      if (length) std::memcpy(text, bytes.data(), length);
      if (parser % 16 == 13) {
        DecodeTextBOM(&text, &length);
      } else {
        void* wide = text;
        TextToWideByBOM(&wide, &length);
        text = static_cast<char*>(wide);
      }
      HeapFreeExt(text);
      break;
    }
    case 15: {
      HeapText text(in.Text());
      int length = 0;
      if (WCHAR* wide = Utf8ToWide(text.p, &length)) HeapFreeExt(wide);
      if (char* ansi = Utf8ToAnsi(text.p, &length)) HeapFreeExt(ansi);
      break;
    }
  }
  return 0;
}
