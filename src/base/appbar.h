// App-bar records and the shell calls every floor makes for app bars.
//
// A docked window carries the property "ZELAPPBAR" with its record. The record is counted, since
// it is written on the docking script's thread and placed on the window's: the property holds one
// reference, each posted placing (CMSG_APPBARSETPOSITION) holds its own until it is handled, and
// the record goes at its last release, at the latest when its window is destroyed. Lookups and
// changes of the property go under one lock, so a record is never freed between reading the
// property and taking a reference.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <mutex>

struct ZELAPPBAR {
  HWND window = nullptr;
  std::atomic<LONG> edge{0};  // ABE_*; only left (0) and right (2) are placed
  std::atomic<LONG> size{0};  // the bar's width; -1: the window's own width at each placing
  // Guarded by ZELAppBarLock().
  DWORD toolWindowBit = 0;  // WS_EX_TOOLWINDOW as it was before the first docking
  RECT saved{};             // the window's rectangle before the first docking; empty until placed
  // The counting (inside base/appbar.cpp).
  std::atomic<LONG> refs{1};
  LONG posted = 0;  // references held by placings posted and not yet handled (guarded)
};

// A new zero-filled record with one reference, the caller's.
ZELAPPBAR* ZELAppBarCreate();
void ZELAppBarAddRef(ZELAPPBAR* record);
// Frees the record at the last reference. Null is ignored.
void ZELAppBarRelease(ZELAPPBAR* record);
// Guards the records' saved rectangle and tool-window bit.
std::mutex& ZELAppBarLock();

// The record of the window's "ZELAPPBAR" (own process) with a new reference, or null.
ZELAPPBAR* ZELAppBarFromWindow(HWND window);
// Sets "ZELAPPBAR" of the record's window to the record, which the property then holds a reference
// to (a record the window carried before is released). FALSE for a dead window.
BOOL ZELAppBarPublish(ZELAPPBAR* record);
// Removes "ZELAPPBAR" and drops the property's reference and those of placings still posted (their
// messages then find no record). FALSE when the window carried none.
BOOL ZELAppBarUnpublish(HWND window);
// Posts CMSG_APPBARSETPOSITION (0, 0) to the record's window with a reference of its own. FALSE
// when the message cannot be posted (nothing is held then).
BOOL ZELAppBarPostPlacing(ZELAPPBAR* record);
// For a CMSG_APPBARSETPOSITION being handled: the window's record with a reference (a posted
// placing's, else a new one) that the caller releases; null when the window carries none.
ZELAPPBAR* ZELAppBarTakePlacing(HWND window);

// ABM_NEW (register non-zero) or ABM_REMOVE for the window, with CMSG_APPBAR as callback.
void AppBarRegister(HWND window, BOOL registerBar);
// ABM_NEW then ABM_REMOVE for the window (the hidden main window, once, at its creation); 1.
BOOL AppBarRegisterAndRemove(HWND window);
// ABM_REMOVE for the record's window when it still carries "ZELAPPBAR". Records here have no
// auxiliary window to destroy.
void UnregisterAppBarWindow(const ZELAPPBAR* record);
