#include "package/vfs.h"

#include <platform/files.h>
#include <platform/process.h>
#include <platform/urlmon.h>
#include <platform/win32.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "package/helpers.h"

namespace {

struct Root {
  std::string folder;
  BOOL keepScheme;
};

std::mutex g_rootsLock;
std::map<std::string, Root>& Roots() {
  static auto* roots = new std::map<std::string, Root>;
  return *roots;
}

std::mutex g_stateLock;
std::string g_root, g_documentBase, g_packageName;
std::set<std::string, ZELPackageOutputList::NoCaseLess> g_allowed;
std::atomic<bool> g_rawAccess{false};

// Memory documents by number; the texts live as long as the process.
std::mutex g_documentsLock;
std::set<unsigned long long>& IssuedNumbers() {
  static auto* numbers = new std::set<unsigned long long>;
  return *numbers;
}
std::map<unsigned long long, std::unique_ptr<std::string>>& Documents() {
  static auto* documents = new std::map<unsigned long long, std::unique_ptr<std::string>>;
  return *documents;
}

std::string EscapeBlanks(const std::string& text) {
  std::string out;
  for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

std::string ExpandEnvironment(const std::string& text) {
  const DWORD need = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
  if (!need) return text;
  std::string out(need * 2 + 1, '\0');
  ExpandEnvironmentStringsA(text.c_str(), out.data(), static_cast<DWORD>(out.size()));
  out.resize(strlen(out.c_str()));
  return out;
}

std::string SmartNormalized(const std::string& path) {
  std::string copy = path + std::string(8, '\0');
  SmartNormalizePath(copy.data());
  return copy.c_str();
}

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// A URL's path, and its query or fragment (from the first "?" or "#" on).
std::pair<std::string, std::string> SplitQuery(const std::string& url) {
  const size_t at = std::min(url.find_first_of("?#"), url.size());
  return {url.substr(0, at), url.substr(at)};
}

// The dot segments of a URL's path removed: "." goes, ".." takes the part before it with it and
// ends at the path's root. Both separators count and each kept part keeps its own.
std::string WithoutDotSegments(std::string_view path) {
  size_t at = 0;
  while (at < path.size() && IsPathSeparator(path[at])) ++at;
  const size_t root = at;
  std::string out;
  out.reserve(path.size());
  out.append(path.substr(0, at));
  while (at < path.size()) {
    size_t end = at;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    const size_t next = end < path.size() ? end + 1 : end;
    if (part == "..") {
      // The last kept part goes; it ends with its separator, since a part follows it.
      if (out.size() > root) {
        size_t cut = out.size() - 1;
        while (cut > root && !IsPathSeparator(out[cut - 1])) --cut;
        out.resize(cut);
      }
    } else if (part != ".") {
      out.append(path.substr(at, next - at));
    }
    at = next;
  }
  return out;
}

// A relative path whose dot segments went (WithoutDotSegments of a path that did not begin with a
// separator): when a ".." took its first part, what comes first now must not read as a form of its
// own (a path from the root, a drive, a scheme or a root's name, a web address), so "./" keeps it
// a name under the folder the path starts from.
std::string StillRelative(std::string path) {
  const std::string_view head = std::string_view(path).substr(0, path.find_first_of("\\/"));
  if (!path.empty() && (IsPathSeparator(path[0]) || head.find(':') != std::string_view::npos ||
                        IsWebURL(path.c_str()) || IsLocalPath(path.c_str())))
    path.insert(0, "./");
  return path;
}

// A path inside a folder: its dot segments end at the folder, and a separator (the folder's own)
// stands between the two, so that no name is joined to the folder's.
std::string InsideFolder(const std::string& folder, std::string_view path) {
  const std::string tail = WithoutDotSegments(path);
  if (folder.empty() && !path.empty() && !IsPathSeparator(path[0])) return StillRelative(tail);
  if (folder.empty() || tail.empty() || IsPathSeparator(folder.back()) || IsPathSeparator(tail[0]))
    return folder + tail;
  const bool slashes = folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos;
  return folder + (slashes ? '/' : '\\') + tail;
}

// Behind "zel:", a further "zel:" adds nothing and a "file:" URL stands for the path the file layer
// would open for it: "zel:zel://x" reads as "zel://x", "zel:file:///x" as "zel:\\x" and
// "zel:file:///C:/x" as "zel:C:\x". Whether the zel: URL changed.
bool ReadBehindScheme(std::string* url) {
  bool read = false;
  while (base::StartsWithNoCase(std::string_view(*url).substr(4), "zel:")) {
    url->erase(4, 4);
    read = true;
  }
  if (base::StartsWithNoCase(std::string_view(*url).substr(4), "file:")) {
    // The URL's own query and fragment stay a query and a fragment; an escaped "?" or "#" of its
    // path is a character of a name and stays escaped, or the ".." behind it would be left as a
    // query's and then climb out of the folder once the query is taken as part of the path.
    auto [tail, extra] = SplitQuery(url->substr(4));
    std::string copy;
    for (size_t at = 0; at < tail.size(); ++at) {
      const bool mark = tail[at] == '%' && at + 2 < tail.size() &&
                        ((tail[at + 1] == '3' && (tail[at + 2] == 'f' || tail[at + 2] == 'F')) ||
                         (tail[at + 1] == '2' && tail[at + 2] == '3'));
      copy += mark ? std::string("%25") : std::string(1, tail[at]);
    }
    copy += std::string(8, '\0');
    NormalizePathToFSFormat(copy.data());
    url->replace(4, std::string::npos, copy.c_str() + extra);
    read = true;
  }
  return read;
}

// Whether the folder is the loader's or lies inside it; `below` is its part under the loader's
// ("/sub/" of "C:/app/sub/" with the loader's folder C:\app). Either separator and any case match.
bool UnderLoaderFolder(const std::string& folder, std::string* loader, std::string* below) {
  if (!ZELVFSGetRoot("loader", loader, nullptr) || loader->empty() || folder.size() < loader->size()) return false;
  for (size_t i = 0; i < loader->size(); ++i) {
    const char a = (*loader)[i], b = folder[i];
    if (IsPathSeparator(a) ? !IsPathSeparator(b) : base::FoldAscii(a) != base::FoldAscii(b)) return false;
  }
  if (folder.size() > loader->size() && !IsPathSeparator(loader->back()) && !IsPathSeparator(folder[loader->size()]))
    return false;
  *below = folder.substr(loader->size());
  return true;
}

}  // namespace

ZELPackageOutputList& ZELVFSEntries() {
  static auto* entries = new ZELPackageOutputList;
  return *entries;
}

const char* ZELVFSRoot() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (g_root.empty()) {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    char root[MAX_PATH + 40];
    snprintf(root, sizeof root, "%.3sZELCVFS\\PID.%X", windows[0] ? windows : "C:\\",
             static_cast<unsigned>(GetCurrentProcessId()));
    g_root = root;
  }
  return g_root.c_str();
}

