/*
 * Answers the device and volume calls of page script from the Linux /sys and /dev trees, in the
 * form of Windows device paths, instance ids and storage numbers. ZELCCInvokeDevices checks a call
 * against the row table and hands it to its function; ids without a case of their own go to Query.
 * Query has Devices collect the matching devices as Device records and writes one text line for
 * each into the result array. File system UUIDs tie the parts together: they give volumes their
 * names, match them to drive letters and supply serial numbers. Nothing is cached between calls,
 * so each call sees the devices present at that moment.
 */
#include "script/devices.h"

#include <dirent.h>
#include <limits.h>
#include <platform/files.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/regext.h"
#include "base/sysfs.h"
#include "script/arguments_internal.h"

namespace {

constexpr DISPID kGetVolumeID = 1015;
constexpr DISPID kGetVolumeType = 1016;
constexpr DISPID kGetUSBVolumeInfo = 1028;
constexpr DISPID kFormatDrive = 1029;
constexpr DISPID kCompareDeviceInterface = 21153;
constexpr DISPID kQueryHID = 22000;
constexpr DISPID kQueryDisk = 22001;
constexpr DISPID kQueryCDROM = 22002;
constexpr DISPID kQueryPartition = 22003;
constexpr DISPID kQueryTape = 22004;
constexpr DISPID kQueryWriteOnce = 22005;
constexpr DISPID kQueryVolume = 22006;
constexpr DISPID kQueryMediumChanger = 22007;
constexpr DISPID kQueryFloppy = 22008;
constexpr DISPID kQueryCDChanger = 22009;
constexpr DISPID kQueryStoragePort = 22010;
constexpr DISPID kQueryCOMPort = 22011;

// A query needs a row here and an entry in kClasses. With the row alone the call reaches Query,
// finds no class and answers ZELERROR_NOTFOUND.
constexpr ZELTableRow kDeviceRows[] = {
    {u"ZELCCGetVolumeID", kGetVolumeID, 2, 2},
    {u"ZELGetVolumeType", kGetVolumeType, 1, 1},
    {u"ZELGetUSBVolumeInfo", kGetUSBVolumeInfo, 2, 2},
    {u"ZELFormatDrive", kFormatDrive, 1, 1},
    {u"ZELCompareDeviceInterface", kCompareDeviceInterface, 2, 2},
    {u"ZELQueryHIDevices", kQueryHID, 1, 1},
    {u"ZELQueryDiskDevices", kQueryDisk, 1, 1},
    {u"ZELQueryCDROMDevices", kQueryCDROM, 1, 1},
    {u"ZELQueryPartitionDevices", kQueryPartition, 1, 1},
    {u"ZELQueryTapeDevices", kQueryTape, 1, 1},
    {u"ZELQueryWriteOnceDevices", kQueryWriteOnce, 1, 1},
    {u"ZELQueryVolumeDevices", kQueryVolume, 1, 1},
    {u"ZELQueryMediumChangerDevices", kQueryMediumChanger, 1, 1},
    {u"ZELQueryFloppyDevices", kQueryFloppy, 1, 1},
    {u"ZELQueryCDChangerDevices", kQueryCDChanger, 1, 1},
    {u"ZELQueryStoragePortDevices", kQueryStoragePort, 1, 1},
    {u"ZELQueryCOMPortDevices", kQueryCOMPort, 1, 1},
};

// The interface class of each query (its device paths end in it) and the setup class of its
// devices.
struct QueryClass {
  DISPID id;
  const char* interfaceClass;
  const char* setupClass;
};
constexpr const char* kDiskDrives = "{4d36e967-e325-11ce-bfc1-08002be10318}";
constexpr const char* kVolumes = "{71a27cdd-812a-11d0-bec7-08002be2092f}";
constexpr const char* kCDROMDrives = "{4d36e965-e325-11ce-bfc1-08002be10318}";
constexpr QueryClass kClasses[] = {
    {kQueryHID, "{4d1e55b2-f16f-11cf-88cb-001111000030}", "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"},
    {kQueryDisk, "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", kDiskDrives},
    {kQueryCDROM, "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}", kCDROMDrives},
    {kQueryPartition, "{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}", kVolumes},
    {kQueryTape, "{53f5630b-b6bf-11d0-94f2-00a0c91efb8b}", "{6d807884-7d21-11cf-801c-08002be10318}"},
    {kQueryWriteOnce, "{53f5630c-b6bf-11d0-94f2-00a0c91efb8b}", kDiskDrives},
    {kQueryVolume, "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", kVolumes},
    {kQueryMediumChanger, "{53f56310-b6bf-11d0-94f2-00a0c91efb8b}", "{ce5939ae-ebde-11d0-b181-0000f8753ec4}"},
    {kQueryFloppy, "{53f56311-b6bf-11d0-94f2-00a0c91efb8b}", "{4d36e980-e325-11ce-bfc1-08002be10318}"},
    {kQueryCDChanger, "{53f56312-b6bf-11d0-94f2-00a0c91efb8b}", kCDROMDrives},
    {kQueryStoragePort, "{2accfe60-c130-11d2-b082-00a0c91efb8b}", "{4d36e97b-e325-11ce-bfc1-08002be10318}"},
    {kQueryCOMPort, "{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "{4d36e978-e325-11ce-bfc1-08002be10318}"},
};

constexpr const char* kHubClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
constexpr DWORD kFileDeviceCdRom = 2;
constexpr DWORD kFileDeviceDisk = 7;
constexpr DWORD kFileDeviceTape = 0x1f;
constexpr DWORD kFileDeviceChanger = 0x30;
constexpr DWORD kCapabilityRemovable = 0x4;
constexpr DWORD kNoShellFormat = static_cast<DWORD>(-3);
constexpr size_t kLineSize = 8192;

using sysfs::DevRoot;
using sysfs::Exists;
using sysfs::Leaf;
using sysfs::Parent;
using sysfs::ReadLine;
using sysfs::SysRoot;

// Class folders hold links into /sys/devices. Parent has to climb the real device tree, so paths
// are resolved first; a link that leads nowhere gives an empty string, which callers test for.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The names in a folder, sorted (the system lists devices in no particular order).
std::vector<std::string> Names(const std::string& folder) {
  // A folder that cannot be opened gives an empty list, so a device class the kernel does not have
  // reads as one without devices.
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Links of /dev/disk/<kind> by the kernel name of the device they name: the first link of each.
std::map<std::string, std::string> DiskLinks(const char* kind, bool skipWorldWideNames) {
  std::map<std::string, std::string> byDevice;
  const std::string folder = DevRoot() + "/disk/" + kind;
  for (const std::string& name : Names(folder)) {
    if (skipWorldWideNames && name.compare(0, 4, "wwn-") == 0) continue;
    char target[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is kept free for it.
    const ssize_t n = readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    // emplace keeps the entry already there. As the names come sorted, the alphabetically first
    // link wins and a device keeps the same id from call to call while its links stay the same.
    byDevice.emplace(Leaf(target), name);
  }
  return byDevice;
}

// The UUID of the file system that holds a host path, through the device numbers of /sys; empty
// when none is known.
std::string UuidOfPath(const std::string& host) {
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0) return {};
  // The numbers are put in the form of the "dev" file: a path on device 8, 1 becomes "8:1" and
  // matches the folder of sda1 when that file reads the same.
  const std::string numbers = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const auto& [device, uuid] : DiskLinks("by-uuid", false))
    if (ReadLine(SysRoot() + "/class/block/" + device + "/dev") == numbers) return uuid;
  return {};
}

// The volume serial number a UUID stands for: the whole of a FAT serial ("ABCD-1234"), the low half
// of an NTFS one (16 digits), else its first eight digits.
bool SerialOfUuid(const std::string& uuid, DWORD* serial) {
  std::string digits;
  for (char c : uuid)
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  // On false *serial stays untouched; GetVolumeId relies on this to keep the serial it already
  // has.
  if (digits.size() < 8) return false;
  // Hyphens are gone by now. "ABCD-1234" gives 0xABCD1234, the 16 digits "0123456789ABCDEF" give
  // 0x89ABCDEF, and a UUID of 32 digits gives its first eight. The part has eight digits in each
  // case, so it fits the DWORD.
  const std::string part = digits.size() == 16 ? digits.substr(8) : digits.substr(0, 8);
  *serial = static_cast<DWORD>(strtoul(part.c_str(), nullptr, 16));
  return true;
}

// "USB\VID_xxxx&PID_xxxx\serial" of a USB device folder.
std::string UsbDeviceId(const std::string& device) {
  std::string serial = ReadLine(device + "/serial");
  // Devices without a serial number are told apart by their place on the bus, the folder name.
  // Vendor "1234" and product "abcd" in folder "1-2" give "USB\VID_1234&PID_ABCD\1-2".
  if (serial.empty()) serial = Leaf(device);
  return Upper("USB\\VID_" + ReadLine(device + "/idVendor") + "&PID_" + ReadLine(device + "/idProduct") + "\\" + serial);
}

// The nearest USB device above a /sys folder that sits on a hub; empty when there is none.
std::string UsbDeviceAbove(std::string folder) {
  // An interface folder such as "1-2:1.0" has no idVendor, so the walk climbs on to "1-2". The
  // test for maxchild in the parent passes over a root hub, which sits on a host controller and
  // not on another hub.
  while (!folder.empty() && !(Exists(folder + "/idVendor") && Exists(Parent(folder) + "/maxchild")))
    folder = Parent(folder);
  return folder;
}

// The instance id of a /sys device folder: USB devices by their ids, others by their place.
std::string InstanceIdOf(const std::string& folder) {
  if (folder.empty()) return {};
  if (Exists(folder + "/idVendor") && !Exists(folder + "/maxchild")) return UsbDeviceId(folder);
  const std::string devices = Resolved(SysRoot() + "/devices");
  // The slash is part of the comparison so that a folder whose name merely begins like the devices
  // folder is not taken for one below it.
  if (devices.empty() || folder.compare(0, devices.size() + 1, devices + "/") != 0) return {};
  // What follows the devices folder becomes the id: "pci0000:00/0000:00:1f.2" turns into
  // "PCI0000:00\0000:00:1F.2".
  std::string id = Upper(folder.substr(devices.size() + 1));
  std::replace(id.begin(), id.end(), '/', '\\');
  return id;
}

// One present device interface of a query.
struct Device {
  std::string name;         // the kernel name ("sda1", "ttyUSB0", "hidraw0")
  std::string folder;       // its /sys folder
  std::string hardware;     // the folder of the hardware behind it (ids, modalias)
  std::string instanceId;
  std::string parentId;
  // Query splits this into two 16-bit halves, so the -1 of a device without a number shows up in
  // its line as 65535, 65535.
  LONG storageNumber = -1;  // type << 16 | number
  bool removable = false;
  // When false, the line's field for the /dev path is an empty string.
  bool node = true;  // it has a node in /dev
  std::string uuid;  // volumes
};

Device MakeDevice(const std::string& name, const std::string& folder, const std::string& hardware) {
  Device d;
  d.name = name;
  d.folder = folder;
  d.hardware = hardware;
  return d;
}

struct BlockDevice {
  std::string name, folder, disk;
  bool partition = false;
  int scsiType = -1;
};

std::vector<BlockDevice> BlockDevices() {
  std::vector<BlockDevice> out;
  const std::string base = SysRoot() + "/class/block/";
  for (const std::string& name : Names(base)) {
    BlockDevice b;
    b.name = name;
    b.folder = Resolved(base + name);
    if (b.folder.empty()) continue;
    b.partition = Exists(b.folder + "/partition");
    // The kernel puts a partition's folder inside that of its disk (".../sda/sda1"), so the parent
    // is the disk. The hardware link, the SCSI type and the removable flag are all read from
    // there.
    b.disk = b.partition ? Parent(b.folder) : b.folder;
    // Devices without hardware behind them (loop, RAM, mapped devices) are no disks of the machine.
    if (!Exists(b.disk + "/device")) continue;
    const std::string type = ReadLine(b.disk + "/device/type");
    // Without a type file the value stays -1, which matches no SCSI kind, and the device is judged
    // by its name alone. Text that is no number reads as 0.
    if (!type.empty()) b.scsiType = atoi(type.c_str());
    out.push_back(b);
  }
  return out;
}

bool Starts(const std::string& text, const char* head) {
  return text.compare(0, strlen(head), head) == 0;
}

// SCSI type codes of the kernel (the device's "type" file).
constexpr int kScsiTape = 1;
constexpr int kScsiCDROM = 5;
constexpr int kScsiChanger = 8;

int ScsiType(const std::string& scsiDevice) {
  const std::string type = ReadLine(scsiDevice + "/type");
  return type.empty() ? -1 : atoi(type.c_str());
}

// A CD-ROM drive whose SCSI target also holds a medium changer (another LUN) is a CD changer.
bool BehindChanger(const std::string& scsiDevice) {
  // The units of one target are sibling folders, so the search looks through the parent. Entries
  // that are no units have no type file, read as -1 and drop out.
  if (scsiDevice.empty()) return false;
  const std::string target = Parent(scsiDevice);
  for (const std::string& unit : Names(target))
    if (target + "/" + unit != scsiDevice && ScsiType(target + "/" + unit) == kScsiChanger) return true;
  return false;
}

// The storage number of a character or block device node from its "major:minor".
LONG NodeStorageNumber(const std::string& folder, DWORD type) {
  const std::string dev = ReadLine(folder + "/dev");
  const size_t colon = dev.find(':');
  if (colon == std::string::npos) return -1;
  // Major and minor share the low word: "8:16" becomes 8 << 8 | 16 = 2064. With the disk type 7
  // above it, Query prints the pair as 7, 2064.
  const DWORD number = (static_cast<DWORD>(atoi(dev.c_str())) << 8 | static_cast<DWORD>(atoi(dev.c_str() + colon + 1))) &
                       0xFFFF;
  return static_cast<LONG>(type << 16 | number);
}

// SCSI devices of one kind: the nodes of the kind's own class (those `keep` accepts), then the
// generic SCSI nodes of devices of that type that the class does not list (its driver not loaded).
std::vector<Device> ScsiDevices(const char* className, bool (*keep)(const std::string&), int scsiType, DWORD fileType) {
  std::vector<Device> out;
  // Hardware folders already reported. A drive has a node in its own class and a generic one, and
  // both lead to the same folder; without this list it would be reported twice.
  std::vector<std::string> listed;
  auto add = [&](const std::string& name, const std::string& folder, const std::string& hardware) {
    Device d = MakeDevice(name, folder, hardware);
    d.instanceId = "STORAGE\\" + Upper(name);
    d.parentId = InstanceIdOf(hardware);
    d.storageNumber = NodeStorageNumber(folder, fileType);
    out.push_back(d);
    listed.push_back(hardware);
  };
  const std::string base = SysRoot() + "/class/" + className + "/";
  for (const std::string& name : Names(base)) {
    const std::string folder = Resolved(base + name);
    const std::string hardware = Resolved(base + name + "/device");
    // The filter runs before the hardware is noted as listed, so a node it turns down does not
    // keep the same device from being found in the generic pass.
    if (folder.empty() || hardware.empty() || !keep(name)) continue;
    add(name, folder, hardware);
  }
  const std::string generic = SysRoot() + "/class/scsi_generic/";
  for (const std::string& name : Names(generic)) {
    const std::string folder = Resolved(generic + name);
    const std::string hardware = Resolved(generic + name + "/device");
    if (folder.empty() || hardware.empty() || ScsiType(hardware) != scsiType) continue;
    if (std::find(listed.begin(), listed.end(), hardware) != listed.end()) continue;
    add(name, folder, hardware);
  }
  return out;
}

// The tape class has a node per mode and rewind kind ("st0", "st0l", "nst0a" ...): the first
// rewinding node ("st<n>") stands for the drive.
bool IsTapeDrive(const std::string& name) {
  // "st0" passes, while "st0l" and "nst0" do not. The length test is needed because all_of is true
  // for an empty range and would let a bare "st" through.
  return name.size() > 2 && Starts(name, "st") &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); });
}
bool AnyNode(const std::string&) {
  return true;
}

