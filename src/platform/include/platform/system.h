// The system's version, device notifications and the test for unmarked UTF-16 text, as start-up
// and the text loaders ask for them. Stands on types.h and windowing.h (window handles).
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// The system's version: always 6.1.7601, platform 2 (NT), "Service Pack 1", the version of the
// platform this layer stands in for. FALSE with ERROR_INSUFFICIENT_BUFFER when the record's size
// field is smaller than the record.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
#define VER_PLATFORM_WIN32_NT 2
BOOL GetVersionExA(OSVERSIONINFOA* info);

// Device notifications: a registration for a window of this process (the filter's type must be
// DBT_DEVTYP_DEVICEINTERFACE or DBT_DEVTYP_VOLUME); no device events are produced on this system,
// so a registered window hears only the WM_DEVICECHANGE messages a program sends.
using HDEVNOTIFY = void*;
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// Whether the bytes look like unmarked UTF-16 text: an even size of at least 2, at most one NUL
// character and only at the end, and at least half of the other characters of Latin script (high
// byte 0). With `result`, it receives IS_TEXT_UNICODE_STATISTICS when accepted, else 0 (the tests
// it asks for are not told apart).
#define IS_TEXT_UNICODE_STATISTICS 0x0002
BOOL IsTextUnicode(const void* buffer, int size, int* result);

// The account that owns this process (from its effective user id) and, as its domain, the
// machine's name: bounded copies into buffers of kAccountNameSize characters. 1 on success.
inline constexpr DWORD kAccountNameSize = 1024;
BOOL GetProcessOwner(char* name, char* domain);
// Whether the user administers the machine: root, or a member of the group "sudo".
BOOL IsUserAdministrator();

// The processors and memory of the host (sysconf): the architecture is the platform's x64 value,
// the page size and allocation granularity the host's page size.
#define PROCESSOR_ARCHITECTURE_AMD64 9
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* info);
// Physical memory (total and available) from sysinfo; the page file is the swap.
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
void GlobalMemoryStatus(MEMORYSTATUS* status);
// The language of the locale (LC_ALL, LC_MESSAGES, LANG): English, Portuguese, Spanish, German,
// French and Italian with their country's sublanguage; anything else (and "C") is English (US).
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();

// Workstation statistics (level 0 of the service "LANMANWORKSTATION"): only the start time is
// kept, the host's boot time (btime of /proc/stat) as a FILETIME; the other counters are 0. The
// buffer is freed with NetApiBufferFree. ERROR_NOT_SUPPORTED for other services or levels.
struct STAT_WORKSTATION_0 {
  LARGE_INTEGER StatisticsStartTime;
  LARGE_INTEGER BytesReceived;
  LARGE_INTEGER SmbsReceived;
  LARGE_INTEGER PagingReadBytesRequested;
  LARGE_INTEGER NonPagingReadBytesRequested;
  LARGE_INTEGER CacheReadBytesRequested;
  LARGE_INTEGER NetworkReadBytesRequested;
  LARGE_INTEGER BytesTransmitted;
  LARGE_INTEGER SmbsTransmitted;
  LARGE_INTEGER PagingWriteBytesRequested;
  LARGE_INTEGER NonPagingWriteBytesRequested;
  LARGE_INTEGER CacheWriteBytesRequested;
  LARGE_INTEGER NetworkWriteBytesRequested;
};
DWORD NetStatisticsGet(LPSTR server, LPSTR service, DWORD level, DWORD options, LPBYTE* buffer);
DWORD NetApiBufferFree(LPVOID buffer);