void ZELVFSSetRoot(const char* root) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_root = root ? root : "";
  while (!g_root.empty() && (g_root.back() == '\\' || g_root.back() == '/')) g_root.pop_back();
}

void ZELVFSSetDocumentBase(const char* base) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_documentBase = base ? base : "";
}

std::string ZELVFSNormalizePath(const char* path) {
  if (!path || !*path) return std::string();
  char* copy = SmartNormalizePathCopy(ZELURLFilePart(path).c_str());
  if (!copy) return std::string();
  char* grown = StrDupExt(copy, 16);
  HeapFreeExt(copy);
  IsZELURL(grown, TRUE);
  if (!NormalizePathToFSFormat(grown)) NormalizePathToURLFormat(grown);
  std::string out = grown;
  HeapFreeExt(grown);
  return out;
}

ZELEntryBytes ZELVFSGetEntry(const char* path) {
  const std::string key = ZELVFSNormalizePath(path);
  if (key.empty()) return nullptr;
  ZELPackageOutputList& list = ZELVFSEntries();
  std::lock_guard<std::mutex> hold(list.lock);
  auto it = list.entries.find(key);
  return it == list.entries.end() ? nullptr : it->second;
}

bool ZELVFSFindEntry(const char* path, std::string* content) {
  const ZELEntryBytes entry = ZELVFSGetEntry(path);
  if (entry && content) *content = *entry;
  return entry != nullptr;
}

