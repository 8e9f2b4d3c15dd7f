// The shell, picker, colour and app-bar functions of window.external as an own-mode page in a
// program window calls them: each answers, with its argument counts, and a container's window
// docks at an edge as an app bar and undocks again.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/shell.h>

#include <string>

#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "script/shellfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

class ShellFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    ZelccSetVirtualDesktop(1920, 1080);
    Entry("sh\\page.htm", "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>");
    ASSERT_EQ(0, ZELIBCCreate("sh", "Shell", Url("sh\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    container_ = ContainerOf(window_);
  }
  void TearDown() override {
    container_.Release();
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  std::string Run(const std::string& code) { return Eval(container_, code); }

  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

TEST_F(ShellFunctions, EachFunctionAnswersWithItsCounts) {
  char documents[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, documents, CSIDL_PERSONAL, FALSE));
  char windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  const std::string threw = "threw";
  const struct {
    std::string code;
    std::string answer;
  } cases[] = {
      {"external.ZELShellGetPath(5).join('|')", "0|" + std::string(documents)},
      // The Windows folder is the program's own id where the shell has none.
      {"external.ZELShellGetPath(0x24).join('|')", "0|" + std::string(windows)},
      {"external.ZELShellGetPath(9999).join('|')", "2"},
      {"external.ZELShowColorPicker(255)", "255"},
      {"external.ZELShowColorPicker(-1)", "4294967295"},
      // Eight arguments of the shell's execution are refused.
      {"try { external.ZELShellExecute(1, 2, 3, 4, 5, 6, 7, 8); 'ran' } catch (e) { 'threw' }", threw},
      {"try { external.ZELShellGetPath(); 'ran' } catch (e) { 'threw' }", threw},
      {"try { external.ZELShowColorPicker(1, 2); 'ran' } catch (e) { 'threw' }", threw},
      {"try { external.ZELAppBarAttach(1, 2, 3); 'ran' } catch (e) { 'threw' }", threw},
      {"try { external.ZELSelectOpenFileName('cb', 't', 'f', 1, ''); 'ran' } catch (e) { 'threw' }", threw},
      {"try { external.ZELSelectSaveFileName('cb'); 'ran' } catch (e) { 'threw' }", threw},
      {"try { external.ZELSelectOpenFolderName('cb', '', ''); 'ran' } catch (e) { 'threw' }", threw},
      {"typeof external.ZELSendEMail + typeof external.ZELStartSIPRecordServer + typeof external.ZELSIPPresenceSubscribe",
       "functionfunctionfunction"},
      // Not a container: nothing to dock.
      {"external.ZELAppBarAttach(5, 2, 200, true).join()", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, Run(c.code)) << c.code;
}

TEST_F(ShellFunctions, AContainersWindowDocksAtTheRightEdgeAndUndocks) {
  SetWindowPos(window_, nullptr, 100, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ("0", Run("var me = external.ZELGetContainer()[1]; external.ZELAppBarAttach(me, 2, 200, true).join()"));
  EXPECT_NE(nullptr, GetPropA(window_, "ZELAPPBAR"));
  // The placing runs on the window's thread.
  EXPECT_TRUE(PumpUntil([&] { return RectText(WindowRectOf(window_)) == "1720,0,1920,1080"; }, 5000))
      << RectText(WindowRectOf(window_));
  // Docked again at the left: the same record moves.
  EXPECT_EQ("0", Run("external.ZELAppBarAttach(me, 0, 150, true).join()"));
  EXPECT_TRUE(PumpUntil([&] { return RectText(WindowRectOf(window_)) == "0,0,150,1080"; }, 5000))
      << RectText(WindowRectOf(window_));
  EXPECT_EQ("0", Run("external.ZELAppBarAttach(me, 0, 150, false).join()"));
  EXPECT_EQ(nullptr, GetPropA(window_, "ZELAPPBAR"));
  EXPECT_EQ("100,100,500,400", RectText(WindowRectOf(window_)));
  // Undocking a window that is not docked.
  EXPECT_EQ("2", Run("external.ZELAppBarAttach(me, 0, 150, false).join()"));
}

}  // namespace
