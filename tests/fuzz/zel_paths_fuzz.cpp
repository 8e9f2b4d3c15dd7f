// Fuzz target: zel: paths as pages and page script hand them in, with the loader's folder C:\app.
// The first byte picks the form: a path behind "zel:loader:", a path behind "zel:/", a zel: path
// made relative to a folder under the loader's (as a page's references are combined), or a zel:
// path without a base; texts follow, NUL-separated. Whatever the expansion makes of a path, its file
// part holds no "..", is no web address and, as a drive path, lies inside the loader's folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/fileext.h"
#include "base/paths.h"
#include "fuzz/fuzz_reader.h"
#include "fuzz/quiet_log.h"
#include "package/vfs.h"

namespace {

const char kLoader[] = "C:\\app";

bool InsideLoaderFolder(const std::string& path) {
  std::string file = ZELURLFilePart(path.c_str());
  if (IsZELURL(file.c_str())) file.erase(0, 4);
  // Doubled separators (the doubled form of a root) name the same folders.
  std::string single;
  for (char c : file) {
    if (c == '/') c = '\\';
    if (c != '\\' || single.empty() || single.back() != '\\') single += c;
  }
  file = single;
  for (size_t at = 0; at <= file.size();) {
    const size_t end = std::min(file.find('\\', at), file.size());
    if (file.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  if (IsWebURL(file.c_str())) return false;
  if (!IsLocalPath(file.c_str())) return true;
  const size_t n = sizeof kLoader - 1;
  return _strnicmp(file.c_str(), kLoader, n) == 0 && (file.size() == n || file[n] == '\\');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SendLogToNowhere();
  ZELVFSMount(kLoader, "loader", TRUE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t form = in.Byte() % 4;
  const std::string text = in.Text();
  std::string path;
  BOOL changed = FALSE;
  switch (form) {
    case 0:
      path = "zel:loader:" + text;
      changed = ZELResolveRootPath(&path, FALSE);
      if (!changed) abort();  // the root is mounted
      break;
    case 1:
      path = "zel:/" + text;
      changed = ZELExpandPath(&path, nullptr);
      break;
    case 2: {
      const std::string base = std::string(kLoader) + "\\" + in.Text();
      path = "zel:" + text;
      changed = ZELExpandPath(&path, base.c_str());
      break;
    }
    default:
      path = "zel:" + text;
      changed = ZELExpandPath(&path, nullptr);
      break;
  }
  if (changed && !InsideLoaderFolder(path)) abort();
  return 0;
}
