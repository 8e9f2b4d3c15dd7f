// Lookups of containers, elements and keys on laid-out pages: the element under a point through
// frames, element geometry, the browser's activation marks, the keystrokes the browser may see,
// the key-state mask and the travel log from the container's thread and from another one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/hosthooks.h"
#include "base/msgloop.h"
#include "base/variants.h"
#include "base/messages.h"
#include "browser/hostservices.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "fixture.h"
#include "html/exdisp.h"

using namespace wintest;

namespace {

class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
  }
  // window_ names just the window opened last. A test that opens several has to destroy the
  // earlier ones itself.
  void TearDown() override {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
  }
  // Creates the container at 640 by 480, always visible whatever flags are passed, and waits until
  // its page is ready. Each call overwrites window_.
  ZELContainerPtr Open(const std::string& name, DWORD flags = WB_ALLOWSZEL) {
    const std::string url = Url("lookups\\" + name);
    const LONG position[4] = {0, 0, 640, 480};
    ZELIBCCreate("win", "Title", url.c_str(), position, nullptr, nullptr, flags | WB_VISIBLE, 0, &window_, {}, {});
    EXPECT_TRUE(WaitReady(window_));
    ZELContainerPtr container = ContainerOf(window_);
    // The page is laid out in a browser of the window's size.
    if (IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer)) {
      // The browser is sized by hand to the 640 by 480 of the window, since the tests below
      // compare pixel positions. The pointer is a counted reference, released once the size is
      // set.
      browser->put_Width(640);
      browser->put_Height(480);
      browser->Release();
    }
    return container;
  }
  HWND window_ = nullptr;
};

// Takes over the heap string and frees it on return. A null string becomes "<null>", so a missing
// id can be told from an empty one in a failure message.
std::string Id(IHTMLElement* element) {
  HeapBlockPtr<char> id(ZELGetElementId(element));
  return id ? id.get() : "<null>";
}

TEST_F(Lookups, TheElementUnderAPointIsFoundInsideFramesButNotOnTheirBorder) {
  Entry("lookups\\inner.htm", "<html><body style=\"margin:0\"><div id=\"inside\" style=\"height:300px\">in</div>"
                              "</body></html>");
  Entry("lookups\\outer.htm",
        "<html><body style=\"margin:0\"><div id=\"before\" style=\"height:40px\">x</div>"
        "<iframe id=\"frame\" src=\"inner.htm\" style=\"margin-left:50px;width:200px;height:100px;border:0\">"
        "</iframe></body></html>");
  ZELContainerPtr container = Open("outer.htm");
  // frames.length becomes 1 as soon as the frame element exists, which does not mean that
  // inner.htm has loaded. The pump after it, whose condition is never true, gives the inner page
  // time to arrive and be laid out.
  ASSERT_TRUE(PumpUntil([&] { return Eval(container, "String(frames.length)") == "1"; }));
  PumpUntil([] { return false; }, 300);
  IHTMLDocument2* document = ZELGetContainerDocument(container);
  ASSERT_NE(nullptr, document);

  IHTMLElement* frame = nullptr;
  // The frame starts after a 50 pixel margin and below a 40 pixel block, so (60, 50) lies about 10
  // pixels inside it both ways. The document's own elementFromPoint stops at the frame element,
  // which is what is wanted here for measuring it.
  ASSERT_EQ(S_OK, document->elementFromPoint(60, 50, &frame));
  ASSERT_NE(nullptr, frame);
  LONG width = 0, height = 0, x = 0, y = 0;
  ZELGetElementRect(frame, &width, &height, nullptr, nullptr, &x, &y);
  frame->Release();
  EXPECT_EQ(200, width);
  EXPECT_EQ(100, height);

  // The points are derived from the measured rectangle, not from the style sheet numbers. With a
  // width of 200 the last column belonging to the inner page is x + 199, and x + 200 is already
  // outside. The left and top edges count as the frame itself.
  const struct {
    LONG x, y;
    const char* id;
  } cases[] = {
      {x, y + 10, "frame"},           // on the left edge: the frame itself
      {x + 10, y, "frame"},           // on the top edge
      {x + 10, y + 10, "inside"},     // inside: the inner page's element
      {x + width - 1, y + 5, "inside"},
      {x + width, y + 5, "!inside"},  // on or past the right edge: not the inner page
      {5, 5, "before"},
  };
  for (const auto& c : cases) {
    IHTMLElement* element = ZELElementFromPointDeep(document, c.x, c.y);
    std::string id = element ? Id(element) : "<none>";
    // Past the right edge the test does not fix which outer element is hit, only that the search
    // did not go down into the inner page.
    if (std::string(c.id) == "!inside") {
      EXPECT_NE("inside", id) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(c.id, id) << c.x << "," << c.y;
    }
    // The lookup returns a counted element or null, so the release is conditional and comes after
    // the id has been read.
    if (element) element->Release();
  }

  HeapBlockPtr<char> url(ZELGetDocumentURL(document));
  ASSERT_TRUE(url);
  EXPECT_NE(nullptr, std::strstr(url.get(), "outer.htm"));
  document->Release();
}

