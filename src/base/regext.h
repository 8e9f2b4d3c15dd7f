// Registry, service and device helpers: deleting a key tree, installing, removing, starting and
// stopping services, and finding the USB device behind a drive. Failures go to the log.
//
// Drives map to host block devices through /sys; a drive whose folder is not on a USB disk, or a
// host without /sys, gives the helpers' failure values.
#pragma once

#include <platform/registry.h>
#include <platform/types.h>

// 0, or the registry error; the error of the final delete of the key itself is returned too.
LONG RegDeleteKeyTree(HKEY root, const char* path);

// 0 when created, else the system error.
DWORD InstallService(const char* name, const char* displayName, const char* path);
// 1 when deleted or missing.
BOOL UninstallService(const char* name);
// 1 when started or already running.
BOOL StartService(const char* name);
// 1 when the stop was accepted or the service is missing or not running.
BOOL StopService(const char* name);

struct USBDeviceRecord {
  WORD usbVersion;
  WORD vendorId;
  WORD productId;
  WORD deviceRelease;
  char hubPath[MAX_PATH];
  DWORD port;
  char deviceId[MAX_PATH];
  char driverKey[MAX_PATH];
};

// The device type shifted left by 16 plus the device number of "\\.\X:", or -1.
LONG GetStorageDeviceNumber(const char* devicePath);
// The USB device ("USB\VID_xxxx&PID_xxxx\serial") of a drive and the path of its hub (260 each).
BOOL GetUSBDeviceOfDrive(char* deviceId, const char* drive, char* hubPath);
BOOL IsUSBDeviceOfVolume(USBDeviceRecord* record, const char* deviceId, const char* hubPath);
DWORD GetUSBHubPortCount(const char* hubPath);
// New heap texts / blocks (HeapFreeExt), or null.
char* GetUSBDriverKeyName(const char* hubPath, DWORD port);
BYTE* GetUSBDeviceDescriptor(const char* hubPath, DWORD port);
