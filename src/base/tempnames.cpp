/*
 * Hands out temporary names, resolves numbered special folders, walks folder trees and edits PATH.
 * Results go into buffers the caller owns, and the functions keep no state between calls. The
 * three folder walks share one form: search for folder + "\*", skip names that begin with a dot,
 * then call themselves for subfolders. Without that skip "." and ".." would be entered and the
 * recursion would not end. Folders are expected without a trailing backslash, since one is added
 * when paths are joined.
 */
#include "base/tempnames.h"

#include <platform/files.h>
#include <platform/process.h>
#include <platform/registry.h>
#include <platform/shell.h>
#include <platform/text.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fileext.h"
#include "base/log.h"
#include "base/params.h"
#include "base/strings.h"

namespace {

// Rounds after which a temporary folder name is given up.
constexpr int kFolderAttempts = 100;

// One row per folder that the shell or the registry can name. Rows are found by `kind`, not by
// position, so gaps such as 13 to 15, which GetSpecialFolder computes itself, do no harm.
struct SpecialFolder {
  int kind;
  int csidl;  // -1: registry only
  HKEY root;
  const char* key;
  const char* value;
};

constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

const SpecialFolder kFolders[] = {
    {1, 38, HKEY_LOCAL_MACHINE, kVersionKey, "ProgramFilesDir"},
    {2, 43, HKEY_LOCAL_MACHINE, kVersionKey, "CommonFilesDir"},
    {3, 26, HKEY_CURRENT_USER, kShellFolders, "AppData"},
    {4, 35, HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData"},
    {5, 28, HKEY_CURRENT_USER, kShellFolders, "Local AppData"},
    {6, -1, HKEY_CURRENT_USER, kShellFolders, "Local Settings"},
    {7, 16, HKEY_CURRENT_USER, kShellFolders, "Desktop"},
    {8, 25, HKEY_LOCAL_MACHINE, kShellFolders, "Common Desktop"},
    {9, 11, HKEY_CURRENT_USER, kShellFolders, "Start Menu"},
    {10, 22, HKEY_LOCAL_MACHINE, kShellFolders, "Common Start Menu"},
    {11, 2, HKEY_CURRENT_USER, kShellFolders, "Programs"},
    {12, 23, HKEY_LOCAL_MACHINE, kShellFolders, "Common Programs"},
    {16, 5, HKEY_LOCAL_MACHINE, kShellFolders, "Documents"},
    {17, 46, HKEY_LOCAL_MACHINE, kShellFolders, "Common Documents"},
    {18, 13, HKEY_LOCAL_MACHINE, kShellFolders, "Music"},
    {19, 53, HKEY_LOCAL_MACHINE, kShellFolders, "Common Music"},
    {20, 14, HKEY_LOCAL_MACHINE, kShellFolders, "Videos"},
    {21, 55, HKEY_LOCAL_MACHINE, kShellFolders, "Common Videos"},
    {22, 39, HKEY_LOCAL_MACHINE, kShellFolders, "Pictures"},
    {23, 54, HKEY_LOCAL_MACHINE, kShellFolders, "Common Pictures"},
};

// GetTempPathA answers the needed size when the buffer is too small, so a result of MAX_PATH or
// more means failure just as 0 does. The path is then left empty.
bool TempPath(char* path) {
  const DWORD n = GetTempPathA(MAX_PATH, path);
  if (n == 0 || n >= MAX_PATH) {
    ZELTrace("GetWindowsTempPath: [FAILED] - ErrorCode: %d", static_cast<int>(GetLastError()));
    path[0] = 0;
    return false;
  }
  return true;
}

// Joins both halves so that times compare as one integer: high 1, low 0 is later than high 0, low
// 0xFFFFFFFF.
ULONGLONG Value(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

// The unique number 0 makes GetTempFileNameA create the file, which reserves the name. Trailing
// backslashes are stripped first so that exactly one is added back; the two spare bytes of
// `folder` leave room for it.
BOOL GetTempFileName(char* name) {
  char folder[MAX_PATH + 2];
  if (!TempPath(folder)) return FALSE;
  size_t n = strlen(folder);
  while (n > 0 && folder[n - 1] == '\\') folder[--n] = 0;
  strcat(folder, "\\");
  if (!GetTempFileNameA(folder, "ZELCC", 0, name)) {
    ZELTrace("GetTempFileName: [FAILED] - Temporary path: \"%s\", ErrorCode: %d", folder,
             static_cast<int>(GetLastError()));
    return FALSE;
  }
  return TRUE;
}

// Borrows a name from GetTempFileName, deletes that file and cuts the extension, so
// "C:\Temp\A1.tmp" becomes the folder "C:\Temp\A1". A name already taken costs one round; a file
// that cannot be created ends the tries at once.
BOOL GetTemporaryFolderName(char* name) {
  for (int round = 0; round < kFolderAttempts; ++round) {
    if (!GetTempFileName(name)) return FALSE;
    DeleteFileExt(name, nullptr);
    if (char* dot = strrchr(name, '.')) *dot = 0;
    // The folder is made by one call that fails when the name is taken, so it is ours alone.
    if (CreateDirectoryA(name, nullptr)) return TRUE;
    ZELTrace("GetTemporaryFolderName: [FAILED] - Temporary path: \"%s\", ErrorCode: %d", name,
             static_cast<int>(GetLastError()));
  }
  name[0] = 0;
  return FALSE;
}

// Takes off one backslash at most, so "C:\" becomes "C:". Null and empty texts are accepted and
// also answer TRUE.
BOOL RemoveTrailingBackslash(char* path) {
  const size_t n = path ? strlen(path) : 0;
  if (n && path[n - 1] == '\\') path[n - 1] = 0;
  return TRUE;
}

// Computed kinds are answered first, the rest from kFolders. The path is emptied at the start
// because the table branch reads an empty text as "not found yet".
BOOL GetSpecialFolder(int kind, char* path) {
  path[0] = 0;
  if (kind == 13 || kind == 14) {
    if (!TempPath(path)) return FALSE;
    RemoveTrailingBackslash(path);
    return TRUE;
  }
  if (kind == 15) {
    char local[MAX_PATH], programs[MAX_PATH];
    if (!GetSpecialFolder(5, local) || !GetSpecialFolder(1, programs)) return FALSE;
    // Drops the drive part: "C:\Program Files" gives "Program Files", which then follows
    // "\VirtualStore\" below the local folder.
    const char* rest = strlen(programs) > 3 ? programs + 3 : "";
    const std::string joined = std::string(local) + "\\VirtualStore\\" + rest;
    if (joined.size() >= MAX_PATH) return FALSE;
    strcpy(path, joined.c_str());
    return TRUE;
  }
  if (kind == 255) return GetWindowsDirectoryA(path, MAX_PATH) > 0;
  if (kind == 256) return GetSystemDirectoryA(path, MAX_PATH) > 0;
  for (const SpecialFolder& folder : kFolders) {
    if (folder.kind != kind) continue;
    // The result is not looked at; a path that is still empty sends the lookup on to the registry.
    // FALSE means that a folder which does not exist is not created.
    if (folder.csidl >= 0) SHGetSpecialFolderPathA(nullptr, path, folder.csidl, FALSE);
    if (!*path) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(folder.root, folder.key, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = MAX_PATH;
        if (RegQueryValueExA(key, folder.value, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) !=
            ERROR_SUCCESS)
          path[0] = 0;
        // A registry text that fills the buffer may come without its terminator.
        path[MAX_PATH - 1] = 0;
        RegCloseKey(key);
      }
    }
    if (!*path) return FALSE;
    // The short form replaces the long one when Windows can give it. If the call fails, as for a
    // folder that does not exist, the long path stays.
    char shortForm[MAX_PATH];
    if (GetShortPathNameA(path, shortForm, MAX_PATH) && strlen(shortForm) < MAX_PATH) strcpy(path, shortForm);
    return TRUE;
  }
  return FALSE;
}

// A folder's own item is added before those of its contents. The result of a nested call is
// ignored, so a subfolder that cannot be read does not fail the listing.
BOOL ListFolderAsURLs(const char* folder, LockedList* list, BOOL recursive) {
  if (!folder || !*folder || !list) return FALSE;
  const std::string pattern = std::string(folder) + "\\*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  do {
    if (data.cFileName[0] == '.') continue;
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string text = std::string(isFolder ? "folder://" : "file://") + folder + "\\" + data.cFileName;
    LockedListAddText(0, text.c_str(), list, 0x7FFFFFFF, 0, 0);
    if (isFolder && recursive) {
      const std::string sub = std::string(folder) + "\\" + data.cFileName;
      ListFolderAsURLs(sub.c_str(), list, recursive);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return TRUE;
}

// Nested calls share `time` and `path` as the best match so far, and bit 31 keeps them from
// clearing it. TRUE only says that the folder could be searched; an empty `path` says that nothing
// matched.
BOOL FindFolderFileByTime(const char* folder, const char* patterns, FILETIME* time, char* path, DWORD flags) {
  if (!folder || !*folder || !time || !path) return FALSE;
  if (!(flags & 0x80000000u)) {
    *time = FILETIME{0, 0};
    path[0] = 0;
  }
  const std::string pattern = std::string(folder) + "\\*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  do {
    if (data.cFileName[0] == '.') continue;
    const std::string full = std::string(folder) + "\\" + data.cFileName;
    // The length test makes the later strcpy fit. The patterns are tried before the folder test,
    // so a subfolder must match them itself to be entered.
    if (full.size() >= MAX_PATH || !MatchPatternList(patterns, full.c_str(), 0)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (flags & 1) FindFolderFileByTime(full.c_str(), patterns, time, path, flags | 0x80000000u);
      continue;
    }
    const ULONGLONG created = Value(data.ftCreationTime);
    // The first match is taken whatever its time, and without flag 2 or 4 it stays. With flag 2,
    // creation times 30, 10, 20 take 30, then 10, and keep 10.
    bool take = path[0] == 0;
    if (!take && (flags & 2))
      take = created < Value(*time);
    else if (!take && (flags & 4))
      take = created > Value(*time);
    if (take) {
      *time = data.ftCreationTime;
      strcpy(path, full.c_str());
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return TRUE;
}

// Adds to the caller's counters without clearing them, which lets nested calls share them; set
// them to 0 before the outer call.
BOOL GetFolderStatistics(const char* folder, double* totalSize, DWORD* folders, DWORD* files, BOOL recursive) {
  if (!folder || !*folder) return FALSE;
  const std::string pattern = std::string(folder) + "\\*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  BOOL result = TRUE;
  do {
    if (data.cFileName[0] == '.') continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ++*folders;
      if (recursive) {
        const std::string sub = std::string(folder) + "\\" + data.cFileName;
        // A subfolder that cannot be searched ends the whole walk, and the totals gathered up to
        // then remain.
        if (!GetFolderStatistics(sub.c_str(), totalSize, folders, files, recursive)) {
          result = FALSE;
          break;
        }
      }
    } else {
      ++*files;
    }
    *totalSize += static_cast<double>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return result;
}

void FormatByteSize(double size, char* text) {
  const long long bytes = static_cast<long long>(size);
  if (bytes < 1024) {
    snprintf(text, 64, "%lld bytes", bytes);
    return;
  }
  static const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // The unit changes at 1000, not 1024, to keep at most three digits before the point: 1024000
  // bytes are 1000 KB and print as "0.97 MB". The limit of 5 is the last index of kUnits.
  while (value >= 1000 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  // Three significant digits, cut rather than rounded.
  if (value < 10)
    snprintf(text, 64, "%.2f %s", std::floor(value * 100) / 100, kUnits[unit]);
  else if (value < 100)
    snprintf(text, 64, "%.1f %s", std::floor(value * 10) / 10, kUnits[unit]);
  else
    snprintf(text, 64, "%.0f %s", std::floor(value), kUnits[unit]);
}

// Changes the environment of this process alone. The folder is the text before the last backslash,
// so "C:\app\x.exe" stands for "C:\app". An unset PATH is left unset.
void EditPathVariable(const char* filePath, BOOL add) {
  if (!filePath) return;
  char folder[MAX_PATH + 1];
  StrCopyN(MAX_PATH, folder, filePath);
  if (char* slash = strrchr(folder, '\\')) *slash = 0;
  const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (size == 0) return;
  std::string path(size, '\0');
  if (GetEnvironmentVariableA("PATH", path.data(), size) == 0) return;
  // The size asked for counted the terminator; without this cut the appended text would land
  // behind a NUL and be lost.
  path.resize(strlen(path.c_str()));
  if (add) {
    if (StrFindOutsideQuotesNoCase(path.c_str(), folder, FALSE)) return;
    path += ";";
    path += folder;
  } else {
    // Looks for the form that adding writes, semicolon first, here with case respected, and
    // repeats until no occurrence is left.
    const std::string entry = std::string(";") + folder;
    for (size_t at; (at = path.find(entry)) != std::string::npos;) path.erase(at, entry.size());
  }
  SetEnvironmentVariableA("PATH", path.c_str());
}
