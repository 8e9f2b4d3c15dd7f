// The settings under which every container's browser runs, written before the first container
// opens: the per-executable feature-control values, the script-debugger and compatibility switches,
// and the program's two registry roots that the host site hands to the browser (one for own-mode
// pages, one for the plain web-browser mode). Also the browser version checks of start-up.
#pragma once

#include <platform/guid.h>
#include <platform/registry.h>
#include <platform/types.h>

#include <string>

// The executable's file name used as the feature-control value name (start-up sets it).
void ZELSetExecutableName(const char* name);

// Writes every value (the registry's failures are skipped key by key). 1.
BOOL ZELWriteBrowserSettings();
// The three script-debugger values into an open key.
void ZELDisableScriptDebugger(HKEY key);

// The browser's major version: the machine's "Version" value of the browser when there is one
// (read as "%d.%d.%d.%d"), otherwise the engine's own (11).
int ZELGetBrowserVersion();
// The rule behind it: `start` answers a missing or unreadable version; a major version below 9
// is the answer; for 9 and above minor 0, 10 and 11 give 9, 10 and 11, any other minor `start`.
int ZELBrowserVersionFromText(const char* version, int start);
// False when the machine's browser is older than 5.5 ("5.50" passes, "5.0" does not); true also
// when no version can be read.
BOOL ZELCheckBrowserVersion();
BOOL ZELBrowserVersionAccepted(const char* version);

// The version found by ZELCCInitializeMSHTML (0 before).
int ZELGetDetectedBrowserVersion();
// The run's GUID made by ZELCCInitializeMSHTML.
GUID ZELGetSessionGuid();
// The steps of the browser initialisation around the protocol's registration: the version (and
// its log line) and the browser message before it; the settings, the run's GUID and the class
// object of the dynamic script object after it.
void ZELDetectBrowser();
void ZELFinishBrowserInitialization();