bool BlockOfQuery(DISPID query, const BlockDevice& b) {
  // The name backs up the SCSI type, so a CD drive whose type could not be read is still kept out
  // of the disks.
  const bool cd = b.scsiType == kScsiCDROM || Starts(b.name, "sr");
  const bool floppy = Starts(b.name, "fd");
  switch (query) {
    case kQueryDisk:
      // Type 4 is left out because those drives answer the write-once query instead.
      return !b.partition && !cd && !floppy && b.scsiType != 4;
    case kQueryCDROM:
      return !b.partition && cd;
    case kQueryCDChanger:
      // A drive in a changer also meets the plain CD-ROM case, so it appears in the answers to
      // both queries.
      return !b.partition && cd && BehindChanger(Resolved(b.disk + "/device"));
    case kQueryWriteOnce:
      return !b.partition && b.scsiType == 4;
    case kQueryFloppy:
      return !b.partition && floppy;
    case kQueryPartition:
      return b.partition;
    default:
      // Volumes end here too: Devices picks them by their file system UUID and does not ask this
      // function.
      return false;
  }
}

LONG BlockStorageNumber(const BlockDevice& b) {
  // The number comes from the disk's folder, so a partition carries the number of its disk: sda1
  // on sda (8:0) reports 2048, not 2049. Lines of different queries can be matched by it.
  return NodeStorageNumber(b.disk, (b.scsiType == kScsiCDROM || Starts(b.name, "sr")) ? kFileDeviceCdRom : kFileDeviceDisk);
}

