// The message box's record test and its placement over the owner window.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"

inline constexpr char ZELMESSAGEBOX_TAG[] = "+ZELMESSAGEBOX";

struct StoredValue;

// The record behind a message box window (zero-filled heap block). Texts are private heap copies
// (StrDupExt), null when the caller gave none.
struct ZELMESSAGEBOX {
  TaggedHeader header;  // "+ZELMESSAGEBOX"
  LONG reserved;
  HWND box;
  HWND owner;   // the box's owner, whose page its script links and callbacks run in; -1: topmost
  HWND parent;  // the owner's top-level window, or the owner itself for a child-modal box
  DWORD style;
  DWORD creationFlags;
  char* text;
  char* title;
  char* labels[3];  // buttons 1, 2 and 3 (5013, 5014, 5015)
  char* checkBox;   // "label[, true]"
  char* input;      // "CLASS, width, height, style, data"
  char* note;
  char* details;  // "label, text"
  char* image;
  char* callback;
  StoredValue* userData;
  LONG result;
  LONG checkState;
  char* resultText;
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
