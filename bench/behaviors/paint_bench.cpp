// Painting a page of behaviors: a full repaint of a window showing 1,000 skinned "ZELButton" and
// 1,000 "ZELBkColor" elements, beside the same page whose elements take the engine's own CSS
// backgrounds and borders instead, in the same run.
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <platform/windowing.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "behaviors/behavior.h"
#include "browser/ibc.h"
#include "fixture.h"
#include "package/classfiles.h"
#include "paint/skinreader.h"

namespace {

using namespace wintest;

// Compares the time of a forced full repaint when behaviors draw the elements with the time when
// plain CSS does. Setup registers the behaviors, installs the skin engine and feeds it a small
// skin script through a temporary file, once per process. FullRepaint() then builds one of the two
// pages, finds the browser's inner window below the container, checks that the behaviors attached
// and paints once untimed before the measured loop.
void SetUp() {
  SetUpProcess();
  static const bool ready = [] {
    ZELRegisterBehaviors();
    // The process id in the name keeps two runs at the same time from writing the same file.
    const std::string file = "/tmp/zelcc-paintbench-" + std::to_string(getpid()) + ".hdc";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ZELPreprocessScript() is given its path.
    std::ofstream(file) << "@define #benchButton as public\r\n"
                           "\tlayer1\r\n\t\ttype: vector\r\n"
                           "\t\tvector\r\n\t\t\tround\r\n\t\t\t\tcorners: 4,4,4,4\r\n"
                           "\t\t\t\tline\r\n\t\t\t\t\twidth: 1\r\n"
                           "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n"
                           "\t\t\t\t\tback: #FFE8ECF4\r\n\t\t\t\t\tline: #FF8090B0\r\n";
    SKINInstallSkinEngine();
    std::string normalised;
    ZELPreprocessScript(nullptr, platform::SystemPath(file).c_str(), 0, &normalised);
    std::remove(file.c_str());
    return true;
  }();
  (void)ready;
}

// Searches depth first: a child is tested, then everything below it, then its next sibling.
// Returns null when no window of the class exists.
HWND FindServer(HWND parent) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char name[64] = {};
    GetClassNameA(child, name, sizeof name);
    if (std::string(name) == "Internet Explorer_Server") return child;
    if (HWND found = FindServer(child)) return found;
  }
  return nullptr;
}

void FullRepaint(benchmark::State& state, bool withBehaviors) {
  SetUp();
  const std::string style =
      withBehaviors
          ? "<style>.b { behavior: url(#default#ZELButton); -zel-class: '#benchButton'; }"
            ".c { behavior: url(#default#ZELBkColor); -zel-color: #3060C0; -zel-corners: 3 3 3 3; }"
          : "<style>.b { background-color: #E8ECF4; border: 1px solid #8090B0; border-radius: 4px; }"
            ".c { background-color: #3060C0; border-radius: 3px; }";
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "<div class=\"b\"></div><div class=\"c\"></div>";
  const std::string name = withBehaviors ? "bench\\paintbehaviors.htm" : "bench\\paintplain.htm";
  // Closes the style element that both variants of the style string leave open, after adding the
  // layout rule they share.
  Entry(name, "<html><head>" + style +
                  "div { display: inline-block; width: 18px; height: 10px; margin: 1px; }</style></head>"
                  "<body style=\"margin:0\">" +
                  body + "</body></html>");
  HWND window = nullptr;
  const LONG position[4] = {0, 0, 1280, 900};
  ZELIBCCreate("bench", "bench", Url(name).c_str(), position, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
  if (!window || !WaitReady(window)) {
    state.SkipWithError("the page did not complete");
    return;
  }
  ShowWindow(window, SW_SHOW);
  HWND server = FindServer(window);
  if (!server) {
    state.SkipWithError("no page window");
    DestroyWindow(window);
    return;
  }
  if (withBehaviors) {
    const ZELContainerPtr container = ContainerOf(window);
    // Expects 2,000 entries, 1,000 for each of the two classes; a missing container or list counts
    // as 0.
    const LONG count = container.IsSet() && container->behaviors.list ? LockedListGetCount(container->behaviors.list) : 0;
    if (count < 2000) state.SkipWithError("the elements did not all get their behavior");
  }
  InvalidateRect(server, nullptr, TRUE);
  UpdateWindow(server);  // the first paint builds the skins' caches
  for (auto _ : state) {
    InvalidateRect(server, nullptr, TRUE);
    // UpdateWindow sends the paint message directly instead of leaving it in the queue, so the
    // painting falls inside the timed iteration.
    UpdateWindow(server);
  }
  // Items are elements: each repaint counts the 2,000 on the page.
  state.SetItemsProcessed(state.iterations() * 2000);
  DestroyWindow(window);
}

void BM_RepaintPageOf1000ButtonsAnd1000BkColors(benchmark::State& state) {
  FullRepaint(state, true);
}
BENCHMARK(BM_RepaintPageOf1000ButtonsAnd1000BkColors)->Unit(benchmark::kMillisecond);

void BM_RepaintSamePageWithCssBackgroundsReference(benchmark::State& state) {
  FullRepaint(state, false);
}
BENCHMARK(BM_RepaintSamePageWithCssBackgroundsReference)->Unit(benchmark::kMillisecond);

}  // namespace
