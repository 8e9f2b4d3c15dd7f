// Fuzz target: a package file. It is extracted onto the disk of a scratch folder straight from the
// file (the body decoded as a stream), opened (header, key check, decoding of the body), extracted
// onto the disk again, extracted into memory, and mounted into the virtual file system as the
// process's package. Drive letters stand for the scratch folder, and what the disk extraction
// wrote is removed before the mount, which may run ":exec(" entries: there is nothing to run. The
// pauses between retried file operations pass on a manual clock.
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/manualclock.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/quiet_log.h"
#include "fuzz/scratch_folder.h"
#include "package/package.h"
#include "package/vfs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetClockSource(new ManualClock());  // for the whole process
  fuzz::SendLogToNowhere();
  platform::SetDriveRoot(fuzz::ScratchFolder("package"));
  ZELVFSSetRoot("C:\\ZELCVFS\\PID.1");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = fuzz::ScratchFolder("package");
  std::ofstream(root + "/p.zpk", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::error_code ignored;
  if (ZELPACKAGE* streamed = ZELPackageOpenForExtraction("C:\\p.zpk", "pw", nullptr, 0)) {
    ZELPackageExtract(streamed, nullptr, nullptr, "C:\\streamed\\", "*", nullptr, nullptr, 0);
    ZELPackageRecordDelete(streamed);
  }
  std::filesystem::remove_all(root + "/streamed", ignored);
  ZELPACKAGE* record = ZELPackageOpen("C:\\p.zpk", "pw", nullptr, 0);
  if (record == nullptr) return 0;
  ZELPackageExtract(record, nullptr, nullptr, "C:\\out\\", "*", nullptr, nullptr, 0);
  std::filesystem::remove_all(root + "/out", ignored);
  ZELPackageOutputList list;
  ZELPackageExtract(record, nullptr, &list, "C:\\mem\\", "*", nullptr, nullptr, 0);
  size_t total = 0;
  for (const auto& entry : list.entries) total += entry.first.size() + (entry.second ? entry.second->size() : 0);
  (void)total;
  ZELPackageExtractToFolder(record, nullptr, 0);
  ZELVFSClear();
  if (ZELGetProcessPackage() == record) ZELSetProcessPackage(nullptr);
  ZELPackageRecordDelete(record);
  // Whatever the walk put next to the package goes too, so that every input starts alike.
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
