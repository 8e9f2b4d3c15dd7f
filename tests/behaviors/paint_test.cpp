// Behavior painting on a real page: each kind draws into the window surface, read back as BGRA at
// stated points of the page; the painter's hit test, painter information and resize notices.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/surface.h>
#include <platform/windowing.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "behaviorpage.h"
#include "behaviors/draw.h"
#include "behaviors/script.h"
#include "package/classfiles.h"
#include "paint/skinreader.h"

using behaviortest::PaintedPage;

namespace {

// Two skin classes: a button whose one vector layer is blue-grey, light blue under the mouse; and
// a progress bar whose second layer (the progress) is green over a grey first layer.
constexpr char kSkins[] =
    "@define #p79Button as public\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n"
    "\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF405060\r\n"
    "\t\t\tover\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF80C0F0\r\n"
    "@define #p79Progress as public\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF808080\r\n"
    "\tlayer2\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF00C000\r\n"
    "\tstateset\r\n\t\tdefault\r\n\t\t\tlayer1\r\n\t\t\t\tproperty: text\r\n\t\t\tlayer2\r\n\t\t\t\tproperty: text\r\n";

void DefineSkins() {
  static const bool defined = behaviortest::DefineSkinClasses(kSkins, "paint79");
  ASSERT_TRUE(defined);
}

bool Near(uint32_t shown, uint32_t rgb, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((shown >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

class Painting : public PaintedPage {
 protected:
  void Show(const std::string& name, const std::string& body) {
    DefineSkins();
    Open(name, body);
    ShowWindow(window_, SW_SHOW);
    server_ = FindIEServer(window_);
    ASSERT_NE(nullptr, server_);
    Repaint();
  }
};

TEST_F(Painting, BackgroundColourFillsTheElementAndADualOneIsAVerticalGradient) {
  Show("bk.htm",
       "<div id=\"red\" style=\"behavior:url(#default#ZELBkColor);-zel-color:#FF0000;-zel-corners:0 0 0 0;"
       "position:absolute;left:20px;top:10px;width:60px;height:40px\"></div>"
       "<div id=\"dual\" style=\"behavior:url(#default#ZELBkColor);-zel-color:#0000FF;-zel-color2:#FFFF00;"
       "-zel-mode:dual, vertical;-zel-direction:vertical;"
       "position:absolute;left:120px;top:10px;width:60px;height:100px\"></div>");
  ASSERT_NE(nullptr, Behavior("red"));
  EXPECT_EQ(0xFF0000u, Pixel(50, 30));
  EXPECT_EQ(0xFF0000u, Pixel(20, 10)) << "the corner is filled (no round corners)";
  EXPECT_EQ(0xFFFFFFu, Pixel(19, 30)) << "one pixel left of the element: the page";
  EXPECT_EQ(0xFFFFFFu, Pixel(50, 50)) << "one pixel below";
  EXPECT_TRUE(Near(Pixel(150, 10), 0x0000FF, 2)) << std::hex << Pixel(150, 10);
  // The platform's gradient ends about 1 % short of the second colour on the last row.
  EXPECT_TRUE(Near(Pixel(150, 109), 0xFFFF00, 3)) << std::hex << Pixel(150, 109);
  const uint32_t middle = Pixel(150, 60);
  EXPECT_FALSE(Near(middle, 0x0000FF, 40) || Near(middle, 0xFFFF00, 40)) << "halfway is a blend";
}

TEST_F(Painting, ASkinnedButtonShowsItsStateAndDrawEnabledNoPaintsNothing) {
  Show("button.htm",
       "<div id=\"b\" style=\"behavior:url(#default#ZELButton);-zel-class:'#p79Button';"
       "position:absolute;left:10px;top:10px;width:80px;height:30px\"></div>"
       "<div id=\"off\" DrawEnabled=\"no\" style=\"behavior:url(#default#ZELButton);-zel-class:'#p79Button';"
       "position:absolute;left:110px;top:10px;width:80px;height:30px\"></div>");
  ZELBehavior* button = Behavior("b");
  ASSERT_NE(nullptr, button);
  ASSERT_TRUE(button->skin.IsSet() && button->skin->layerCount == 1);
  EXPECT_EQ(0x405060u, Pixel(50, 25));
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = 1;
  DISPPARAMS params{&argument, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, button->InvokeEx(ZELDISPID_FORCESTATE, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  Repaint();
  EXPECT_EQ(0x80C0F0u, Pixel(50, 25));
  // Painting switched off still reads the attributes once.
  ZELBehavior* off = Behavior("off");
  ASSERT_NE(nullptr, off);
  EXPECT_EQ(0, off->drawEnabled);
  EXPECT_EQ(1, off->stylesCached);
  EXPECT_EQ(0xFFFFFFu, Pixel(150, 25));
}

TEST_F(Painting, ProgressCoversItsShareOfTheWidthWithTheProgressLayer) {
  Show("progress.htm",
       "<div id=\"p\" ZELProgressPercentValue=\"50\" style=\"behavior:url(#default#ZELProgress);"
       "-zel-class:'#p79Progress';position:absolute;left:0px;top:0px;width:200px;height:20px\"></div>");
  ZELBehavior* progress = Behavior("p");
  ASSERT_NE(nullptr, progress);
  ASSERT_TRUE(progress->skin.IsSet() && progress->skin->layerCount == 2) << progress->skin->layerCount;
  ASSERT_NE(nullptr, progress->records.progress);
  for (int x : {1, 50, 99}) EXPECT_EQ(0x00C000u, Pixel(x, 10)) << x;
  for (int x : {100, 150, 198}) EXPECT_EQ(0x808080u, Pixel(x, 10)) << x;
  // The padding was changed for that one painting only.
  const SkinState* state =
      SKINGetStateRecord(progress->skin->stateName.c_str(), progress->skin.get(), progress->skin->flags);
  EXPECT_EQ(0, state->paddings[1].right);
  // A percent layer past the state's paddings paints the skin unchanged and writes nothing beside.
  progress->records.progress->percentLayer = 15;
  progress->skin->layerCount = 15;
  Repaint();
  progress->skin->layerCount = 2;
}

TEST_F(Painting, AScrollBarDrawsItsTrackAndAThumbOfAtLeastTenPixels) {
  Show("scroll.htm",
       "<div id=\"s\" style=\"behavior:url(#default#ZELScrollBar);overflow:hidden;-zel-width:12;"
       "-zel-color-scroll-back:#C0C0C0;-zel-color-scroll-thumb:#FF00FF;"
       "position:absolute;left:0px;top:0px;width:100px;height:100px\">"
       "<div style=\"height:10000px\"></div></div>"
       "<div id=\"fits\" style=\"behavior:url(#default#ZELScrollBar);overflow:hidden;-zel-width:12;"
       "-zel-color-scroll-back:#C0C0C0;-zel-color-scroll-thumb:#FF00FF;"
       "position:absolute;left:150px;top:0px;width:100px;height:100px\"><div style=\"height:50px\"></div></div>");
  ASSERT_NE(nullptr, Behavior("s"));
  EXPECT_EQ(12, Behavior("s")->scrollBarWidth);
  // The thumb: 100 x 100 / 10,000 = 1 pixel, raised to 10, at the top.
  EXPECT_EQ(0xFF00FFu, Pixel(94, 0));
  EXPECT_EQ(0xFF00FFu, Pixel(94, 9));
  EXPECT_EQ(0xC0C0C0u, Pixel(94, 10));
  EXPECT_EQ(0xC0C0C0u, Pixel(94, 90));
  EXPECT_EQ(0xFFFFFFu, Pixel(87, 50)) << "left of the track";
  // Scrolled halfway the thumb starts at 100 x 5,000 / 10,000.
  Eval("document.getElementById('s').scrollTop = 5000");
  Repaint();
  EXPECT_EQ(0xC0C0C0u, Pixel(94, 49));
  EXPECT_EQ(0xFF00FFu, Pixel(94, 50));
  EXPECT_EQ(0xFF00FFu, Pixel(94, 59));
  EXPECT_EQ(0xC0C0C0u, Pixel(94, 60));
  // Content that fits draws no bar.
  EXPECT_EQ(0xFFFFFFu, Pixel(244, 5));
}

TEST_F(Painting, TheRoundRectangleSetsItsLabelIntoTheTopLineAndLeavesClippingsOut) {
  Show("round.htm",
       "<div id=\"plain\" RoundRectLineColor=\"#0000FF\" RoundRectBkColor=\"#FFFFC0\" RoundRectLineWidth=\"2\" "
       "style=\"behavior:url(#default#ZELRoundRect);position:absolute;left:0px;top:0px;width:100px;height:60px\"></div>"
       "<div id=\"label\" RoundRectLineColor=\"#0000FF\" RoundRectBkColor=\"#FFFFC0\" RoundRectLineWidth=\"2\" "
       "RoundRectLabel=\"Group\" RoundRectLabelFontColor=\"#000000\" "
       "style=\"behavior:url(#default#ZELRoundRect);position:absolute;left:120px;top:0px;width:150px;height:60px\">"
       "</div>"
       "<div id=\"clip\" RoundRectBkColor=\"#FFFFC0\" RoundRectClipping3=\"0,0,0,20\" RoundRectLine64=\"0,40,-1,40\" "
       "RoundRectLine64Color=\"#FF0000\" RoundRectLine65=\"0,45,-1,45\" "
       "style=\"behavior:url(#default#ZELRoundRect);position:absolute;left:0px;top:100px;width:100px;height:60px\">"
       "</div>");
  ZELBehavior* label = Behavior("label");
  ASSERT_TRUE(Behavior("plain") && label && Behavior("clip"));
  // Without a label the outline starts at the element's top; the inside is the back colour.
  EXPECT_EQ(0x0000FFu, Pixel(50, 0));
  EXPECT_EQ(0xFFFFC0u, Pixel(50, 30));
  // With a label the panel starts half the label's height lower.
  const RECT l = label->records.roundRect->labelRect;
  const LONG shift = l.left;
  ASSERT_GT(shift, 4);
  EXPECT_EQ((l.bottom - l.top) / 2, shift);
  EXPECT_EQ(0xFFFFFFu, Pixel(120 + 140, shift - 2)) << "above the panel";
  EXPECT_EQ(0x0000FFu, Pixel(120 + 140, shift)) << "the top line right of the label";
  // Behind the label the line is cut out: only the label's text and the page show there.
  int blue = 0;
  for (LONG x = l.left; x < l.right; ++x) blue += Pixel(120 + x, shift) == 0x0000FFu;
  EXPECT_EQ(0, blue);
  // A clipping of zero width and 20 rows removes the top band over the whole width.
  for (int x : {0, 50, 99}) {
    EXPECT_EQ(0xFFFFFFu, Pixel(x, 100 + 19)) << x;
    EXPECT_EQ(0xFFFFC0u, Pixel(x == 0 ? 2 : x, 100 + 21)) << x;
  }
  // Line 64 is drawn; line 65 is not a line.
  EXPECT_EQ(0xFF0000u, Pixel(50, 140));
  EXPECT_EQ(0xFFFFC0u, Pixel(50, 145));
}

TEST_F(Painting, TheEmptyTextShowsOnlyWithoutTextAndNothingPaintsInTheHiddenBlinkPhase) {
  const std::string look = "behavior:url(#default#ZELBkColor);-zel-color:#FF0000;position:absolute;top:0px;"
                           "width:120px;height:40px;font-size:1px;color:#FF0000";
  Show("empty.htm",
       "<div id=\"empty\" EmptyText=\"Nothing here\" EmptyTextEnabled=\"yes\" style=\"" + look +
           ";left:0px\"></div>"
           "<div id=\"full\" EmptyText=\"Nothing here\" EmptyTextEnabled=\"yes\" style=\"" + look +
           ";left:150px\">x</div>");
  ZELBehavior* empty = Behavior("empty");
  ASSERT_TRUE(empty && Behavior("full"));
  // Dark pixels of the placeholder text around the element's centre, on the red background.
  auto dark = [&](int left) {
    int n = 0;
    for (int y = 10; y < 30; ++y)
      for (int x = left + 10; x < left + 110; ++x) n += (Pixel(x, y) & 0xFF0000) < 0x800000;
    return n;
  };
  EXPECT_GT(dark(0), 20);
  EXPECT_EQ(0, dark(150));
  // The hidden phase of a blinking behavior paints neither the kind nor the empty text.
  empty->blinkPhase = 1;
  Repaint();
  EXPECT_EQ(0xFFFFFFu, Pixel(60, 20));
  empty->blinkPhase = 0;
}

TEST_F(Painting, HitTestsFollowDisabledStateTheHitSwitchAndTheScrollBar) {
  Show("hit.htm",
       "<style>.through { HITDisabled: yes }</style>"
       "<div id=\"b\" style=\"behavior:url(#default#ZELButton);-zel-class:'#p79Button';width:80px;height:30px\"></div>"
       "<div id=\"t\" class=\"through\" style=\"behavior:url(#default#ZELButton);-zel-class:'#p79Button';"
       "width:80px;height:30px\"></div>"
       "<div id=\"s\" style=\"behavior:url(#default#ZELScrollBar);width:80px;height:30px\"></div>");
  ZELBehavior* button = Behavior("b");
  ZELBehavior* through = Behavior("t");
  ZELBehavior* scroll = Behavior("s");
  ASSERT_TRUE(button && through && scroll);
  auto hitAt = [](ZELBehavior* b, LONG x, LONG y) {
    BOOL hit = -1;
    LONG part = -1;
    EXPECT_EQ(S_OK, b->HitTestPoint(POINT{x, y}, &hit, &part));
    return hit;
  };
  EXPECT_EQ(TRUE, hitAt(button, 40, 15)) << "over the opaque layer";
  button->disabled = 1;
  EXPECT_EQ(FALSE, hitAt(button, 40, 15));
  button->disabled = 0;
  EXPECT_EQ(FALSE, hitAt(through, 40, 15)) << "click-through from the style sheet";
  EXPECT_EQ(TRUE, hitAt(scroll, 500, 500)) << "a scroll bar always hits";
}

TEST_F(Painting, PainterInformationGivesTheExpandAreaAndSelfResizesKeepTheCaches) {
  Show("info.htm",
       "<div id=\"s\" style=\"behavior:url(#default#ZELScrollBar);-zel-width:20;overflow:hidden;width:80px;"
       "height:30px\"><div style=\"height:300px\"></div></div>"
       "<div id=\"e\" ZELBehaviorExpandArea=\"1,2,3,4\" style=\"behavior:url(#default#ZELBkColor);"
       "-zel-color:#00FF00;width:80px;height:30px\"></div>");
  ZELBehavior* scroll = Behavior("s");
  ZELBehavior* expand = Behavior("e");
  ASSERT_TRUE(scroll && expand);
  HTML_PAINTER_INFO info{};
  ASSERT_EQ(S_OK, scroll->GetPainterInfo(&info));
  EXPECT_EQ(0x2022, info.lFlags);
  EXPECT_EQ(HTMLPAINT_ZORDER_BELOW_CONTENT, info.lZOrder);
  EXPECT_EQ("0,0," + std::to_string(20 - GetSystemMetrics(SM_CXVSCROLL) + 3) + ",0", wintest::RectText(info.rcExpand));
  ASSERT_EQ(S_OK, expand->GetPainterInfo(&info));
  EXPECT_EQ("1,2,3,4", wintest::RectText(info.rcExpand));

  // A resize made by autosize keeps the caches; the next one drops them.
  ZELSizedBufferSet(&expand->imageCacheFile, "cached.png");
  expand->selfResizes = 1;
  expand->OnResize(SIZE{10, 10});
  EXPECT_EQ(0, expand->selfResizes);
  ASSERT_NE(nullptr, expand->imageCacheFile.data);
  EXPECT_STREQ("cached.png", expand->imageCacheFile.data);
  expand->OnResize(SIZE{12, 10});
  EXPECT_TRUE(!expand->imageCacheFile.data || !*expand->imageCacheFile.data);
}

}  // namespace

namespace {

TEST_F(Painting, AnAutosizedButtonWhoseSkinNamesNoFontFitsItsLabelInTheSystemFont) {
  // The skin class's layer names no font: its label is drawn in the system font, so the element is
  // sized to the label in that font, as one without a class is.
  const std::string look = "display:inline-block;padding:3px 8px;-zel-autosize:yes;-zel-autosize-width-min:40\"";
  Show("autosizefont.htm",
       "<p><span id=\"skinned\" zelLabel=\"Autosized label\" style=\"behavior:url(#default#ZELButton);"
       "-zel-class:'#p79Button';" + look + "></span></p>"
       "<p><span id=\"plain\" zelLabel=\"Autosized label\" style=\"behavior:url(#default#ZELButton);" + look +
       "></span></p>");
  ASSERT_TRUE(Behavior("skinned") && Behavior("plain"));
  const std::string size = "[e.style.pixelWidth, e.style.pixelHeight].join()";
  const std::string skinned = Eval("var e = document.getElementById('skinned'); " + size);
  EXPECT_EQ(Eval("var e = document.getElementById('plain'); " + size), skinned);
  Eval("var e = document.getElementById('skinned')");
  EXPECT_GT(std::stoi(Eval("e.style.pixelWidth")), 60) << skinned;
  EXPECT_GE(std::stoi(Eval("e.style.pixelHeight")), 12) << skinned;

  // On the surface the skin covers the whole label: its colour runs along the element's last row
  // and the ink of the label lies inside the element.
  Repaint();
  const int left = std::stoi(Eval("e.offsetLeft")), top = std::stoi(Eval("e.offsetTop"));
  const int width = std::stoi(Eval("e.offsetWidth")), height = std::stoi(Eval("e.offsetHeight"));
  int ink = 0;
  for (int y = top + 3; y < top + height - 3; ++y) {
    for (int x = left + 8; x < left + width - 8; ++x) ink += Pixel(x, y) != 0x405060u;
  }
  EXPECT_GT(ink, 40) << "the label is drawn";
  for (int x = left + 4; x < left + width - 4; x += 4) EXPECT_EQ(0x405060u, Pixel(x, top + height - 2)) << x;
  for (int y = top - 4; y < top + height + 4; ++y) EXPECT_EQ(0xFFFFFFu, Pixel(left + width + 1, y)) << y;
}

}  // namespace