bool ZELVFSEntryExists(const char* path) {
  return ZELVFSFindEntry(path, nullptr);
}

void ZELVFSAddEntry(const char* path, const void* data, DWORD length) {
  ZELVFSEntries().Put(ZELVFSNormalizePath(path), data, length);
}

void ZELVFSClear() {
  ZELPackageOutputList& list = ZELVFSEntries();
  std::lock_guard<std::mutex> hold(list.lock);
  list.entries.clear();
}

BOOL ZELVFSMount(const char* folder, const char* name, BOOL keepScheme) {
  if (!name || !*name) return FALSE;
  std::lock_guard<std::mutex> hold(g_rootsLock);
  Roots()[name] = Root{folder ? folder : "", keepScheme};
  return TRUE;
}

BOOL ZELVFSUnmount(const char* name) {
  std::lock_guard<std::mutex> hold(g_rootsLock);
  return name && Roots().erase(name) ? TRUE : FALSE;
}

bool ZELVFSGetRoot(const char* name, std::string* folder, BOOL* keepScheme) {
  std::lock_guard<std::mutex> hold(g_rootsLock);
  auto it = Roots().find(name ? name : "");
  if (it == Roots().end()) return false;
  if (folder) *folder = it->second.folder;
  if (keepScheme) *keepScheme = it->second.keepScheme;
  return true;
}

