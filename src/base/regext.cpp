/*
 * Deletes registry trees, controls services, and traces a drive to its USB device through the
 * host's /sys. The service functions share one opening helper and close both handles before they
 * return. For devices, a drive letter leads to a block device folder, and climbing from there
 * finds the USB device and its hub. The hub travels between calls as a path text, which the port
 * functions turn back into a folder. The device id and hub path found for a drive are what the
 * volume check later searches for, port by port.
 */
#include "base/regext.h"

#include <platform/files.h>
#include <platform/services.h>
#include <platform/text.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/heap.h"
#include "base/sysfs.h"
#include "base/log.h"

// Recursive: each level opens its key, empties it of sub-keys, closes it and deletes it. Sub-keys
// are addressed by their full path from the same root, so "A" with a child "B" recurses on "A\B".
// The first error ends every level, and whatever was deleted before it stays deleted.
LONG RegDeleteKeyTree(HKEY root, const char* path) {
  HKEY key = nullptr;
  LONG error = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
  if (error != ERROR_SUCCESS) return error;
  // Always the first remaining sub-key, depth first, until there is none.
  for (;;) {
    char name[513];
    // Index 0 is right on every pass, because the recursive call has just removed the previous
    // first sub-key. A rising index would skip keys as the rest move down.
    error = RegEnumKeyA(key, 0, name, sizeof name);
    if (error == ERROR_NO_MORE_ITEMS) {
      error = ERROR_SUCCESS;
      break;
    }
    if (error != ERROR_SUCCESS) break;
    const std::string sub = std::string(path ? path : "") + "\\" + name;
    error = RegDeleteKeyTree(root, sub.c_str());
    if (error != ERROR_SUCCESS) break;
  }
  // The handle is closed on success and failure alike, and before the key itself is deleted.
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return error;
  return RegDeleteKeyA(root, path);
}

// Only registers the service; it is set to start automatically but is not started here. A name
// that is already registered makes the creation fail, and that error is returned.
DWORD InstallService(const char* name, const char* displayName, const char* path) {
  // The substitutes n, d and p serve the log lines alone; the service calls get the caller's
  // pointers unchanged.
  const char* n = name ? name : "";
  const char* d = displayName ? displayName : "";
  const char* p = path ? path : "";
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) {
    const DWORD error = GetLastError();
    ZELTrace("InstallService: xOpenSCManager [FAILED] Path: \"%s\", Name: \"%s\", DisplayName: \"%s\", Error: %d", p, n,
             d, static_cast<int>(error));
    return error;
  }
  SC_HANDLE service =
      CreateServiceA(manager, name, displayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_IGNORE, path, nullptr, nullptr, nullptr, nullptr, nullptr);
  DWORD result = ERROR_SUCCESS;
  if (!service) {
    result = GetLastError();
    ZELTrace("InstallService: Path: \"%s\", Name: \"%s\", DisplayName: \"%s\", Result: %d", p, n, d,
             static_cast<int>(result));
  } else {
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return result;
}

namespace {

// Opens the manager and the service; logs with the caller's name on failure. `ignorable` errors of
// the service open end the call with success (1) without a line.
int OpenFor(const char* caller, const char* name, DWORD access, SC_HANDLE* manager, SC_HANDLE* service,
            const DWORD* ignorable, int ignorableCount) {
  const char* n = name ? name : "";
  *service = nullptr;
  *manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!*manager) {
    ZELTrace("%s: xOpenSCManager [FAILED] \"%s\", Error: %d", caller, n, static_cast<int>(GetLastError()));
    return 0;
  }
  *service = OpenServiceA(*manager, name, access);
  // Only -1 leaves handles open, and the caller must then close both. The results 0 and 1 are
  // finished answers with the manager already closed, which is why callers return any value from 0
  // up directly.
  if (*service) return -1;
  // Read before the manager is closed, since that call may change the thread's last error.
  const DWORD error = GetLastError();
  CloseServiceHandle(*manager);
  for (int i = 0; i < ignorableCount; ++i) {
    if (error == ignorable[i]) return 1;
  }
  ZELTrace("%s: xOpenService [FAILED] \"%s\", Error: %d", caller, n, static_cast<int>(error));
  return 0;
}

}  // namespace

