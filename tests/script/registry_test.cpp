// The script library in real program windows: the classes and constants an own-mode page finds in
// its scopes (and a page of another mode does not), `new` with a wrong argument count, and every
// name of the global functions object resolving in the page.
#include <gtest/gtest.h>
#include <platform/threads.h>

#include <string>

#include "browser/renderer.h"
#include "browser/zelapp.h"
#include "base/instance.h"
#include "base/zelccguid.h"
#include "behaviors/behavior.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

class ScriptPages : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("lib\\core.js", "var core = 1;");
    Entry("lib\\page.htm",
          "<html><head><title>Lib</title><script src=\"" + Url("lib\\core.js") +
              "\"></script></head><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>");
  }
  void TearDown() override {
    for (HWND window : windows_) DestroyWindow(window);
  }
  ZELContainerPtr Open(DWORD flags, ZELContainerPtr caller = {}, const char* name = "lib\\page.htm") {
    HWND window = nullptr;
    const std::string page = Url(name);
    EXPECT_EQ(0, ZELIBCCreate("win", "Lib", page.c_str(), nullptr, nullptr, nullptr, flags, 0, &window, caller, {}));
    EXPECT_TRUE(window && WaitReady(window)) << flags;
    windows_.push_back(window);
    return ContainerOf(window);
  }
  std::vector<HWND> windows_;
};

TEST_F(ScriptPages, OwnModePagesFindClassesAndConstantsInTheirScopes) {
  ZELContainerPtr own = Open(WB_ALLOWSZEL);
  // A page of another mode is opened by an own-mode page (it reports to its caller).
  ZELContainerPtr other = Open(0, own);
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"typeof ZELERROR_GENERALFAILURE + ZELERROR_GENERALFAILURE", "number2"},
      {"ZELERROR_INVALIDARGUMENT + ',' + ZELERROR_NOACTION + ',' + ZELERROR_UNDEFINED", "1,0,8192"},
      {"ZELREADYSTATE_COMPLETE + ',' + ZELACTION_CANCEL", "60,8194"},
      // Unsigned 32-bit values with the top bit set are positive.
      {"HKEY_LOCAL_MACHINE + ',' + HKEY_DYN_DATA + ',' + WB_TOPWINDOW", "2147483650,2147483654,2147483648"},
      {"ZELREG_SAM_ALLACCESS + ',' + ZELREG_ENUM_RECURSIVE", "2147483648,1"},
      {"SQLITE_NOTADB + ',' + SQLITE_DONE", "26,101"},
      {"typeof window['WB_TRACKCHILDREN '] + typeof window['WB_TRACKCHILDREN']", "numberundefined"},
      {"typeof ZELPKG_CONTENT_TYPE_FILE + (ZELPKG_CONTENT_TYPE_FILE == 1)", "stringtrue"},
      {"typeof ZELPackage + typeof ZELCCGlobal + typeof ZELGlobal + typeof ZELCCObjectScope + typeof ZELSystemService",
       "functionfunctionfunctionfunctionfunction"},
      // A class whose library is not part of the program is left out.
      {"typeof ZELSIP", "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(own, c.code)) << c.code;
  // The class id is the identifier an instance's title carries, so a page finds a running
  // instance by the title it builds from it.
  EXPECT_EQ(std::string("string") + kZELCCGuid, Eval(own, "typeof ZELCC_CLSID + ZELCC_CLSID"));
  EXPECT_EQ(ZELFormatInstanceNameText("app"),
            Eval(own, "'ZELCC Instance Name: \"app\", ZELCC GUID: \"{' + ZELCC_CLSID + '}\"'"));
  // A page of another mode sees none of them.
  EXPECT_EQ("undefined,undefined,undefined,undefined,undefined",
            Eval(other,
                 "[typeof ZELERROR_GENERALFAILURE, typeof ZELCCGlobal, typeof ZELCC_CLSID, "
                 "typeof HKEY_LOCAL_MACHINE, typeof ZELPackage].join()"));
}

