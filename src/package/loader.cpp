/*
 * Settles at start-up which package is mounted and which loader page is opened. ZELCCAdjustLoader
 * works through one in/out record: it takes the loader from the signature or the argument text,
 * mounts a package if there is one, makes the loader a full path, mounts its folder as virtual
 * roots and reads the descriptor. The default instance id comes last because its final fallback is
 * built from descriptor fields. A copy of the finished record is kept, and ZELGetLoaderChoice
 * hands out a reference to it.
 */
#include "package/loader.h"

#include <platform/files.h>
#include <platform/process.h>
#include <platform/threads.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/fileext.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/params.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/text.h"
#include "package/classfiles.h"
#include "package/definitions.h"
#include "package/descriptors.h"
#include "package/signature.h"
#include "package/vfs.h"

namespace {

std::mutex g_lock;
// Stays default-constructed until a ZELCCAdjustLoader call succeeds; the returns after a fatal
// report leave it untouched.
ZELLoaderChoice g_choice;

constexpr DWORD kCodePackageNotMounted = 0x80000016;
constexpr DWORD kCodeDescriptorMissing = 0x80000019;

// Takes the first free parameter (up to the first blank outside double quotes) out of the text.
std::string TakeFreeParameter(std::string* argumentText) {
  // The helpers edit a C string in place, so they get a copy with its own terminator. Reading it
  // back through c_str() cuts it at the first zero.
  std::string text = *argumentText;
  text.push_back('\0');
  StrTrim(text.data());
  std::string value;
  GetParameterValue(text.data(), "", &value, nullptr, "^ ", PARAM_EXTRACT | PARAM_QUOTES | PARAM_SEPARATORS, nullptr);
  StrTrim(text.data());
  *argumentText = text.c_str();
  return value;
}

bool VFSHoldsEntries() {
  ZELPackageOutputList& list = ZELVFSEntries();
  std::lock_guard<std::mutex> hold(list.lock);
  return !list.entries.empty();
}

std::string Normalized(const std::string& path) {
  std::string text = path;
  // The path is rewritten in place, so MAX_PATH spare zero bytes leave room for a result longer
  // than the input; the size is then cut back to the first zero.
  text.resize(text.size() + MAX_PATH);
  if (path.empty()) ZELTrace("@SmartNormalizePath: Path Is Empty");
  SmartNormalizePath(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

void InstanceInfo(ZELInstanceInfo* info) {
  const ZELLoaderDescriptor* descriptor = ZELGetLoaderDescriptor();
  info->applicationId = static_cast<DWORD>(descriptor->id);
  info->name = descriptor->name;
  info->version = descriptor->version;
  // The version's own name stands in parentheses behind it ("1.0.0.0 en-US (RELEASE)").
  const std::string version = descriptor->version;
  const size_t open = version.rfind('('), close = version.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open)
    info->versionName = version.substr(open + 1, close - open - 1);
  info->publisherId = static_cast<DWORD>(descriptor->publisherId);
  info->signedFlag = ZELIsSigned() ? 1 : 0;
  info->descriptorFirstWord = static_cast<DWORD>(descriptor->id);
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  info->executablePath = path;
}

}  // namespace

void MakeDefaultInstanceId(ZELLoaderChoice* choice) {
  if (!choice->defaultInstanceId.empty()) return;
  if (!choice->idArgument.empty()) {
    choice->defaultInstanceId = choice->idArgument;
    return;
  }
  if (choice->package && choice->package->customText[0]) {
    choice->defaultInstanceId = choice->package->customText;
    return;
  }
  const ZELLoaderDescriptor* d = ZELGetLoaderDescriptor();
  // Publisher 1, id 0x2A and platform 3 give ".ZEL{0001.0000.002A.0003}".
  choice->defaultInstanceId = StdStringFormat(".ZEL{%04X.%04X.%04X.%04X}", static_cast<unsigned>(d->publisherId), 0u,
                                              static_cast<unsigned>(d->id), static_cast<unsigned>(d->platformId));
}

BOOL ZELCCAdjustLoader(ZELLoaderChoice* choice) {
  choice->perProcessFile =
      StdStringFormat("%s\\appid.%d.ic", choice->executableFolder.c_str(), static_cast<int>(GetCurrentProcessId()));
  const char* logPath = choice->logPath.empty() ? nullptr : choice->logPath.c_str();
  std::string loader;
  if (ZELIsSigned()) {
    loader = choice->signedLoaderPath.substr(0, MAX_PATH);
    choice->package = ZELGetProcessPackage();
  } else {
    std::string text = choice->argumentText;
    text.push_back('\0');
    StrTrim(text.data());
    choice->argumentText = text.c_str();
    if (choice->loaderEnabled && !choice->argumentText.empty()) loader = TakeFreeParameter(&choice->argumentText);
  }
  // A signed loader path of "%1" hands the choice to the first free parameter; without a signature
  // a literal "%1" is dropped and the next parameter is used.
  if (strcasecmp(loader.c_str(), "%1") == 0) loader = TakeFreeParameter(&choice->argumentText);
  loader.push_back('\0');
  StrTrimQuotes(loader.data());
  char expanded[MAX_PATH] = "";
  ExpandEnvironmentStringsA(loader.c_str(), expanded, sizeof expanded);
  loader = expanded;
  // A host path as a Linux user types it ("/home/me/app/Loader.html") is the drive root's path.
  if (loader.size() > 1 && loader[0] == '/' && loader[1] != '/') loader = "C:" + loader;

  // An argument ending in ".pkg" is itself the package, and loader is emptied so that the page
  // becomes the package's own Loader.html. Otherwise folder C:\App and base name Demo lead to
  // C:\App\Demo.pkg; if that does not exist, package stays null and the page is used without one.
  if (!choice->package) {
    std::string candidate;
    if (!base::EndsWithNoCase(loader, ".pkg")) {
      candidate = choice->executableFolder + "\\" + choice->executableBaseName + ".pkg";
    } else {
      candidate = loader;
      loader.clear();
    }
    // Mounted from the stream: the body is never held whole.
    if (FileExistsExt(candidate.c_str()))
      choice->package = ZELPackageOpenForExtraction(candidate.c_str(), nullptr, nullptr, 0);
  }
  if (choice->package) {
    if (choice->idArgument.empty() && choice->package->customText[0])
      choice->defaultInstanceId = choice->package->customText;
    const std::string forwardName = !choice->idArgument.empty() ? choice->idArgument : choice->package->customText;
    ZELCCInstanceForward(forwardName.c_str(), choice->argumentText.c_str(), &choice->restart);
    if (!ZELPackageExtractToFolder(choice->package, nullptr, 0)) {
      ZELReportError(nullptr, kCodePackageNotMounted, logPath, TRUE);
      return FALSE;
    }
    // Registered only after the entries are mounted, so a package opened above is not left as the
    // process package when mounting fails.
    ZELSetProcessPackage(choice->package);
    if (loader.empty()) loader = std::string(ZELVFSRoot()) + "\\Loader.html";
  } else if (loader.empty()) {
    loader = choice->executableFolder + "\\Loader.html";
  }

  const bool hasEntries = VFSHoldsEntries();
  // A page of the program's memory ("zel:...\load\mm\...", a signed loader script or page) is a
  // virtual path already.
  const bool memoryPage = _strnicmp(loader.c_str(), "zel:", 4) == 0;
  if (!memoryPage && !IsLocalPath(loader.c_str()) && !IsWebURL(loader.c_str()) && !IsVFSPath(loader.c_str()) &&
      !ZELVFSEntryExists(loader.c_str())) {
    // With C:\App as base, "pages\a.html" becomes "C:\App\pages\a.html", and "\a.html" is joined
    // without a second backslash.
    const std::string base = hasEntries ? std::string(ZELVFSRoot()) : choice->executableFolder;
    loader = (loader[0] == '\\' && loader[1] != '\\') ? base + loader : base + "\\" + loader;
  }
  // Must come before the split below, which looks for backslashes only.
  for (char& c : loader) {
    if (c == '/') c = '\\';
  }
  const size_t slash = loader.rfind('\\');
  std::string folder = slash == std::string::npos ? std::string() : loader.substr(0, slash);
  std::string baseName = slash == std::string::npos ? loader : loader.substr(slash + 1);
  const size_t dot = baseName.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : baseName.substr(dot + 1);
  if (dot != std::string::npos) baseName.resize(dot);
  loader = Normalized(loader);
  folder = Normalized(folder);
  ZELTrace("ZELCCAdjustLoader: Adjusted to \"%s\"", loader.c_str());

  char shortFolder[MAX_PATH] = "";
  // Only the folder takes the short form; loaderPath keeps the long one. The class file, the
  // ".def" path and both mounts are built from the folder as it stands here.
  if (GetShortPathNameExt(folder.c_str(), shortFolder, sizeof shortFolder) && shortFolder[0]) folder = shortFolder;
  choice->loaderPath = loader;
  choice->loaderFolder = folder;
  choice->loaderBaseName = baseName;
  choice->classFile = folder + "\\" + baseName + ".hdc";
  // Paths resolved through these roots stay "zel:" URLs, so that the pages' own protocol serves them.
  ZELVFSMount(folder.c_str(), "loader", TRUE);
  ZELVFSMount((folder + "\\system").c_str(), "system", TRUE);

  const std::string definitions = folder + "\\" + baseName + ".def";
  if (FileExistsExt(definitions.c_str())) {
    choice->descriptor = ZELPreprocessDefinitions(nullptr, definitions.c_str(), 0, nullptr, FALSE);
  } else if (strcasecmp(extension.c_str(), "zel") != 0 && !(memoryPage && ZELIsSigned())) {
    // A signed loader script or page carries its descriptor in the signature.
    ZELReportError(
        "Arquivo de defini\xE7\xF5"
        "es do Loader (.DEF) n\xE3o encontrado!",
        kCodeDescriptorMissing, logPath, TRUE);
    return FALSE;
  }
  ZELReadLoaderDescriptor(choice->descriptor);
  ZELSetInstanceInfoProvider(InstanceInfo);
  ZELSetMainWindowSigned(ZELIsSigned());

  MakeDefaultInstanceId(choice);
  // Runs only when no virtual entries are held, and this late because the fallback id needs the
  // descriptor read above.
  if (!VFSHoldsEntries())
    ZELCCInstanceForward(choice->defaultInstanceId.c_str(), choice->argumentText.c_str(), &choice->restart);
  std::lock_guard<std::mutex> hold(g_lock);
  // The copy shares its package and descriptor pointers with the caller's record.
  g_choice = *choice;
  return TRUE;
}

const ZELLoaderChoice& ZELGetLoaderChoice() {
  return g_choice;
}