TEST_F(Lookups, ElementGeometryTextsAndStyle) {
  Entry("lookups\\geometry.htm",
        "<html><body style=\"margin:0\"><div id=\"box\" class=\"a b\" style=\"height:3000px;padding-top:20px\">"
        "<p id=\"p\" style=\"margin:0;display:inline;visibility:hidden\">text</p></div></body></html>");
  ZELContainerPtr container = Open("geometry.htm");
  IHTMLDocument2* document = ZELGetContainerDocument(container);
  ASSERT_NE(nullptr, document);
  // Which of the two elements scrolls the page depends on the document mode, so both are set and
  // the one that does not scroll ignores it.
  Eval(container, "document.body.scrollTop = 100; document.documentElement.scrollTop = 100;");
  IHTMLElementCollection* all = nullptr;
  document->get_all(&all);
  // The collection is asked by name, with an empty variant for the index. The name variant owns a
  // string and is cleared once the item is found.
  VARIANT name;
  VariantFromAnsi(&name, "box");
  IDispatch* item = nullptr;
  VARIANT none;
  VariantInit(&none);
  all->item(name, none, &item);
  VariantClear(&name);
  all->Release();
  ASSERT_NE(nullptr, item);
  IHTMLElement* box = nullptr;
  item->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&box));
  item->Release();
  ASSERT_NE(nullptr, box);

  EXPECT_EQ("box", Id(box));
  HeapBlockPtr<char> tag(ZELGetElementTagName(box));
  HeapBlockPtr<char> cls(ZELGetElementClassName(box));
  EXPECT_STREQ("DIV", tag.get());
  EXPECT_STREQ("a b", cls.get());

  LONG scrollX = -1, scrollY = -1, x = -1, y = -1;
  ZELGetElementDocumentPosition(box, &scrollX, &scrollY, &x, &y);
  // Kept aside because the next call writes into scrollY again.
  const LONG scrolled = scrollY;
  LONG withScroll = -1, withoutScroll = -1;
  // Asking for the vertical scroll changes the meaning of the returned y: it becomes relative to
  // the visible part. A box at document y 0 on a page scrolled by 100 gives -100 here, and 0 from
  // the call below that passes no scroll output.
  ZELGetElementRect(box, nullptr, nullptr, nullptr, &scrollY, nullptr, &withScroll);
  ZELGetElementRect(box, nullptr, nullptr, nullptr, nullptr, nullptr, &withoutScroll);
  EXPECT_EQ(y, withoutScroll);  // without a scroll output nothing is taken off
  EXPECT_EQ(y - scrolled, withScroll);

  char display[128];
  ZELGetElementCurrentDisplay(display, box);
  EXPECT_STREQ("block", display);
  // The second argument is the fallback: "20px" is read as 20, and an unknown property gives back
  // the 7. Since 7 could also be a real value, the last error tells the two apart:
  // ERROR_INVALID_FUNCTION, which is 1, when the property was found and ERROR_SUCCESS when it was
  // not. It has to be read before another call can change it.
  EXPECT_EQ(20u, ZELGetElementStyleText(box, 7, u"paddingTop"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), GetLastError());
  EXPECT_EQ(7u, ZELGetElementStyleText(box, 7, u"noSuchProperty"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  box->Release();
  document->Release();
}

// A page with a body margin: every element's document position is the top left of its box on
// the page, through the body, a positioned box with a border and a table cell.
TEST_F(Lookups, TheDocumentPositionIsTheElementsBoxOnThePage) {
  Entry("lookups\\margins.htm",
        "<html><body style=\"margin:21px 16px\"><h1>Title</h1><div id=\"flow\" style=\"height:30px\"></div>"
        "<div style=\"position:relative;left:7px;border:3px solid;padding:2px\">"
        "<div id=\"inner\" style=\"margin-left:5px;height:10px\"></div></div>"
        "<table><tr><td>a</td><td><div id=\"cell\" style=\"width:20px;height:10px\"></div></td></tr></table>"
        "<div id=\"absolute\" style=\"position:absolute;left:30px;top:40px;width:10px;height:10px\"></div>"
        "</body></html>");
  ZELContainerPtr container = Open("margins.htm");
  IHTMLDocument2* document = ZELGetContainerDocument(container);
  ASSERT_NE(nullptr, document);
  IHTMLDocument3* third = nullptr;
  document->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&third));
  document->Release();
  ASSERT_NE(nullptr, third);
  // The page is not scrolled, so getBoundingClientRect and the document position must agree. For
  // "inner" the left side adds up as body margin 16, offset 7, border 3, padding 2 and its own
  // margin 5, which makes 33. Leaving out a border or a positioned parent on the way up would show
  // in the comparison.
  for (const char* id : {"flow", "inner", "cell", "absolute"}) {
    const std::string box = Eval(container, std::string("var r = document.getElementById('") + id +
                                                "').getBoundingClientRect(); r.left + ',' + r.top");
    // The ids are plain ASCII, so widening them character by character gives the right UTF-16
    // text. The BSTR belongs to the test and is freed after the lookup.
    BSTR name = SysAllocString(std::u16string(id, id + std::strlen(id)).c_str());
    IHTMLElement* element = nullptr;
    third->getElementById(name, &element);
    SysFreeString(name);
    ASSERT_NE(nullptr, element) << id;
    LONG scrollX = -1, scrollY = -1, x = -1, y = -1;
    ZELGetElementDocumentPosition(element, &scrollX, &scrollY, &x, &y);
    element->Release();
    EXPECT_EQ(box, std::to_string(x) + "," + std::to_string(y)) << id;
    EXPECT_EQ(0, scrollX);
    EXPECT_EQ(0, scrollY);
  }
  // The flow element stands at the body's margin, under the heading.
  EXPECT_EQ("16", Eval(container, "String(document.getElementById('flow').getBoundingClientRect().left)"));
  // No ancestor of this element is positioned, so its left and top count from the page's origin
  // and the body margin of 16 and 21 is not added.
  EXPECT_EQ("30,40", Eval(container, "var r = document.getElementById('absolute').getBoundingClientRect(); "
                                     "r.left + ',' + r.top"));
  third->Release();
}