BOOL ZELReadProtocolDefinition(const char* name, const char* folder) {
  if (!name || !*name || !folder) return TRUE;
  std::string value = folder;
  const size_t a = value.find_first_not_of(" \t"), b = value.find_last_not_of(" \t");
  value = a == std::string::npos ? std::string() : value.substr(a, b - a + 1);
  if (value.size() >= 2 && value[0] == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  ZELExpandPath(&value, nullptr);
  value = SmartNormalized(value);
  if (_stricmp(name, "zelcc") == 0 || _stricmp(name, "loader") == 0) {
    ZELTrace(
        ">Definition of Protocol \"%s\" to \"%s\" ignored because \"%s\" is a system protocol and cannot be "
        "redefined.",
        name, value.c_str(), name);
    return TRUE;
  }
  ZELVFSMount(value.c_str(), name, TRUE);
  return TRUE;
}

BOOL ZELResolveRootPath(std::string* path, BOOL expand) {
  if (path->empty()) return FALSE;
  const bool zel = base::StartsWithNoCase(*path, "zel:");
  std::string rest = zel ? path->substr(4) : *path;
  if (expand) rest = ExpandEnvironment(rest);
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return FALSE;
  const std::string name = rest.substr(0, colon);
  std::string folder;
  BOOL keep = FALSE;
  if (!ZELVFSGetRoot(name.c_str(), &folder, &keep)) return FALSE;
  // The path behind the root's name is the URL's: it lies inside the root's folder, its ".." ends
  // there, and a name written right behind the colon is a name in the folder, not joined to the
  // folder's own. The query and fragment stay with a URL and go with the scheme: a file path has
  // none, and their ".." would climb out of the folder.
  auto [tail, extra] = SplitQuery(rest.substr(colon + 1));
  const char first = tail.size() > 0 ? tail[0] : 0;
  const char second = tail.size() > 1 ? tail[1] : 0;
  const bool separated = first == '\\' || first == '/';
  const bool doubled = separated && (second == '\\' || second == '/');
  folder = folder.substr(0, 260);
  std::string copy;
  for (char c : folder) {
    if (separated && first == '\\' && c == '/') c = '\\';
    if (separated && first == '/' && c == '\\') c = '/';
    copy += c;
    if (doubled && (c == '\\' || c == '/')) copy += c;
  }
  const std::string find = name + ":";
  for (std::string* text : {&tail, &extra}) {
    for (size_t at = 0; (at = text->find(find, at)) != std::string::npos; at += copy.size())
      text->replace(at, find.size(), copy);
  }
  rest = InsideFolder(copy, tail);
  if (!separated) rest = SmartNormalized(rest);
  *path = zel && keep ? "zel:" + rest + extra : rest;
  return TRUE;
}

BOOL ZELIsRelativeVFSPath(const char* path) {
  if (!path || !*path) return FALSE;
  return !IsLocalPath(path) && !IsWebURL(path) && !ZELStripVFSBasePath(path) && !ZELVFSEntryExists(path);
}

const char* ZELStripVFSBasePath(const char* path) {
  if (!path) return nullptr;
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (g_documentBase.empty()) return nullptr;
  const char* p = _strnicmp(path, "zel:", 4) == 0 ? path + 4 : path;
  if (_strnicmp(p, g_documentBase.c_str(), g_documentBase.size()) != 0) return nullptr;
  return p + g_documentBase.size();
}

BOOL ZELExpandPath(std::string* path, const char* baseFolder) {
  if (path->empty()) return FALSE;
  const bool zel = base::StartsWithNoCase(*path, "zel:");
  *path = (zel ? "zel:" : "") + ExpandEnvironment(zel ? path->substr(4) : *path);
  bool read = zel && ReadBehindScheme(path);
  if (ZELResolveRootPath(path, FALSE)) return TRUE;
  std::string rest = zel ? path->substr(4) : *path;
  if (zel) {
    // A zel: URL's root is the loader's folder, however many separators lead the path there: two
    // of them name no share or host of their own ("zel://x", "zel:\\x", "zel:/\x").
    const size_t leading = std::min(rest.find_first_not_of("\\/"), rest.size());
    if (leading > 1) {
      rest.erase(1, leading - 1);
      *path = "zel:" + rest;
      read = true;
    }
  }
  if (!ZELIsRelativeVFSPath(rest.c_str())) return read ? TRUE : FALSE;
  const bool oneSeparator =
      (rest[0] == '\\' || rest[0] == '/') && !(rest.size() > 1 && (rest[1] == '\\' || rest[1] == '/'));
  if (oneSeparator) {
    // A path from the URL's root stays under the loader's folder; its query and fragment stay
    // with a URL only (see ZELResolveRootPath).
    auto [tail, extra] = SplitQuery(rest);
    rest = WithoutDotSegments(tail);
    std::string loader;
    BOOL keep = TRUE;
    if (ZELVFSGetRoot("loader", &loader, &keep)) rest = loader + rest;
    const bool back = !rest.empty() && rest[0] == '\\';
    for (std::string* text : {&rest, &extra}) {
      for (char& c : *text) {
        if (back && c == '/') c = '\\';
        if (!back && c == '\\') c = '/';
      }
    }
    *path = zel && keep ? "zel:" + rest + extra : rest;
    return TRUE;
  }
  if (baseFolder && *baseFolder) {
    std::string base = baseFolder;
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    std::string loader, below;
    if (zel && UnderLoaderFolder(base, &loader, &below)) {
      // A zel: reference from a page under the loader's folder stays inside that folder, as the
      // rooted forms do. The page's query and fragment hold no folders of its path: the folder of
      // "zel:C:/app/p.htm?a=/../" is C:/app/.
      const size_t query = below.find_first_of("?#");
      if (query != std::string::npos) {
        const size_t separator = below.find_last_of("\\/", query);
        below.resize(separator == std::string::npos ? 0 : separator + 1);
      }
      auto [tail, extra] = SplitQuery(rest);
      *path = "zel:" + SmartNormalized(InsideFolder(loader, below + tail)) + extra;
      return TRUE;
    }
    *path = (zel ? "zel:" : "") + SmartNormalized(base + rest);
    return TRUE;
  }
  if (zel) {
    // No folder to start from: the path's ".." ends where the path begins.
    auto [tail, extra] = SplitQuery(rest);
    const std::string inside = WithoutDotSegments(tail);
    if (inside == tail) return FALSE;
    *path = "zel:" + StillRelative(inside) + extra;
    return TRUE;
  }
  return FALSE;
}

BOOL ZELExpandFilePath(std::string* path) {
  std::string loader;
  if (!base::StartsWithNoCase(*path, "zel:") || !ZELVFSGetRoot("loader", &loader, nullptr) || loader.empty())
    return ZELExpandPath(path, nullptr);
  return ZELExpandPath(path, loader.c_str());
}

std::string ZELPagePath(const std::string& text, bool file) {
  if (text.empty()) return text;
  // Environment strings ("%LOCALAPPDATA%\..."), named roots ("zel:loader:\img\a.png", roots that
  // page script registered) and paths under the loader folder ("zel:/x.js", and "zel:x.js" from
  // it) resolve here, so every function that takes a path from page script reads them alike.
  std::string path = file ? ZELURLFilePart(text.c_str()) : text;
  ZELExpandFilePath(&path);  // environment strings are expanded even when nothing else applies
  if (path.empty()) return path;
  path += std::string(8, '\0');
  SmartNormalizePath(path.data());
  path.resize(strlen(path.c_str()));
  return path;
}

std::string ZELPageURL(const std::string& text) {
  std::string url = text;
  if (!url.empty()) ZELExpandFilePath(&url);
  return url;
}

bool ZELFileLayerPath(std::string* path) {
  if (!IsZELURL(path->c_str())) return true;
  const auto plain = [](const std::string& rest) {
    const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                       ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'));
    return drive || IsWebAddress(rest.c_str());
  };
  if (plain(path->substr(4))) return true;
  std::string expanded = *path;
  ZELExpandFilePath(&expanded);
  // A root that does not keep the scheme answers its folder's path: the root's folder is where the
  // URL was meant to go. What stays a zel: URL must now name a drive path or web address.
  if (IsZELURL(expanded.c_str()) && !plain(expanded.substr(4))) return false;
  *path = expanded;
  return true;
}

BOOL ZELSplitPath(char* name, const char* path) {
  std::string text;
  char separator;
  if (!ZELNormalizedPathForm(path, &text, &separator)) return TRUE;
  const size_t at = text.find_last_of(separator);
  if (at == std::string::npos) return FALSE;
  std::string file = text.substr(at + 1);
  const size_t dot = file.find_last_of('.');
  if (dot != std::string::npos && file.size() > 259) {
    const std::string ext = file.substr(dot);
    file = ext.size() >= 259 ? file.substr(0, 259) : file.substr(0, 259 - ext.size()) + ext;
  }
  file = file.substr(0, 259);
  std::memcpy(name, file.c_str(), file.size() + 1);
  return TRUE;
}

BOOL ZELGetContentType(std::string* type, const char* path) {
  if (!path || !*path) return FALSE;
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::u16string wide(n > 0 ? static_cast<size_t>(n) : 1, u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  LPWSTR mime = nullptr;
  if (FindMimeFromData(nullptr, wide.c_str(), nullptr, 0, nullptr, 0, &mime, 0) == S_OK && mime) {
    const int m = WideCharToMultiByte(CP_ACP, 0, mime, -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(m > 0 ? static_cast<size_t>(m) : 1, '\0');
    if (m > 0) WideCharToMultiByte(CP_ACP, 0, mime, -1, ansi.data(), m, nullptr, nullptr);
    CoTaskMemFree(mime);
    *type = ansi.c_str();
    return TRUE;
  }
  const char* dot = strrchr(path, '.');
  const char* ext = dot ? dot + 1 : "";
  if (!_stricmp(ext, "js") || !_stricmp(ext, "zel")) {
    *type = "text/javascript";
  } else if (!_stricmp(ext, "htm") || !_stricmp(ext, "html")) {
    *type = "text/html";
  } else if (!_stricmp(ext, "css")) {
    *type = "text/css";
  } else if (!_stricmp(ext, "htc")) {
    *type = "text/x-component";
  } else if (!_stricmp(ext, "hdc")) {
    *type = "text/x-zimradefs";
  } else {
    *type = "text/plain";
  }
  return TRUE;
}

DWORD ZELNormalizeTextEncoding(char** text, DWORD* length) {
  return DecodeTextByFlags(length, text, 2);
}

DWORD GetShortPathNameExt(const char* path, char* shortPath, DWORD size) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (ZELVFSEntryExists(path)) {
    if (shortPath && shortPath != path && size) {
      const size_t n = std::min<size_t>(strlen(path), size - 1);
      std::memmove(shortPath, path, n);
      shortPath[n] = 0;
    }
    return size;
  }
  // A copy: the answer may go into the path's own buffer.
  std::string plain = ZELURLFilePart(path);
  if (IsZELURL(plain.c_str())) plain.erase(0, 4);
  return GetShortPathNameA(plain.c_str(), shortPath, size);
}

BOOL ZELFormatLoadPath(const char* text, std::string* path, const char* extension) {
  auto copy = std::make_unique<std::string>(text ? text : "");
  unsigned long long number =
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(copy->c_str())) + GetCurrentProcessId();
  {
    std::lock_guard<std::mutex> hold(g_documentsLock);
    // A number is never handed out twice, so the name of a released page cannot reach a later one
    // whose text took the same address.
    while (!IssuedNumbers().insert(number).second) ++number;
    Documents()[number] = std::move(copy);
  }
  std::string base;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    base = g_documentBase;
  }
  *path = EscapeBlanks("zel:" + base + "\\load\\mm\\" + std::to_string(number) + "." + (extension ? extension : ""));
  return TRUE;
}

