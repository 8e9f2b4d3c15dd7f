// Plug-ins: a shared object built beside the tests calls a page function through the program's
// export, from the page's thread and from a thread of its own; a window whose container has gone
// answers 104; its handle closes it once, running its "ZELPlugInUninitialize" under the table lock.
// Pages load a plug-in with the whole interface, call its functions with arguments (the first is
// the call's context id) and unload it; a plug-in that refuses its initialisation is not kept.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <platform/resources.h>

#include <cstdlib>

#include <atomic>
#include <string>
#include <thread>

#include "browser/handles.h"
#include "browser/zelapp.h"
#include "behaviors/behavior.h"
#include "script/globalfunctions.h"
#include "script/plugins.h"
#include "test_tree.h"
#include "windows/fixture.h"

// The fixture plug-in counts here how often it was uninitialised.
extern "C" {
__attribute__((visibility("default"))) int g_pluginFixtureUninitialized = 0;
// What the dispatch plug-in sees and does.
__attribute__((visibility("default"))) int g_pluginDispatchRefuse = 0;
__attribute__((visibility("default"))) int g_pluginDispatchUninitialized = 0;
__attribute__((visibility("default"))) unsigned g_pluginDispatchWindow = 0;
__attribute__((visibility("default"))) int g_pluginDispatchSawRecord = 0;
}

using namespace wintest;

namespace {

// The plug-ins of the test's own, built beside it.
const std::string kFixture = test_tree::Built(PLUGIN_FIXTURE);
const std::string kDispatch = test_tree::Built(PLUGIN_DISPATCH);

using FixtureCall = int (*)(unsigned window, const char* interfaceName, const char* text);

const char kPluginBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

class PlugIns : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("plug\\host.htm", std::string("<html><head><script>var got = [];"
                                        "function OnPlug(from, t) { got.push(t); }</script></head><body>") +
                                kPluginBase + "</body></html>");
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
  ZELPLUGIN* plugin = ZELPlugInOpen(kFixture.c_str());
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
  ZELPLUGIN* plugin = ZELPlugInOpen(kFixture.c_str());
  ASSERT_NE(nullptr, plugin);
  CZELDispatchEx* first = ZELHandleCreate(nullptr, 0, ZELHANDLE_PLUGIN, plugin, nullptr);
  CZELDispatchEx* second = ZELHandleCreate(nullptr, 0, ZELHANDLE_PLUGIN, plugin, nullptr);
  first->Release();
  EXPECT_EQ(before, g_pluginFixtureUninitialized);
  second->Release();
  EXPECT_EQ(before + 1, g_pluginFixtureUninitialized);
}

bool Loaded(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

TEST_F(PlugIns, PagesLoadCallAndUnloadAPlugIn) {
  HWND window = Host();
  ZELContainerPtr host = ContainerOf(window);
  const int before = g_pluginDispatchUninitialized;
  g_pluginDispatchRefuse = 0;
  Eval(host, std::string("var path = '") + kDispatch + "';");
  const struct {
    const char* code;
    const char* answer;
  } cases[] = {
      {"var p = external.ZELLoadPlugin(path, 0); [p.length, p[0], !!p[1].Id].join()", "2,0,true"},
      // Every call gets a context of its own, handed over as a number of the program's id table.
      {"var c = external.ZELCallFunctionFromPlugin(p[1], 'Context'); [c.length, c[0], c[1] > 0].join()", "2,0,true"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Context')[1] != c[1]", "true"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Count').join()", "0,1"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Count', 'a', null).join()", "0,3"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Sum', 2, 3, 4.5).join()", "0,9"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Call').join() + '|' + got.join()", "0,0|from plugin"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Nope').join()", "2"},
      {"external.ZELCallFunctionFromPlugin(p[1]).join()", "2"},
      {"external.ZELCallFunctionFromPlugin(external, 'Count').join()", "2"},
      {"external.ZELLoadPlugin(path + '.none', 0).join()", "2"},
      {"external.ZELUnloadPlugin(p[1], 0)", "0"},
      {"external.ZELUnloadPlugin(p[1], 0)", "2"},
      {"external.ZELCallFunctionFromPlugin(p[1], 'Count').join()", "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer, Eval(host, c.code)) << c.code;
    if (std::string(c.code).find("ZELLoadPlugin(path,") != std::string::npos) {
      // Initialised with the loading container's own window value and its record.
      EXPECT_EQ(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(host->window)), g_pluginDispatchWindow);
      EXPECT_EQ(1, g_pluginDispatchSawRecord);
      EXPECT_TRUE(Loaded(kDispatch));
    }
  }
  EXPECT_EQ(before + 1, g_pluginDispatchUninitialized);
  EXPECT_FALSE(Loaded(kDispatch));
  DestroyWindow(window);
}

TEST_F(PlugIns, APlugInThatRefusesOrLacksItsInitializeIsNotKept) {
  HWND window = Host();
  ZELContainerPtr host = ContainerOf(window);
  const std::string pathBefore = getenv("PATH") ? getenv("PATH") : "";
  const int before = g_pluginDispatchUninitialized;
  g_pluginDispatchRefuse = 1;
  EXPECT_EQ("2", Eval(host, std::string("external.ZELLoadPlugin('") + kDispatch + "', 0).join()"));
  g_pluginDispatchRefuse = 0;
  EXPECT_FALSE(Loaded(kDispatch));
  EXPECT_EQ(before, g_pluginDispatchUninitialized);
  EXPECT_EQ("2", Eval(host, std::string("external.ZELLoadPlugin('") + kFixture + "', 0).join()"));
  EXPECT_FALSE(Loaded(kFixture));
  EXPECT_EQ(pathBefore, getenv("PATH") ? getenv("PATH") : "");
  DestroyWindow(window);
}

}  // namespace