TEST_F(ScriptPages, NewWithAWrongArgumentCountThrows) {
  ZELContainerPtr own = Open(WB_ALLOWSZEL);
  const char* wrong[] = {"new ZELCCObjectScope()", "new ZELCCObjectScope(window, 1, 2)", "new ZELPackage(1, 2, 3, 4)"};
  for (const char* code : wrong)
    EXPECT_EQ("threw", Eval(own, std::string("try { ") + code + "; 'made' } catch (e) { 'threw' }")) << code;
  // A scope reads and creates names in its parent.
  EXPECT_EQ("1,7", Eval(own, "var s = new ZELCCObjectScope(window); s.made = 7; [s.core, made].join()"));
  // Its listeners are its own (the window has no such members).
  EXPECT_EQ("true,0,104,0",
            Eval(own,
                 "var t = s.AddEventListener('ping', function () {});"
                 "[t > 0, s.RemoveEventListener(t), s.RemoveEventListener(t), s.RegisterEvent('ping')].join()"));
}

TEST_F(ScriptPages, GlobalValuesAreSharedByTheProcessOrByTheTopWindow) {
  Entry("lib\\reader.htm",
        "<html><head><title>Reader</title></head>"
        "<body onload=\"var g = new ZELCCGlobal(); g.seen = g.visits + 1;\">"
        "<div style=\"behavior: url(#default#ZELBase)\"></div></body></html>");
  ZELContainerPtr a = Open(WB_ALLOWSZEL | WB_TOPWINDOW);
  EXPECT_EQ("41,0,true",
            Eval(a, "var g = new ZELCCGlobal(); g.visits = 41; [g.visits, g.ErrorCode, g.Success].join()"));
  // A page on a UI thread of its own reads the value and leaves one of its own.
  ZELContainerPtr b = Open(WB_ALLOWSZEL | WB_OWNTHREAD, {}, "lib\\reader.htm");
  EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(b->window, nullptr));
  EXPECT_EQ("42", Eval(a, "new ZELCCGlobal().seen"));
  // Locks never block; the paths are read-only.
  EXPECT_EQ("0,0,0", Eval(a, "[g.Lock(), g.TryLock(), g.Release()].join()"));
  EXPECT_EQ("string,string", Eval(a, "[typeof g.ZELCCPath, typeof g.LoaderPath].join()"));
  EXPECT_EQ("threw", Eval(a, "try { g.ZELCCPath = 'x'; 'set' } catch (e) { 'threw' }"));

  // ZELGlobal: one set per top-level window.
  EXPECT_EQ("5", Eval(a, "var t = new ZELGlobal(); t.x = 5; new ZELGlobal().x"));
  ZELContainerPtr c = Open(WB_ALLOWSZEL | WB_TOPWINDOW);
  EXPECT_EQ("undefined,42", Eval(c, "[typeof new ZELGlobal().x, new ZELCCGlobal().seen].join()"));
}