bool ZELLoadPathText(const char* path, std::string* text, bool release) {
  if (!path) return false;
  std::string plain;
  for (const char* p = path; *p; ++p) {
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      plain += ' ';
      p += 2;
    } else {
      plain += *p;
    }
  }
  const char* rest = plain.c_str();
  if (_strnicmp(rest, "zel:", 4) == 0) rest += 4;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    if (_strnicmp(rest, g_documentBase.c_str(), g_documentBase.size()) != 0) return false;
    rest += g_documentBase.size();
  }
  static const char kFolder[] = "\\load\\mm\\";
  if (_strnicmp(rest, kFolder, sizeof kFolder - 1) != 0) return false;
  rest += sizeof kFolder - 1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = strtoull(rest, &end, 10);
  if (end == rest || errno || *end != '.') return false;
  std::lock_guard<std::mutex> hold(g_documentsLock);
  auto it = Documents().find(number);
  if (it == Documents().end()) return false;
  if (text) *text = *it->second;
  if (release) Documents().erase(it);
  return true;
}

void ZELVFSSetRawAccess(BOOL enabled) {
  g_rawAccess = enabled != FALSE;
}

BOOL ZELVFSRawAccess() {
  return g_rawAccess ? TRUE : FALSE;
}

void ZELVFSAllowPath(const char* path) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (path) g_allowed.insert(path);
}

