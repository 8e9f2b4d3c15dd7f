// Containers for tests: the process set up as start-up does (COM, the interface table, the window
// class, the "zel:" protocol, the container lookup), pages served from the virtual file system,
// and a global functions class whose "record(text)" collects what pages tell it.
#pragma once

#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/controls.h>
#include <platform/windowing.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "browser/basecontainer.h"
#include "browser/ibc.h"

namespace wintest {

extern const char kRoot[];

// Adds a file to the virtual file system under the root; its "zel:" URL.
void Entry(const std::string& name, const std::string& content);
std::string Url(const std::string& name);

// What pages passed to external.record, in order (any thread).
std::vector<std::string> Records();
void ClearRecords();

// Handles this thread's messages until `done` or `limitMs`.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);

// The container of a program window (its host child) and whether its page is complete.
ZELContainerPtr ContainerOf(HWND window);
bool WaitReady(HWND window, int limitMs = 10000);
// Script evaluated in the container's page (on its thread): the value as text.
std::string Eval(const ZELContainerPtr& container, const std::string& code);

// A window's screen rectangle, and a rectangle as "left,top,right,bottom".
RECT WindowRectOf(HWND window);
std::string RectText(const RECT& r);

// Sets up the process once (per test process) and points the registry at a private folder.
void SetUpProcess();

}  // namespace wintest