BOOL UninstallService(const char* name) {
  static const DWORD kGone[] = {ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_MARKED_FOR_DELETE};
  SC_HANDLE manager, service;
  const int opened = OpenFor("UninstallService", name, DELETE | SERVICE_QUERY_STATUS, &manager, &service, kGone, 2);
  if (opened >= 0) return opened;
  BOOL result = TRUE;
  if (!DeleteService(service)) {
    const DWORD error = GetLastError();
    // The service may disappear, or be marked by someone else, between the open and the delete, so
    // the errors accepted at the open are accepted here again.
    if (error != ERROR_SERVICE_DOES_NOT_EXIST && error != ERROR_SERVICE_MARKED_FOR_DELETE) {
      ZELTrace("UninstallService: \"%s\", Result: %d", name, static_cast<int>(error));
      result = FALSE;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

BOOL StartService(const char* name) {
  SC_HANDLE manager, service;
  // No error of the open is ignorable here: a missing service is a failure to start, unlike in the
  // uninstall and stop functions.
  const int opened = OpenFor("StartService", name, SERVICE_START, &manager, &service, nullptr, 0);
  if (opened >= 0) return opened;
  BOOL result = TRUE;
  if (!StartServiceA(service, 0, nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_ALREADY_RUNNING) {
      ZELTrace("StartService: \"%s\", Result: %d", name, static_cast<int>(error));
      result = FALSE;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

BOOL StopService(const char* name) {
  static const DWORD kDone[] = {ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_NOT_ACTIVE, ERROR_SHUTDOWN_IN_PROGRESS};
  SC_HANDLE manager, service;
  const int opened = OpenFor("StopService", name, SERVICE_STOP, &manager, &service, kDone, 3);
  if (opened >= 0) return opened;
  SERVICE_STATUS status;
  BOOL result = TRUE;
  // This only sends the stop request. The function does not wait for the service to end, so it may
  // still be running when 1 is returned.
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_DOES_NOT_EXIST && error != ERROR_SERVICE_NOT_ACTIVE &&
        error != ERROR_SHUTDOWN_IN_PROGRESS) {
      ZELTrace("StopService: \"%s\", Result: %d", name, static_cast<int>(error));
      result = FALSE;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

// ---- Devices, over the host's /sys ----

namespace {

constexpr DWORD kFileDeviceDisk = 7;
constexpr const char* kHubClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

using sysfs::Exists;
using sysfs::Leaf;
using sysfs::Parent;
using sysfs::ReadLine;
using sysfs::SysRoot;

// The device folder in /sys of the block device that holds a drive's folder; empty when none.
std::string BlockDeviceOfDrive(char letter) {
  // The drive's root is mapped to a host folder, and the device number of that folder's file
  // system names the block device. With major 8 and minor 1 the link is "/dev/block/8:1" under the
  // /sys root; resolving it gives the real device folder, whose parents can then be climbed.
  const std::string drive = std::string(1, letter) + ":\\";
  const std::string host = platform::HostPath(drive.c_str());
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0) return {};
  const std::string link =
      SysRoot() + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  char resolved[PATH_MAX];
  if (!realpath(link.c_str(), resolved)) return {};
  return resolved;
}

// "USB\VID_xxxx&PID_xxxx\serial" of a USB device folder.
std::string DeviceIdOf(const std::string& device) {
  const std::string vendor = ReadLine(device + "/idVendor");
  const std::string product = ReadLine(device + "/idProduct");
  std::string serial = ReadLine(device + "/serial");
  // A device without a serial number is identified by its folder name, such as "1-4", so its id
  // depends on the port it is plugged into.
  if (serial.empty()) serial = Leaf(device);
  std::string id = "USB\\VID_" + vendor + "&PID_" + product + "\\" + serial;
  // The whole id is put in upper case, serial included.
  for (char& c : id) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return id;
}

// The /sys folder of a hub from its path "\\.\USB#<name>#{class}".
std::string HubFolder(const char* hubPath) {
  if (!hubPath) return {};
  std::string text = hubPath;
  const std::string head = "\\\\.\\USB#";
  if (text.compare(0, head.size(), head) != 0) return {};
  // The name is the part between the head and the next '#', so "\\.\USB#usb1#{...}" gives "usb1".
  // The class text after it is not compared.
  const size_t end = text.find('#', head.size());
  if (end == std::string::npos) return {};
  const std::string folder = SysRoot() + "/bus/usb/devices/" + text.substr(head.size(), end - head.size());
  // Only hubs have a maxchild file, so the path of an ordinary device gives an empty result.
  return Exists(folder + "/maxchild") ? folder : std::string();
}

// The folder of the device on a hub's port: children are "<hub>.<port>", or "<bus>-<port>" on a root hub.
std::string PortFolder(const std::string& hub, DWORD port) {
  // Port 4 of root hub "usb1" is "1-4", and port 2 of the hub "1-4" is "1-4.2". An empty port has
  // no such folder and gives an empty text.
  const std::string name = Leaf(hub);
  std::string child;
  if (name.compare(0, 3, "usb") == 0)
    child = name.substr(3) + "-" + std::to_string(port);
  else
    child = name + "." + std::to_string(port);
  const std::string folder = SysRoot() + "/bus/usb/devices/" + child;
  return Exists(folder + "/idVendor") ? folder : std::string();
}

}  // namespace

LONG GetStorageDeviceNumber(const char* devicePath) {
  // "\\.\X:" names a drive; other device paths have no meaning here.
  if (!devicePath || strncmp(devicePath, "\\\\.\\", 4) != 0 || !devicePath[4] || devicePath[5] != ':') return -1;
  std::string block = BlockDeviceOfDrive(devicePath[4]);
  if (block.empty()) return -1;
  // A partition counts as its disk.
  if (Exists(block + "/partition")) block = Parent(block);
  const std::string dev = ReadLine(block + "/dev");
  const size_t colon = dev.find(':');
  if (colon == std::string::npos) return -1;
  // Major and minor are packed into the low 16 bits: "8:16" gives 8 * 256 + 16 = 2064, and with
  // the disk type above it the result is 7 * 65536 + 2064 = 460816.
  const DWORD number =
      (static_cast<DWORD>(atoi(dev.c_str())) << 8 | static_cast<DWORD>(atoi(dev.c_str() + colon + 1))) & 0xFFFF;
  return static_cast<LONG>(kFileDeviceDisk << 16 | number);
}

BOOL GetUSBDeviceOfDrive(char* deviceId, const char* drive, char* hubPath) {
  if (!drive || !*drive || !deviceId || !hubPath) return FALSE;
  // From here on a failure leaves both texts empty.
  deviceId[0] = hubPath[0] = 0;
  std::string folder = BlockDeviceOfDrive(drive[0]);
  if (folder.empty()) return FALSE;
  // The disk's nearest USB device above it, and that device's hub.
  while (!folder.empty() && !Exists(folder + "/idVendor")) folder = Parent(folder);
  if (folder.empty()) return FALSE;
  const std::string hub = Parent(folder);
  if (!Exists(hub + "/maxchild")) return FALSE;
  const std::string id = DeviceIdOf(folder);
  const std::string path = "\\\\.\\USB#" + Leaf(hub) + "#" + kHubClass;
  // Both lengths are checked before either copy, so the caller never gets an id without its hub. A
  // text of MAX_PATH characters is refused, as its terminator would not fit.
  if (id.size() >= MAX_PATH || path.size() >= MAX_PATH) return FALSE;
  strcpy(deviceId, id.c_str());
  strcpy(hubPath, path.c_str());
  return TRUE;
}

DWORD GetUSBHubPortCount(const char* hubPath) {
  const std::string hub = HubFolder(hubPath);
  // An unknown hub counts as having no ports, which makes a loop over its ports end at once.
  return hub.empty() ? 0 : static_cast<DWORD>(atoi(ReadLine(hub + "/maxchild").c_str()));
}

char* GetUSBDriverKeyName(const char* hubPath, DWORD port) {
  const std::string hub = HubFolder(hubPath);
  if (hub.empty()) return nullptr;
  const std::string device = PortFolder(hub, port);
  // The key is the device's folder name, from which the volume check rebuilds the /sys path.
  return device.empty() ? nullptr : StrDupExt(Leaf(device).c_str());
}

BYTE* GetUSBDeviceDescriptor(const char* hubPath, DWORD port) {
  const std::string hub = HubFolder(hubPath);
  if (hub.empty()) return nullptr;
  const std::string device = PortFolder(hub, port);
  if (device.empty()) return nullptr;
  std::ifstream in(device + "/descriptors", std::ios::binary);
  // A USB device descriptor is 18 bytes long and comes first in the file. A shorter read gives
  // null instead of a partly filled block.
  char bytes[18] = {};
  if (!in.read(bytes, sizeof bytes)) return nullptr;
  auto* copy = static_cast<BYTE*>(HeapAllocExt(20));
  memcpy(copy, bytes, sizeof bytes);
  return copy;
}

// Walks the hub's ports and rebuilds each device's id with the same helper that made the drive's
// id, so the two texts can be compared directly. The record is written only on a match whose
// descriptor can be read; otherwise it keeps its old contents.
BOOL IsUSBDeviceOfVolume(USBDeviceRecord* record, const char* deviceId, const char* hubPath) {
  if (!record || !deviceId || _strnicmp(deviceId, "USB\\", 4) != 0) return FALSE;
  const DWORD ports = GetUSBHubPortCount(hubPath);
  // USB ports are numbered from 1.
  for (DWORD port = 1; port <= ports; ++port) {
    char* driverKey = GetUSBDriverKeyName(hubPath, port);
    if (!driverKey) continue;
    const std::string id = DeviceIdOf(SysRoot() + "/bus/usb/devices/" + driverKey);
    bool matched = false;
    if (_stricmp(id.c_str(), deviceId) == 0) {
      if (BYTE* descriptor = GetUSBDeviceDescriptor(hubPath, port)) {
        // Descriptor words are stored low byte first: the bytes 00 02 at offset 2 give usbVersion
        // 0x0200.
        auto word = [&](int offset) { return static_cast<WORD>(descriptor[offset] | descriptor[offset + 1] << 8); };
        memset(record, 0, sizeof *record);
        record->usbVersion = word(2);
        record->vendorId = word(8);
        record->productId = word(10);
        record->deviceRelease = word(12);
        // The record was zeroed above, so copying at most MAX_PATH - 1 characters leaves each text
        // terminated.
        strncpy(record->hubPath, hubPath, MAX_PATH - 1);
        record->port = port;
        strncpy(record->deviceId, deviceId, MAX_PATH - 1);
        strncpy(record->driverKey, driverKey, MAX_PATH - 1);
        HeapFreeExt(descriptor);
        matched = true;
      }
    }
    // Reached with and without a match, so the key is freed once for each occupied port.
    HeapFreeExt(driverKey);
    if (matched) return TRUE;
  }
  return FALSE;
}