std::vector<Device> Devices(DISPID query) {
  std::vector<Device> out;
  if (query == kQueryTape) return ScsiDevices("scsi_tape", IsTapeDrive, kScsiTape, kFileDeviceTape);
  if (query == kQueryMediumChanger) return ScsiDevices("scsi_changer", AnyNode, kScsiChanger, kFileDeviceChanger);
  if (query == kQueryStoragePort) {
    // Host adapters have no node of their own: their storage number cannot be read.
    const std::string base = SysRoot() + "/class/scsi_host/";
    for (const std::string& name : Names(base)) {
      const std::string folder = Resolved(base + name);
      const std::string hardware = Resolved(base + name + "/device");
      if (folder.empty() || hardware.empty()) continue;
      Device d = MakeDevice(name, folder, hardware);
      d.instanceId = "STORAGE\\" + Upper(name);
      // The hardware link of a host leads to the SCSI host's own folder; the adapter it belongs to
      // is one level up.
      d.parentId = InstanceIdOf(Parent(hardware));
      d.node = false;
      out.push_back(d);
    }
    return out;
  }
  if (query == kQueryCOMPort) {
    const std::string base = SysRoot() + "/class/tty/";
    for (const std::string& name : Names(base)) {
      const std::string folder = Resolved(base + name);
      // Only ports with hardware; a legacy port the kernel found no chip for has type 0.
      if (folder.empty() || !Exists(folder + "/device") || ReadLine(folder + "/type") == "0") continue;
      Device d = MakeDevice(name, folder, Resolved(folder + "/device"));
      d.instanceId = "TTY\\" + Upper(name);
      d.parentId = InstanceIdOf(d.hardware);
      out.push_back(d);
    }
    return out;
  }
  if (query == kQueryHID) {
    const std::string base = SysRoot() + "/class/hidraw/";
    for (const std::string& name : Names(base)) {
      const std::string hid = Resolved(base + name + "/device");
      if (hid.empty()) continue;
      Device d = MakeDevice(name, Resolved(base + name), hid);
      d.instanceId = "HID\\" + Upper(Leaf(hid));
      d.parentId = InstanceIdOf(Parent(hid));
      out.push_back(d);
    }
    return out;
  }
  // The link folders are read once for the whole list, and not at all for the queries that
  // returned above. Worldwide names are skipped so that a more descriptive link supplies the id.
  const std::map<std::string, std::string> ids = DiskLinks("by-id", true);
  const std::map<std::string, std::string> uuids = query == kQueryVolume ? DiskLinks("by-uuid", false)
                                                                           : std::map<std::string, std::string>();
  auto blockId = [&](const std::string& name) {
    auto at = ids.find(name);
    // A device without a link falls back to its kernel name: sda1 becomes "STORAGE\SDA1".
    return "STORAGE\\" + (at != ids.end() ? at->second : Upper(name));
  };
  for (const BlockDevice& b : BlockDevices()) {
    // A volume is any listed block device with a file system UUID, so a whole disk formatted
    // without partitions counts as well as a partition does.
    if (query == kQueryVolume ? !uuids.count(b.name) : !BlockOfQuery(query, b)) continue;
    Device d = MakeDevice(b.name, b.folder, Resolved(b.disk + "/device"));
    d.instanceId = blockId(b.name);
    // A partition's parent id is built by the same blockId as the disk's own instance id, so it
    // equals the id that the disk query gives for that disk.
    d.parentId = b.partition ? blockId(Leaf(b.disk)) : InstanceIdOf(d.hardware);
    d.storageNumber = BlockStorageNumber(b);
    d.removable = ReadLine(b.disk + "/removable") == "1";
    if (query == kQueryVolume) d.uuid = uuids.at(b.name);
    out.push_back(d);
  }
  return out;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The USB device of the line's device, as "<hub path>\<port>" when its hub knows it.
bool UsbPlace(const Device& d, std::string* place, bool* onUsb) {
  // The result and *onUsb are separate answers: a device can be on USB although its hub gives no
  // record, and Query needs the flag in that case too.
  const std::string usb = UsbDeviceAbove(d.folder);
  *onUsb = !usb.empty();
  if (usb.empty()) return false;
  // The hub is named after the folder above the device: for "usb1/1-2" it is "\\.\USB#usb1#"
  // followed by the hub class.
  const std::string hub = "\\\\.\\USB#" + Leaf(Parent(usb)) + "#" + kHubClass;
  USBDeviceRecord record;
  if (!IsUSBDeviceOfVolume(&record, UsbDeviceId(usb).c_str(), hub.c_str())) return false;
  *place = std::string(record.hubPath) + "\\" + std::to_string(record.port);
  return true;
}

// The drive letters and the volume names of their roots, built once per query.
std::vector<std::pair<char, std::string>> DriveTable() {
  std::vector<std::pair<char, std::string>> drives;
  const DWORD mask = GetLogicalDrives();
  for (int bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    // Bit 0 stands for A, so a mask of 4 (bit 2) gives the letter C.
    const char letter = static_cast<char>('A' + bit);
    const char root[] = {letter, ':', '\\', 0};
    const std::string uuid = UuidOfPath(platform::HostPath(root));
    // Query compares this text with the volume name it builds from the device's UUID, so both must
    // keep exactly the same form. Drives without a known UUID are left out and match no volume.
    if (!uuid.empty()) drives.emplace_back(letter, "\\\\?\\Volume{" + uuid + "}\\");
  }
  return drives;
}

HRESULT Query(DISPID id, VARIANT* result) {
  ZELAnswer answer;
  const QueryClass* queryClass = nullptr;
  for (const QueryClass& c : kClasses)
    if (c.id == id) queryClass = &c;
  // Stays null until a line is kept. This tells a list that was filtered down to nothing, which
  // answers ZELERROR_NOTFOUND, from a successful one.
  JSARRAY* lines = nullptr;
  std::vector<std::pair<char, std::string>> drives;
  bool drivesBuilt = false;
  const std::vector<Device> devices = queryClass ? Devices(id) : std::vector<Device>();
  // The index counts the collected devices, not the lines written, so a device skipped further
  // down leaves a gap in the numbers of the first field.
  for (size_t index = 0; index < devices.size(); ++index) {
    const Device& d = devices[index];
    std::string path = d.instanceId;
    // An interface path is the instance id with "#" for "\", followed by the class: "HID\X"
    // becomes "\\?\HID#X#{...}".
    std::replace(path.begin(), path.end(), '\\', '#');
    path = "\\\\?\\" + path + "#" + queryClass->interfaceClass;
    std::string seventh = ReadLine(d.hardware + "/modalias");
    bool onUsb = false;
    std::string place;
    // UsbPlace must stand first in the condition: it sets onUsb for the capabilities below,
    // whatever the query is. For the three queries named here the hub and port replace the
    // modalias as the seventh field.
    if (UsbPlace(d, &place, &onUsb) && (id == kQueryHID || id == kQueryDisk || id == kQueryVolume)) seventh = place;
    const DWORD number = static_cast<DWORD>(d.storageNumber);
    const DWORD capabilities = d.removable || onUsb ? kCapabilityRemovable : 0;
    char line[kLineSize];
    std::snprintf(line, sizeof line, "%u, %u, %u, \"%s\", \"%s\", \"%s\", \"%s\", \"%s\", \"%s\", %u, \"\", \"\", \"\"",
                  static_cast<unsigned>(index), static_cast<unsigned>(number >> 16),
                  static_cast<unsigned>(number & 0xFFFF), path.c_str(), d.parentId.c_str(), d.instanceId.c_str(),
                  seventh.c_str(), d.node ? ("/dev/" + d.name).c_str() : "", queryClass->setupClass,
                  static_cast<unsigned>(capabilities));
    std::string text = line;
    if (id == kQueryHID) {
      // Raw HID devices name their bus, vendor and product in "HID_ID=bbbb:vvvvvvvv:pppppppp"; a
      // device that tells nothing is left out.
      std::ifstream uevent(d.hardware + "/uevent");
      std::string entry;
      unsigned bus = 0, vendor = 0, product = 0;
      bool known = false;
      // "HID_ID=0003:00001234:0000ABCD" gives bus 3, vendor 4660 and product 43981; the line
      // carries vendor and product cut to 16 bits.
      while (std::getline(uevent, entry))
        if (std::sscanf(entry.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) known = true;
      if (!known) continue;
      const std::string usb = UsbDeviceAbove(d.hardware);
      // The release number is a text of hexadecimal digits, so "0110" becomes 272. Devices that
      // are not on USB get 0.
      const unsigned version = usb.empty() ? 0 : static_cast<unsigned>(strtoul(ReadLine(usb + "/bcdDevice").c_str(), nullptr, 16));
      char extra[64];
      std::snprintf(extra, sizeof extra, ", %u, %u, %u", vendor & 0xFFFF, product & 0xFFFF, version);
      text += extra;
    } else if (id == kQueryVolume) {
      // Building the table looks up every drive's file system, so it waits for the first volume
      // and then serves the rest of the list.
      if (!drivesBuilt) {
        drives = DriveTable();
        drivesBuilt = true;
      }
      const std::string volume = "\\\\?\\Volume{" + d.uuid + "}\\";
      char drive[4] = {};
      for (const auto& [letter, name] : drives)
        if (name == volume) {
          drive[0] = letter;
          drive[1] = ':';
          break;
        }
      char dos[MAX_PATH] = {};
      // QueryDosDeviceA wants the drive without a backslash ("C:"); the backslash for the output
      // is added only after this call.
      if (drive[0] && !QueryDosDeviceA(drive, dos, sizeof dos)) dos[0] = 0;
      if (!drive[0] || !dos[0]) continue;  // volumes without a drive letter are not listed
      drive[2] = '\\';
      text += ", " + Quoted(drive) + ", " + Quoted(dos);
    }
    // The fields appended after the snprintf can push the text past the line size; a line is held
    // to 8191 characters.
    if (text.size() >= kLineSize) text.resize(kLineSize - 1);
    if (!lines) lines = answer.Succeed();
    JSArrayPushString(lines, text.c_str());
  }
  if (!lines) answer.Code(ZELERROR_NOTFOUND);
  return answer.Out(result);
}

HRESULT GetVolumeId(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string prefix = ZELArgumentText(params, 0);
  const std::string root = ZELArgumentText(params, 1);
  char volume[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
  // Filled by GetVolumeInformationA and replaced when the file system's UUID yields a serial. If
  // no UUID is found, the first value stands.
  DWORD serial = 0;
  if (!GetVolumeInformationA(root.c_str(), volume, MAX_PATH, &serial, nullptr, nullptr, fileSystem, MAX_PATH))
    return answer.Out(result);
  // The file system's own id names the volume wherever it is mounted.
  SerialOfUuid(UuidOfPath(platform::HostPath(root.empty() ? "C:\\" : root.c_str())), &serial);
  char text[MAX_PATH * 2 + 64];
  // With the prefix "P", a fixed drive (type 3), the file system name "FAT32" and the serial
  // 0xABCD1234 the text is "P.03.FAT32.ABCD1234".
  std::snprintf(text, sizeof text, "%s.%02d.%s.%08X", prefix.c_str(), static_cast<int>(GetDriveTypeA(root.c_str())),
                fileSystem, static_cast<unsigned>(serial));
  JSArrayPushString(answer.Succeed(), text);
  return answer.Out(result);
}

HRESULT GetVolumeType(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string drive = ZELArgumentText(params, 0);
  // The first character alone is taken as the letter, so "C", "C:" and "C:\folder" all ask about
  // "C:\". An empty argument puts the terminator first and makes the root an empty string.
  const char root[] = {drive.empty() ? '\0' : drive[0], ':', '\\', 0};
  JSArrayPushUInt(answer.Succeed(), GetDriveTypeA(root));
  return answer.Out(result);
}

HRESULT GetUsbVolumeInfo(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string drive = ZELArgumentText(params, 0);
  char deviceId[MAX_PATH] = {}, hub[MAX_PATH] = {};
  USBDeviceRecord record{};
  // The first call turns the drive into a device id and its hub, the second looks that device up
  // on the hub. If either fails, the array keeps its initial ZELERROR_GENERALFAILURE.
  if (!GetUSBDeviceOfDrive(deviceId, drive.c_str(), hub) || !IsUSBDeviceOfVolume(&record, deviceId, hub))
    return answer.Out(result);
  JSARRAY* values = answer.Succeed();
  for (WORD value : {record.usbVersion, record.vendorId, record.productId, record.deviceRelease})
    JSArrayPushUInt(values, value);
  // The empty texts hold their places in the array: after the code at 0 and the four numbers at 1
  // to 4 they fill 5 to 7, so the device id stays at 8 and the hub with its port at 9.
  for (int i = 0; i < 3; ++i) JSArrayPushString(values, "");
  JSArrayPushString(values, record.deviceId);
  JSArrayPushString(values, (std::string(record.hubPath) + "\\" + std::to_string(record.port)).c_str());
  return answer.Out(result);
}

HRESULT FormatDrive(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string drive = Upper(ZELArgumentText(params, 0));
  // A bad letter is answered with the code alone. A valid one, in either case since the text was
  // uppercased, gets a second value below, which lets a caller tell the two apart.
  if (drive.empty() || drive[0] < 'A' || drive[0] > 'Z') return answer.Out(result);
  // There is no format dialog of the desktop's to run: the answer is the one for a missing dialog.
  ZELTrace("ZELFormatDrive: [NOT SUPPORTED] Drive %c: cannot be formatted here", drive[0]);
  JSArrayPushUInt(answer.Code(ZELERROR_GENERALFAILURE), kNoShellFormat);
  return answer.Out(result);
}

// The device part of an interface path: the reference string behind the last "\" goes when a "\"
// follows the first "#", then the interface class ("#{...}"). Empty when either is missing.
std::string DevicePart(std::string path) {
  const size_t hash = path.find('#');
  // The search for "\" starts at the "#" so that the "\\?\" at the head does not count as a
  // reference string. "\\?\USB#A#1#{...}\ref" is first cut to "\\?\USB#A#1#{...}" and ends as
  // "\\?\USB#A#1".
  if (hash != std::string::npos && path.find('\\', hash) != std::string::npos) path.resize(path.find_last_of('\\'));
  const size_t open = path.find("#{");
  if (open == std::string::npos) return {};
  const size_t close = path.find('}', open);
  if (close == std::string::npos) return {};
  path.erase(open, close - open + 1);
  return path;
}

LONG CompareDeviceInterface(DISPPARAMS* params) {
  const std::string first = DevicePart(ZELArgumentText(params, 0));
  const std::string second = DevicePart(ZELArgumentText(params, 1));
  // Without this test two malformed paths, both reduced to empty strings, would compare as the
  // same device.
  if (first.empty() || second.empty()) return ZELERROR_GENERALFAILURE;
  // Only the device parts are compared, so two interfaces of different classes on one device count
  // as equal, as do paths that differ in letter case.
  return strcasecmp(first.c_str(), second.c_str()) == 0 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

}  // namespace

HRESULT ZELCCInvokeDevices(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  // The calls that create and destroy an object carry no function id, so they must be answered
  // before the table check, which would turn them down as an unknown member.
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (const HRESULT checked = ZELCheckTableCall(kDeviceRows, object, id, flags, params, result); checked != S_OK)
    return checked;
  switch (id) {
    case kGetVolumeID:
      return GetVolumeId(params, result);
    case kGetVolumeType:
      return GetVolumeType(params, result);
    case kGetUSBVolumeInfo:
      return GetUsbVolumeInfo(params, result);
    case kFormatDrive:
      return FormatDrive(params, result);
    case kCompareDeviceInterface:
      // This function answers with a bare number, unlike the others, which return an array that
      // begins with the code.
      ZELSetVariantInt(result, CompareDeviceInterface(params));
      return S_OK;
    default:
      // The ids that remain after the table check are those of the device queries, which differ in
      // their kClasses entry and in how Devices collects them.
      return Query(id, result);
  }
}
