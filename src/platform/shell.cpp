// Special folders over the XDG folders; see shell.h.
#include <platform/files.h>
#include <platform/shell.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An empty HOME counts as unset. The fallback keeps the paths built on this absolute.
std::string Home() {
  const char* home = getenv("HOME");
  return home && *home ? home : "/tmp";
}

// The variable wins only when it is set and not empty, so an empty XDG variable gives the default.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  return value && *value ? value : fallback;
}

std::string ConfigHome() {
  return EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
}
std::string DataHome() {
  return EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
}
std::string ZelccHome() {
  return EnvOr("ZELCC_HOME", DataHome() + "/zelcc");
}

// An XDG user folder: the environment, then user-dirs.dirs ("$HOME" expanded), then the default.
std::string UserDir(const char* name, const char* fallback) {
  const char* value = getenv(name);
  if (value && *value) return value;
  std::ifstream file(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  const std::string key = std::string(name) + "=";
  while (std::getline(file, line)) {
    // The key includes the "=", so a longer name that begins alike doesn't match. Comment lines
    // fail the same test.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string text = line.substr(key.size());
    // The length test keeps a lone quote from being taken for both ends.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    // With HOME as /home/u, the entry "$HOME/Music" becomes /home/u/Music.
    if (text.compare(0, 5, "$HOME") == 0) text = Home() + text.substr(5);
    // An empty entry is passed over, and the search goes on to later lines and then to the
    // default.
    if (!text.empty()) return text;
  }
  return Home() + "/" + fallback;
}

// Maps a folder number, without its flags, to a host path. Most shared folders resolve to the
// user's own, and an unknown number gives an empty string, which SHGetFolderPathA turns into
// E_INVALIDARG.
std::string HostFolder(int folder) {
  switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS:
      return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_MYMUSIC:
    case CSIDL_COMMON_MUSIC:
      return UserDir("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYVIDEO:
    case CSIDL_COMMON_VIDEO:
      return UserDir("XDG_VIDEOS_DIR", "Videos");
    case CSIDL_MYPICTURES:
    case CSIDL_COMMON_PICTURES:
      return UserDir("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_TEMPLATES:
      return UserDir("XDG_TEMPLATES_DIR", "Templates");
    case CSIDL_APPDATA:
      return ConfigHome();
    case CSIDL_LOCAL_APPDATA:
      return DataHome();
    case CSIDL_COMMON_APPDATA:
      return ZelccHome() + "/common";
    case CSIDL_STARTMENU:
    case CSIDL_PROGRAMS:
      return DataHome() + "/applications";
    case CSIDL_COMMON_STARTMENU:
    case CSIDL_COMMON_PROGRAMS:
      return "/usr/share/applications";
    case CSIDL_PROGRAM_FILES:
      return ZelccHome() + "/programs";
    case CSIDL_PROGRAM_FILES_COMMON:
      return ZelccHome() + "/programs/common";
    default:
      return {};
  }
}

// Creates each level in turn: "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the root. The
// result of mkdir is ignored, so levels that exist already don't stop it; new ones are open to
// their owner only.
void MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path) {
  // Emptied first, so that a caller who ignores a failure reads an empty string and not leftover
  // bytes.
  if (path) *path = 0;
  const std::string host = HostFolder(folder & ~CSIDL_FLAG_CREATE);
  if (host.empty() || !path) return E_INVALIDARG;
  // The folders are made from the host path, before SystemPath converts it for the caller.
  if (folder & CSIDL_FLAG_CREATE) MakeFolders(host);
  const std::string text = platform::SystemPath(host);
  // MAX_PATH counts the terminator, so the longest text that fits is MAX_PATH - 1 characters; this
  // check is what bounds the strcpy below.
  if (text.size() >= MAX_PATH) return E_FAIL;
  strcpy(path, text.c_str());
  return S_OK;
}

BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create) {
  return SUCCEEDED(SHGetFolderPathA(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path)) ? TRUE : FALSE;
}

LPSTR StrFormatByteSize64A(LONGLONG size, LPSTR buffer, UINT capacity) {
  if (!buffer || capacity == 0) return nullptr;
  const bool negative = size < 0;
  // Negating as unsigned is defined even for the smallest LONGLONG, whose magnitude of 2^63 has no
  // signed form.
  const ULONGLONG magnitude = negative ? 0 - static_cast<ULONGLONG>(size) : static_cast<ULONGLONG>(size);
  char text[64];
  if (magnitude < 1024) {
    std::snprintf(text, sizeof text, "%s%llu bytes", negative ? "-" : "", static_cast<unsigned long long>(magnitude));
  } else {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    double value = static_cast<double>(magnitude) / 1024.0;
    // 1536 bytes become 1.5 and print as "1.50 KB". The limit of 5 keeps the index at "EB", the
    // last unit.
    while (value >= 1024.0 && unit < 5) {
      value /= 1024.0;
      ++unit;
    }
    // Three significant digits, cut.
    const int decimals = value < 10.0 ? 2 : value < 100.0 ? 1 : 0;
    const double scale = decimals == 2 ? 100.0 : decimals == 1 ? 10.0 : 1.0;
    // Cut before printing because printf would round: 1,048,575 bytes are 1023.999 KB and must
    // show as "1023 KB", not "1024 KB".
    value = std::floor(value * scale) / scale;
    std::snprintf(text, sizeof text, "%s%.*f %s", negative ? "-" : "", decimals, value, kUnits[unit]);
  }
  const size_t length = std::strlen(text);
  // Text that doesn't fit is not shortened: the buffer is left empty and null is returned.
  if (length + 1 > capacity) {
    buffer[0] = 0;
    return nullptr;
  }
  std::memcpy(buffer, text, length + 1);
  return buffer;
}

BOOL PathCanonicalizeA(LPSTR out, LPCSTR path) {
  if (!out || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // All work is done on a copy, so out and path may be the same buffer, and out is untouched on
  // failure.
  std::string text = path;
  std::string prefix;
  // The drive or server is set aside so that ".." can't remove it: "C:\a\..\b" gives "C:\b". For
  // "\\srv\share\x" the prefix is "\\srv", and the share is handled as an ordinary part.
  if (text.size() >= 2 && text[1] == ':') {
    prefix = text.substr(0, 2);
    text.erase(0, 2);
  } else if (text.compare(0, 2, "\\\\") == 0) {
    const size_t server = text.find('\\', 2);
    prefix = text.substr(0, server);
    text.erase(0, server == std::string::npos ? text.size() : server);
  }
  // Both ends are noted now, because splitting drops empty parts and with them the leading and
  // trailing backslashes.
  const bool rooted = !text.empty() && text[0] == '\\';
  const bool trailing = text.size() > 1 && text.back() == '\\';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      // With no part left to remove, ".." is dropped, so a path can't climb above its root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result = prefix;
  if (rooted) result += '\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) result += '\\';
    result += parts[i];
  }
  // Without parts a rooted path already ends in its one backslash, and another would double it.
  if (trailing && !parts.empty()) result += '\\';
  // A path that cancels out, such as "a\..", becomes a single backslash.
  if (result.empty()) result = "\\";
  if (result.size() >= MAX_PATH) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(out, result.c_str(), result.size() + 1);
  return TRUE;
}
