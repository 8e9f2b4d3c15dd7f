// File-system wrappers: the retrying "...Ext" calls with their log lines, the path forms the
// program accepts (local paths, "file:" URLs, "zel:" in front, virtual-file-system entries),
// recursive folder operations and whole-file reading.
//
// The virtual file system lives above this module; it fills FileSystemHooks at start-up so that
// CreateFileExt, IsVFSPath and CopyVFSEntryData reach its entries. Without hooks only the host's
// files exist.
#pragma once

#include <platform/files.h>
#include <platform/types.h>

#include <string>

inline constexpr DWORD kFileRetryPauseMs = 500;

struct FileSystemHooks {
  // Opens a virtual-file-system entry or a web URL; sets *handled when the path was its own.
  HANDLE (*createFile)(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags, BOOL* handled);
  // True when the normalised path is the key of an entry.
  BOOL (*isEntry)(const char* normalisedPath);
  // A copy of an entry's first `length` bytes (all when 0) in a heap block of n + 2 bytes.
  BOOL (*copyEntryData)(const char* normalisedPath, BYTE** buffer, DWORD* length);
  // The web check of FileExistsExt.
  BOOL (*urlExists)(const char* url);
  // Handles that createFile made for entries: each sets *handled when the handle is one of them.
  BOOL (*readHandle)(HANDLE file, void* buffer, DWORD length, DWORD* read, BOOL* handled);
  DWORD (*sizeHandle)(HANDLE file, BOOL* handled);
  BOOL (*closeHandle)(HANDLE file, BOOL* handled);
  // A "zel:" URL as page paths are expanded (in place); false when it names no file the file layer
  // may open. Without it only a zel: URL of a drive path, a web address or a "file:" URL opens.
  bool (*zelPath)(std::string* path);
};
void SetFileSystemHooks(const FileSystemHooks* hooks);

// Opens an entry, a web URL (through the hooks) or a plain file. Bit 0 of `retry` allows up to 5
// attempts 500 ms apart; a file or path that does not exist is never retried. Every failed attempt
// is logged. Opening an existing file for writing clears its read-only attribute first.
HANDLE CreateFileExt(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags, DWORD retry = 0);
inline constexpr int kCreateFileAttempts = 5;
DWORD GetFileSizeExt(HANDLE file, DWORD* high);
BOOL ReadFileExt(HANDLE file, void* buffer, DWORD length, DWORD* read);
// True for a handle that the hooks made for an entry or a web URL.
BOOL IsVirtualFileHandle(HANDLE file);
// Closes and leaves INVALID_HANDLE_VALUE in the variable.
BOOL CloseHandleExt(HANDLE* file);

// Retrying wrappers (500 ms apart; errors 2 and 3 end them at once).
HANDLE CreateFileMappingExt(const char* name, DWORD size);
BOOL MoveDirectoryExt(const char* source, const char* target);
BOOL RemoveDirectoryExt(DWORD* error, const char* path);
BOOL MoveFileExt(const char* source, const char* target);
BOOL DeleteFileExt(const char* path, DWORD* error);
BOOL CopyFileExt(const char* source, const char* target);
BOOL CreateDirectoryExt(const char* path);
BOOL CreateParentDirectory(const char* path);

BOOL CreateParentFolders(const char* path);
BOOL CreateDirectoryPath(const char* path);
BOOL RemoveDirectoryTree(const char* folder, const char* patterns, DWORD reserved);
// Copies the files of `source` that match the pattern list into `target` (made when missing),
// keeping their folders; subfolders are copied the same way when bit 0 of `flags` is set. Names
// beginning with "." are skipped. The first failure ends the copy (what was copied stays); 1 when
// the walk completed.
BOOL CopyDirectoryTree(const char* source, const char* target, const char* patterns, DWORD reserved, DWORD flags);
BOOL RemoveDirectoryTreeWorker(const char* folder, const char* patterns, DWORD reserved1, DWORD reserved2);
// In place; 1 when the path is local and now in the file-system form.
BOOL NormalizePathToFSFormat(char* path);
// A new heap copy in normal form (HeapFreeExt), or null.
char* SmartNormalizePathCopy(const char* path);
BOOL IsLocalPath(const char* path);
BOOL IsVFSPath(const char* path);
DWORD GetPathAttributes(const char* path);
BOOL DirectoryExistsExt(const char* path);
BOOL FileExistsExt(const char* path);
// Mode 1 read, 2 write, 3 execute; without sharing, so it tells whether someone else holds the file.
BOOL CanOpenFile(const char* path, int mode);
BOOL IsSamePathExt(const char* first, const char* second);
// The whole file followed by 516 zero bytes (HeapFreeExt); length -1 when the size was not known.
BOOL ReadFileToBuffer(const char* path, BYTE** buffer, LONG* length);
BOOL CopyVFSEntryData(const char* path, BYTE** buffer, DWORD* length);

// Digests a file from its current position to its end, read in steps of its size, and writes the
// 32 lower-case hexadecimal digits and a NUL into `text`.
void MD5File(HANDLE file, char* text);
