// The choice of the application's package and loader page at start-up (the browser host opens the
// loader in the first container: browser/hostservices.h).
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "base/dictionary.h"
#include "package/package.h"

struct ZELLoaderChoice {
  // In (from start-up's application record).
  std::string argumentText;        // in/out: the free parameters taken are removed
  std::string idArgument;          // the `id` argument
  bool loaderEnabled = true;       // cleared by the option word "noloader"
  BOOL restart = FALSE;            // in/out: the `restart` argument
  std::string executableFolder;    // the program's folder ("\" form)
  std::string executableBaseName;  // its file name without the extension
  std::string logPath;             // second text of the fatal reports; empty before the log exists
  std::string signedLoaderPath;    // the loader named by an accepted signature
  // Out.
  std::string loaderPath;
  std::string loaderFolder;
  std::string loaderBaseName;
  std::string classFile;       // "<folder>\<base>.hdc"
  std::string perProcessFile;  // "<program folder>\appid.<pid>.ic"
  std::string defaultInstanceId;
  Dictionary* descriptor = nullptr;  // the loader's definitions, or none
  ZELPACKAGE* package = nullptr;     // the mounted package, or none
};

// Chooses the package and the loader (and forwards to a running instance of the application);
// 1, or 0 after a fatal report (0x80000016 package not mounted, 0x80000019 ".def" missing) that
// returned. The choice is kept for the loader's opening.
BOOL ZELCCAdjustLoader(ZELLoaderChoice* choice);
// The default instance id: the `id` argument, else the package's application name, else
// ".ZEL{publisher.0000.application.platform}" of the loader descriptor (an id already set stays).
void MakeDefaultInstanceId(ZELLoaderChoice* choice);
// The choice kept by the last ZELCCAdjustLoader.
const ZELLoaderChoice& ZELGetLoaderChoice();
