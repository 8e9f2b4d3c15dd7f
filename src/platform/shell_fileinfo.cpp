// SHGetFileInfoA over shared-mime-info: the extension's type from the glob list (read once), the
// type's description from its XML file, and a system picture for the type's kind.
#include <platform/files.h>
#include <platform/gdi.h>
#include <platform/shell.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "gdi_internal.h"

namespace {

constexpr const char* kMimeFolder = "/usr/share/mime";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "*.ext" globs of the weighted list, keyed by the lower-case extension; the heavier entry wins.
// Case-sensitive globs ("cs") are kept as they are written.
struct Glob {
  int weight = 0;
  std::string type;
};

// The list is parsed on the first call only. The initialiser of a function-local static runs once
// even when several threads arrive together, and the table is left allocated for good, so the
// returned reference stays valid. When the list cannot be opened the table is empty and every name
// gets the type "".
const std::map<std::string, Glob>& Globs() {
  static const std::map<std::string, Glob>* globs = [] {
    auto* table = new std::map<std::string, Glob>;
    std::ifstream in(std::string(kMimeFolder) + "/globs2");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // For "50:text/plain:*.txt" a is 2 and b is 13, which gives weight 50, type "text/plain" and
      // pattern "*.txt". A line with fewer than two colons is passed over.
      const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const int weight = atoi(line.substr(0, a).c_str());
      const std::string type = line.substr(a + 1, b - a - 1);
      std::string pattern = line.substr(b + 1);
      const size_t c = pattern.find(':');
      // Whatever follows a third colon is a flags field. It is searched for "cs" before the
      // pattern is cut down to the glob alone.
      const bool caseSensitive = c != std::string::npos && pattern.find("cs", c) != std::string::npos;
      if (c != std::string::npos) pattern.resize(c);
      // Only a literal suffix can be found by a map lookup, so patterns with further wildcards and
      // full names without "*." are dropped. The key keeps its dot: "*.TXT" becomes ".txt".
      if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0 ||
          pattern.find_first_of("*?[", 2) != std::string::npos)
        continue;
      const std::string key = caseSensitive ? pattern.substr(1) : Lower(pattern.substr(1));
      auto found = table->find(key);
      // On equal weights the entry read first stays.
      if (found == table->end() || found->second.weight < weight) (*table)[key] = Glob{weight, type};
    }
    return table;
  }();
  return *globs;
}

std::string TypeOfName(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // The search starts at the last dot, so "a.tar.gz" is looked up as ".gz". Cutting the folders
  // off first keeps a dot in a folder name from counting.
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  const std::string extension = base.substr(dot);
  const auto& globs = Globs();
  // The spelling as given goes first, or a case-sensitive key such as ".C" would lose to the
  // lower-case ".c".
  if (auto exact = globs.find(extension); exact != globs.end()) return exact->second.type;
  if (auto lower = globs.find(Lower(extension)); lower != globs.end()) return lower->second.type;
  return "";
}

// The type's untranslated description ("<comment>" without xml:lang).
std::string Description(const std::string& type) {
  // The type becomes part of a file path, so one that could climb out of the MIME folder is
  // refused.
  if (type.empty() || type.find("..") != std::string::npos) return "";
  std::ifstream in(std::string(kMimeFolder) + "/" + type + ".xml");
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find("<comment>");
    if (open == std::string::npos) continue;
    // Both tags must stand on one line; an element that runs over several lines is passed over and
    // the search goes on.
    const size_t start = open + strlen("<comment>"), end = line.find("</comment>", start);
    if (end != std::string::npos) return line.substr(start, end - start);
  }
  return "";
}

int PictureOf(const std::string& type, bool folder) {
  using namespace platform::gdi;
  if (folder) return kShellPictureFolder;
  // An empty type gives an empty media name, matches nothing below and ends as the document
  // picture.
  const std::string media = type.substr(0, type.find('/'));
  if (media == "text") return kShellPictureText;
  if (media == "image") return kShellPictureImage;
  if (media == "audio") return kShellPictureAudio;
  if (media == "video") return kShellPictureVideo;
  static const char* const kPrograms[] = {"application/x-executable", "application/x-msdownload",
                                          "application/x-ms-dos-executable", "application/x-sharedlib",
                                          "application/vnd.microsoft.portable-executable"};
  for (const char* program : kPrograms)
    if (type == program) return 32512;  // the application picture
  return kShellPictureDocument;
}

// Cuts the text to fit and always terminates it. The size must be at least 1, because size - 1
// would wrap at 0.
void CopyText(char* to, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  memcpy(to, text.data(), n);
  to[n] = '\0';
}

}  // namespace

DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD fileAttributes, SHFILEINFOA* info, UINT infoSize, UINT flags) {
  if (!path || !info || infoSize < sizeof(SHFILEINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  memset(info, 0, sizeof *info);
  bool folder = (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // With SHGFI_USEFILEATTRIBUTES the path need not exist: the caller's attributes alone decide
  // between folder and file, and the disk is not asked about it.
  if (!(flags & SHGFI_USEFILEATTRIBUTES)) {
    struct stat st {};
    if (stat(platform::HostPath(path).c_str(), &st) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    folder = S_ISDIR(st.st_mode);
  }
  const std::string type = folder ? "inode/directory" : TypeOfName(path);
  if (flags & SHGFI_DISPLAYNAME) {
    const std::string name = path;
    const size_t slash = name.find_last_of("\\/");
    CopyText(info->szDisplayName, sizeof info->szDisplayName,
             slash == std::string::npos ? name : name.substr(slash + 1));
  }
  if (flags & SHGFI_TYPENAME) {
    std::string description = Description(type);
    // A type without a readable description still gets a name to show.
    if (description.empty()) description = folder ? "folder" : "document";
    CopyText(info->szTypeName, sizeof info->szTypeName, description);
  }
  if (flags & SHGFI_ICON) {
    const int size = GetSystemMetrics((flags & SHGFI_SMALLICON) ? SM_CXSMICON : SM_CXICON);
    const int id = PictureOf(type, folder);
    info->iIcon = id;
    // System pictures are shared; the caller gets its own copy to destroy.
    HICON shared = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, 0));
    info->hIcon = shared ? CopyIcon(shared) : nullptr;
    // A missing icon turns the result to 0, although the texts asked for are already filled in.
    if (!info->hIcon) return 0;
  }
  return 1;
}
