// Fuzz target: page script run against a small document (the bridge between the interpreter and
// the document, window, style and event objects), then the page's timers for a simulated second.
// The whole input is the script's text. Loops and regular expressions are left out of the input:
// an endless loop or a backtracking pattern runs as long as the page asks, which is no fault of ours.
#include <cstdint>
#include <string_view>

#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/windowing.h>

#include "html/parser.h"
#include "html/window.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><style>.a{color:red;margin:2px}#t td{padding:1px}</style></head>"
    "<body><div id=d class=a>text <b>bold</b><span title=x>span</span></div>"
    "<form name=f><input name=i value=v><select name=s><option>1<option selected>2</select>"
    "<textarea name=t>x</textarea><input type=checkbox name=c checked></form>"
    "<table id=t><tr><td>1<td>2<tr><td colspan=2>3</table><ul><li>a<li>b</ul><img id=p alt=pic>"
    "<iframe id=fr></iframe></body></html>";

bool IdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool Refused(std::string_view script) {
  for (size_t i = 0; i < script.size();) {
    if (!IdentifierChar(script[i])) {
      // Regular expression literals: a slash that is not a "//" comment is refused (divisions too:
      // telling them apart takes a parser).
      if (script[i] == '/') {
        if (i + 1 >= script.size() || script[i + 1] != '/') return true;
        i += 2;
        continue;
      }
      ++i;
      continue;
    }
    size_t end = i;
    while (end < script.size() && IdentifierChar(script[end])) ++end;
    const std::string_view word = script.substr(i, end - i);
    for (std::string_view refused : {"while", "for", "do", "RegExp", "match", "replace", "search", "split", "test",
                                     "exec", "setInterval", "eval", "Function"}) {
      if (word == refused) return true;
    }
    i = end;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace html;
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  if (Refused(script)) return -1;
  static ManualClock clock(1000ull * 1000000);
  static ScopedClockSource use(&clock);
  ScriptSettings settings;
  settings.memoryLimit = size_t{64} << 20;
  Ref<Window> window = Window::Create(nullptr, settings);
  window->Load(FromUtf8(kPage), u"about:blank");
  VARIANT result;
  VariantInit(&result);
  window->ExecScript(FromUtf8(script), u"JScript", &result);
  VariantClear(&result);
  for (int step = 0; step < 20; ++step) {
    clock.AdvanceMilliseconds(50);
    MSG msg;
    for (int n = 0; n < 100 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&msg);
  }
  window->Close();
  return 0;
}
