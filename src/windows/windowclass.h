// "ZELCC Window": the class of every program window that shows an application page (the loader
// window, the application's top-level windows and the hidden windows of script threads). Its
// creation makes the window record, the browser host window (control id 2000) and the container
// in it; its destruction takes the window out of the exclusive window list and of its thread's
// UI-thread object and drops the window record. Destroying the window around the main container
// while the application runs ends the program (with the exit code that was set).
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

// Registers the class (a class that already exists is fine). 1 when registered.
BOOL ZELRegisterContainerWindowClass();
LRESULT CALLBACK ZELCCWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
