// Minimising, maximising and restoring program windows with the events pages can cancel, the
// caption buttons of skinned windows (layers whose click action is "$system.close()",
// "$system.minimize()" or "$system.maximize()", or a script), asking the page before a user closes
// a window, and the two locks that stop a window from being used: the modal state (a window
// blocked by a modal child shows the wait cursor and cannot close) and the user-input lock
// ("ZELDISABLEUSERINPUT", through which the page decides which input may still pass).
//
// Everything here runs on the UI thread of the window concerned; the depths of a window record
// are plain integers changed only there.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>

#include "browser/basecontainer.h"
#include "paint/skin.h"

// Minimises the window (SW_SHOWMINIMIZED when visible, SW_SHOWMINNOACTIVE when hidden) when its
// window flags allow it. With events the page is asked first ("ZELOnBeforeMinimizeWindow",
// ZELACTION_CANCEL keeps the window) and told afterwards. App bars and windows already minimised
// are left alone.
void ZELWindowMinimize(HWND window, BOOL fireEvents);
// Restores a minimised or maximised window, else maximises one whose flags allow it, with the
// "Before"/"After" restore or maximise events as above.
void ZELWindowMaximizeOrRestore(HWND window, BOOL fireEvents);
// A minimised or maximised window is restored, any other minimised.
void ZELWindowToggleMinimize(HWND window, BOOL fireEvents);
// A user asks to close the window: unless it denies closing, its page is asked
// ("ZELOnCloseWindow"); the close goes on for ZELACTION_CONTINUE or when no page answered.
void ZELWindowAskClose(HWND window);
// The window menu was asked for: the page shows its own ("ZELOnShowWindowMenu").
void ZELWindowShowMenu(HWND window);
// Escape typed in a window: a skinned window without a page minimises (when its flags allow
// minimising or maximising) or asks to close. 1.
LRESULT ZELWindowEscape(HWND window);

// A window record's flags change on the window's thread but are read by painters of other threads
// (a splash paints the skin of the window it stands over, whose caption buttons show by them):
// each change and each such read is of the whole word.
inline void ZELWindowChangeFlags(ZELBASEWINDOW* record, DWORD bits, bool on) {
  std::atomic_ref<DWORD> flags(record->flags);
  if (on)
    flags.fetch_or(bits, std::memory_order_relaxed);
  else
    flags.fetch_and(~bits, std::memory_order_relaxed);
}
inline DWORD ZELWindowFlagsOf(ZELBASEWINDOW* record) {
  return std::atomic_ref<DWORD>(record->flags).load(std::memory_order_relaxed);
}

// Skin button event kinds.
inline constexpr int ZELSKINBUTTON_DOWN = 3;
inline constexpr int ZELSKINBUTTON_UP = 4;
inline constexpr int ZELSKINBUTTON_UPDATE = 6;
inline constexpr int ZELSKINBUTTON_TIMER = 7;
// The hover timer of a skin window (25 ms, its data the hovered layer).
inline constexpr UINT_PTR ZELSKIN_HOVERTIMER = 60;
// Re-evaluates the caption button state of a skin's layer after a mouse or focus event of the
// given kind, runs the layer's action when the primary button was released over the layer it went
// down on, and keeps the hover timer going while the cursor hovers. 1 only for a timer event
// while the primary button is down (nothing done), else 0.
LONG ZELSkinLayerSetState(int layer, int kind, ZELBASESKIN* skin);
// The caption-button tracking of a window's skin for focus changes, hit tests (lParam: the screen
// point tested), left button presses and releases, and the hover timer; the button and pointer are
// those of the message being handled.
void ZELSkinTrackMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Modal-state operation flags.
inline constexpr DWORD ZELMODAL_BEGIN = 0x1;
inline constexpr DWORD ZELMODAL_END = 0x2;
inline constexpr DWORD ZELMODAL_MODAL = 0x4;
inline constexpr DWORD ZELMODAL_SLIDE = 0x8;
// Begins or ends a modal hold (the record's window and its modal followers get the wait cursor
// and the record cannot close) or a running slide over the record. 1 when the record exists.
BOOL ZELWindowModalState(HWND modalChild, DWORD flags, ZELBASEWINDOW* record);
// A window enabled while a modal child holds it (a picker's dialog that disabled it before the
// hold began gives it back when it ends first) is disabled again, and the hold's end enables it.
// 1 when it was; called as the window hears it was enabled.
BOOL ZELWindowKeepHold(HWND window);
// Raises or lowers the reasons that deny closing the window; closing stays denied while any
// reason is left or the window was opened with WB_DENYCLOSE. The skin's close layer shows
// disabled meanwhile. 1.
BOOL ZELWindowCloseLock(ZELBASEWINDOW* record, BOOL raise);

// The input gate: 1 lets mouse or keyboard input to the window through, 0 swallows it. A busy or
// sliding window takes none; under the user-input lock the page of the nearest container decides
// through "ZELOnUserInputEnabled" (ZELACTION_CONTINUE lets it through).
BOOL ZELUserInputAllowed(HWND window);
// Delivers a mouse event with the element under the cursor to the container's page and waits for
// its answer; 104 when nothing was delivered (the cursor is not over the window's page).
DWORD ZELDeliverMouseEvent(HWND window, const char* eventName, const ZELContainerPtr& container);
