// Links inside a text element on a real page: the pointer over a link underlines it on the window
// surface (only the link's area is repainted for that), leaving the element takes the underline
// away, and a click on the link hands its script to the page's container while a click beside it
// does not.
#include <gtest/gtest.h>
#include <platform/windowing.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/windowext.h"
#include "behaviorpage.h"
#include "paint/linkhover.h"
#include "paint/markup.h"

using behaviortest::PaintedPage;

namespace {

constexpr uint32_t kBlue = 0x0000FF;

// Where link scripts were handed to run.
HWND g_ranIn = nullptr;
std::vector<std::string> g_scripts;
BOOL RecordScript(HWND container, const char* script) {
  g_ranIn = container;
  g_scripts.emplace_back(script);
  return TRUE;
}
const ZELLinkServices kServices = {nullptr, GetBaseContainerWindow, RecordScript};

class TextLinks : public PaintedPage {
 protected:
  void SetUp() override {
    PaintedPage::SetUp();
    g_ranIn = nullptr;
    g_scripts.clear();
    ZELSetLinkServices(&kServices);
  }
  void TearDown() override {
    ZELSetLinkServices(nullptr);
    PaintedPage::TearDown();
  }
  // The pointer at a point of the page: the mouse is there, and the page's window hears it.
  void PointAt(int x, int y, UINT message = WM_MOUSEMOVE) {
    POINT screen{x, y};
    ClientToScreen(server_, &screen);
    SetCursorPos(screen.x, screen.y);
    SendMessageA(server_, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
    // Only what was invalidated is painted again.
    UpdateWindow(server_);
    wintest::PumpUntil([] { return false; }, 150);
  }
  // Link-coloured pixels on a row of the page between two columns.
  int BlueOnRow(int y, int from, int to) {
    int n = 0;
    for (int x = from; x < to; ++x) n += Pixel(x, y) == kBlue;
    return n;
  }
};

TEST_F(TextLinks, ALinkIsUnderlinedUnderThePointerAndItsClickRunsItsScript) {
  Open("textlinks.htm",
       "<div id=\"t\" style=\"behavior:url(#default#ZELText);color:#0000FF;"
       "position:absolute;left:150px;top:60px;width:150px;height:40px\">"
       "go [link href=\"js:linkClicked()\"]LINK[/link]</div>");
  ShowWindow(window_, SW_SHOW);
  server_ = FindIEServer(window_);
  ASSERT_NE(nullptr, server_);
  Repaint();
  ZELBehavior* text = Behavior("t");
  ASSERT_TRUE(text && text->records.text && text->records.text->cache);
  const ZELTextRecord& record = *text->records.text;
  EXPECT_EQ(150, record.origin.x);
  EXPECT_EQ(60, record.origin.y);

  // The laid-out word of the link and the word before it, in the page's coordinates.
  const MarkupLayout& layout = *record.cache;
  const MarkupElement* link = nullptr;
  const MarkupElement* plain = nullptr;
  for (const MarkupItem& item : layout.items) {
    const MarkupElement* e = item.element.get();
    if (!e || e->kind != MARKUPEL_TEXT || e->textWidth < 4) continue;
    if (e->link >= 0 && !link) link = e;
    if (e->link < 0 && !plain) plain = e;
  }
  ASSERT_TRUE(link && plain);
  const int left = record.origin.x + static_cast<int>(link->x);
  const int right = left + static_cast<int>(link->textWidth);
  const int middleY = record.origin.y + static_cast<int>(link->y + layout.verticalOffset + link->height / 2);
  const int underline =
      record.origin.y + static_cast<int>(std::floor(link->y + layout.verticalOffset + link->ascent + 1));
  const int plainX = record.origin.x + static_cast<int>(plain->x + plain->textWidth / 2);
  ASSERT_GT(right - left, 10);
  EXPECT_EQ(0, BlueOnRow(underline, left, right)) << "no underline before the pointer comes";

  // Over the word before the link: nothing is underlined.
  PointAt(plainX, middleY);
  EXPECT_EQ(0, BlueOnRow(underline, left, right));
  // Over the link: the link is underlined in its colour, the hand cursor is asked for, and the
  // underline stays while the pointer rests there.
  PointAt((left + right) / 2, middleY);
  EXPECT_GE(BlueOnRow(underline, left, right), right - left - 2);
  EXPECT_NE(nullptr, GetPropA(server_, "HANDCURSOR"));
  // Out of the element: the underline goes.
  PointAt(20, 20);
  EXPECT_EQ(0, BlueOnRow(underline, left, right));
  EXPECT_EQ(nullptr, GetPropA(server_, "HANDCURSOR"));

  // A click beside the link is only a click; a click on it runs the link's script in the page of
  // the element's container.
  PointAt(plainX, middleY, WM_LBUTTONDOWN);
  PointAt(plainX, middleY, WM_LBUTTONUP);
  EXPECT_TRUE(g_scripts.empty());
  PointAt((left + right) / 2, middleY, WM_LBUTTONDOWN);
  PointAt((left + right) / 2, middleY, WM_LBUTTONUP);
  EXPECT_EQ(std::vector<std::string>{"linkClicked()"}, g_scripts);
  EXPECT_EQ(container_->window, g_ranIn);
}

}  // namespace
