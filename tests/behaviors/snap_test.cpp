// Snapping on a real page: the position words, a negative word from the far side, "SnapNoSize",
// one snap behavior per anchor shared by the elements that snap to it, an anchor that is not there,
// and a forged link value on the anchor.
#include "behaviors/snap.h"

#include <gtest/gtest.h>

#include <string>

#include "behaviorpage.h"

using behaviortest::BehaviorPage;

namespace {

const char kAnchor[] =
    "<div id=\"anchor\" style=\"position:absolute;left:50px;top:40px;width:200px;height:100px\"></div>";

std::string Snapper(const std::string& id, const std::string& attributes) {
  return "<div id=\"" + id + "\" Snap=\"anchor\" " + attributes +
         " style=\"behavior:url(#default#ZELBkColor);position:absolute;left:0px;top:0px;width:33px;height:7px\">"
         "</div>";
}

TEST_F(BehaviorPage, SnapPositionWordsPlaceAndSizeTheElement) {
  Open("snapwords.htm", std::string(kAnchor) + Snapper("words", "SnapPosition=\"10,auto;50%\"") +
                            Snapper("negative", "SnapPosition=\"-20\"") +
                            Snapper("nosize", "SnapPosition=\"5 6\" SnapNoSize=\"1\""));
  struct Case {
    const char* id;
    const char* placed;  // left, top, width, height of the style
  };
  const Case cases[] = {
      {"words", "60,40,100,100"},     // left moved by 10, top automatic, half the width, height automatic
      {"negative", "230,40,20,100"},  // 20 px before the right end
      {"nosize", "55,46,33,7"},       // only the position is written
  };
  for (const Case& c : cases) {
    const std::string s = "document.getElementById('" + std::string(c.id) + "').style";
    EXPECT_EQ(c.placed,
              Eval("[" + s + ".pixelLeft," + s + ".pixelTop," + s + ".pixelWidth," + s + ".pixelHeight].join()"))
        << c.id;
  }
}

TEST_F(BehaviorPage, AnAnchorNamedBeyondAsciiIsFound) {
  // The name comes back from the code page as the character it was, not widened byte by byte.
  Open("snapname.htm",
       "<div id=\"caf&#233;\" style=\"position:absolute;left:50px;top:40px;width:200px;height:100px\"></div>"
       "<div id=\"s\" Snap=\"caf&#233;\" SnapPosition=\"10\" style=\"behavior:url(#default#ZELBkColor);"
       "position:absolute;left:0px;top:0px;width:33px;height:7px\"></div>");
  EXPECT_EQ("60", Eval("document.getElementById('s').style.pixelLeft"));
}

TEST_F(BehaviorPage, ElementsOfOneAnchorShareItsSnapBehavior) {
  Open("snapshare.htm", std::string(kAnchor) + Snapper("one", "") + Snapper("two", ""));
  ZELBehavior* one = Behavior("one");
  ZELBehavior* two = Behavior("two");
  ASSERT_TRUE(one && two);
  ASSERT_NE(0u, one->snapPeer);
  EXPECT_EQ(one->snapPeer, two->snapPeer);
  // The later link replaced the earlier one; the anchor holds the snap behavior's id.
  CZELBehavior* found = ZELBehaviorFromId(two->snapPeer);
  auto* snap = dynamic_cast<ZELBehavior*>(found);
  ASSERT_NE(nullptr, snap);
  EXPECT_EQ(ZELKIND_SNAP, snap->kind);
  EXPECT_EQ(two->id, snap->snapPeer);
  EXPECT_EQ(1u, snap->snapLinked);
  EXPECT_EQ(std::to_string(snap->id), Eval("String(document.getElementById('anchor').getAttribute('" +
                                           std::string(kSnapAttribute, kSnapAttribute + 44) + "', 1))"));

  // A "Snap" that names nothing keeps the link and the place.
  const std::string before = Eval("document.getElementById('one').style.pixelLeft");
  Eval("document.getElementById('one').setAttribute('Snap', 'nothere')");
  IHTMLElement* element = nullptr;
  one->elementSite->GetElement(&element);
  EXPECT_EQ(1, ReadSnapAttributes(one, element));
  element->Release();
  EXPECT_EQ(snap->id, one->snapPeer);
  EXPECT_EQ(1u, snap->snapLinked);
  EXPECT_EQ(before, Eval("document.getElementById('one').style.pixelLeft"));
  found->Release();
}

TEST_F(BehaviorPage, AForgedSnapLinkOnTheAnchorGetsAFreshSnapBehavior) {
  // The page writes numbers of its own where the link is kept: one no behavior has, and the id of
  // a behavior that is no snap behavior of this anchor.
  const std::string attribute(kSnapAttribute, kSnapAttribute + 44);
  for (const char* forged : {"305419896", "self"}) {
    SCOPED_TRACE(forged);
    Open(std::string("snapforged") + (forged[0] == 's' ? "2" : "1") + ".htm",
         "<div id=\"anchor\" style=\"position:absolute;left:50px;top:40px;width:200px;height:100px\"></div>"
         "<div id=\"other\" style=\"behavior:url(#default#ZELBkColor)\"></div>");
    ZELBehavior* other = Behavior("other");
    ASSERT_NE(nullptr, other);
    const std::string value = forged[0] == 's' ? std::to_string(other->id) : forged;
    Eval("document.getElementById('anchor').setAttribute('" + attribute + "', '" + value + "', 1)");
    IHTMLElement* page = nullptr;
    other->elementSite->GetElement(&page);
    IDispatch* document = nullptr;
    page->get_document(&document);
    IHTMLDocument3* document3 = nullptr;
    document->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&document3));
    BSTR id = SysAllocString(u"anchor");
    IHTMLElement* anchor = nullptr;
    document3->getElementById(id, &anchor);
    SysFreeString(id);
    document3->Release();
    document->Release();
    page->Release();
    ZELBehavior* snap = GetOrAttachSnapBehavior(other, anchor);
    ASSERT_NE(nullptr, snap);
    EXPECT_EQ(ZELKIND_SNAP, snap->kind);
    EXPECT_NE(other, snap);
    EXPECT_EQ(std::to_string(snap->id),
              Eval("String(document.getElementById('anchor').getAttribute('" + attribute + "', 1))"));
    static_cast<IElementBehavior*>(snap)->Release();
    anchor->Release();
    TearDown();
  }
}

}  // namespace