// The names of the global functions object, in its registration order.
const char* const kNames[] = {
    "ZELCCSendIPCMessage",
    "ZELCCGetVolumeID",
    "ZELGetUSBVolumeInfo",
    "ZELFormatDrive",
    "ZELGetVolumeType",
    "ZELCompareDeviceInterface",
    "ZELQueryHIDevices",
    "ZELQueryDiskDevices",
    "ZELQueryCDROMDevices",
    "ZELQueryPartitionDevices",
    "ZELQueryTapeDevices",
    "ZELQueryWriteOnceDevices",
    "ZELQueryVolumeDevices",
    "ZELQueryMediumChangerDevices",
    "ZELQueryFloppyDevices",
    "ZELQueryCDChangerDevices",
    "ZELQueryStoragePortDevices",
    "ZELQueryCOMPortDevices",
    "ZELLoadPlugin",
    "ZELCallFunctionFromPlugin",
    "ZELUnloadPlugin",
    "ZELCreateProfiler",
    "ZELResetProfiler",
    "ZELGetProfilerInfo",
    "ZELCreateEventObject",
    "ZELOpenEventObject",
    "ZELWaitEventObject",
    "ZELSignalEventObject",
    "ZELResetEventObject",
    "ZELDestroyEventObject",
    "ZELCreateTip",
    "ZELShowTip",
    "ZELHideTip",
    "ZELDestroyTip",
    "ZELAppBarAttach",
    "ZELRegisterMacro",
    "ZELProcessMacro",
    "ZELProcessSystemMacro",
    "ZELSendEMail",
    "ZELGetEnvironmentData",
    "ZELGetSystemBootTime",
    "ZELGetTickCount",
    "ZELSleep",
    "ZELDNSToIP",
    "ZELGetDomainResolvers",
    "ZELGetLastInputTickCount",
    "ZELGetBits",
    "ZELSetBits",
    "ZELCreateUUID",
    "ZELSimulateKeyboardEvent",
    "ZELGetKeyState",
    "ZELGetCursorPos",
    "ZELGetButtonsState",
    "ZELTakeScreenshot",
    "ZELGetScreenInfo",
    "ZELSetHTTPProxyAuthentication",
    "ZELGetSystemScrollInfo",
    "ZELGetFormatedTime",
    "ZELGetFormatedNumber",
    "ZELGetFormatedFileSize",
    "ZELCalculateHTMLTextExtents",
    "ZELCalculateTextExtents",
    "ZELAdjustURLString",
    "ZELRemoveStringAccents",
    "ZELMatchWildcard",
    "ZELSplit",
    "ZELResizeImage",
    "ZELAppendToLog",
    "ZELLog",
    "ZELShowDebugWindow",
    "ZELSetDebugMethod",
    "ZELSetTestMethod",
    "ZELStartLogFile",
    "ZELClearLogFile",
    "ZELGetDebugMethod",
    "ZELOutputDebugString",
    "ZELOutputToConsole",
    "ZELGetLogParseableEntries",
    "ZELConvertToBase64",
    "ZELConvertFromBase64",
    "ZELAnsiToUTF8",
    "ZELUTF8ToAnsi",
    "ZELUTF8ToUTF16",
    "ZELEncryptBuffer",
    "ZELDecryptBuffer",
    "ZELMD5",
    "ZELRestartSystemIconCache",
    "ZELShellExecute",
    "ZELShellGetPath",
    "ZELSelectSaveFileName",
    "ZELSelectOpenFolderName",
    "ZELSelectOpenFileName",
    "ZELShowColorPicker",
    "ZELNACreate",
    "ZELNAModify",
    "ZELNADestroy",
    "ZELGetProcessInfo",
    "ZELGetProcessIdByPath",
    "ZELTerminateProcess",
    "ZELEnumRunningProcesses",
    "ZELGetCurrentProcessId",
    "ZELWaitProcessToClose",
    "ZELStartSIPRecordServer",
    "ZELStartSIPRecordClient",
    "ZELStopSIPRecordClient",
    "ZELEvaluateSIPRecordFilter",
    "ZELSIPPresenceSubscribe",
};
static_assert(sizeof kNames / sizeof kNames[0] == 107);

TEST_F(ScriptPages, EveryGlobalFunctionNameResolvesAndTheFrameAnswersBeforeTheChain) {
  ZELContainerPtr own = Open(WB_ALLOWSZEL);
  std::string missing;
  for (const char* name : kNames) {
    if (Eval(own, std::string("typeof window.external.") + name) != "function") missing += std::string(name) + " ";
  }
  EXPECT_EQ("", missing);
  // Names of the chained tables resolve too.
  EXPECT_EQ("function,function,function", Eval(own,
                                               "[typeof external.ZELGetObjectType, typeof external.ZELCCSetExitCode, "
                                               "typeof external.ZELInclude].join()"));
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"try { new external.ZELLog(); 'made' } catch (e) { e.number }", "-2147352575"},
      {"try { external.ZELLog(); 'called' } catch (e) { e.number }", "-2147352562"},
      // No table answers the debug-method ids.
      {"try { external.ZELSetDebugMethod(1); 'called' } catch (e) { e.number }", "-2147352573"},
      {"external.ZELLog('from the page')", "0"},
      {"external.ZELGetObjectType(document.body) + external.ZELGetObjectType(5) + "
       "external.ZELGetObjectType(new ZELCCGlobal())",
       "DHTMLUNKNOWNZEL"},
      {"external.ZELGetIdInfo({}).join()", "2"},
      {"try { external.ZELInclude('a.js', 'JScript', true); 'called' } catch (e) { e.number }", "-2147352562"},
      {"var at = document.getElementsByTagName('title')[0]; external.ZELInclude('zel:/x.js', 'JScript', true, at) + "
       "',' + "
       "(at.previousSibling.tagName + at.previousSibling.defer)",
       "0,SCRIPTtrue"},
      {"external.ZELInclude('zel:/x.js', 'JScript', true, {})", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(own, c.code)) << c.code;

  // A function read as a property is not found; the record-server functions refuse the type.
  IDispatch* external = ZELRendererScriptObject(own->renderer);
  ASSERT_NE(nullptr, external);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            external->Invoke(1060, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            external->Invoke(60308, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            external->Invoke(2000, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_EMPTY, result.vt);
  external->Release();
}

}  // namespace