void ZELVFSDisallowPath(const char* path) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (path) g_allowed.erase(path);
}

static bool PasswordConfigured() {
  char configured[65], builtIn[65];
  ZELGetInternalKey(configured, 0);
  ZELGetInternalKey(builtIn, 1);
  const bool differs = strcmp(configured, builtIn) != 0;
  for (volatile char& c : configured) c = 0;
  for (volatile char& c : builtIn) c = 0;
  return differs;
}

BOOL ZELIsAllowedContentSource(const char* path, const ZELPACKAGE* record) {
  return ZELIsAllowedContent(path, record ? record->header : nullptr, record ? ZELPKG_HEADER_SIZE : 0);
}

BOOL ZELIsAllowedContent(const char* path, const BYTE* data, DWORD length) {
  if (ZELVFSEntryExists(path)) return TRUE;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    if (path && g_allowed.count(path)) return TRUE;
  }
  if (!PasswordConfigured()) return TRUE;
  if (!data || length < ZELPKG_HEADER_SIZE || std::memcmp(data, "ZELPACKAGE", 10) != 0) return FALSE;
  DWORD flags;
  std::memcpy(&flags, data + ZELPKG_OFS_FLAGS, 4);
  return (flags & ZELPKG_ENCRYPT) ? TRUE : FALSE;
}