TEST_F(Lookups, TheBrowserServerWindowIsActivatedOnce) {
  Entry("lookups\\plain.htm", "<html><body>x</body></html>");
  ZELContainerPtr container = Open("plain.htm");
  HWND server = FindIEServerWindow(window_);
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(container->window, ZELGetBrowserHostWindow(server));
  // Opening the page may already have set these marks, so the test starts from a known state
  // without them.
  RemovePropA(server, "IESERVERACTIVATING");
  RemovePropA(server, "IESERVERACTIVATED");
  EXPECT_FALSE(ZELIESERVERActivating(window_));
  // Without the activating mark there is no first activation to report, and this call must not use
  // it up: the one made after the mark is set still has to return TRUE.
  EXPECT_FALSE(ZELIESERVERFirstActivation(window_));
  SetPropA(server, "IESERVERACTIVATING", reinterpret_cast<HANDLE>(1));
  EXPECT_TRUE(ZELIESERVERActivating(window_));
  EXPECT_TRUE(ZELIESERVERFirstActivation(window_));
  // Nothing changed since the previous call, so it is that call itself which records that the
  // activation has been reported.
  EXPECT_FALSE(ZELIESERVERFirstActivation(window_));

  EXPECT_TRUE(ZELIsUserInputEnabled(server));
  SetPropA(container->window, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  EXPECT_FALSE(ZELIsUserInputEnabled(server));  // through its container window
  RemovePropA(container->window, "ZELDISABLEUSERINPUT");

  EXPECT_FALSE(ZELWindowUsesSkinPaint(server));  // no skin in its window record
  EXPECT_TRUE(ZELWindowUsesSkinPaint(window_));
}

TEST_F(Lookups, TheLastScriptElementIsTheDocumentsLastScript) {
  // A paragraph follows the second script, so the last element of the document is not the answer.
  // One script stands in the head and one in the body, so both parts have to be searched.
  Entry("lookups\\scripts.htm", "<html><head><script id=\"first\">var a = 1;</script></head><body>x"
                                 "<script id=\"second\">var b = 2;</script><p>after</p></body></html>");
  Entry("lookups\\noscript.htm", "<html><body>x</body></html>");
  for (const auto& [page, expected] : {std::pair<const char*, const char*>{"scripts.htm", "second"},
                                       {"noscript.htm", "<none>"}}) {
    ZELContainerPtr container = Open(page);
    IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
    ASSERT_NE(nullptr, browser);
    IHTMLElement* last = ZELGetLastScriptElement(browser);
    EXPECT_EQ(expected, last ? Id(last) : std::string("<none>")) << page;
    if (last) last->Release();
    browser->Release();
    // Open overwrites window_ on the next round, so each window is destroyed here. Setting the
    // member to null keeps TearDown from touching a handle that is gone.
    DestroyWindow(window_);
    window_ = nullptr;
  }
  EXPECT_EQ(nullptr, ZELGetLastScriptElement(nullptr));
}

TEST_F(Lookups, KeystrokesTheBrowserMayTranslate) {
  // The answer depends on three things together. F5 and Ctrl+N are held back only when own is set,
  // and Ctrl+L in both modes. Without Control, the L and minus keys go through as ordinary typing,
  // and Ctrl+A passes even in own mode.
  const struct {
    UINT key;
    BOOL control, own, reaches;
  } cases[] = {
      {VK_F5, FALSE, TRUE, FALSE},       {VK_F5, FALSE, FALSE, TRUE},       {'L', TRUE, FALSE, FALSE},
      {'L', TRUE, TRUE, FALSE},          {'L', FALSE, TRUE, TRUE},          {'N', TRUE, TRUE, FALSE},
      {'N', TRUE, FALSE, TRUE},          {'P', TRUE, TRUE, FALSE},          {VK_ADD, TRUE, TRUE, FALSE},
      {VK_SUBTRACT, TRUE, TRUE, FALSE},  {VK_SUBTRACT, FALSE, TRUE, TRUE},  {'A', TRUE, TRUE, TRUE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reaches, ZELAcceleratorReachesBrowser(c.key, c.control, c.own))
        << c.key << " control " << c.control << " own " << c.own;
  }
  // Null for both arguments is accepted and answers 1, the value of S_FALSE.
  EXPECT_EQ(1, ZELRendererTranslateAccelerator(nullptr, nullptr));
}

TEST_F(Lookups, PageInputsKeepTabEnterAndArrowsThroughTheMessageLoop) {
  // The loops offer every message to the browser and to the dialog manager of the container window
  // before dispatching it; a page's inputs must still get the keys a dialog would take.
  const ZELHostHooks saved = ZELGetHostHooks();
  // The hooks are shared by the whole process. The earlier set was copied above and is put back at
  // the end, so later tests do not run with these services installed.
  ZELInstallHostServices();
  Entry("lookups\\inputs.htm",
        "<html><body><input id=\"a\"><input id=\"b\"><script>"
        "document.getElementById('a').onkeydown = function (e) {"
        "  if ((e || window.event).keyCode == 13) external.record('enter'); };"
        "</script></body></html>");
  ZELContainerPtr container = Open("inputs.htm");
  HWND server = FindIEServerWindow(window_);
  ASSERT_TRUE(server);
  SetFocus(server);
  // Key presses as the loop gets them (TranslateMessage makes their characters).
  auto key = [&](UINT vk) {
    PostMessageA(server, WM_KEYDOWN, vk, 0);
    PostMessageA(server, WM_KEYUP, vk, 0);
    PumpPendingMessages(window_);
  };
  // Tab enters field a, A and B type "ab", Left puts the caret between them and X makes "axb".
  // Return fires the page's key handler, the second Tab moves on to field b, and C types there.
  // The letters are lower case because Shift is not held.
  for (UINT vk : std::initializer_list<UINT>{VK_TAB, 'A', 'B', VK_LEFT, 'X', VK_RETURN, VK_TAB, 'C'})
    key(vk);
  EXPECT_EQ("axb|c|b", Eval(container, "var d = document; d.getElementById('a').value + '|' +"
                                       " d.getElementById('b').value + '|' + d.activeElement.id"));
  // Exactly one record shows that Return reached the page once: it was neither taken by the dialog
  // manager nor delivered twice.
  EXPECT_EQ(std::vector<std::string>{"enter"}, Records());
  ZELSetHostHooks(&saved);
}

TEST_F(Lookups, TheKeyStateMaskFollowsTheKeysHeld) {
  Entry("lookups\\keys.htm", "<html><body>x</body></html>");
  Open("keys.htm");
  // Injected keys go to the foreground window, so this one has to be in front before any are sent.
  SetForegroundWindow(window_);
  EXPECT_EQ(0u, ZELGetKeyStateMask() & 0x5);
  keybd_event(VK_LSHIFT, 0, 0, 0);
  keybd_event(VK_LCONTROL, 0, 0, 0);
  // The injected keys arrive through the input queue, so the mask is polled while messages are
  // pumped. Both bits of 0x5 have to be up at the same time.
  EXPECT_TRUE(PumpUntil([] { return (ZELGetKeyStateMask() & 0x5) == 0x5; }, 2000));
  EXPECT_EQ(0u, ZELGetKeyStateMask() & 0x800);
  // Injected keys stay down for the whole session until released, and would disturb later tests
  // that type.
  keybd_event(VK_LCONTROL, 0, KEYEVENTF_KEYUP, 0);
  keybd_event(VK_LSHIFT, 0, KEYEVENTF_KEYUP, 0);
  EXPECT_TRUE(PumpUntil([] { return (ZELGetKeyStateMask() & 0x5) == 0; }, 2000));
}

TEST(LookupsText, TheZelStylePrefixIsStripped) {
  // The optional "style." goes first, then the five characters of "-zel-", then the part name with
  // its dash if one is given. So "style.-zel-button-color" with "button" leaves "color". A name
  // without the prefix still loses five characters, and one shorter than that gives an empty
  // string, not a pointer past its end.
  const struct {
    const char16_t* name;
    const char16_t* part;
    const char16_t* expected;
  } cases[] = {
      {u"style.-zel-color", nullptr, u"color"},
      {u"-zel-color", nullptr, u"color"},
      {u"-zel-button-color", u"button", u"color"},
      {u"style.-zel-button-color", u"button", u"color"},
      {u"abcdefgh", u"button", u"fgh"},  // without the prefix: five characters on
      {u"abc", nullptr, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.expected), ZELStripZelStylePrefix(c.name, c.part));

  DWORD word = 0;
  ZELSetBit(3, &word, TRUE);
  EXPECT_TRUE(IsBitSet(3, word));
  ZELSetBit(3, &word, FALSE);
  // The whole word is compared, so setting and clearing bit 3 must not leave any other bit behind.
  EXPECT_EQ(0u, word);
}

}  // namespace
