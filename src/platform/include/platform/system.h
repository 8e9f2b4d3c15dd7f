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