namespace {

TEST_F(BehaviorPage, ANewSnapAttributeMovesTheElementAndItFollowsItsAnchor) {
  Open("snapchange.htm",
       std::string(kAnchor) +
           "<div id=\"second\" style=\"position:absolute;left:10px;top:150px;width:80px;height:30px\"></div>" +
           Snapper("moved", "SnapPosition=\"5,6\" SnapNoSize=\"1\""));
  ZELBehavior* moved = Behavior("moved");
  ASSERT_NE(nullptr, moved);
  const std::string placed = "[s.pixelLeft, s.pixelTop].join()";
  Eval("var s = document.getElementById('moved').style");
  ASSERT_EQ("55,46", Eval(placed));
  CZELBehavior* first = ZELBehaviorFromId(moved->snapPeer);
  ASSERT_NE(nullptr, first);

  // The page names another anchor: the element goes there, and the first anchor's snap behavior
  // lets go of the link.
  Eval("document.getElementById('moved').setAttribute('Snap', 'second')");
  EXPECT_EQ("15,156", Eval(placed));
  EXPECT_NE(first->id, moved->snapPeer);
  EXPECT_EQ(0u, dynamic_cast<ZELBehavior*>(first)->snapLinked);
  first->Release();

  // The anchor moves and says so: the element follows.
  Eval("var a = document.getElementById('second'); a.style.left = '70px'; a.style.top = '100px';"
       "a.fireEvent('onmove', document.createEventObject())");
  EXPECT_EQ("75,106", Eval(placed));
}

}  // namespace

namespace {

using behaviortest::PaintedPage;

class SnapPainting : public PaintedPage {};

TEST_F(SnapPainting, HidingOrShowingTheAnchorTakesTheElementSnappedToItAlong) {
  // "early" snapped first and lost the link to "late"; only the linked element follows the anchor.
  auto glued = [](const char* id, const char* colour, const char* position) {
    return std::string("<div id=\"") + id + "\" Snap=\"anchor\" SnapNoSize=\"1\" SnapPosition=\"" + position +
           "\" style=\"behavior:url(#default#ZELBkColor);-zel-color:" + colour +
           ";position:absolute;left:0px;top:0px;width:40px;height:20px\"></div>";
  };
  Open("snapshown.htm", std::string(kAnchor) + glued("early", "#00FF00", "0 0") + glued("late", "#FF0000", "0 50"));
  ShowWindow(window_, SW_SHOW);
  server_ = FindIEServer(window_);
  ASSERT_NE(nullptr, server_);
  ASSERT_NE(nullptr, Behavior("late"));
  Repaint();
  ASSERT_EQ(0x00FF00u, Pixel(70, 50));
  ASSERT_EQ(0xFF0000u, Pixel(70, 100));

  struct Step {
    const char* change;  // on the anchor's style
    const char* late;    // the late element's own style afterwards: visibility/display
    uint32_t latePixel;
  };
  const Step steps[] = {
      {"visibility = 'hidden'", "hidden/", 0xFFFFFF},
      {"visibility = 'visible'", "visible/", 0xFF0000},
      {"display = 'none'", "visible/none", 0xFFFFFF},
      {"display = 'block'", "visible/block", 0xFF0000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    Eval(std::string("document.getElementById('anchor').style.") + step.change);
    EXPECT_EQ(step.late, Eval("var s = document.getElementById('late').style; s.visibility + '/' + s.display"));
    EXPECT_EQ("/", Eval("var s = document.getElementById('early').style; s.visibility + '/' + s.display"));
    Repaint();
    EXPECT_EQ(step.latePixel, Pixel(70, 100));
    EXPECT_EQ(0x00FF00u, Pixel(70, 50)) << "the element that lost its link stays";
  }
}

}  // namespace
