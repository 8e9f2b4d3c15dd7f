// INI ("profile") files read and rewritten whole; see files.h.
#include <fcntl.h>
#include <platform/files.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ProfileText {
  std::vector<std::string> lines;
  std::string lineEnd = "\r\n";
  bool exists = false;
  int error = 0;
};

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Two empty names are the same without the C library, which takes no null pointer (a blank name
// trims to an empty view without one).
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// The section a line opens ("[name]", blanks allowed around it), or false.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  const size_t close = line.find(']');
  *name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

// The key of a "key=value" line (comments starting with ';' have none), or false.
bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *key = Trim(line.substr(0, equals));
  if (value) *value = Trim(line.substr(equals + 1));
  return true;
}

ProfileText Load(const std::string& host) {
  ProfileText text;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    text.error = errno;
    return text;
  }
  text.exists = true;
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) text.error = errno;
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  bool endSeen = false;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\r' && data[i] != '\n') continue;
    const size_t endLength = data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n' ? 2 : 1;
    if (!endSeen) text.lineEnd = data.substr(i, endLength);
    endSeen = true;
    text.lines.push_back(data.substr(start, i - start));
    i += endLength - 1;
    start = i + 1;
  }
  if (start < data.size()) text.lines.push_back(data.substr(start));
  return text;
}

// [first, end) of the section's lines after its header; first == npos when it is missing. Names are
// compared without their outer blanks, as the file's own names are read.
std::pair<size_t, size_t> FindSection(const ProfileText& text, std::string_view section) {
  section = Trim(section);
  size_t first = std::string::npos;
  for (size_t i = 0; i < text.lines.size(); ++i) {
    std::string_view name;
    if (!SectionOf(text.lines[i], &name)) continue;
    if (first != std::string::npos) return {first, i};
    if (SameName(name, section)) first = i + 1;
  }
  return {first, text.lines.size()};
}

size_t FindKey(const ProfileText& text, std::pair<size_t, size_t> range, std::string_view key) {
  key = Trim(key);
  for (size_t i = range.first; i < range.second; ++i) {
    std::string_view name;
    if (KeyOf(text.lines[i], &name, nullptr) && SameName(name, key)) return i;
  }
  return std::string::npos;
}

// The new text goes to a temporary file beside the old one, which then replaces it: a crash or a
// full disk mid-write leaves the old file whole. A link is followed so that its target is replaced.
bool Save(const std::string& path, const ProfileText& text) {
  std::string data;
  for (const std::string& line : text.lines) data += line + text.lineEnd;
  std::string host = path;
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      host = real;
      free(real);
    }
  }
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      host + ".~" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return SetLastError(ErrorFromErrno(errno)), false;
  const auto fail = [&](int error) {
    close(fd);
    unlink(temporary.c_str());
    return SetLastError(ErrorFromErrno(error)), false;
  };
  if (exists && fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return SetLastError(ErrorFromErrno(error)), false;
  }
  if (rename(temporary.c_str(), host.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return SetLastError(ErrorFromErrno(error)), false;
  }
  return true;
}

// Copies NUL-separated names with a closing NUL; a list that does not fit is cut and ends in two
// NULs. The characters copied without the last NUL.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  std::string all;
  for (const std::string& name : names) all.append(name).push_back(0);
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) return buffer[0] = 0, 0;
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = buffer[size - 1] = 0;
  return size - 2;
}

bool HasLineBreak(LPCSTR text) {
  return text && std::strpbrk(text, "\r\n") != nullptr;
}

// Names the file could not give back: a key holding "=" or opening like a section line, a section
// holding the "]" that ends its line.
bool IsUnreadableName(LPCSTR section, LPCSTR key) {
  if (std::strchr(section, ']')) return true;
  return key && (std::strchr(key, '=') || Trim(key).substr(0, 1) == "[");
}

// Writers of one process take turns: each rewrites the whole file from what it read.
std::mutex g_writeLock;

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (!fileName || !buffer || size == 0) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  const ProfileText text = Load(platform::HostPath(fileName));
  std::vector<std::string> names;
  if (!section) {
    for (const std::string& line : text.lines) {
      std::string_view name;
      if (SectionOf(line, &name)) names.emplace_back(name);
    }
    return CopyList(names, buffer, size);
  }
  const auto range = FindSection(text, section);
  if (!key) {
    for (size_t i = range.first; range.first != std::string::npos && i < range.second; ++i) {
      std::string_view name;
      if (KeyOf(text.lines[i], &name, nullptr)) names.emplace_back(name);
    }
    return CopyList(names, buffer, size);
  }
  std::string value = std::string(Trim(defaultValue ? defaultValue : ""));
  const size_t line = range.first == std::string::npos ? std::string::npos : FindKey(text, range, key);
  if (line != std::string::npos) {
    std::string_view name, found;
    KeyOf(text.lines[line], &name, &found);
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front())
      found = found.substr(1, found.size() - 2);
    value = std::string(found);
  }
  const DWORD copied = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = 0;
  return copied;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !fileName) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // A line break would let a name or value write lines of its own into the file.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || IsUnreadableName(section, key))
    return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  const std::string host = platform::HostPath(fileName);
  std::lock_guard<std::mutex> hold(g_writeLock);
  ProfileText text = Load(host);
  if (!text.exists && text.error != ENOENT) return SetLastError(ErrorFromErrno(text.error)), FALSE;
  if (text.exists && text.error) return SetLastError(ErrorFromErrno(text.error)), FALSE;
  const auto range = FindSection(text, section);
  if (!key) {
    if (range.first == std::string::npos) return TRUE;
    text.lines.erase(text.lines.begin() + static_cast<ptrdiff_t>(range.first - 1),
                     text.lines.begin() + static_cast<ptrdiff_t>(range.second));
    return Save(host, text);
  }
  const size_t line = range.first == std::string::npos ? std::string::npos : FindKey(text, range, key);
  if (!value) {
    if (line == std::string::npos) return TRUE;
    text.lines.erase(text.lines.begin() + static_cast<ptrdiff_t>(line));
    return Save(host, text);
  }
  std::string entry = std::string(Trim(key)) + "=" + value;
  if (line != std::string::npos) {
    text.lines[line] = std::move(entry);
  } else if (range.first == std::string::npos) {
    text.lines.push_back("[" + std::string(Trim(section)) + "]");
    text.lines.push_back(std::move(entry));
  } else {
    // After the section's last non-blank line, so that a blank line before the next section stays.
    size_t at = range.second;
    while (at > range.first && Trim(text.lines[at - 1]).empty()) --at;
    text.lines.insert(text.lines.begin() + static_cast<ptrdiff_t>(at), std::move(entry));
  }
  return Save(host, text);
}
