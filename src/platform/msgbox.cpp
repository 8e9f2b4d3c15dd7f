// Headless message boxes (see msgbox.h).
#include <platform/msgbox.h>
#include <platform/process.h>
#include <platform/text.h>

#include <string>

namespace {

int DefaultAnswer(UINT type) {
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},  {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},      {IDYES, IDNO, IDNO},         {IDRETRY, IDCANCEL, IDCANCEL},
  };
  UINT kind = type & MB_TYPEMASK;
  if (kind > 5) kind = 0;
  UINT which = (type & MB_DEFMASK) >> 8;
  if (which > 2) which = 0;
  return kButtons[kind][which];
}

}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  std::string line = "MessageBox: ";
  line += caption ? caption : "Error";
  line += ": ";
  line += text ? text : "";
  OutputDebugStringA(line.c_str());
  return DefaultAnswer(type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  auto narrow = [](LPCWSTR w) {
    std::string out;
    if (!w) return out;
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
  };
  std::string t = narrow(text), c = narrow(caption);
  return MessageBoxA(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}
