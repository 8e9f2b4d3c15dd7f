// The message box's record test and its placement over the owner window.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"

inline constexpr char ZELMESSAGEBOX_TAG[] = "+ZELMESSAGEBOX";

// The record behind a message box window; the message box keeps its own fields after these.
struct ZELMESSAGEBOX {
  TaggedHeader header;  // "+ZELMESSAGEBOX"
  HWND target;          // the window whose page the box's script links run in
};

// MessageBoxPlaceOnOwner flags.
inline constexpr DWORD MSGBOXPLACE_KEEPHIDDEN = 0x8;  // a hidden box is moved but not shown

// 1 when the pointer is a live heap block of the record's size carrying its tag.
BOOL IsMessageBoxRecord(const void* record);
// Centres the box over its owner (on its screen without one, ZELCenterWindow with the flags): a
// child-modal box ("MESSAGEBOX::CHILDMODAL") in the owner's client coordinates, any other box in
// screen coordinates kept inside the work area; never at a negative x or y. Shows a hidden box
// unless MSGBOXPLACE_KEEPHIDDEN. 1.
BOOL MessageBoxPlaceOnOwner(HWND box, HWND owner, DWORD flags);
