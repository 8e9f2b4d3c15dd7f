// A screen area chosen with the mouse where there is no screen: nobody could choose one, so the
// page's call answers at once, as a cancel, with a log line that says why, and leaves no selection
// window behind. (The selection on a screen is tested on an Xvfb of its own, with the other system
// functions.)
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/threads.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/logcapture.h"
#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

TEST(HeadlessScreenshot, AnswersAtOnceAsCancelledAndLogsWhy) {
  SetUpProcess();
  ZELRegisterGlobalFunctions();
  ZELRegisterBehaviors();
  Entry("shot\\page.htm", "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>");
  HWND window = nullptr;
  ASSERT_EQ(0, ZELIBCCreate("shot", "Shot", Url("shot\\page.htm").c_str(), nullptr, nullptr, nullptr,
                            WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window, {}, {}));
  ASSERT_TRUE(window && WaitReady(window));
  ASSERT_FALSE(platform::wm::DisplayOnScreen());
  char folder[] = "/tmp/zelcc-headless-shot-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string target = std::string(folder) + "/shot.bmp";

  LogCapture capture;
  EXPECT_EQ("303", Eval(ContainerOf(window), "external.ZELTakeScreenshot('C:" + target + "').join()"));
  EXPECT_NE(0, access(target.c_str(), F_OK));
  // No selection window of this process (the search finds other programs' windows too: a screen
  // test beside this one may be showing its selection).
  for (HWND blank = FindWindowExA(nullptr, nullptr, "BLANK", nullptr); blank;
       blank = FindWindowExA(nullptr, blank, "BLANK", nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(blank, &process);
    EXPECT_NE(GetCurrentProcessId(), process) << "a selection window is left";
  }
  const std::vector<std::string> lines = capture.Lines();
  EXPECT_NE(lines.end(),
            std::find(lines.begin(), lines.end(),
                      "SKINTakeScreenShot: [NOT SUPPORTED] There is no screen to select an area on (windows are "
                      "headless)"));
  DestroyWindow(window);
  rmdir(folder);
}

}  // namespace
