/*
 * Runs the registry, service and USB helpers against state built for the purpose: a registry
 * database in a fresh temporary folder, a service whose program is a plain sleep, and a fake sysfs
 * tree of files and symbolic links. The fixture makes the folder before each test and deletes it
 * afterwards, and its Put and Link fill the tree. The service test reads a LogCapture to see which
 * calls write to the log. The USB test builds its tree and then points ZELCC_SYSFS_ROOT at it.
 */
#include "base/regext.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/services.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/heap.h"
#include "logcapture.h"

namespace {

class RegExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-regext-XXXXXX";
    folder_ = mkdtemp(pattern);
    platform::SetRegistryDatabasePath(folder_ + "/registry.db");
  }
  void TearDown() override {
    // Path and variable outlive the test object, so they are reset here and the next test does not
    // see a folder that is gone.
    platform::SetRegistryDatabasePath("");
    unsetenv("ZELCC_SYSFS_ROOT");
    ASSERT_EQ(0, std::system(("rm -rf '" + folder_ + "'").c_str()));
  }
  // file needs a folder part: without a slash, find_last_of gives npos and mkdir makes a folder of
  // the file's own name.
  void Put(const std::string& file, const std::string& text) {
    std::system(("mkdir -p '" + folder_ + "/" + file.substr(0, file.find_last_of('/')) + "'").c_str());
    std::ofstream(folder_ + "/" + file, std::ios::binary) << text;
  }
  // Both names are relative to folder_, and the link holds the full path of its target, so its own
  // depth in the tree does not matter.
  void Link(const std::string& target, const std::string& name) {
    std::system(("mkdir -p '" + folder_ + "/" + name.substr(0, name.find_last_of('/')) + "'").c_str());
    ASSERT_EQ(0, symlink((folder_ + "/" + target).c_str(), (folder_ + "/" + name).c_str()));
  }
  std::string folder_;
};

TEST_F(RegExtTest, KeyTreesDeleteDepthFirst) {
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyTree(HKEY_CURRENT_USER, "Software\\None"));
  // Creating "T\a\x\deep" also makes the keys above it, so the tree has children at several
  // levels; "Keep" stands beside it and must survive.
  for (const char* path : {"T\\a\\x\\deep", "T\\a\\y", "T\\b", "Keep"}) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, path, &key));
    RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    RegCloseKey(key);
  }
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyTree(HKEY_CURRENT_USER, "T"));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "T", 0, KEY_READ, &key));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Keep", 0, KEY_READ, &key));
  RegCloseKey(key);
}

TEST_F(RegExtTest, ServiceHelpersReportOnlyRealFailures) {
  LogCapture capture;
  EXPECT_TRUE(UninstallService("zelsvc"));  // missing: nothing to do
  EXPECT_TRUE(StopService("zelsvc"));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_FALSE(StartService("zelsvc"));
  EXPECT_EQ("StartService: xOpenService [FAILED] \"zelsvc\", Error: 1060", capture.Lines().back());

  // Starting runs the program: a real one that waits.
  EXPECT_EQ(0u, InstallService("zelsvc", "Zel Service", "/bin/sleep 30"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_EXISTS), InstallService("zelsvc", "Zel Service", "/bin/sleep 30"));
  EXPECT_EQ("InstallService: Path: \"/bin/sleep 30\", Name: \"zelsvc\", DisplayName: \"Zel Service\", Result: 1073",
            capture.Lines().back());
  // A new capture starts empty, so the failures logged above do not count against the calls below.
  LogCapture quiet;
  EXPECT_TRUE(StopService("zelsvc"));  // not running
  EXPECT_TRUE(StartService("zelsvc"));
  EXPECT_TRUE(StartService("zelsvc"));  // already running
  EXPECT_TRUE(StopService("zelsvc"));
  EXPECT_TRUE(UninstallService("zelsvc"));
  EXPECT_TRUE(quiet.Lines().empty());
}

// A fake /sys: the drive root's block device is a partition of a disk on port 2 of a root hub.
TEST_F(RegExtTest, DrivesMapToTheirUsbDevice) {
  struct stat st;
  ASSERT_EQ(0, stat(platform::HostPath("C:\\").c_str(), &st));
  const std::string disk = "devices/pci0/usb1/1-2/1-2:1.0/host0/block/sdz";
  Put(disk + "/dev", "8:240\n");
  Put(disk + "/sdz1/partition", "1\n");
  Put("devices/pci0/usb1/maxchild", "4\n");
  Put("devices/pci0/usb1/1-2/idVendor", "abcd\n");
  Put("devices/pci0/usb1/1-2/idProduct", "12ef\n");
  Put("devices/pci0/usb1/1-2/serial", "s1\n");
  // Two-byte fields have their low byte first: 0xcd, 0xab is 0xabcd and 0x10, 0x01 is 0x0110. The
  // length is passed to the string because the bytes hold zeros.
  const unsigned char descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xcd, 0xab, 0xef, 0x12, 0x10, 0x01, 1, 2, 3, 1};
  Put("devices/pci0/usb1/1-2/descriptors", std::string(reinterpret_cast<const char*>(descriptor), 18));
  Link(disk + "/sdz1", "dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  Link("devices/pci0/usb1", "bus/usb/devices/usb1");
  Link("devices/pci0/usb1/1-2", "bus/usb/devices/1-2");
  setenv("ZELCC_SYSFS_ROOT", folder_.c_str(), 1);

  // The number is built from the disk's 8:240 and not from the partition's: 7 << 16 is 458752 and
  // 8 << 8 | 240 is 2288, together 461040.
  EXPECT_EQ(static_cast<LONG>(7 << 16 | (8 << 8 | 240)), GetStorageDeviceNumber("\\\\.\\C:"));
  EXPECT_EQ(-1, GetStorageDeviceNumber("\\\\.\\PhysicalDrive0"));
  char id[MAX_PATH], hub[MAX_PATH];
  ASSERT_TRUE(GetUSBDeviceOfDrive(id, "C:", hub));
  EXPECT_STREQ("USB\\VID_ABCD&PID_12EF\\S1", id);
  EXPECT_STREQ("\\\\.\\USB#usb1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", hub);
  EXPECT_EQ(4u, GetUSBHubPortCount(hub));
  USBDeviceRecord record;
  ASSERT_TRUE(IsUSBDeviceOfVolume(&record, id, hub));
  EXPECT_EQ(0x0200, record.usbVersion);
  EXPECT_EQ(0xabcd, record.vendorId);
  EXPECT_EQ(0x12ef, record.productId);
  EXPECT_EQ(0x0110, record.deviceRelease);
  EXPECT_EQ(2u, record.port);
  EXPECT_STREQ("1-2", record.driverKey);
  // The first id is no USB id; the second is one whose vendor and product match nothing on this
  // hub.
  EXPECT_FALSE(IsUSBDeviceOfVolume(&record, "PCI\\VEN_1", hub));
  EXPECT_FALSE(IsUSBDeviceOfVolume(&record, "USB\\VID_0000&PID_0000\\X", hub));
  EXPECT_EQ(nullptr, GetUSBDriverKeyName(hub, 3));

  // Without the fake tree the internal disk has no USB device above it.
  setenv("ZELCC_SYSFS_ROOT", (folder_ + "/none").c_str(), 1);
  EXPECT_FALSE(GetUSBDeviceOfDrive(id, "C:", hub));
  EXPECT_EQ(-1, GetStorageDeviceNumber("\\\\.\\C:"));
}

}  // namespace
