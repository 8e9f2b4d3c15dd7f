// The services that the base's main window, instance and pipe channels ask of the browser host
// (base/hosthooks.h): events delivered to page script, the message loops' pre-translation of
// keystrokes for pages, and the loader's opening.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// Fills the base's host hooks with the delivery to page script, the pre-translation of messages
// (ZELPreTranslateBrowserMessage: a page's browser, then the dialog manager of the loop's first
// window) and the loader's opening, and installs the bridge's lookup of container records;
// start-up calls it before the main window is made. Keeps hooks that others filled (the statistics
// window, the error report).
void ZELInstallHostServices();

// Opens the loader of the start-up's choice (package/loader.h) in the first container: the loader
// file check (0x80000001), the class definitions file, the container (0x8000000d when not made or
// on an exception, 0x8000000c when the main container window does not exist afterwards). 1 when
// opened.
BOOL ZELCCOpenLoader(HWND focus);

// Opens a page of a package's executed entry in a container of its own on this thread (no name,
// position, arguments or id); with `wait` handles the thread's messages until that window has
// ended. Installed for the package library by ZELInstallHostServices. 1 when the window was made.
BOOL ZELOpenPackagePage(const char* title, const char* url, DWORD flags, BOOL wait);
