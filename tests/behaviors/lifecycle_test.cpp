// The behavior's life on a real page: bound, content ready, document ready (its interface-ready
// event, the container's list, the sink), detached and destroyed with every reference given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/idtable.h"
#include "behaviors/behavior.h"
#include "behaviors/windows.h"
#include "pages.h"

using namespace behaviortest;

namespace {

const char* const kKinds[] = {
    "ZELBase",          "ZELDummy",          "ZELContainer", "ZELWindowBackground",
    "ZELBkColor",       "ZELText",           "ZELFrame",     "ZELRollover",
    "ZELButton",        "ZELRadioButton",    "ZELCheckBox",  "ZELRoundRect",
    "ZELAnimatedImage", "ZELImage",          "ZELScrollBar", "ZELSnap",
    "ZELListView",      "ZELTreeView",       "ZELHeader",    "ZELAudioMeter",
    "ZELAudioScope",    "ZELParseInnerText", "ZELProgress",  "ZELOverlayWindow",
};

std::string KindsPage() {
  std::string html = "<html><body>";
  for (const char* kind : kKinds)
    html += std::string("<div id=\"") + kind + "\" style=\"width:20px;height:10px;behavior:url(#default#" + kind +
            ")\"></div>";
  html += "<form id=\"ZELForm\" style=\"behavior:url(#default#ZELForm)\"></form><script>";
  // Each element says when its interface is ready.
  for (const char* kind : kKinds)
    html += std::string("document.getElementById('") + kind +
            "').ZELOnInterfaceReady = function () { external.record('ready " + kind + "'); };";
  html += "document.getElementById('ZELForm').ZELOnInterfaceReady = function () { external.record('ready ZELForm'); };";
  html += "</script></body></html>";
  return html;
}

TEST(BehaviorLifecycle, EveryKindAttachesAndEverythingIsGivenBackAtTheEnd) {
  SetUpBehaviors();
  wintest::Entry("lifecycle\\blank.htm", "<html><body>blank</body></html>");
  const DWORD liveBefore = IdTableLiveCount();
  wintest::ClearRecords();
  HWND window = OpenPage("lifecycle\\kinds.htm", KindsPage());
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = wintest::ContainerOf(window);
  ASSERT_TRUE(container.IsSet());

  // Every kind is in the container's list, with its sink where it listens to its element.
  std::vector<DWORD> ids;
  for (const char* kind : kKinds) {
    ZELBehavior* b = Find(container, kind);
    ASSERT_NE(nullptr, b) << kind;
    EXPECT_EQ(1, b->documentReady) << kind;
    EXPECT_STRCASEEQ("DIV", b->tagName.data) << kind;
    EXPECT_EQ(b->eventsMask != 0, b->eventSink != nullptr) << kind;
    EXPECT_TRUE(IsValidBehavior(b));
    // The overlay view opens only with the overlay painter flag.
    void* overlay = nullptr;
    EXPECT_EQ(E_NOINTERFACE, b->QueryInterface(IID_IHTMLPainterOverlay, &overlay)) << kind;
    ids.push_back(b->id);
    static_cast<IElementBehavior*>(b)->Release();
  }
  ZELBehavior* form = Find(container, "ZELForm");
  ASSERT_NE(nullptr, form);
  EXPECT_EQ(ZELKIND_FORM, form->kind);
  ids.push_back(form->id);
  static_cast<IElementBehavior*>(form)->Release();

  // The interface-ready event: once per kind, never for the base and the container.
  std::vector<std::string> ready = wintest::Records();
  for (const char* kind : kKinds) {
    const int expected = std::string(kind) == "ZELBase" || std::string(kind) == "ZELContainer" ? 0 : 1;
    EXPECT_EQ(expected, std::count(ready.begin(), ready.end(), std::string("ready ") + kind)) << kind;
  }
  EXPECT_EQ(1, std::count(ready.begin(), ready.end(), "ready ZELForm"));

  // Leaving the page detaches every behavior: the lists are empty, the ids gone, the references
  // given back (the id table is where it started once the window is gone).
  ASSERT_EQ(0, ZELContainerNavigate(container, container, wintest::Url("lifecycle\\blank.htm").c_str(), nullptr, 0,
                                    nullptr, nullptr));
  ASSERT_TRUE(wintest::PumpUntil([&] { return wintest::Eval(container, "document.body.innerText") == "blank"; }));
  wintest::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(0, ListCount(&container->behaviors));
  EXPECT_EQ(0, ListCount(&container->windowedBehaviors));
  for (DWORD id : ids) EXPECT_EQ(nullptr, ZELBehaviorFromId(id)) << id;
  container = ZELContainerPtr();
  DestroyWindow(window);
  wintest::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(liveBefore, IdTableLiveCount());
}

TEST(BehaviorLifecycle, ABehaviorRemovedByScriptLeavesTheListsAsTheyWere) {
  SetUpBehaviors();
  HWND window = OpenPage("lifecycle\\remove.htm",
                         "<html><body><div id=\"a\" style=\"behavior:url(#default#ZELButton)\"></div>"
                         "<div id=\"b\"></div></body></html>");
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = wintest::ContainerOf(window);
  const LONG before = ListCount(&container->behaviors);
  ASSERT_EQ(1, before);
  const std::string cookie = wintest::Eval(container, "document.getElementById('b').addBehavior('#default#ZELImage')");
  ASSERT_NE("0", cookie);
  ASSERT_EQ(2, ListCount(&container->behaviors));
  ZELBehavior* added = Find(container, "b");
  ASSERT_NE(nullptr, added);
  EXPECT_EQ(ZELKIND_IMAGE, added->kind);
  const DWORD id = added->id;
  EXPECT_EQ("true", wintest::Eval(container, "document.getElementById('b').removeBehavior(" + cookie + ")"));
  // Detached: out of the list, no site, no sink; only this test's reference keeps it.
  EXPECT_EQ(before, ListCount(&container->behaviors));
  EXPECT_EQ(nullptr, added->elementSite);
  EXPECT_EQ(nullptr, added->eventSink);
  EXPECT_EQ(0, added->documentReady);
  EXPECT_TRUE(IsValidBehavior(added));
  // A second Detach finds nothing to give back.
  added->Detach();
  EXPECT_EQ(before, ListCount(&container->behaviors));
  EXPECT_EQ(0u, static_cast<IElementBehavior*>(added)->Release());
  EXPECT_EQ(nullptr, ZELBehaviorFromId(id));
  DestroyWindow(window);
}

// A container window of another top-level window, attached into a "ZELContainer" element, lives in
// the element's place until the element goes; then it is back with its old parent, hidden, with
// the behavior it carried before.
TEST(BehaviorLifecycle, AnAttachedContainerWindowIsGivenBackToItsOldParent) {
  SetUpBehaviors();
  wintest::Entry("attach\\blank.htm", "<html><body>blank</body></html>");
  HWND host = OpenPage("attach\\host.htm",
                       "<html><body><div id=\"box\" style=\"width:100px;height:80px;"
                       "behavior:url(#default#ZELContainer)\"></div></body></html>");
  HWND other = OpenPage("attach\\other.htm", "<html><body>other</body></html>");
  ASSERT_TRUE(host && other);
  ZELContainerPtr hostContainer = wintest::ContainerOf(host), otherContainer = wintest::ContainerOf(other);
  ASSERT_TRUE(hostContainer.IsSet() && otherContainer.IsSet());
  ZELBehavior* box = Find(hostContainer, "box");
  ASSERT_NE(nullptr, box);
  HWND moved = otherContainer->window;
  HWND oldParent = GetParent(moved);
  HANDLE oldBehavior = GetPropA(moved, "CZELBEHAVIOR");

  ASSERT_TRUE(ZELBehaviorAttachContainerWindow(box, otherContainer));
  EXPECT_EQ(host, GetAncestor(moved, GA_ROOT));
  EXPECT_EQ(moved, box->window);
  EXPECT_NE(nullptr, GetPropA(moved, "ATTACHED:FROM"));
  EXPECT_EQ(static_cast<CZELBehavior*>(box), GetPropA(moved, "CZELBEHAVIOR"));
  EXPECT_FALSE(ZELBehaviorAttachContainerWindow(box, otherContainer)) << "attached already";
  EXPECT_FALSE(ZELBehaviorWindowGivenBack(moved));
  static_cast<IElementBehavior*>(box)->Release();

  // Leaving the page detaches the element's behavior.
  ASSERT_EQ(0, ZELContainerNavigate(hostContainer, hostContainer, wintest::Url("attach\\blank.htm").c_str(), nullptr,
                                    0, nullptr, nullptr));
  ASSERT_TRUE(wintest::PumpUntil([&] { return wintest::Eval(hostContainer, "document.body.innerText") == "blank"; }));
  EXPECT_TRUE(IsWindow(moved));
  EXPECT_EQ(oldParent, GetParent(moved));
  EXPECT_EQ(oldBehavior, GetPropA(moved, "CZELBEHAVIOR"));
  EXPECT_EQ(nullptr, GetPropA(moved, "ATTACHED:FROM"));
  EXPECT_EQ(nullptr, GetPropA(moved, "DETACH:ONCLOSE"));
  EXPECT_FALSE(IsWindowVisible(moved));
  EXPECT_TRUE(ZELBehaviorWindowGivenBack(moved));
  hostContainer = ZELContainerPtr();
  otherContainer = ZELContainerPtr();
  DestroyWindow(other);
  DestroyWindow(host);
}

}  // namespace