BOOL ZELPackageExtractToFolder(ZELPACKAGE* record, const char* subFolder, DWORD mode) {
  if (!record) return FALSE;
  if (PasswordConfigured() && !(ZELPackageFlags(record) & ZELPKG_ENCRYPT)) {
    ZELTrace("ZELPackageExtractToFolder: [FAILED] \"%s\" - Package is not encrypted", record->path);
    return FALSE;
  }
  std::string destination = ZELVFSRoot();
  if (subFolder && *subFolder) {
    const size_t n = strlen(subFolder);
    const bool single = (subFolder[0] == '\\' || subFolder[0] == '/') && !(subFolder[1] == '\\' || subFolder[1] == '/');
    if (n < 2 || !single) return FALSE;
    destination += subFolder;
  }
  ZELPACKAGE* previous = ZELGetProcessPackage();
  if (mode & 1) {
    if (!previous) ZELSetProcessPackage(record);
  } else {
    ZELVFSClear();
    if (previous && previous != record) ZELPackageRecordDelete(previous);
    ZELSetProcessPackage(record);
  }
  // What the mount puts into memory is bounded by what the package's stored body can honestly
  // hold (ZELMountBudget): a body announced beyond it is refused before any of it is inflated, and
  // entries (nested packages' too) that would pass it are not added.
  ZELPackageOutputList& list = ZELVFSEntries();
  const unsigned long long budget = ZELMountBudget(record);
  int rc = ZELPKG_EXTRACT_ERROR_VFSMEMORY;
  if (record->bodyLength > budget) {
    ZELTrace("ZELPackageDecompressData: [FAILED] \"%s\" - Invalid size", record->path);
  } else {
    {
      std::lock_guard<std::mutex> hold(list.lock);
      list.budget = budget;
      list.charged = 0;
    }
    // The application's own package is trusted: its ":exec(" entries may run.
    rc = ZELPackageExtract(record, nullptr, &list, destination.c_str(), "*", nullptr, nullptr,
                           ZELPKG_EXTRACT_EXECUTE | ZELPKG_EXTRACT_TRUSTED);
    std::lock_guard<std::mutex> hold(list.lock);
    list.budget = list.charged = 0;
  }
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    g_packageName.assign(record->customText, strnlen(record->customText, 64));
  }
  if (record == ZELGetProcessPackage()) {
    if (!ZELVFSRawAccess()) {
      ZELPackageClose(record, nullptr, 0);
    } else if (record->stream) {
      ZELPackageLoadBody(record);  // raw access reads the body itself
    }
  }
  return rc == 0;
}

std::string ZELVFSPackageName() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  return g_packageName;
}
