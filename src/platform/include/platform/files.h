// Files, directories, paths and file mappings.
//
// Paths inside the system use "\" and may begin with a drive letter; the layer turns them into
// host paths at its boundary: "X:" stands for a configurable root (SetDriveRoot, else the
// ZELCC_DRIVE_ROOT variable, else "/"), "\" becomes "/", "." and ".." are resolved in the text
// first and never climb above the drive's root (nor do those of a relative path from a folder on
// the drive), and a name that does not exist exactly is looked up again without regard to case,
// component by component. Paths handed out (GetTempPathA,
// GetFullPathNameA ...) are in the system's form, "C:" standing for the root.
//
// File handles are kernel handles (CloseHandle closes them). Share modes are kept with open-file-
// description locks on bytes far past any real data, so two opens that the platform would refuse
// fail with ERROR_SHARING_VIOLATION between threads and between processes alike. Read-only is the
// owner's write bit; hidden and system live in the extended attribute "user.zelcc.attributes".
// Named file mappings are POSIX shared memory under the private runtime folder (mode 0600).
// Overlapped I/O on files is not supported. Stands on POSIX.
#pragma once

#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/types.h>

#include <string>

#ifndef ZELCC_OVERLAPPED_DEFINED
#define ZELCC_OVERLAPPED_DEFINED
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
#endif

#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define DELETE 0x00010000L
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_EXECUTE 0x0020
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFF

#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_FILE_SIZE 0xFFFFFFFF
#define INVALID_SET_FILE_POINTER 0xFFFFFFFF

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// A non-null overlapped record fails with ERROR_NOT_SUPPORTED.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// The host keeps no creation time: the status-change time stands for it.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL FlushFileBuffers(HANDLE file);

BOOL DeleteFileA(LPCSTR fileName);
BOOL MoveFileA(LPCSTR existing, LPCSTR target);
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags);
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR path);
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);

// "*" and "?" patterns in the last component, matched without regard to case. The names "." and
// ".." are listed for folders other than the root, as the platform does.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE find);

DWORD GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);
// Host file systems have no short names: both answer the path itself.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total, PULARGE_INTEGER free);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
// The drive root's "Windows" and "Windows\System32" folders; they need not exist.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
// The volume of a root path ("C:\" is the root file system): its serial number is the low 32 bits
// of the file system's id (statvfs), its name is empty, its file system name "ZELCCFS". Outputs
// may be null.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
// Drive letters: the drive root stands behind every letter, so only C: is reported. The device of
// a drive is the source of the mount (/proc/self/mountinfo) that holds the drive root ("/dev/sda1",
// "overlay" ...), followed by the NUL that ends the list.
DWORD GetLogicalDrives();
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
// The kind of the file system that holds a drive's root ("X:\"; null or empty: the current
// folder's drive), from the type of its mount: network file systems are remote, tmpfs and ramfs
// RAM disks, iso9660 and udf CD-ROMs, a file system on a disk that /sys marks removable
// removable, the rest fixed. Letters other than C: have no root.
UINT GetDriveTypeA(LPCSTR root);
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max);

// Unnamed mappings need INVALID_HANDLE_VALUE (the paging file); mapping an open file is not supported.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

// Answers only for addresses inside views of mappings: the view's base and its exact length
// (RegionSize is not rounded up to pages, so the receiver of a mapping learns its real size).
struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;
#define MEM_COMMIT 0x1000
#define MEM_MAPPED 0x40000
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);

// INI files ("profile" files) of the system's form: "[section]" lines and "key=value" lines,
// names compared without case. Lines may end in CR LF, LF or CR; a rewritten file keeps the line
// end of its first line (CR LF for a new file).
// The value (blanks trimmed, one pair of enclosing quotes dropped) or the default, cut to the
// buffer; a null key lists the section's keys and a null section the file's sections, each name
// followed by a NUL and the list by a second NUL. Answers the characters copied without the last NUL.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName);
// Sets a key (added at the end of its section, the section at the end of the file, the file made
// when missing); a null value removes the key and a null key the whole section. The file is
// replaced whole by a rewritten copy, never left half-written; writers of a process take turns.
// 0 and the error on failure (ERROR_INVALID_PARAMETER without a section or file name, for line
// breaks, a key holding "=" or starting with "[", a section holding "]").
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

namespace platform {

// The host folder that drive letters stand for (empty restores the default).
void SetDriveRoot(const std::string& root);
std::string DriveRoot();
// A system path as a host path: dots resolved and kept under the drive root, names that do not
// exist exactly looked up without regard to case.
std::string HostPath(const char* path);
// A host path in the system's form ("C:\..." when it lies under the drive root).
std::string SystemPath(const std::string& hostPath);

}  // namespace platform
