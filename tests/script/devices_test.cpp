// Volumes and devices in a page, over a /sys and /dev of the test's own: a USB stick (disk and
// partition) that holds the drive root, a HID device and a serial port on the same stick, a CD-ROM
// drive, and entries that must stay out of the lists; then the answers that need no devices.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/logcapture.h"
#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

// Two of the tests build a small /sys and /dev in a temporary folder with Put and Link, point
// ZELCC_SYSFS_ROOT and ZELCC_DEVFS_ROOT at it, and then query it from a page through E. The
// answers are arrays joined into one text and mostly compared whole, so the order of lines and
// each field count. The last test sets neither root and checks how drive texts and interface paths
// are taken. TearDown drops both variables and the folder, so each test starts without them.
const char kPage[] = "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>";
// The name of root hub usb1 as the answers give it; a device's place is this name, a backslash and
// the port number.
const char kHub[] = "\\\\.\\USB#usb1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("devices\\page.htm", kPage);
    HWND window = nullptr;
    ASSERT_EQ(0, ZELIBCCreate("dev", "Devices", Url("devices\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window, {}, {}));
    ASSERT_TRUE(window && WaitReady(window));
    window_ = window;
    page_ = ContainerOf(window);
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/zelcc-devices-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // The environment belongs to the whole process; left set, these would send a later test to a
    // deleted folder.
    unsetenv("ZELCC_SYSFS_ROOT");
    unsetenv("ZELCC_DEVFS_ROOT");
    if (IsWindow(window_)) DestroyWindow(window_);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  // Writes one file under the test's folder and makes its parent folders first. The name needs at
  // least one "/", because the part before the last one becomes the folder to make. Binary mode
  // keeps the bytes as given.
  void Put(const std::string& file, const std::string& text) {
    std::system(("mkdir -p '" + folder_ + "/" + file.substr(0, file.find_last_of('/')) + "'").c_str());
    std::ofstream(folder_ + "/" + file, std::ios::binary) << text;
  }
  // A link at `name` to `target` (a path in the tree, or as given when it starts with "/" or ".").
  void Link(const std::string& target, const std::string& name) {
    std::system(("mkdir -p '" + folder_ + "/" + name.substr(0, name.find_last_of('/')) + "'").c_str());
    // A relative target is stored as written and resolves from the link's own folder: "../.." at
    // .../0:0:0:0/block/sdz/device leads back to .../0:0:0:0.
    const std::string to = target[0] == '/' || target[0] == '.' ? target : folder_ + "/" + target;
    ASSERT_EQ(0, symlink(to.c_str(), (folder_ + "/" + name).c_str()));
  }
  // Runs script in the page and gives its result as text.
  std::string E(const std::string& code) { return Eval(page_, code); }

  HWND window_ = nullptr;
  ZELContainerPtr page_;
  std::string folder_;
};

// The stick: disk sdz (8:240) with partition sdz1 holding the drive root, on port 2 of root hub
// usb1; a HID interface and a serial port on the same device; a CD-ROM drive on another adapter;
// a loop device, an unprobed legacy port and a console that are no hardware of the machine.
TEST_F(Devices, QueriesListTheDevicesOfTheirClassInTheirLineForm) {
  // The made-up partition takes the real device number of the folder behind C:, which is what ties
  // the drive letter to the stick.
  struct stat st;
  ASSERT_EQ(0, stat(platform::HostPath("C:\\").c_str(), &st));
  // 1-2 is bus 1, port 2, so the place expected below ends in \2.
  const std::string usb = "sys/devices/pci0/usb1/1-2";
  const std::string scsi = usb + "/1-2:1.0/host0/target0:0:0/0:0:0:0";
  const std::string disk = scsi + "/block/sdz";
  // The SCSI type decides the list a device belongs to: 0 is a disk, 5 a CD-ROM drive; the next
  // test adds 1 for a tape and 8 for a changer.
  Put(scsi + "/type", "0\n");
  Put(scsi + "/modalias", "scsi:t-0x00\n");
  Link("../..", disk + "/device");
  Put(disk + "/dev", "8:240\n");
  Put(disk + "/removable", "1\n");
  Put(disk + "/sdz1/partition", "1\n");
  // Must agree with the sys/dev/block link made below, which is named by the same major:minor
  // pair.
  Put(disk + "/sdz1/dev", std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "\n");
  Put("sys/devices/pci0/usb1/maxchild", "4\n");
  Put(usb + "/idVendor", "abcd\n");
  Put(usb + "/idProduct", "12ef\n");
  Put(usb + "/serial", "s1\n");
  Put(usb + "/bcdDevice", "0110\n");
  const unsigned char descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xcd, 0xab, 0xef, 0x12, 0x10, 0x01, 1, 2, 3, 1};
  // The length is passed because the descriptor holds zero bytes, at which a plain C string would
  // end.
  Put(usb + "/descriptors", std::string(reinterpret_cast<const char*>(descriptor), 18));
  Link("sys/devices/pci0/usb1", "sys/bus/usb/devices/usb1");
  // The stick's entry beside its hub's; the end of this test removes it to see the place
  // disappear.
  Link(usb, "sys/bus/usb/devices/1-2");
  Link(disk + "/sdz1", "sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  Link(disk, "sys/class/block/sdz");
  Link(disk + "/sdz1", "sys/class/block/sdz1");
  // The HID interface and the serial port sit under the same USB device as the disk, but in
  // interface folders of their own (1.1 and 1.2).
  const std::string hid = usb + "/1-2:1.1/0003:ABCD:12EF.0001";
  Put(hid + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:0000ABCD:000012EF\nHID_NAME=Zel Stick\n");
  Put(hid + "/modalias", "hid:b0003g0001v0000ABCDp000012EF\n");
  Link("../..", hid + "/hidraw/hidraw0/device");
  Link(hid + "/hidraw/hidraw0", "sys/class/hidraw/hidraw0");
  const std::string port = usb + "/1-2:1.2/ttyUSB0";
  Put(port + "/modalias", "usb-serial:zel\n");
  Link("../..", port + "/tty/ttyUSB0/device");
  Link(port + "/tty/ttyUSB0", "sys/class/tty/ttyUSB0");
  // Type 0 marks a port where no hardware was found, so ttyS0 must stay out of the list although
  // it has a device link.
  Put("sys/devices/platform/serial8250/tty/ttyS0/type", "0\n");
  Link("../..", "sys/devices/platform/serial8250/tty/ttyS0/device");
  Link("sys/devices/platform/serial8250/tty/ttyS0", "sys/class/tty/ttyS0");
  // tty1, like loop0 below, has no device link to any hardware, and neither may be listed.
  Put("sys/devices/virtual/tty/tty1/dev", "4:1\n");
  Link("sys/devices/virtual/tty/tty1", "sys/class/tty/tty1");
  // This drive has no modalias file and is not on USB, so the place field of its expected line is
  // empty.
  const std::string cd = "sys/devices/pci0/ata1/host1/target1:0:0/1:0:0:0";
  Put(cd + "/type", "5\n");
  Put(cd + "/block/sr0/dev", "11:0\n");
  Link("../..", cd + "/block/sr0/device");
  Link(cd + "/block/sr0", "sys/class/block/sr0");
  Put("sys/devices/virtual/block/loop0/dev", "7:0\n");
  Link("sys/devices/virtual/block/loop0", "sys/class/block/loop0");
  // The disk gets two names here; the expected lines use the usb- one and not the wwn- one.
  Link("../../sdz", "dev/disk/by-id/usb-Zel_Stick_S1-0:0");
  Link("../../sdz", "dev/disk/by-id/wwn-0x5000");
  Link("../../sdz1", "dev/disk/by-id/usb-Zel_Stick_S1-0:0-part1");
  // This UUID makes the partition a volume, and its first eight digits return in the volume id
  // checked below.
  Link("../../sdz1", "dev/disk/by-uuid/1234abcd-0000-4000-8000-00000000f00d");
  setenv("ZELCC_SYSFS_ROOT", (folder_ + "/sys").c_str(), 1);
  setenv("ZELCC_DEVFS_ROOT", (folder_ + "/dev").c_str(), 1);

  char dos[MAX_PATH] = {};
  // The last field of the volume line depends on the machine, so it is asked for here instead of
  // written out.
  ASSERT_NE(0u, QueryDosDeviceA("C:", dos, sizeof dos));
  const std::string place = std::string(kHub) + "\\2";
  // The third number is the node's major * 256 + minor: 8:240 gives 8 * 256 + 240 = 2288.
  const std::string diskLine = "0, 7, 2288, \"\\\\?\\STORAGE#usb-Zel_Stick_S1-0:0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\", "
                               "\"PCI0\\USB1\\1-2\\1-2:1.0\\HOST0\\TARGET0:0:0\\0:0:0:0\", "
                               "\"STORAGE\\usb-Zel_Stick_S1-0:0\", \"" + place + "\", \"/dev/sdz\", "
                               "\"{4d36e967-e325-11ce-bfc1-08002be10318}\", 4, \"\", \"\", \"\"";
  // The partition names its disk as its parent and repeats the disk's 2288, not a number made from
  // its own dev file. Its place field holds the SCSI modalias.
  const std::string partLine =
      "0, 7, 2288, \"\\\\?\\STORAGE#usb-Zel_Stick_S1-0:0-part1#{53f5630a-b6bf-11d0-94f2-00a0c91efb8b}\", "
      "\"STORAGE\\usb-Zel_Stick_S1-0:0\", \"STORAGE\\usb-Zel_Stick_S1-0:0-part1\", \"scsi:t-0x00\", \"/dev/sdz1\", "
      "\"{71a27cdd-812a-11d0-bec7-08002be2092f}\", 4, \"\", \"\", \"\"";
  // The same partition seen as a volume: another interface GUID, the USB place instead of the
  // modalias, and the drive root and device name at the end.
  const std::string volumeLine =
      "0, 7, 2288, \"\\\\?\\STORAGE#usb-Zel_Stick_S1-0:0-part1#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}\", "
      "\"STORAGE\\usb-Zel_Stick_S1-0:0\", \"STORAGE\\usb-Zel_Stick_S1-0:0-part1\", \"" + place + "\", \"/dev/sdz1\", "
      "\"{71a27cdd-812a-11d0-bec7-08002be2092f}\", 4, \"\", \"\", \"\", \"C:\\\", \"" + std::string(dos) + "\"";
  // The last three numbers are the vendor, product and release in decimal: 0xABCD is 43981, 0x12EF
  // is 4847 and 0x0110 is 272. With no storage number to give, the second and third fields are
  // 65535.
  const std::string hidLine = "0, 65535, 65535, \"\\\\?\\HID#0003:ABCD:12EF.0001#{4d1e55b2-f16f-11cf-88cb-001111000030}\", "
                              "\"PCI0\\USB1\\1-2\\1-2:1.1\", \"HID\\0003:ABCD:12EF.0001\", \"" + place + "\", "
                              "\"/dev/hidraw0\", \"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\", 4, \"\", \"\", \"\", "
                              "43981, 4847, 272";
  const std::string portLine =
      "0, 65535, 65535, \"\\\\?\\TTY#TTYUSB0#{86e0d1e0-8089-11d0-9ce4-08003e301f73}\", "
      "\"PCI0\\USB1\\1-2\\1-2:1.2\\TTYUSB0\", \"TTY\\TTYUSB0\", \"usb-serial:zel\", \"/dev/ttyUSB0\", "
      "\"{4d36e978-e325-11ce-bfc1-08002be10318}\", 4, \"\", \"\", \"\"";
  // 11:0 gives 11 * 256 + 0 = 2816.
  const std::string cdLine = "0, 2, 2816, \"\\\\?\\STORAGE#SR0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}\", "
                             "\"PCI0\\ATA1\\HOST1\\TARGET1:0:0\\1:0:0:0\", \"STORAGE\\SR0\", \"\", \"/dev/sr0\", "
                             "\"{4d36e965-e325-11ce-bfc1-08002be10318}\", 0, \"\", \"\", \"\"";
  // A list with devices starts with code 0; one without any is the single code 104.
  const struct {
    const char* function;
    std::string lines;  // joined with "|"
  } queries[] = {
      {"ZELQueryDiskDevices", "0|" + diskLine},   {"ZELQueryPartitionDevices", "0|" + partLine},
      {"ZELQueryVolumeDevices", "0|" + volumeLine}, {"ZELQueryHIDevices", "0|" + hidLine},
      {"ZELQueryCOMPortDevices", "0|" + portLine}, {"ZELQueryCDROMDevices", "0|" + cdLine},
      {"ZELQueryFloppyDevices", "104"},            {"ZELQueryWriteOnceDevices", "104"},
      {"ZELQueryTapeDevices", "104"},              {"ZELQueryMediumChangerDevices", "104"},
      {"ZELQueryCDChangerDevices", "104"},         {"ZELQueryStoragePortDevices", "104"},
  };
  for (const auto& q : queries)
    EXPECT_EQ(q.lines, E(std::string("external.") + q.function + "(0).join('|')")) << q.function;

  // The serial s1 comes back in capitals inside the hardware id, and the three empty fields show
  // as a run of commas.
  EXPECT_EQ("0,512,43981,4847,272,,,,USB\\VID_ABCD&PID_12EF\\S1," + place,
            E("external.ZELGetUSBVolumeInfo('C:', 0).join()"));
  // The volume's serial number is its file system's UUID.
  const std::string type = E("external.ZELGetVolumeType('C')[1]");
  EXPECT_EQ("0,app.0" + type + ".ZELCCFS.1234ABCD", E("external.ZELCCGetVolumeID('app', 'C:\\\\').join()"));

  // Without a volume for the drive's root, the volume has no drive and is left out.
  ASSERT_EQ(0, unlink((folder_ + "/dev/disk/by-uuid/1234abcd-0000-4000-8000-00000000f00d").c_str()));
  // A UUID is still there, but it now names the whole disk, not the partition that holds C:.
  Link("../../sdz", "dev/disk/by-uuid/5678");
  EXPECT_EQ("104", E("external.ZELQueryVolumeDevices(0).join('|')"));
  // A stick its hub does not know (another port) keeps its hardware id.
  ASSERT_EQ(0, unlink((folder_ + "/sys/bus/usb/devices/1-2").c_str()));
  EXPECT_EQ("2", E("external.ZELGetUSBVolumeInfo('C:', 0).join()"));
  // Index 1 is the first device line after the code. Its place field, which held the hub and port
  // before, falls back to the modalias.
  EXPECT_NE(std::string::npos, E("external.ZELQueryDiskDevices(0)[1]").find("\"scsi:t-0x00\""));
}

// A SAS adapter host2 with: a tape drive st0 (its other mode nodes and its generic node are the
// same drive), a tape drive that only the generic driver knows (sg1), a CD-ROM drive sr1 on the
// target of a medium changer sch0, and a CD-ROM drive sr0 on a target of its own (no changer).
TEST_F(Devices, TapesChangersAndStoragePortsComeFromTheScsiClasses) {
  // Everything below hangs off this one adapter, so the parent paths expected later share its
  // prefix.
  const std::string host = "sys/devices/pci0/sas2/host2";
  const std::string tape = host + "/target2:0:0/2:0:0:0";
  const std::string genericTape = host + "/target2:0:1/2:0:1:0";
  const std::string cd = host + "/target2:0:2/2:0:2:0";
  // Same target as the CD-ROM drive above and another unit (1 instead of 0); sharing the target is
  // what makes sr1 a changer's drive.
  const std::string changer = host + "/target2:0:2/2:0:2:1";
  const std::string lone = host + "/target2:0:3/2:0:3:0";
  // One row for each node. The tape drive has four, which must come out as a single line for st0.
  const struct {
    std::string device, type, node, klass, dev;
  } nodes[] = {
      {tape, "1", "st0", "scsi_tape", "9:0"},       {tape, "1", "st0l", "scsi_tape", "9:32"},
      {tape, "1", "nst0", "scsi_tape", "9:128"},    {tape, "1", "sg0", "scsi_generic", "21:0"},
      {genericTape, "1", "sg1", "scsi_generic", "21:1"}, {cd, "5", "sr1", "block", "11:1"},
      {changer, "8", "sch0", "scsi_changer", "86:0"}, {changer, "8", "sg2", "scsi_generic", "21:2"},
      {lone, "5", "sr0", "block", "11:0"},
  };
  for (const auto& n : nodes) {
    Put(n.device + "/type", n.type + "\n");
    // Type 1 gives scsi:t-0x01, the text expected in the place field of the tape lines.
    Put(n.device + "/modalias", "scsi:t-0x0" + n.type + "\n");
    const std::string folder = n.device + "/" + n.klass + "/" + n.node;
    Put(folder + "/dev", n.dev + "\n");
    Link("../..", folder + "/device");
    Link(folder, "sys/class/" + n.klass + "/" + n.node);
  }
  // sr1 is the one drive in this tree marked removable, and so its line alone has 4 where the
  // others have 0.
  Put(cd + "/block/sr1/removable", "1\n");
  Link("../..", host + "/scsi_host/host2/device");
  Link(host + "/scsi_host/host2", "sys/class/scsi_host/host2");
  setenv("ZELCC_SYSFS_ROOT", (folder_ + "/sys").c_str(), 1);
  setenv("ZELCC_DEVFS_ROOT", (folder_ + "/dev").c_str(), 1);

  const std::string adapter = "PCI0\\SAS2\\HOST2\\";
  // The third numbers again come from the dev files: 9:0 gives 2304 for st0, 21:1 gives 5377 for
  // sg1, 86:0 gives 22016 for sch0 and 11:1 gives 2817 for sr1. The changer is listed by its own
  // node sch0, not by its generic node sg2.
  const struct {
    const char* function;
    std::string lines;
  } queries[] = {
      {"ZELQueryTapeDevices",
       "0|0, 31, 2304, \"\\\\?\\STORAGE#ST0#{53f5630b-b6bf-11d0-94f2-00a0c91efb8b}\", \"" + adapter +
           "TARGET2:0:0\\2:0:0:0\", \"STORAGE\\ST0\", \"scsi:t-0x01\", \"/dev/st0\", "
           "\"{6d807884-7d21-11cf-801c-08002be10318}\", 0, \"\", \"\", \"\"|"
           "1, 31, 5377, \"\\\\?\\STORAGE#SG1#{53f5630b-b6bf-11d0-94f2-00a0c91efb8b}\", \"" + adapter +
           "TARGET2:0:1\\2:0:1:0\", \"STORAGE\\SG1\", \"scsi:t-0x01\", \"/dev/sg1\", "
           "\"{6d807884-7d21-11cf-801c-08002be10318}\", 0, \"\", \"\", \"\""},
      {"ZELQueryMediumChangerDevices",
       "0|0, 48, 22016, \"\\\\?\\STORAGE#SCH0#{53f56310-b6bf-11d0-94f2-00a0c91efb8b}\", \"" + adapter +
           "TARGET2:0:2\\2:0:2:1\", \"STORAGE\\SCH0\", \"scsi:t-0x08\", \"/dev/sch0\", "
           "\"{ce5939ae-ebde-11d0-b181-0000f8753ec4}\", 0, \"\", \"\", \"\""},
      {"ZELQueryCDChangerDevices",
       "0|0, 2, 2817, \"\\\\?\\STORAGE#SR1#{53f56312-b6bf-11d0-94f2-00a0c91efb8b}\", \"" + adapter +
           "TARGET2:0:2\\2:0:2:0\", \"STORAGE\\SR1\", \"scsi:t-0x05\", \"/dev/sr1\", "
           "\"{4d36e965-e325-11ce-bfc1-08002be10318}\", 4, \"\", \"\", \"\""},
      // An adapter has no node to read a storage number from or to name.
      {"ZELQueryStoragePortDevices",
       "0|0, 65535, 65535, \"\\\\?\\STORAGE#HOST2#{2accfe60-c130-11d2-b082-00a0c91efb8b}\", \"PCI0\\SAS2\", "
       "\"STORAGE\\HOST2\", \"\", \"\", \"{4d36e97b-e325-11ce-bfc1-08002be10318}\", 0, \"\", \"\", \"\""},
  };
  for (const auto& q : queries)
    EXPECT_EQ(q.lines, E(std::string("external.") + q.function + "(0).join('|')")) << q.function;
  // Both CD-ROM drives are CD-ROM drives, changer or not.
  EXPECT_EQ("3", E("external.ZELQueryCDROMDevices(0).length"));
}

TEST_F(Devices, DriveTextsAndInterfacePathsAreCheckedBeforeUse) {
  // Has to exist before the calls, so that the line ZELFormatDrive logs is among those read at the
  // end.
  LogCapture capture;
  // Escaped twice, for C++ and for the script string it is pasted into; the function receives
  // \\?\USB#VID_ABCD and so on.
  const char kPath[] = "\\\\\\\\?\\\\USB#VID_ABCD&PID_12EF#S1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  // Drive texts are tried as a digit, empty, in lower case and with a letter that has no drive.
  // Two interface paths match (0) despite a different case or a trailing \ref, but not with
  // another serial. The last case gives 2 although its two texts are equal, as they lack the
  // further parts of an interface path, such as the GUID.
  const struct {
    std::string code;
    const char* answer;
  } cases[] = {
      {"external.ZELFormatDrive('1').join()", "2"},
      {"external.ZELFormatDrive('').join()", "2"},
      {"external.ZELFormatDrive('c').join()", "2,4294967293"},
      {"external.ZELGetVolumeType('Q:').join()", "0,1"},
      {"external.ZELGetVolumeType('c')[1] == external.ZELGetVolumeType('C:\\\\')[1]", "true"},
      // An empty text names the root of the current folder's drive.
      {"external.ZELGetVolumeType('').join() == external.ZELGetVolumeType('C').join()", "true"},
      {"external.ZELCCGetVolumeID('x', 'Q:\\\\nowhere\\\\at\\\\all').join()", "2"},
      {std::string("external.ZELCompareDeviceInterface('") + kPath + "', '" + kPath + "\\\\ref')", "0"},
      {std::string("external.ZELCompareDeviceInterface('") + kPath + "', '" + kPath + "'.toLowerCase())", "0"},
      {std::string("external.ZELCompareDeviceInterface('") + kPath + "', '" + kPath + "'.replace('S1', 'S2'))", "2"},
      {std::string("external.ZELCompareDeviceInterface('") + kPath + "', '')", "2"},
      {"external.ZELCompareDeviceInterface('\\\\\\\\?\\\\USB#A', '\\\\\\\\?\\\\USB#A')", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, E(c.code)) << c.code;
  const std::vector<std::string> lines = capture.Lines();
  // The drive was passed as 'c' and is logged as C:. The whole list is searched, since other calls
  // may have logged lines too.
  EXPECT_NE(lines.end(),
            std::find(lines.begin(), lines.end(), "ZELFormatDrive: [NOT SUPPORTED] Drive C: cannot be formatted here"));
}

}  // namespace
