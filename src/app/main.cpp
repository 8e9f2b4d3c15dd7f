// The zelcc executable: checks the application it carries and mounts it.
#include <platform/win32.h>

#include <cstdio>
#include <string>

#include "base/args.h"
#include "base/log.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "package/vfshandle.h"

int main(int argc, char** argv) {
  SetProcessCommandLine(argc, argv);
  std::printf("ZELCC version 0.1.0 (Linux x86-64)\n");
  std::string arguments = GetCommandLineA();
  std::string log;
  if (GetCommandLineArgument(arguments.data(), "log", &log) && !log.empty()) LogOpen(ZELLog(), log.c_str(), TRUE);
  ZELVFSInstallHooks();
  // An executable without a signature starts unsigned; a signature that does not check ends it.
  ZELSignatureCheck check;
  if (!ZELCCCheckSignature(&check)) {
    std::fprintf(stderr, "ZELCC.%04X\n", 0x12);
    return 1;
  }
  if (ZELPACKAGE* package = ZELGetProcessPackage()) {
    if (!ZELPackageExtractToFolder(package, nullptr, 0)) {
      std::fprintf(stderr, "ZELCC.%04X\n", 0x16);
      return 1;
    }
  }
  LogClose(ZELLog());
  return 0;
}
