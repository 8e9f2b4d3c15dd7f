// Fuzz target: zel: paths as pages and page script hand them in, with the loader's folder C:\app.
// The first byte picks the form: a path behind "zel:loader:", a path behind "zel:/", a zel: path
// made relative to a folder under the loader's (as a page's references are combined), a zel: path
// without a base, a zel: path as the file functions take it, as every member takes a file's path
// (ZELINIFile and the other file members) or a page's address (a ZELThread's page, a detached
// container's loader, a navigation), or as the file layer checks a zel: URL it is handed; texts
// follow, NUL-separated. Every result, changed or not, is checked as the file layer would open it:
// no share or host root, no ".." of a relative path, a drive path inside the loader's folder, and a
// drive path or web address elsewhere only when the input itself named one behind its "zel:".
#include <platform/process.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fileext.h"
#include "base/paths.h"
#include "fuzz/fuzz_reader.h"
#include "fuzz/quiet_log.h"
#include "package/vfs.h"

namespace {

const char kLoader[] = "C:\\app";

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The file the file layer opens for a path: behind "zel:" (every one of them, for an input), the
// path's file part, and a "file:" URL as the path it names.
std::string Opened(std::string path) {
  path = ZELURLFilePart(path.c_str());
  while (IsZELURL(path.c_str())) path.erase(0, 4);
  if (_strnicmp(path.c_str(), "file:", 5) == 0) {
    path += std::string(8, '\0');
    NormalizePathToFSFormat(path.data());
    path.resize(strlen(path.c_str()));
  }
  return path;
}

bool IsDrivePath(const std::string& file) {
  return file.size() >= 2 && ((file[0] >= 'a' && file[0] <= 'z') || (file[0] >= 'A' && file[0] <= 'Z')) &&
         file[1] == ':';
}

bool HasDotDot(const std::string& file) {
  for (size_t at = 0; at <= file.size();) {
    size_t end = at;
    while (end < file.size() && !IsSeparator(file[end])) ++end;
    if (end - at == 2 && file.compare(at, 2, "..") == 0) return true;
    at = end + 1;
  }
  return false;
}

bool InsideLoaderFolder(const std::string& file) {
  // Doubled separators (the doubled form of a root) name the same folders.
  std::string single;
  for (char c : file) {
    if (c == '/') c = '\\';
    if (c != '\\' || single.empty() || single.back() != '\\') single += c;
  }
  const size_t n = sizeof kLoader - 1;
  return !HasDotDot(single) && _strnicmp(single.c_str(), kLoader, n) == 0 && (single.size() == n || single[n] == '\\');
}

// The input with its environment strings expanded, as the expansion reads it.
std::string Expanded(const std::string& input) {
  std::string out(ExpandEnvironmentStringsA(input.c_str(), nullptr, 0) + 1, '\0');
  ExpandEnvironmentStringsA(input.c_str(), out.data(), static_cast<DWORD>(out.size()));
  out.resize(strlen(out.c_str()));
  return out;
}

// Whether the result reaches only what it may: `input` is the path as handed in, `fileFunction`
// whether no relative path may be left for the working folder to complete.
bool Allowed(const std::string& input, const std::string& result, bool fileFunction) {
  const std::string file = Opened(result), named = Opened(Expanded(input));
  if (!file.empty() && IsSeparator(file[0])) return false;  // the host's root or a share
  if (IsDrivePath(file)) return InsideLoaderFolder(file) || IsDrivePath(named);
  if (IsWebURL(file.c_str())) return IsWebURL(named.c_str()) && !IsSeparator(named[0]);
  return !HasDotDot(file) && !(fileFunction && !file.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SendLogToNowhere();
  ZELVFSMount(kLoader, "loader", TRUE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t form = in.Byte() % 8;
  const std::string text = in.Text();
  std::string path = (form == 0 ? "zel:loader:" : form == 1 ? "zel:/" : "zel:") + text;
  const std::string input = path;
  switch (form) {
    case 0:
      if (!ZELResolveRootPath(&path, FALSE)) abort();  // the root is mounted
      break;
    case 2: {
      const std::string base = std::string(kLoader) + "\\" + in.Text();
      ZELExpandPath(&path, base.c_str());
      break;
    }
    case 4:
      ZELExpandFilePath(&path);
      break;
    case 5:
      path = ZELPagePath(path, true);
      break;
    case 6:
      path = ZELPageURL(path);
      break;
    case 7:
      if (!ZELFileLayerPath(&path)) return 0;  // refused: nothing is opened
      break;
    default:
      ZELExpandPath(&path, nullptr);
      break;
  }
  if (!Allowed(input, path, form >= 4)) abort();
  return 0;
}
