// The window functions of the global functions object: page script opens the application's
// top-level windows, finds them (its own, the main one, their owners, the one with the focus),
// shows and hides, centres, moves and sizes them, gives them a title, raises, enables, focuses and
// flashes them, and closes them with a return value for whoever waits on them.
//
// Script names a window through one of its containers (a "ZELIBC" object or its weak id), or
// through the window object of a window that hosts none (the handle a modeless message box
// answers); an optional container left out means the calling page's own. A window comes back to script as the
// "ZELIBC" object of the container it hosts. Every function runs on the calling page's thread.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

inline constexpr DISPID DISPID_ZELNEWWINDOW = 20200;
inline constexpr DISPID DISPID_ZELCLOSEWINDOW = 20300;
inline constexpr DISPID DISPID_ZELGETTOPWINDOW = 20002;
inline constexpr DISPID DISPID_ZELGETWINDOW = 20001;
inline constexpr DISPID DISPID_ZELGETMAINWINDOW = 20011;
inline constexpr DISPID DISPID_ZELGETBASEWINDOW = 20016;
inline constexpr DISPID DISPID_ZELGETPARENTWINDOW = 20003;
inline constexpr DISPID DISPID_ZELVALIDATEWINDOW = 20100;
inline constexpr DISPID DISPID_ZELSHOWWINDOW = 20201;
inline constexpr DISPID DISPID_ZELSETWINDOWALWAYSONTOP = 20400;
inline constexpr DISPID DISPID_ZELGETWINDOWSTATE = 20004;
inline constexpr DISPID DISPID_ZELGETWINDOWRECT = 20005;
inline constexpr DISPID DISPID_ZELSETWINDOWPOS = 20401;
inline constexpr DISPID DISPID_ZELSETWINDOWSIZE = 20402;
inline constexpr DISPID DISPID_ZELFLASHWINDOW = 20202;
inline constexpr DISPID DISPID_ZELENABLEWINDOW = 20006;
inline constexpr DISPID DISPID_ZELSETWINDOWFOCUS = 20404;
inline constexpr DISPID DISPID_ZELSETWINDOWFOREGROUND = 20405;
inline constexpr DISPID DISPID_ZELGETWINDOWOPENERTYPE = 20007;
inline constexpr DISPID DISPID_ZELSETWINDOWTITLEBARTEXT = 20101;
inline constexpr DISPID DISPID_ZELGETFOCUS = 20014;
inline constexpr DISPID DISPID_ZELSETWINDOWPARENT = 20408;
inline constexpr DISPID DISPID_ZELGETWINDOWATTRIBUTES = 20009;
inline constexpr DISPID DISPID_ZELGETBESTPOSITION = 20120;
inline constexpr DISPID DISPID_ZELWAITWINDOWTOCLOSE = 20104;
inline constexpr DISPID DISPID_ZELWINDOWSIMULATEMODAL = 20503;
inline constexpr DISPID DISPID_ZELMINIMIZEWINDOW = 20301;
inline constexpr DISPID DISPID_ZELMAXIMIZEWINDOW = 20302;
inline constexpr DISPID DISPID_ZELRESTOREWINDOW = 20303;
inline constexpr DISPID DISPID_ZELFULLSCREENWINDOW = 20304;
inline constexpr DISPID DISPID_ZELENUMTOPLEVELWINDOWS = 20107;
inline constexpr DISPID DISPID_ZELENUMEXCLUSIVEWINDOWS = 20108;
inline constexpr DISPID DISPID_ZELSETWINDOWCURSOR = 20403;
inline constexpr DISPID DISPID_ZELSLIDEWINDOW = 20106;
inline constexpr DISPID DISPID_ZELSLIDECONTAINER = 20109;
inline constexpr DISPID DISPID_ZELSHOWWINDOWASSLIDERL = 20203;
inline constexpr DISPID DISPID_ZELSHOWWINDOWASSLIDEBT = 20204;
inline constexpr DISPID DISPID_ZELSETWINDOWMINMAXINFO = 20406;
inline constexpr DISPID DISPID_ZELSETWINDOWICON = 20407;
inline constexpr DISPID DISPID_ZELSETWINDOWATTRIBUTES = 20008;
inline constexpr DISPID DISPID_ZELSETWINDOWPLACEMENT = 20010;
inline constexpr DISPID DISPID_ZELGETWINDOWZIMRACLASS = 20105;
inline constexpr DISPID DISPID_ZELSETCONTAINERSIZE = 15017;
inline constexpr DISPID DISPID_ZELSTATESET = 20013;

// ZELSetWindowAttributes attributes.
inline constexpr LONG ZELWINDOWATTR_CLOSELOCK = 0x1;
inline constexpr LONG ZELWINDOWATTR_MINIMIZE = 0x2;
inline constexpr LONG ZELWINDOWATTR_MAXIMIZE = 0x4;
inline constexpr LONG ZELWINDOWATTR_TASKBAR = 0x8;
inline constexpr LONG ZELWINDOWATTR_SIZEBOX = 0x10;
inline constexpr LONG ZELWINDOWATTR_NOFORCECLOSE = 0x20;
inline constexpr LONG ZELWINDOWATTR_SILENTCLOSE = 0x40;
inline constexpr LONG ZELWINDOWATTR_FIXEDFRAME = 0x400;

// ZELSetWindowCursor kinds.
inline constexpr LONG ZELWINDOWCURSOR_NONE = 0;
inline constexpr LONG ZELWINDOWCURSOR_HAND = 1;
inline constexpr LONG ZELWINDOWCURSOR_WAIT = 2;
inline constexpr LONG ZELWINDOWCURSOR_ARROW = 3;

// Window state bits of ZELGetWindowState.
inline constexpr DWORD ZELWINDOWSTATE_MAXIMIZED = 0x1;
inline constexpr DWORD ZELWINDOWSTATE_MINIMIZED = 0x2;
inline constexpr DWORD ZELWINDOWSTATE_TOPMOST = 0x20;
inline constexpr DWORD ZELWINDOWSTATE_FOREGROUND = 0x40;
inline constexpr DWORD ZELWINDOWSTATE_ACTIVE = 0x80;
inline constexpr DWORD ZELWINDOWSTATE_FOCUS = 0x100;
inline constexpr DWORD ZELWINDOWSTATE_VISIBLE = 0x200;
inline constexpr DWORD ZELWINDOWSTATE_ENABLED = 0x400;

// One of the chained tables behind the global functions object's Invoke. The create call (all
// zero while the object is being created) adds the table's names; otherwise DISP_E_MEMBERNOTFOUND
// for an id it does not know, a call that is not a method call, or a page without a container;
// DISP_E_BADPARAMCOUNT for a wrong count; S_OK with the outcome in the result (a ZELERROR_* code,
// or an array whose first element is the code).
HRESULT ZELCCInvokeWindows(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);

// Sets a window's title: the window text of a top-level window (or any window). 0 for a null or
// empty text (nothing changes), else 1 or SetWindowTextA's result.
BOOL ZELSetWindowTitleText(const char* text, HWND window);
