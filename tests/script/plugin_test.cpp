// Plug-ins: a shared object built beside the tests calls a page function through the program's
// export, from the page's thread and from a thread of its own; a window whose container has gone
// answers 104; its handle closes it once, running its "ZELPlugInUninitialize" under the table lock.
#include <gtest/gtest.h>
#include <platform/resources.h>

#include <atomic>
#include <string>
#include <thread>

#include "browser/handles.h"
#include "browser/zelapp.h"
#include "behaviors/behavior.h"
#include "script/globalfunctions.h"
#include "script/plugins.h"
#include "windows/fixture.h"

// The fixture plug-in counts here how often it was uninitialised.
extern "C" {
__attribute__((visibility("default"))) int g_pluginFixtureUninitialized = 0;
}

using namespace wintest;

namespace {

using FixtureCall = int (*)(unsigned window, const char* interfaceName, const char* text);

const char kBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

class PlugIns : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("plug\\host.htm", std::string("<html><head><script>var got = [];"
                                        "function OnPlug(from, t) { got.push(t); }</script></head><body>") +
                                kBase + "</body></html>");
  }
  HWND Host() {
    HWND window = nullptr;
    const std::string page = Url("plug\\host.htm");
    EXPECT_EQ(0, ZELIBCCreate("win", "Plug", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_TOPWINDOW, 0,
                              &window, {}, {}));
    EXPECT_TRUE(window && WaitReady(window));
    return window;
  }
};

TEST_F(PlugIns, APlugInCallsAPageFunctionThroughTheExport) {
  HWND window = Host();
  ZELContainerPtr host = ContainerOf(window);
  ZELPLUGIN* plugin = ZELPlugInOpen(PLUGIN_FIXTURE);
  ASSERT_NE(nullptr, plugin);
  EXPECT_STREQ("+ZELPLUGIN", plugin->tag);
  EXPECT_EQ(nullptr, plugin->initialize);  // an entry the plug-in lacks stays empty
  auto call = reinterpret_cast<FixtureCall>(reinterpret_cast<void*>(GetProcAddress(plugin->module, "FixtureCall")));
  ASSERT_NE(nullptr, call);
  // The container's own window value, as the plug-in was given it.
  const auto value = static_cast<unsigned>(reinterpret_cast<UINT_PTR>(host->window));
  EXPECT_EQ(0, call(value, "OnPlug", "hi"));
  // From a thread of the plug-in's own the call waits for the page's thread to run it.
  std::atomic<int> answer{-1};
  std::thread other([&] { answer = call(value, "OnPlug", nullptr); });
  ASSERT_TRUE(PumpUntil([&] { return answer.load() != -1; }));
  other.join();
  EXPECT_EQ(0, answer.load());
  EXPECT_EQ("hi,,2", Eval(host, "got.join() + ',' + got.length"));
  DestroyWindow(window);
  EXPECT_EQ(104, call(value, "OnPlug", "late"));
  ZELPlugInClose(plugin);
  EXPECT_EQ(nullptr, ZELPlugInOpen(std::string(300, 'p').c_str()));
  EXPECT_EQ(nullptr, ZELPlugInOpen("/no/such/plugin.so"));
}

TEST_F(PlugIns, TwoHandlesOfAPlugInUninitializeItOnce) {
  const int before = g_pluginFixtureUninitialized;
  ZELPLUGIN* plugin = ZELPlugInOpen(PLUGIN_FIXTURE);
  ASSERT_NE(nullptr, plugin);
  CZELDispatchEx* first = ZELHandleCreate(nullptr, 0, ZELHANDLE_PLUGIN, plugin, nullptr);
  CZELDispatchEx* second = ZELHandleCreate(nullptr, 0, ZELHANDLE_PLUGIN, plugin, nullptr);
  first->Release();
  EXPECT_EQ(before, g_pluginFixtureUninitialized);
  second->Release();
  EXPECT_EQ(before + 1, g_pluginFixtureUninitialized);
}

}  // namespace
