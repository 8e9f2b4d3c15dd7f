/*
 * Prepares the registry and the run's shared state for the embedded browser: it removes the
 * executable's old feature values, rebuilds the program's two roots of page settings and reads the
 * installed browser's version. ZELDetectBrowser stores the version and passes on the browser
 * message; ZELFinishBrowserInitialization writes the settings, makes the session GUID and
 * registers the dispatch class. The executable name must be set before the settings are written,
 * because it names the feature values. Results are kept in globals under one lock, and the getters
 * return copies.
 */
#include "browser/settings.h"

#include <platform/com.h>
#include <platform/guid.h>
#include <platform/registry.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/regext.h"
#include "browser/dispatchex.h"
#include "browser/renderer.h"

namespace {

// Guards the four variables below. It is not recursive, so code that holds it must not call
// Executable or the getters here.
std::mutex g_lock;
std::string g_executable = "zelcc";
int g_detectedVersion = 0;
GUID g_sessionGuid{};
DWORD g_dispatchClassCookie = 0;

// The engine's own version: the version that pages of this engine are written for.
constexpr int kEngineVersion = 11;
// The browser's own script-error prompt, which ShowMessage answers "No" without showing it.
constexpr char kBrowserScriptErrorMessage[] =
    "Stop running this script?\nA script on this page is causing your web browser to run slowly. If it continues "
    "to run, your computer might become unresponsive.";

constexpr const char* kFeatureKeys[] = {"FEATURE_BROWSER_EMULATION",
                                        "FEATURE_MAXCONNECTIONSPER1_0SERVER",
                                        "FEATURE_MAXCONNECTIONSPERSERVER",
                                        "FEATURE_SCRIPTURL_MITIGATION",
                                        "FEATURE_LOCALMACHINE_LOCKDOWN",
                                        "FEATURE_OBJECT_CACHING",
                                        "FEATURE_MANAGE_SCRIPT_CIRCULAR_REFS",
                                        "FEATURE_GPU_RENDERING",
                                        "FEATURE_WEBOC_DOCUMENT_ZOOM",
                                        "FEATURE_IVIEWOBJECTDRAW_DMLT9_WITH_GDI",
                                        "FEATURE_BLOCK_LMZ_IMG",
                                        "FEATURE_BLOCK_LMZ_OBJECT",
                                        "FEATURE_BLOCK_LMZ_SCRIPT",
                                        "FEATURE_MIME_SNIFFING",
                                        "FEATURE_MIME_HANDLING",
                                        "FEATURE_STATUS_BAR_THROTTLING",
                                        "FEATURE_VALIDATE_NAVIGATE_URL",
                                        "FEATURE_XDOMAINREQUEST",
                                        "FEATURE_XMLHTTP",
                                        "FEATURE_ZONE_ELEVATION"};
constexpr char kFeatureRoot[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";
constexpr char kMainKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";
constexpr char kEmulationKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\BrowserEmulation";

// Returns a copy, so the lock is not held during the registry work.
std::string Executable() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_executable;
}

void SetText(HKEY key, const char* name, const char* text) {
  // Written without the terminating zero: the data size is the text's length.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text)));
}

void SetNumber(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Opens the key or creates it when it does not exist. Null on failure; otherwise the caller must
// close it.
HKEY Create(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

// Both roots get these same values. When the key cannot be created the whole set is left out.
void WriteMain(const std::string& path) {
  HKEY key = Create(path);
  if (!key) return;
  SetNumber(key, "SmoothScroll", 1);
  SetNumber(key, "XMLHTTP", 1);
  SetNumber(key, "UseThemes", 1);
  SetNumber(key, "UseSWRender", 1);
  ZELDisableScriptDebugger(key);
  static constexpr const char* kTexts[][2] = {{"Display Inline Images", "yes"},
                                              {"Enable AutoImageResize", "yes"},
                                              {"Error Dlg Details Pane Open", "yes"},
                                              {"Error Dlg Displayed On Every Error", "no"},
                                              {"Friendly http errors", "yes"},
                                              {"Save_Session_History_On_Exit", "no"},
                                              {"Delete_Temp_Files_On_Exit", "yes"},
                                              {"Use FormSuggest", "no"},
                                              {"UseClearType", "no"},
                                              {"UseThemes", "yes"},
                                              {"Use_Async_DNS", "yes"},
                                              {"Enable_Disk_Cache", "no"},
                                              {"Use_DlgBox_Colors", "no"}};
  for (const auto& t : kTexts) SetText(key, t[0], t[1]);
  RegCloseKey(key);
}

// The colours are decimal red,green,blue text, so "0,0,255" is blue. Only the text colour differs
// between the two roots, hence the parameter.
void WriteSettings(const std::string& path, const char* textColor) {
  HKEY key = Create(path);
  if (!key) return;
  SetText(key, "Anchor Color", "0,0,255");
  SetText(key, "Anchor Color Hover", "255,0,0");
  SetText(key, "Anchor Color Visited", "128,128,128");
  SetText(key, "Background Color", "255,255,255");
  SetText(key, "Text Color", textColor);
  SetText(key, "Use Anchor Hover Color", "no");
  RegCloseKey(key);
}

// The machine's "Version" value of the browser, or empty.
std::string MachineVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::string();
  // One zeroed byte more than the size given to the query: registry text may come without a
  // terminating zero, and the spare byte then ends it. A value longer than 65 bytes fails the
  // query and gives the empty string.
  char text[66] = {};
  DWORD size = 65;
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::string(text, strnlen(text, 65)) : std::string();
}

}  // namespace

// Null is stored as an empty name. A name set after ZELWriteBrowserSettings has run does not
// change the values already written.
void ZELSetExecutableName(const char* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_executable = name ? name : "";
}

void ZELDisableScriptDebugger(HKEY key) {
  SetText(key, "Disable Script Debugger", "yes");
  SetText(key, "DisableScriptDebuggerIE", "yes");
  SetNumber(key, "SuppressScriptDebuggerDialog", 1);
}

// Deletes first and writes afterwards, so that values of an earlier run do not linger in the
// rebuilt Main and Settings keys. A key that cannot be opened or created is skipped; only the
// final commit decides the result.
BOOL ZELWriteBrowserSettings() {
  // Some sixty values at every start: one commit for all of them.
  platform::RegistryBatch batch;
  const std::string exe = Executable();
  const std::string app = ZELGetApplicationKeyName();
  for (const char* feature : kFeatureKeys) {
    HKEY key = nullptr;
    // Opened, not created: a feature without a key has no value to remove.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kFeatureRoot) + feature).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
      continue;
    RegDeleteValueA(key, exe.c_str());
    RegCloseKey(key);
  }
  const std::string own = "SOFTWARE\\Dravik\\" + app + "\\MSHTML\\ZEL";
  const std::string web = "SOFTWARE\\Dravik\\" + app + "\\MSHTML\\WebBrowser";
  for (const std::string& root : {own, web}) {
    RegDeleteKeyTree(HKEY_CURRENT_USER, (root + "\\Main").c_str());
    RegDeleteKeyTree(HKEY_CURRENT_USER, (root + "\\Settings").c_str());
  }
  // Must come after the loop: FEATURE_BROWSER_EMULATION is in its list too, so a value written
  // earlier would be deleted again.
  if (HKEY key = Create(std::string(kFeatureRoot) + "FEATURE_BROWSER_EMULATION")) {
    SetNumber(key, exe.c_str(), 11001);
    RegCloseKey(key);
  }
  if (HKEY key = Create(kMainKey)) {
    ZELDisableScriptDebugger(key);
    RegCloseKey(key);
  }
  if (HKEY key = Create(kEmulationKey)) {
    for (const char* name : {"IntranetCompatibilityMode", "MSCompatibilityMode", "AllSitesCompatibilityMode"})
      SetNumber(key, name, 0);
    RegCloseKey(key);
  }
  WriteMain(own + "\\Main");
  WriteSettings(own + "\\Settings", "255,255,255");
  WriteMain(web + "\\Main");
  WriteSettings(web + "\\Settings", "0,0,0");
  return batch.Commit() == ERROR_SUCCESS;
}

int ZELBrowserVersionFromText(const char* version, int start) {
  int major = 0, minor = 0, build = 0, revision = 0;
  if (!version || sscanf(version, "%d.%d.%d.%d", &major, &minor, &build, &revision) < 1) return start;
  if (major < 9) return major;
  switch (minor) {
    case 0:
      return 9;
    case 10:
      return 10;
    case 11:
      return 11;
    default:
      return start;
  }
}

int ZELGetBrowserVersion() {
  const std::string version = MachineVersion();
  // No value at all gives the engine's 11; a value that does not begin with a number gives 7.
  return version.empty() ? kEngineVersion : ZELBrowserVersionFromText(version.c_str(), 7);
}

// Compares the first two numbers: "5.50" is read as 5 and 50 and passes, "5.0" and "4.9" fail, and
// a major of 6 or more passes with any minor. Null or text without a leading number passes too.
BOOL ZELBrowserVersionAccepted(const char* version) {
  int major = 0, minor = 0;
  const int read = version ? sscanf(version, "%d.%d", &major, &minor) : 0;
  if (read < 1) return TRUE;
  return (major < 5 || (major == 5 && minor != 50)) ? FALSE : TRUE;
}

BOOL ZELCheckBrowserVersion() {
  const std::string version = MachineVersion();
  return version.empty() ? TRUE : ZELBrowserVersionAccepted(version.c_str());
}

int ZELGetDetectedBrowserVersion() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_detectedVersion;
}

GUID ZELGetSessionGuid() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_sessionGuid;
}

void ZELDetectBrowser() {
  const int version = ZELGetBrowserVersion();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_detectedVersion = version;
  }
  ZELTrace("MSHTML Version Detected: %d", version);
  ZELSetBrowserMessage(kBrowserScriptErrorMessage);
}

void ZELFinishBrowserInitialization() {
  // Called before the lock is taken, because it uses Executable, which locks the same mutex.
  ZELWriteBrowserSettings();
  GUID guid{};
  CoCreateGuid(&guid);
  std::lock_guard<std::mutex> hold(g_lock);
  g_sessionGuid = guid;
  // A cookie of 0 means not registered yet, so a repeated call makes a new GUID but keeps an
  // existing registration. The registration runs under g_lock and must not call back into the
  // getters here.
  if (!g_dispatchClassCookie) g_dispatchClassCookie = ZELRegisterDispatchExClass();
}
