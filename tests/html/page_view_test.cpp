// The page in the web browser object's window: what it paints on the window's surface and in a
// snapshot, and mouse and keyboard messages of the window reaching the elements of the page.
#include <gtest/gtest.h>

#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/surface.h>

#include "html/browser_host.h"
#include "platform/golden_support.h"
#include "tiny_png.h"

namespace browser_test {
namespace {

struct Environment {
  Environment() { CoInitialize(nullptr); }
};
const Environment kEnvironment;

class PageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<inet_test::ProtocolLog>();
    scheme_ = std::make_unique<inet_test::ScopedNamespace>(u"zelt", log_);
    ShowWindow(host_.window, SW_SHOW);
    host_.Embed();
  }
  void TearDown() override { host_.Close(); }
  void Open(const std::string& body) {
    log_->Serve(u"/app/page.htm", "<html><body style='margin:0;font:16px Arial'>" + body + "</body></html>", u"text/html");
    ASSERT_TRUE(host_.Go("zelt:/app/page.htm"));
    server_ = FindWindowExA(FindWindowExA(FindWindowExA(host_.window, nullptr, "Shell Embedding", nullptr), nullptr,
                                          "Shell DocObject View", nullptr),
                            nullptr, "Internet Explorer_Server", nullptr);
    ASSERT_NE(nullptr, server_);
    UpdateWindow(server_);
  }
  // Synthesised input of the server window.
  void Click(int x, int y, UINT down = WM_LBUTTONDOWN, UINT up = WM_LBUTTONUP) {
    SendMessageA(server_, WM_MOUSEMOVE, 0, MAKELONG(x, y));
    SendMessageA(server_, down, MK_LBUTTON, MAKELONG(x, y));
    SendMessageA(server_, up, 0, MAKELONG(x, y));
  }
  void Type(const std::string& text) {
    for (char c : text) {
      SendMessageA(server_, WM_KEYDOWN, static_cast<WPARAM>(std::toupper(c)), 0);
      SendMessageA(server_, WM_CHAR, static_cast<WPARAM>(c), 0);
      SendMessageA(server_, WM_KEYUP, static_cast<WPARAM>(std::toupper(c)), 0);
    }
  }
  void Key(UINT key) {
    SendMessageA(server_, WM_KEYDOWN, key, 0);
    SendMessageA(server_, WM_KEYUP, key, 0);
  }
  // A modifier key held down (or let go) for the key messages that follow.
  static void Hold(int key, bool down) {
    BYTE state[256];
    GetKeyboardState(state);
    state[key] = down ? 0x80 : 0;
    SetKeyboardState(state);
  }
  void Chord(int modifier, UINT key) {
    Hold(modifier, true);
    Key(key);
    Hold(modifier, false);
  }
  // The centre of an element's box, in the server window's client coordinates.
  POINT Centre(const std::string& id) {
    const std::string at = host_.Eval("var q=document.getElementById('" + id +
                                      "').getBoundingClientRect(); [(q.left+q.right)>>1,(q.top+q.bottom)>>1].join()");
    int x = 0, y = 0;
    EXPECT_EQ(2, std::sscanf(at.c_str(), "%d,%d", &x, &y)) << at;
    return POINT{x, y};
  }
  // The server window's pixel at (x, y) on its top-level window's surface.
  COLORREF Shown(int x, int y) {
    RECT top, self;
    GetWindowRect(host_.window, &top);
    GetWindowRect(server_, &self);
    auto surface = platform::wm::SurfaceOf(host_.window);
    if (!surface.pixels) return CLR_INVALID;
    const int sx = self.left - top.left + x, sy = self.top - top.top + y;
    const BYTE* p = surface.pixels + static_cast<size_t>(sy) * surface.stride + static_cast<size_t>(sx) * 4;
    return RGB(p[2], p[1], p[0]);
  }
  std::shared_ptr<inet_test::ProtocolLog> log_;
  std::unique_ptr<inet_test::ScopedNamespace> scheme_;
  Host host_;
  HWND server_ = nullptr;
};

TEST_F(PageViewTest, ClickReachesTheElementUnderTheMouse) {
  Open("<div style='height:100px'></div>"
       "<div id=a style='margin-left:50px;width:100px;height:40px;background:#ff0000' "
       "onclick=\"window.got=[event.srcElement.id,event.clientX,event.clientY,event.offsetX,event.offsetY,event.button].join()\" "
       "onmousedown=\"window.down=event.button\" onmouseover=\"window.over=(window.over||0)+1\"></div>");
  Click(100, 120);
  EXPECT_EQ("a,100,120,50,20,0", host_.Eval("window.got"));
  EXPECT_EQ("1", host_.Eval("window.down"));
  EXPECT_EQ("1", host_.Eval("window.over"));
  // Pressed on one element and released on another: no click.
  host_.Eval("window.got='none'");
  SendMessageA(server_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(100, 120));
  SendMessageA(server_, WM_LBUTTONUP, 0, MAKELONG(100, 20));
  EXPECT_EQ("none", host_.Eval("window.got"));
  // An element that captured the mouse gets it wherever it is.
  host_.Eval("document.getElementById('a').setCapture()");
  Click(300, 10);
  EXPECT_EQ("a,300,10,250,-90,0", host_.Eval("window.got"));
}

// A press holds the mouse for the page until its button is let go, over an element or over none
// (a release outside the view, where the window's idea of its place was off, left the mouse held).
TEST_F(PageViewTest, APressHoldsTheMouseUntilItsButtonIsLetGoWherever) {
  Open("<div id=a style='width:100px;height:40px'></div>");
  for (const POINT release : {POINT{50, 20}, POINT{-700, -600}, POINT{5000, 20}}) {
    SendMessageA(server_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(50, 20));
    EXPECT_EQ(server_, GetCapture());
    SendMessageA(server_, WM_LBUTTONUP, 0, MAKELPARAM(release.x, release.y));
    EXPECT_EQ(nullptr, GetCapture()) << release.x << "," << release.y;
  }
}

// The mouse over a frame reaches the frame's elements at the frame's coordinates; a change in the
// frame repaints the window.
TEST_F(PageViewTest, ClicksReachIntoFrames) {
  log_->Serve(u"/app/inner.htm",
              "<body style='margin:0'><div style='height:20px'></div><div id=x style='height:30px;background:#00ff00' "
              "onclick=\"window.got=[event.srcElement.id,event.clientX,event.clientY].join()\"></div></body>",
              u"text/html");
  Open("<div style='height:50px'></div>"
       "<iframe id=f src='inner.htm' style='margin-left:40px;width:200px;height:100px;border:0'></iframe>");
  Click(60, 50 + 30);
  EXPECT_EQ("x,20,30", host_.Eval("document.getElementById('f').contentWindow.got"));
  EXPECT_EQ(RGB(0, 255, 0), Shown(60, 80));
  host_.Eval("document.getElementById('f').contentWindow.document.getElementById('x').style.background='#0000ff'");
  UpdateWindow(server_);
  EXPECT_EQ(RGB(0, 0, 255), Shown(60, 80));
}

// An iframe with a srcdoc paints that document in its box, whatever its src.
TEST_F(PageViewTest, AFrameShowsItsSrcdoc) {
  log_->Serve(u"/app/inner.htm", "<body style='margin:0;background:#ff0000'></body>", u"text/html");
  Open("<div style='height:50px'></div>"
       "<iframe id=f src='inner.htm' style='margin-left:40px;width:200px;height:100px;border:0' srcdoc=\""
       "<body style='margin:0'><div style='height:20px'></div>"
       "<div id=x style='margin-left:10px;width:50px;height:30px;background:#00ff00'></div>\"></iframe>");
  EXPECT_EQ("about:srcdoc,10,20", host_.Eval("var d=document.getElementById('f').contentDocument, "
                                             "x=d.getElementById('x'); [d.URL, x.offsetLeft, x.offsetTop].join()"));
  // Inside the div, and the frame's page beside it.
  EXPECT_EQ(RGB(0, 255, 0), Shown(40 + 10 + 25, 50 + 20 + 15));
  EXPECT_EQ(RGB(255, 255, 255), Shown(40 + 5, 50 + 20 + 15));
}

// From the element under a point to a frame's browser object, its document and the element under
// the point there, as the host's lookups go through frames.
TEST_F(PageViewTest, FrameElementsAnswerForTheirBrowser) {
  log_->Serve(u"/app/inner.htm", "<body style='margin:0'><div style='height:20px'></div><div id=x style='height:30px'></div></body>",
              u"text/html");
  Open("<div style='height:50px'></div>"
       "<iframe src='inner.htm' style='margin-left:40px;width:200px;height:100px;border:0'></iframe>");
  Com<IDispatch> document;
  ASSERT_EQ(S_OK, host_.browser->get_Document(document.Out()));
  Com<IHTMLDocument2> top;
  ASSERT_EQ(S_OK, document->QueryInterface(IID_IHTMLDocument2, top.Void()));
  Com<IHTMLElement> frame;
  ASSERT_EQ(S_OK, top->elementFromPoint(60, 80, frame.Out()));
  Com<IHTMLFrameBase> base;
  ASSERT_EQ(S_OK, frame->QueryInterface(IID_IHTMLFrameBase, base.Void()));
  Com<IWebBrowser2> inner;
  ASSERT_EQ(S_OK, base->QueryInterface(IID_IWebBrowser2, inner.Void()));
  Com<IDispatch> innerDocument;
  ASSERT_EQ(S_OK, inner->get_Document(innerDocument.Out()));
  Com<IHTMLDocument2> innerDoc;
  ASSERT_EQ(S_OK, innerDocument->QueryInterface(IID_IHTMLDocument2, innerDoc.Void()));
  Com<IHTMLElement> x;
  ASSERT_EQ(S_OK, innerDoc->elementFromPoint(20, 30, x.Out()));
  BSTR id = nullptr;
  x->get_id(&id);
  EXPECT_EQ("x", Utf8(html::BstrText(id)));
  SysFreeString(id);
  // Other elements have no browser.
  Com<IHTMLElement> div;
  ASSERT_EQ(S_OK, top->elementFromPoint(5, 5, div.Out()));
  Com<IWebBrowser2> none;
  EXPECT_EQ(E_NOINTERFACE, div->QueryInterface(IID_IWebBrowser2, none.Void()));
}

// A click on a link (or on what it holds) navigates; a cancelled click does not.
TEST_F(PageViewTest, LinksNavigateWhenClicked) {
  log_->Serve(u"/app/other.htm", "<body>other</body>", u"text/html");
  Open("<a id=stay href='other.htm' onclick='return false' style='display:block;height:20px'>stay</a>"
       "<a href='other.htm' style='display:block;height:20px'><b>go</b></a>");
  const size_t before = host_.events.size();
  Click(10, 10);
  PumpFor(200);
  EXPECT_EQ("stay", host_.Eval("document.getElementById('stay').id"));
  Click(10, 30);
  EXPECT_TRUE(Pump([&] {
    for (size_t i = before; i < host_.events.size(); ++i)
      if (host_.events[i].text.rfind("DocumentComplete top", 0) == 0 &&
          host_.events[i].text.find("other.htm") != std::string::npos)
        return true;
    return false;
  }));
}

TEST_F(PageViewTest, TypingTabAndFormControls) {
  Open("<input id=t onkeypress=\"window.keys=(window.keys||'')+String.fromCharCode(event.keyCode)\" "
       "onchange=\"window.changed=this.value\">"
       "<input id=p type=password><input id=c type=checkbox onclick=\"window.clicked=this.checked\">"
       "<input id=r1 type=radio name=g checked><input id=r2 type=radio name=g>"
       "<select id=s onchange=\"window.sel=this.value\"><option value=x>One<option value=y>Two</select>");
  const std::string box = host_.Eval(
      "var r=document.getElementById('t').getBoundingClientRect(); [r.left,r.top,r.right,r.bottom].join()");
  int l = 0, t = 0, r = 0, b = 0;
  ASSERT_EQ(4, std::sscanf(box.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b)) << box;
  Click((l + r) / 2, (t + b) / 2);
  EXPECT_EQ("t", host_.Eval("document.activeElement.id"));
  Type("abc");
  Key(VK_BACK);
  Key(VK_LEFT);
  Type("x");
  EXPECT_EQ("axb", host_.Eval("document.getElementById('t').value"));
  EXPECT_EQ("abcx", host_.Eval("window.keys"));
  EXPECT_EQ("undefined", host_.Eval("typeof window.changed"));
  // Tab moves on in document order; leaving the changed field fires its onchange.
  Key(VK_TAB);
  EXPECT_EQ("p", host_.Eval("document.activeElement.id"));
  EXPECT_EQ("axb", host_.Eval("window.changed"));
  Type("pw");
  EXPECT_EQ("pw", host_.Eval("document.getElementById('p').value"));
  // Space toggles a check box as a click does.
  Key(VK_TAB);
  EXPECT_EQ("c", host_.Eval("document.activeElement.id"));
  SendMessageA(server_, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ("true", host_.Eval("String(window.clicked)"));
  EXPECT_EQ("true", host_.Eval("String(document.getElementById('c').checked)"));
  // A radio is one of its group.
  const std::string r2 = host_.Eval(
      "var q=document.getElementById('r2').getBoundingClientRect(); [(q.left+q.right)>>1,(q.top+q.bottom)>>1].join()");
  int x = 0, y = 0;
  ASSERT_EQ(2, std::sscanf(r2.c_str(), "%d,%d", &x, &y));
  Click(x, y);
  EXPECT_EQ("false,true", host_.Eval("[document.getElementById('r1').checked,document.getElementById('r2').checked].join()"));
  // A select opens its list on a click; a click in the list chooses.
  const std::string s = host_.Eval(
      "var q=document.getElementById('s').getBoundingClientRect(); [(q.left+q.right)>>1,q.bottom].join()");
  ASSERT_EQ(2, std::sscanf(s.c_str(), "%d,%d", &x, &y));
  EXPECT_EQ("0", host_.Eval("document.getElementById('s').selectedIndex"));
  Click(x, y - 3);
  Click(x, y + 1 + 16 + 8);  // the second row
  EXPECT_EQ("1,y", host_.Eval("[document.getElementById('s').selectedIndex, window.sel].join()"));
}

// Form controls and tables as a user sees them on the window's surface: an input and a button on
// one line share their text's baseline, the input's sunken border shows on its four sides, and the
// cells of a table with a border attribute are framed at their edges.
TEST_F(PageViewTest, FormControlsAndTableGridsLookAsInTheBrowser) {
  Open(
      "<div style='padding:10px'><input id=i value='HHHH' style='color:#000'> "
      "<input id=b type=button value='HHHH' style='color:#000'> <button id=c style='color:#000'>HHHH</button></div>"
      "<table id=t border=1 cellspacing=4 style='margin:10px'><tr><td id=c1>one</td><td id=c2>two</td></tr></table>");
  struct Box {
    int l = 0, t = 0, r = 0, b = 0;
  };
  auto box = [&](const char* id) {
    Box x;
    const std::string at = host_.Eval(std::string("var q=document.getElementById('") + id +
                                      "').getBoundingClientRect(); [q.left,q.top,q.right,q.bottom].join()");
    EXPECT_EQ(4, std::sscanf(at.c_str(), "%d,%d,%d,%d", &x.l, &x.t, &x.r, &x.b)) << at;
    return x;
  };
  auto dark = [](COLORREF c) { return GetRValue(c) < 80 && GetGValue(c) < 80 && GetBValue(c) < 80; };
  // The lowest row of the text's ink inside a control (its borders left out): letters without
  // descenders end on the baseline.
  auto baseline = [&](const Box& x) {
    int lowest = -1;
    for (int y = x.t + 4; y < x.b - 4; ++y)
      for (int px = x.l + 4; px < x.r - 4; ++px)
        if (dark(Shown(px, y))) lowest = y;
    return lowest;
  };
  const Box input = box("i"), button = box("b"), element = box("c");
  const int inputLine = baseline(input), buttonLine = baseline(button), elementLine = baseline(element);
  ASSERT_GT(inputLine, 0);
  EXPECT_NEAR(inputLine, buttonLine, 1);
  EXPECT_NEAR(inputLine, elementLine, 1);
  // Each side of the input's border (2 pixels) has ink that is not the page's white.
  auto drawn = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (Shown(x, y) != RGB(255, 255, 255)) return true;
    return false;
  };
  const int midX = (input.l + input.r) / 2, midY = (input.t + input.b) / 2;
  EXPECT_TRUE(drawn(midX, input.t, midX + 1, input.t + 2)) << "top";
  EXPECT_TRUE(drawn(midX, input.b - 2, midX + 1, input.b)) << "bottom";
  EXPECT_TRUE(drawn(input.l, midY, input.l + 2, midY + 1)) << "left";
  EXPECT_TRUE(drawn(input.r - 2, midY, input.r, midY + 1)) << "right";
  // The cells' sunken borders lie on their edges, the page's white between the cells.
  for (const char* id : {"c1", "c2"}) {
    const Box cell = box(id);
    const int cx = (cell.l + cell.r) / 2, cy = (cell.t + cell.b) / 2;
    EXPECT_NE(Shown(cx, cell.t), RGB(255, 255, 255)) << id;
    EXPECT_NE(Shown(cx, cell.b - 1), RGB(255, 255, 255)) << id;
    EXPECT_NE(Shown(cell.l, cy), RGB(255, 255, 255)) << id;
    EXPECT_NE(Shown(cell.r - 1, cy), RGB(255, 255, 255)) << id;
    EXPECT_EQ(Shown(cell.l - 2, cy), RGB(255, 255, 255)) << id;
  }
  const Box table = box("t");
  EXPECT_NE(Shown(table.l, (table.t + table.b) / 2), RGB(255, 255, 255));
}

// A body that hides its overflow clips what lies outside it, never its own content; the window
// shows no scroll bars for it.
TEST_F(PageViewTest, ABodyThatHidesItsOverflowStillShowsThePage) {
  host_.hostFlags = DOCHOSTUIFLAG_NO3DBORDER;
  Open(
      "<style>html,body{height:100%;overflow:hidden}</style>"
      "<div style='height:40px;background:#ff0000'></div><div style='height:3000px'></div>");
  EXPECT_EQ(Shown(20, 20), RGB(255, 0, 0));
  EXPECT_FALSE(GetWindowLongA(server_, GWL_STYLE) & WS_VSCROLL);
}

// One click on a submit button submits its form once; its onsubmit can cancel that.
TEST_F(PageViewTest, ASubmitButtonSubmitsOncePerClick) {
  Open(
      "<form id=f action='done.htm' onsubmit='window.submits=(window.submits||0)+1; return window.go'>"
      "<input name=q value=x><input id=s type=submit value=Send></form>");
  log_->Serve(u"/app/done.htm", "<html><body>done</body></html>", u"text/html");
  POINT at = Centre("s");
  Click(at.x, at.y);
  EXPECT_EQ("1", host_.Eval("String(window.submits)"));
  EXPECT_EQ("page.htm", host_.Eval("location.pathname.replace(/.*\\//, '')"));
  Click(at.x, at.y);
  EXPECT_EQ("2", host_.Eval("String(window.submits)"));
}

// The events of the mouse moving, double clicking and wheeling, of the focus moving, and of keys
// the host does not take first.
TEST_F(PageViewTest, MouseFocusAndKeyEvents) {
  Open("<script>window.log=[]; function note(t){ window.log.push(t) }</script>"
       "<div id=a style='height:40px' ondblclick=\"note('dblclick '+event.srcElement.id)\" "
       "onclick=\"note('click')\" onmouseover=\"note('over '+event.srcElement.id)\" "
       "onmouseout=\"note('out '+event.fromElement.id+'>'+event.toElement.id)\" "
       "onmousewheel=\"note('wheel '+event.wheelDelta+' '+event.clientY)\"></div>"
       "<div id=b style='height:40px;cursor:pointer'></div>"
       "<input id=f onfocus=\"note('focus f')\" onblur=\"note('blur f')\">"
       "<input id=g onfocus=\"note('focus g')\" onkeydown=\"note('down '+event.keyCode)\" "
       "onkeyup=\"note('up '+event.keyCode)\">");
  auto log = [&] {
    std::string out = host_.Eval("window.log.join('; ')");
    host_.Eval("window.log=[]");
    return out;
  };
  SendMessageA(server_, WM_MOUSEMOVE, 0, MAKELONG(5, 10));
  SendMessageA(server_, WM_MOUSEMOVE, 0, MAKELONG(5, 50));
  EXPECT_EQ("over a; out a>b", log());
  // The cursor is the one the element under the mouse asks for.
  auto cursor = [&](int x, int y) {
    SendMessageA(server_, WM_MOUSEMOVE, 0, MAKELONG(x, y));
    SendMessageA(server_, WM_SETCURSOR, reinterpret_cast<WPARAM>(server_), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  const POINT field = Centre("f");
  EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), cursor(5, 50));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_IBEAM), cursor(field.x, field.y));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), cursor(5, 10));
  log();
  // A double click: one click, then the double click (and no second click).
  SendMessageA(server_, WM_MOUSEMOVE, 0, MAKELONG(5, 10));
  log();
  Click(5, 10);
  Click(5, 10, WM_LBUTTONDBLCLK);
  EXPECT_EQ("click; dblclick a", log());
  POINT at{5, 20};
  ClientToScreen(server_, &at);
  SendMessageA(server_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELONG(at.x, at.y));
  EXPECT_EQ("wheel 120 20", log());
  // The focus moves by the mouse and by Tab; the field keeps its keys unless the host takes them.
  const POINT f = Centre("f");
  Click(f.x, f.y);
  Key(VK_TAB);  // its key up reaches the field the focus went to
  EXPECT_EQ("out a>f; focus f; blur f; focus g; up 9", log());
  host_.accelerator = [](const MSG& key) { return key.wParam == VK_F5; };
  Key(VK_F5);
  Key('Q');
  EXPECT_EQ("up 116; down 81; up 81", log());
  host_.accelerator = nullptr;
}

// A text field's selection by Shift with the arrows or by dragging the mouse, the clipboard's copy,
// cut and paste, and the keys that delete.
TEST_F(PageViewTest, TextFieldsSelectCopyAndPaste) {
  Open("<input id=t style='width:300px'><input id=u>");
  const POINT t = Centre("t");
  Click(t.x, t.y);
  Type("hello world");
  auto value = [&](const char* id) { return host_.Eval(std::string("document.getElementById('") + id + "').value"); };
  Key(VK_HOME);
  Hold(VK_SHIFT, true);
  for (int i = 0; i < 5; ++i) Key(VK_RIGHT);
  Hold(VK_SHIFT, false);
  Chord(VK_CONTROL, 'C');
  Key(VK_END);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ("hello worldhello", value("t"));
  // Typing over a selection replaces it; Delete takes the character after the caret.
  Key(VK_HOME);
  Key(VK_DELETE);
  Hold(VK_SHIFT, true);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Hold(VK_SHIFT, false);
  Type("J");
  EXPECT_EQ("Jlo worldhello", value("t"));
  // A drag from the field's left edge selects what the mouse passed over; Ctrl+X cuts it.
  const std::string box = host_.Eval("var r=document.getElementById('t').getBoundingClientRect(); [r.left,r.top].join()");
  int l = 0, top = 0;
  ASSERT_EQ(2, std::sscanf(box.c_str(), "%d,%d", &l, &top));
  SendMessageA(server_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(l + 2, t.y));
  SendMessageA(server_, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(t.x + 140, t.y));
  SendMessageA(server_, WM_LBUTTONUP, 0, MAKELONG(t.x + 140, t.y));
  Chord(VK_CONTROL, 'X');
  EXPECT_EQ("", value("t"));
  const POINT u = Centre("u");
  Click(u.x, u.y);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ("Jlo worldhello", value("u"));
}

// A text area edits lines: Enter breaks them, the arrows go up and down them, Home and End keep
// to the caret's line, a selection may take a line break, and a click picks the line under the
// mouse.
TEST_F(PageViewTest, TextAreasEditLines) {
  Open("<textarea id=a rows=4 cols=30 style='border:0;padding:0;font:16px Arial'></textarea>");
  const POINT a = Centre("a");
  Click(a.x, a.y);
  auto value = [&] { return host_.Eval("escape(document.getElementById('a').value)"); };
  Type("one\rtwo\rthree");
  EXPECT_EQ("one%0Atwo%0Athree", value());
  Key(VK_UP);  // from the end of "three" to the end of the shorter "two"
  Type("!");
  Key(VK_HOME);
  Type("2");
  Key(VK_DOWN);
  Key(VK_END);
  Type("?");
  EXPECT_EQ("one%0A2two%21%0Athree%3F", value());
  for (int i = 0; i < 3; ++i) Key(VK_UP);  // past the first line: its start
  Type(">");
  Key(VK_HOME);
  Hold(VK_SHIFT, true);
  Key(VK_END);
  Hold(VK_SHIFT, false);
  UpdateWindow(server_);
  const std::string box =
      host_.Eval("var r=document.getElementById('a').getBoundingClientRect(); [r.left,r.top].join()");
  int l = 0, t = 0;
  ASSERT_EQ(2, std::sscanf(box.c_str(), "%d,%d", &l, &t));
  int selected = 0;
  for (int x = l; x < l + 20; ++x)
    for (int y = t; y < t + 16; ++y) selected += Shown(x, y) == RGB(0, 0, 128);
  EXPECT_GT(selected, 20);
  Hold(VK_SHIFT, true);
  Key(VK_RIGHT);
  Hold(VK_SHIFT, false);
  Key(VK_DELETE);
  EXPECT_EQ("2two%21%0Athree%3F", value());
  Click(l, t + 16 + 8);
  Type("3");
  EXPECT_EQ("2two%21%0A3three%3F", value());
}

// Return and Space on the focused control, as browsers take them: both click a button; Space
// toggles a check box or radio; Return in a field, a check box or a radio clicks the form's first
// submit button, or without one sends the form when no other field would take Return.
TEST_F(PageViewTest, ReturnAndSpaceActivateTheFocusedControl) {
  Open(
      "<script>window.log=[]; function note(t) { window.log.push(t) }</script>"
      "<form id=f onsubmit=\"note('submit'); return false\" onreset=\"note('reset')\">"
      "<input id=t><button id=b onclick=\"note('b')\">B</button>"
      "<input type=button id=i onclick=\"note('i')\" value=I><input type=submit id=s onclick=\"note('s')\">"
      "<input type=reset id=r><input type=checkbox id=c onclick=\"note('c ' + this.checked)\">"
      "<input type=radio id=o name=g onclick=\"note('o ' + this.checked)\">"
      "<button type=button id=n onclick=\"note('n')\">N</button></form>"
      "<form onsubmit=\"note('alone'); return false\"><input id=a><input type=checkbox id=k></form>"
      "<form onsubmit=\"note('two'); return false\"><input id=x><input id=y type=password></form>"
      "<form onsubmit=\"note('off'); return false\"><input id=z><input type=submit disabled></form>");
  struct Row {
    const char* id;
    UINT key;
    const char* log;  // what the page noted, with the checkedness the listener saw
  };
  const Row rows[] = {
      {"b", VK_RETURN, "b,submit"}, {"b", VK_SPACE, "b,submit"},  {"i", VK_RETURN, "i"},
      {"i", VK_SPACE, "i"},         {"s", VK_RETURN, "s,submit"}, {"s", VK_SPACE, "s,submit"},
      {"r", VK_RETURN, "reset"},    {"r", VK_SPACE, "reset"},     {"n", VK_RETURN, "n"},
      {"c", VK_SPACE, "c true"},    {"c", VK_RETURN, "b,submit"}, {"c", VK_SPACE, "c false"},
      {"o", VK_SPACE, "o true"},    {"o", VK_RETURN, "b,submit"}, {"t", VK_RETURN, "b,submit"},
      {"t", VK_SPACE, ""},          {"a", VK_RETURN, "alone"},    {"k", VK_RETURN, "alone"},
      {"x", VK_RETURN, ""},         {"y", VK_RETURN, ""},         {"z", VK_RETURN, ""},
  };
  for (const Row& row : rows) {
    host_.Eval(std::string("window.log=[]; document.getElementById('") + row.id + "').focus()");
    SendMessageA(server_, WM_KEYDOWN, row.key, 0);
    SendMessageA(server_, WM_KEYUP, row.key, 0);
    EXPECT_EQ(row.log, host_.Eval("window.log.join()")) << row.id << " " << row.key;
  }
  // Return moved no check box or radio; the page stays.
  EXPECT_EQ("false,true",
            host_.Eval("[document.getElementById('c').checked, document.getElementById('o').checked].join()"));
  EXPECT_EQ("page.htm", host_.Eval("location.pathname.replace(/.*\\//, '')"));
}

// The focused element shows a dotted rectangle in its text colour (around a check box or link,
// inside a button's face) that moves with Tab; a page's outline for :focus replaces it, and its
// other :focus rules style the element while it has the focus.
TEST_F(PageViewTest, TheFocusShowsAndMovesWithTab) {
  Open(
      "<style>#o:focus { outline: 2px solid #ff0000 } #q:focus { outline: none }"
      " #d { background: #0000ff } #d:focus { background: #00ff00 }</style>"
      "<div style='padding:20px'><input type=checkbox id=c style='margin:0'> "
      "<a id=l href='#x' style='color:#000'>link text</a> <input type=button id=b value='Button' style='color:#000'>"
      "<input type=checkbox id=o style='margin:0 10px'><input type=checkbox id=q style='margin:0 10px'>"
      "<div id=d tabindex=1 style='width:40px;height:20px'></div></div>"
       "<div style='overflow:hidden;width:30px;height:30px;margin:20px'>"
       "<input type=checkbox id=h style='margin:8px 0 0 40px'></div>");
  struct Box {
    int l = 0, t = 0, r = 0, b = 0;
  };
  auto box = [&](const char* id) {
    Box x;
    const std::string at = host_.Eval(std::string("var q=document.getElementById('") + id +
                                      "').getBoundingClientRect(); [q.left,q.top,q.right,q.bottom].join()");
    EXPECT_EQ(4, std::sscanf(at.c_str(), "%d,%d,%d,%d", &x.l, &x.t, &x.r, &x.b)) << at;
    return x;
  };
  // Pixels of `color` on the row y from x0 to x1 (excluded), and on the column x from y0 to y1.
  auto onRow = [&](int y, int x0, int x1, COLORREF color) {
    int n = 0;
    for (int x = x0; x < x1; ++x) n += Shown(x, y) == color;
    return n;
  };
  auto onColumn = [&](int x, int y0, int y1, COLORREF color) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += Shown(x, y) == color;
    return n;
  };
  const COLORREF black = RGB(0, 0, 0);
  // Dots on every other pixel of the ring just outside the box: half the side's pixels, give or
  // take one at the corners.
  auto ringAround = [&](const Box& x) {
    const int w = x.r - x.l + 2, h = x.b - x.t + 2;
    return std::abs(onRow(x.t - 1, x.l - 1, x.r + 1, black) - w / 2) <= 1 &&
           std::abs(onRow(x.b, x.l - 1, x.r + 1, black) - w / 2) <= 1 &&
           std::abs(onColumn(x.l - 1, x.t - 1, x.b + 1, black) - h / 2) <= 1 &&
           std::abs(onColumn(x.r, x.t - 1, x.b + 1, black) - h / 2) <= 1;
  };
  const Box c = box("c"), l = box("l"), b = box("b"), o = box("o"), q = box("q"), d = box("d");
  ASSERT_GT(c.r - c.l, 6);
  EXPECT_FALSE(ringAround(c));
  // #d comes first in tab order (its tab index); the :focus rule paints it green.
  EXPECT_EQ(RGB(0, 0, 255), Shown((d.l + d.r) / 2, (d.t + d.b) / 2));
  Key(VK_TAB);
  UpdateWindow(server_);
  EXPECT_EQ("d", host_.Eval("document.activeElement.id"));
  EXPECT_EQ(RGB(0, 255, 0), Shown((d.l + d.r) / 2, (d.t + d.b) / 2));
  Key(VK_TAB);
  UpdateWindow(server_);
  EXPECT_EQ("c", host_.Eval("document.activeElement.id"));
  EXPECT_EQ(RGB(0, 0, 255), Shown((d.l + d.r) / 2, (d.t + d.b) / 2));
  EXPECT_TRUE(ringAround(c));
  EXPECT_FALSE(ringAround(l));
  Key(VK_TAB);
  UpdateWindow(server_);
  EXPECT_FALSE(ringAround(c));
  EXPECT_TRUE(ringAround(l));
  // A button's ring lies inside its face, one pixel within its padding box (2-pixel borders).
  Key(VK_TAB);
  UpdateWindow(server_);
  EXPECT_FALSE(ringAround(l));
  EXPECT_EQ("b", host_.Eval("document.activeElement.id"));
  const int top = b.t + 3, bottom = b.b - 4;
  EXPECT_NEAR(onRow(top, b.l + 3, b.r - 3, black), (b.r - b.l - 6) / 2, 1);
  EXPECT_NEAR(onRow(bottom, b.l + 3, b.r - 3, black), (b.r - b.l - 6) / 2, 1);
  EXPECT_NEAR(onColumn(b.l + 3, top, bottom + 1, black), (bottom - top + 1) / 2, 1);
  // The page's outline: two solid red pixels around the border box.
  const COLORREF red = RGB(255, 0, 0);
  EXPECT_EQ(0, onRow(o.t - 1, o.l - 2, o.r + 2, red));
  Key(VK_TAB);
  UpdateWindow(server_);
  for (int y : {o.t - 1, o.t - 2, o.b, o.b + 1}) EXPECT_EQ(o.r - o.l + 4, onRow(y, o.l - 2, o.r + 2, red)) << y;
  for (int x : {o.l - 1, o.l - 2, o.r, o.r + 1}) EXPECT_EQ(o.b - o.t + 4, onColumn(x, o.t - 2, o.b + 2, red)) << x;
  EXPECT_NEAR(onRow(top, b.l + 3, b.r - 3, black), 0, 1);
  // outline: none for :focus shows nothing.
  Key(VK_TAB);
  UpdateWindow(server_);
  EXPECT_EQ("q", host_.Eval("document.activeElement.id"));
  EXPECT_EQ(0, onRow(o.t - 1, o.l - 2, o.r + 2, red));
  EXPECT_EQ(0, onRow(q.t - 1, q.l - 2, q.r + 2, black) + onRow(q.t - 1, q.l - 2, q.r + 2, red));
  // Focus moved by script shows too.
  host_.Eval("document.getElementById('c').focus()");
  UpdateWindow(server_);
  EXPECT_TRUE(ringAround(c));
  // A box that hides its overflow hides the ring of what lies outside it.
  const Box h = box("h");
  host_.Eval("document.getElementById('h').focus()");
  UpdateWindow(server_);
  EXPECT_FALSE(ringAround(c));
  EXPECT_EQ(0, onRow(h.t - 1, h.l - 1, h.r + 1, black));
  EXPECT_EQ(0, onColumn(h.r, h.t - 1, h.b + 1, black));
}

// Tab and focus() bring the focused element into sight, the box that holds it and the page each
// scrolled no further than it takes (its far edge at the edge of the room); an element in sight
// moves nothing. The page is far taller and wider than its window.
TEST_F(PageViewTest, TheFocusComesIntoSightByTheLeastScroll) {
  Open("<input id=first style='display:block;height:20px;margin:0'><div style='height:1500px'></div>"
       "<input id=near style='display:block;height:20px;margin:0 0 10px'>"
       "<input id=low style='display:block;height:30px;margin:0;background:#00ff00'>"
       "<input id=right style='display:block;width:60px;height:20px;margin:0 0 0 2000px'>"
       "<div style='height:1500px'></div>"
       "<div id=box style='overflow:auto;width:200px;height:100px'><div style='height:400px'></div>"
       "<input id=inner style='display:block;height:20px;margin:0;border:0;padding:0;background:#0000ff'>"
       "<div style='height:400px'></div></div><div style='height:1500px'></div>"
       "<iframe id=frame style='display:block;width:300px;height:100px;border:0' srcdoc=\""
       "<body style='margin:0'><div style='height:500px'></div><input id=f style='display:block;height:20px'>"
       "<div style='height:500px'></div></body>\"></iframe><div style='height:1500px'></div>");
  // (the host's frame would hide the bottom of the page's window)
  SetWindowPos(host_.window, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(server_, &client);
  const int width = client.right, height = client.bottom;
  ASSERT_GT(height, 100);
  auto rect = [&](const std::string& of) {
    int l = 0, t = 0, r = 0, b = 0;
    const std::string at = host_.Eval("var q=" + of + ".getBoundingClientRect(); [q.left,q.top,q.right,q.bottom].join()");
    EXPECT_EQ(4, std::sscanf(at.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b)) << at;
    return RECT{l, t, r, b};
  };
  auto scroll = [&] { return host_.Eval("[document.body.scrollLeft,document.body.scrollTop].join()"); };
  auto focus = [&](const char* id) {
    return [this, id] { host_.Eval(std::string("document.getElementById('") + id + "').focus()"); };
  };
  enum Edge { kStill, kTop, kBottom, kRight };
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* id;
    Edge edge;
  };
  const Case cases[] = {
      {"Tab to a field in sight", [this] { Key(VK_TAB); }, "first", kStill},
      {"Tab to a field below", [this] { Key(VK_TAB); }, "near", kBottom},
      {"Shift+Tab to a field above", [this] { Chord(VK_SHIFT, VK_TAB); }, "first", kTop},
      {"focus() below", focus("low"), "low", kBottom},
      {"focus() of a field in sight", focus("near"), "near", kStill},
      {"focus() to the right", focus("right"), "right", kRight},
      {"focus() of the focused field scrolled away", [&] { host_.Eval("window.scrollTo(0, 0)"); focus("right")(); },
       "right", kRight},
      {"focus() in a box below", focus("inner"), "inner", kBottom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = scroll();
    c.act();
    EXPECT_EQ(c.id, host_.Eval("document.activeElement.id"));
    const RECT r = rect(std::string("document.getElementById('") + c.id + "')");
    switch (c.edge) {
      case kStill: EXPECT_EQ(before, scroll()); break;
      case kTop: EXPECT_EQ(0, r.top); break;
      case kBottom: EXPECT_EQ(height, r.bottom); break;
      case kRight: EXPECT_EQ(width, r.right); break;
    }
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // The box scrolled the field's bottom to its own (no bar across: 400 + 20 - 100), and the window
  // shows the field where the page says it is.
  EXPECT_EQ("320", host_.Eval("document.getElementById('box').scrollTop"));
  UpdateWindow(server_);
  const RECT inner = rect("document.getElementById('inner')");
  EXPECT_EQ(RGB(0, 0, 255), Shown(inner.left + 20, inner.bottom - 5));
  // A field in a frame below: the frame's page and the page around it scroll.
  host_.Eval("document.getElementById('frame').contentWindow.document.getElementById('f').focus()");
  const RECT frame = rect("document.getElementById('frame')");
  const RECT f = rect("document.getElementById('frame').contentWindow.document.getElementById('f')");
  EXPECT_EQ(100, f.bottom) << "in the frame";
  EXPECT_EQ(height, frame.top + f.bottom) << "in the page";
}

TEST_F(PageViewTest, TabOrderFollowsTabIndexes) {
  Open("<input id=a><input id=b tabindex=2><a id=l href='#x'>link</a><input id=c tabindex=1><input id=d tabindex=-1>");
  std::string order;
  for (int i = 0; i < 4; ++i) {
    Key(VK_TAB);
    order += host_.Eval("document.activeElement ? document.activeElement.id : ''") + " ";
  }
  EXPECT_EQ("c b a l ", order);
}

// A frame's fields stand in the page's tab order where the frame stands: Tab and Shift+Tab go into
// the frame and out again, and from a field clicked in the frame Tab goes on in the frame. While a
// field in the frame has the focus the frame is the page's active element, the field the frame
// document's, and the keys go to the field, whether Tab, a click or focus() put it there.
TEST_F(PageViewTest, TabAndFocusGoIntoFramesAndOut) {
  Open(
      "<input id=a><iframe id=frame style='width:300px;height:60px;border:0' srcdoc=\""
      "<body style='margin:0'><input id=f1><input id=f2 tabindex=1><div style='display:none'><input id=h></div>"
      "<input id=f3></body>\"></iframe><input id=b>");
  const std::string frame = "document.getElementById('frame').contentWindow.document";
  auto active = [&] {
    return host_.Eval("[document.activeElement.id, " + frame + ".activeElement ? " + frame +
                      ".activeElement.id : ''].join('/')");
  };
  std::string walk;
  for (int i = 0; i < 5; ++i) {
    Key(VK_TAB);
    walk += active() + " ";
  }
  for (int i = 0; i < 4; ++i) {
    Chord(VK_SHIFT, VK_TAB);
    walk += active() + " ";
  }
  EXPECT_EQ("a/ frame/f2 frame/f1 frame/f3 b/ frame/f3 frame/f1 frame/f2 a/ ", walk);
  // A click on f1, then Tab: f3, the next in the frame.
  const std::string f1 = host_.Eval("var r=document.getElementById('frame').getBoundingClientRect(), q=" + frame +
                                    ".getElementById('f1').getBoundingClientRect();"
                                    "[r.left+((q.left+q.right)>>1), r.top+((q.top+q.bottom)>>1)].join()");
  int x = 0, y = 0;
  ASSERT_EQ(2, std::sscanf(f1.c_str(), "%d,%d", &x, &y)) << f1;
  Click(x, y);
  EXPECT_EQ("frame/f1", active());
  Key(VK_TAB);
  EXPECT_EQ("frame/f3", active());
  // focus() in the frame from the page's field: the typed key lands in the frame's field.
  host_.Eval("document.getElementById('a').focus()");
  EXPECT_EQ("a/", active());
  host_.Eval(frame + ".getElementById('f2').focus()");
  EXPECT_EQ("frame/f2", active());
  Type("x");
  EXPECT_EQ("/x",
            host_.Eval("[document.getElementById('a').value, " + frame + ".getElementById('f2').value].join('/')"));
}

TEST_F(PageViewTest, TheWindowShowsThePageAndTheSnapshotEqualsIt) {
  Open("<div id=a style='position:absolute;left:20px;top:30px;width:60px;height:40px;background:#0000ff'></div>"
       "<div style='position:absolute;left:100px;top:30px;border:4px solid #00ff00;width:20px;height:20px'>x</div>");
  EXPECT_EQ(RGB(0, 0, 255), Shown(40, 50));
  EXPECT_EQ(RGB(0, 255, 0), Shown(101, 31));
  EXPECT_EQ(RGB(255, 255, 255), Shown(10, 10));
  // Changes show when the window repaints, in one paint.
  static int paints;
  static WNDPROC base;
  paints = 0;
  base = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(server_, GWLP_WNDPROC));
  WNDPROC counting = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    paints += m == WM_PAINT;
    return CallWindowProcA(base, w, m, wp, lp);
  };
  SetWindowLongPtrA(server_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(counting));
  host_.Eval("var a=document.getElementById('a'); a.style.backgroundColor='#00ff00'; a.title='x';"
             "a.style.backgroundColor='#ff0000'");
  EXPECT_EQ(RGB(0, 0, 255), Shown(40, 50));
  UpdateWindow(server_);
  EXPECT_EQ(RGB(255, 0, 0), Shown(40, 50));
  UpdateWindow(server_);
  EXPECT_EQ(1, paints);
  SetWindowLongPtrA(server_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
  // IViewObject::Draw into a memory DC gives what the window shows.
  Com<IViewObject> view;
  ASSERT_EQ(S_OK, host_.browser->QueryInterface(IID_IViewObject, view.Void()));
  RECT client;
  GetClientRect(server_, &client);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECTL bounds{0, 0, client.right, client.bottom};
  ASSERT_EQ(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0));
  // Compared where the host window shows the browser (its frame covers the browser's far edges).
  RECT shown;
  GetClientRect(host_.window, &shown);
  int differ = 0;
  for (int y = 0; y < std::min(client.bottom, shown.bottom); y += 3)
    for (int x = 0; x < std::min(client.right, shown.right); x += 3) differ += GetPixel(dc, x, y) != Shown(x, y);
  EXPECT_EQ(0, differ);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// A behavior of the host's factory that paints its element in a colour of its own, as its painter
// information says, and asks its paint site to repaint.
class PaintingBehavior final : public IElementBehavior, public IHTMLPainter {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IElementBehavior) *object = static_cast<IElementBehavior*>(this);
    else if (riid == IID_IHTMLPainter) *object = static_cast<IHTMLPainter*>(this);
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // the test owns it
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* behaviorSite) override {
    return behaviorSite->QueryInterface(IID_IHTMLPaintSite, site.Void());
  }
  HRESULT STDMETHODCALLTYPE Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Detach() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Draw(RECT bounds, RECT, LONG, HDC dc, LPVOID) override {
    ++draws;
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &bounds, brush);
    DeleteObject(brush);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResize(SIZE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPainterInfo(HTML_PAINTER_INFO* info) override {
    *info = HTML_PAINTER_INFO{HTMLPAINTER_OPAQUE, zorder, IID_IUnknown, RECT{}};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HitTestPoint(POINT, BOOL* hit, LONG* part) override {
    *hit = TRUE;
    *part = 0;
    return S_OK;
  }
  COLORREF colour = RGB(0, 0, 255);
  LONG zorder = HTMLPAINT_ZORDER_BELOW_CONTENT;
  Com<IHTMLPaintSite> site;
  int draws = 0;
};

class PaintingFactory final : public IElementBehaviorFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IElementBehaviorFactory ? static_cast<IElementBehaviorFactory*>(this)
                                                                          : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE FindBehavior(BSTR name, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) override {
    if (html::BstrText(name) != u"Paint") return E_NOINTERFACE;
    *behavior = &painter;
    return S_OK;
  }
  PaintingBehavior painter;
};

// The painter draws into the window's surface; its paint site's invalidations repaint the page
// (once, when the window next paints), and new painter information is asked for.
TEST_F(PageViewTest, HostBehaviorsPaintAndAskForRepaints) {
  PaintingFactory factory;
  PaintingBehavior& painter = factory.painter;
  host_.behaviorFactory = &factory;
  Open("<div id=a style='position:absolute;left:10px;top:10px;width:40px;height:30px;background:#ff0000'>"
       "<div style='width:10px;height:10px;background:#00ff00'></div></div>"
       "<script>document.getElementById('a').addBehavior('#default#Paint')</script>");
  ASSERT_NE(nullptr, painter.site.p);
  EXPECT_EQ(RGB(0, 0, 255), Shown(40, 30));
  EXPECT_EQ(RGB(0, 255, 0), Shown(12, 12));
  const int draws = painter.draws;
  painter.colour = RGB(255, 255, 0);
  EXPECT_EQ(S_OK, painter.site->InvalidateRect(nullptr));
  EXPECT_EQ(S_OK, painter.site->InvalidateRect(nullptr));
  EXPECT_EQ(RGB(0, 0, 255), Shown(40, 30));
  UpdateWindow(server_);
  EXPECT_EQ(RGB(255, 255, 0), Shown(40, 30));
  EXPECT_EQ(draws + 1, painter.draws);
  UpdateWindow(server_);
  EXPECT_EQ(draws + 1, painter.draws);
  painter.zorder = HTMLPAINT_ZORDER_REPLACE_CONTENT;
  EXPECT_EQ(S_OK, painter.site->InvalidatePainterInfo());
  UpdateWindow(server_);
  EXPECT_EQ(RGB(255, 255, 0), Shown(12, 12));
  // The next page detaches the behavior while it is still there.
  Open("<p>next</p>");
  host_.behaviorFactory = nullptr;
}

// A page taller than the window gets a scroll bar that scrolls it, unless the host or the page
// (<body scroll=no>) says no.
// A page whose host leaves it its scroll bars (a window made with WB_ALLOWSSCROLLBAR) gets working
// ones: drawn, clicked, wheeled and dragged.
TEST_F(PageViewTest, ScrollBarsScrollTheViewport) {
  Open("<div style='height:2000px'>tall</div>");
  EXPECT_FALSE(GetWindowLongA(server_, GWL_STYLE) & WS_VSCROLL);  // the host's DOCHOSTUIFLAG_SCROLL_NO
  host_.hostFlags = DOCHOSTUIFLAG_NO3DBORDER;
  Open("<div style='height:2000px'>tall</div>");
  EXPECT_TRUE(GetWindowLongA(server_, GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongA(server_, GWL_STYLE) & WS_HSCROLL);
  SendMessageA(server_, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ("16", host_.Eval("document.body.scrollTop"));
  SendMessageA(server_, WM_VSCROLL, SB_BOTTOM, 0);
  const std::string bottom = host_.Eval("document.body.scrollHeight - document.body.clientHeight");
  EXPECT_EQ(bottom, host_.Eval("document.body.scrollTop"));
  // The wheel scrolls the page up from there.
  RECT self;
  GetWindowRect(server_, &self);
  SendMessageA(server_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(self.left + 50, self.top + 50));
  EXPECT_LT(std::stoi(host_.Eval("document.body.scrollTop")), std::stoi(bottom));
  // The bar is drawn beside the page, and its thumb dragged to the top scrolls the page there.
  UpdateWindow(server_);
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof(SCROLLBARINFO);
  ASSERT_TRUE(GetScrollBarInfo(server_, OBJID_VSCROLL, &bar));
  const int barX = (bar.rcScrollBar.left + bar.rcScrollBar.right) / 2;
  const int thumbY = bar.rcScrollBar.top + (bar.xyThumbTop + bar.xyThumbBottom) / 2;
  EXPECT_NE(Shown(barX - self.left, thumbY - self.top), RGB(255, 255, 255));
  POINT to{barX, bar.rcScrollBar.top};
  ScreenToClient(server_, &to);
  PostMessageA(server_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
  PostMessageA(server_, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
  SendMessageA(server_, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(barX, thumbY));
  EXPECT_EQ("0", host_.Eval("document.body.scrollTop"));
  log_->Serve(u"/app/short.htm", "<body scroll=no><div style='height:2000px'></div></body>", u"text/html");
  ASSERT_TRUE(host_.Go("zelt:/app/short.htm"));
  UpdateWindow(server_);
  EXPECT_FALSE(GetWindowLongA(server_, GWL_STYLE) & WS_VSCROLL);
}

// Images come after the page has been parsed, without holding it; when they arrive the page is
// laid out and painted again (IMG elements before onload, style sheet pictures when they come).
TEST_F(PageViewTest, ImagesArriveLaterAndRepaintThePage) {
  log_->Serve(u"/app/pic.png", html_test::TinyPng(), u"image/png");
  log_->Serve(u"/app/back.png", html_test::TinyPng(), u"image/png");
  // The host's zel: scheme (a test handler here) serves pictures as any other.
  inet_test::ScopedNamespace zel(u"zel", log_);
  Open("<img id=i src='pic.png' style='position:absolute;left:0;top:0' onload='window.loaded=this.offsetWidth'>"
       "<img src='zel:/app/pic.png' style='position:absolute;left:40px;top:0'>"
       "<script>window.parsed=document.getElementById('i').offsetWidth</script>"
       "<div style='position:absolute;left:0;top:50px;width:40px;height:20px;background:url(back.png)'></div>");
  EXPECT_EQ("0,4", host_.Eval("[window.parsed,window.loaded].join()"));
  UpdateWindow(server_);
  EXPECT_EQ(RGB(255, 0, 0), Shown(0, 0));
  EXPECT_EQ(RGB(0, 255, 0), Shown(1, 0));
  EXPECT_EQ(RGB(0, 0, 255), Shown(42, 0));
  // The background's picture, repeated.
  EXPECT_TRUE(Pump([&] {
    UpdateWindow(server_);
    return Shown(4, 50) == RGB(255, 0, 0);
  }));
  EXPECT_EQ(RGB(0, 0, 0), Shown(5, 51));
  // An image script adds comes the same way.
  host_.Eval("var m=document.createElement('img'); m.style.position='absolute'; m.style.left='20px'; m.style.top='0';"
             "m.onload=function(){window.added=this.offsetWidth}; m.src='pic.png'; document.body.appendChild(m)");
  EXPECT_TRUE(Pump([&] { return host_.Eval("window.added") == "4"; }));
  UpdateWindow(server_);
  EXPECT_EQ(RGB(0, 255, 0), Shown(21, 0));
}

// Linked sheets come through the host's protocol without holding up the window: the page shows
// their style when it is complete, and a sheet script adds later repaints the page when it comes.
TEST_F(PageViewTest, StyleSheetsArriveLaterAndRepaintThePage) {
  log_->Serve(u"/app/look.css", "#b{background:#00ff00}", u"text/css");
  log_->Serve(u"/app/later.css", "#b{background:#0000ff}", u"text/css");
  Open("<style>#b{background:red}</style><link rel=stylesheet href='look.css'>"
       "<div id=b style='position:absolute;left:0;top:0;width:20px;height:20px'></div>");
  UpdateWindow(server_);
  EXPECT_EQ(RGB(0, 255, 0), Shown(5, 5));
  host_.Eval("var l=document.createElement('link'); l.setAttribute('rel','stylesheet'); l.href='later.css';"
             "l.onload=function(){window.later=1}; document.body.appendChild(l)");
  EXPECT_EQ("undefined", host_.Eval("typeof window.later"));
  EXPECT_TRUE(Pump([&] { return Shown(5, 5) == RGB(0, 0, 255); }));
  EXPECT_EQ("1", host_.Eval("window.later"));
}

// A box's scroll bar scrolls it as the window's bars do: arrows by a line, the track by a page,
// the thumb dragged; the wheel scrolls the box under the mouse that shows a bar.
TEST_F(PageViewTest, BoxScrollBarsAreClickedDraggedAndWheeled) {
  Open("<div id=d style='position:absolute;left:0;top:0;width:100px;height:100px;overflow:auto' "
       "onscroll='window.scrolls=(window.scrolls||0)+1' onclick='window.clicked=1'><div style='height:400px'></div></div>"
       "<div id=h style='position:absolute;left:150px;top:0;width:100px;height:100px;overflow:hidden'>"
       "<div style='height:400px'></div></div><div style='height:3000px'></div>");
  auto top = [&] { return host_.Eval("document.getElementById('d').scrollTop"); };
  Click(91, 95);  // the down arrow
  EXPECT_EQ("16", top());
  // onscroll comes from the message loop (late on a loaded machine); 50 ms more show a second one.
  Pump([&] { return host_.Eval("window.scrolls") == "1"; });
  PumpFor(50);
  EXPECT_EQ("1", host_.Eval("window.scrolls"));
  EXPECT_EQ("undefined", host_.Eval("typeof window.clicked"));
  Click(91, 70);  // the track below the thumb: a page less a line
  EXPECT_EQ("100", top());
  // The thumb (arrows of 17, a track of 66, a thumb of 16 at 17 + 50 * 100 / 300) dragged 25 down.
  SendMessageA(server_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(91, 40));
  SendMessageA(server_, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(91, 65));
  SendMessageA(server_, WM_LBUTTONUP, 0, MAKELONG(91, 65));
  EXPECT_EQ("246", top());  // its start from 33 to 58: (58 - 17) * 300 / 50
  SendMessageA(server_, WM_MOUSEMOVE, 0, MAKELONG(91, 10));
  EXPECT_EQ("246", top());
  // The wheel: three lines a notch, to the box under the mouse; a box that hides its overflow
  // leaves it to the page.
  auto wheel = [&](int x, int y) {
    POINT at{x, y};
    ClientToScreen(server_, &at);
    SendMessageA(server_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELONG(at.x, at.y));
  };
  wheel(50, 50);
  EXPECT_EQ("294", top());
  wheel(200, 50);
  EXPECT_EQ("0,48", host_.Eval("[document.getElementById('h').scrollTop,document.body.scrollTop].join()"));
}

// Every move of a scroll position raises "scroll" once, from the message loop: whether script
// (window.scrollTo, scrollBy, scrollTop and scrollLeft, scrollIntoView), the wheel or a scroll bar
// moved it. The page's own scroll is heard by the window, then the body; a box's by the box. A
// scroll that leaves the position where it was raises nothing.
TEST_F(PageViewTest, ScrollsByScriptAndByTheUserRaiseTheScrollEventOncePerMove) {
  Open("<div id=d style='position:absolute;left:0;top:0;width:100px;height:100px;overflow:auto'>"
       "<div style='height:300px;width:250px'></div><div id=inner style='height:20px'></div>"
       "<div style='height:100px'></div></div>"
       "<div style='height:3000px;width:3000px'></div>"
       "<script>var log=[], d=document.getElementById('d');"
       "window.onscroll=function(){log.push('w'+document.body.scrollLeft+':'+document.body.scrollTop)};"
       "document.body.onscroll=function(){log.push('b')};"
       "d.onscroll=function(){log.push('d'+d.scrollLeft+':'+d.scrollTop)};</script>");
  auto script = [&](const char* code) { return [this, code] { host_.Eval(code); }; };
  auto wheel = [&](int x, int y) {
    return [this, x, y] {
      POINT at{x, y};
      ClientToScreen(server_, &at);
      SendMessageA(server_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELONG(at.x, at.y));
    };
  };
  struct Case {
    const char* what;
    std::function<void()> scroll;
    const char* heard;
  };
  const Case cases[] = {
      {"scrollTo", script("window.scrollTo(10, 100)"), "w10:100,b"},
      {"scrollTo the same place", script("window.scrollTo(10, 100)"), ""},
      {"scroll", script("window.scroll(0, 120)"), "w0:120,b"},
      {"two scrollBy in one go", script("window.scrollBy(0, 30); window.scrollBy(5, 50)"), "w5:200,b"},
      {"scrollBy nothing", script("window.scrollBy(0, 0)"), ""},
      {"scrollTo past the top", script("window.scrollTo(-50, -50)"), "w0:0,b"},
      {"scrollTo past the top again", script("window.scrollTo(0, -10)"), ""},
      {"body scrollTop", script("document.body.scrollTop = 70"), "w0:70,b"},
      {"html scrollLeft", script("document.documentElement.scrollLeft = 40"), "w40:70,b"},
      {"box scrollTop", script("d.scrollTop = 25"), "d0:25"},
      {"box scrollLeft", script("d.scrollLeft = 9"), "d9:25"},
      {"box scrollTop unchanged", script("d.scrollTop = 25"), ""},
      // The box first, then the page, so that the element shows at the top of both.
      {"scrollIntoView", script("document.getElementById('inner').scrollIntoView()"), "d9:300,w40:0,b"},
      {"the wheel over the box", wheel(50, 50), "d9:337"},
      {"the wheel over the box at its end", wheel(50, 50), "w40:48,b"},  // the page scrolls
      {"the wheel over the page", wheel(300, 300), "w40:96,b"},
      {"the scroll bar", [this] { SendMessageA(server_, WM_VSCROLL, SB_LINEUP, 0); }, "w40:80,b"},
      {"the scroll bar at the top", [this] { SendMessageA(server_, WM_VSCROLL, SB_TOP, 0); }, "w40:0,b"},
      {"the scroll bar at the top again", [this] { SendMessageA(server_, WM_VSCROLL, SB_TOP, 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.Eval("log=[]");
    c.scroll();
    EXPECT_EQ("", host_.Eval("log.join()")) << "heard while it scrolled";
    // What is to be heard is waited for (a loaded machine runs the loop late); then 50 ms more
    // show a second event, or one where none is due.
    if (*c.heard) Pump([&] { return host_.Eval("log.join()") == c.heard; });
    PumpFor(50);
    EXPECT_EQ(c.heard, host_.Eval("log.join()"));
  }
}

// The zoom factor of ExecWB(OLECMDID_OPTICAL_ZOOM) magnifies the page; the mouse still finds
// its elements, at the page's own coordinates.
TEST_F(PageViewTest, ZoomMagnifiesThePageAndItsInput) {
  Open("<div id=a style='position:absolute;left:10px;top:10px;width:20px;height:20px;background:#0000ff' "
       "onclick=\"window.got=[event.clientX,event.clientY].join()\"></div>");
  VARIANT zoom;
  zoom.vt = VT_I4;
  zoom.lVal = 200;
  ASSERT_EQ(S_OK, host_.browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr));
  UpdateWindow(server_);
  EXPECT_EQ(RGB(0, 0, 255), Shown(45, 45));
  EXPECT_EQ(RGB(0, 0, 255), Shown(22, 22));
  EXPECT_EQ(RGB(255, 255, 255), Shown(15, 15));
  EXPECT_EQ(RGB(255, 255, 255), Shown(62, 62));
  Click(50, 50);
  EXPECT_EQ("25,25", host_.Eval("window.got"));
  EXPECT_EQ("400", host_.Eval("document.body.clientWidth"));
}

// A page as applications write them, against its stored picture.
TEST_F(PageViewTest, ApplicationPageLooksAsStored) {
  host_.browser->put_Width(320);
  host_.browser->put_Height(240);
  Open("<style>"
       ".bar{background:#1d4f91;color:#ffffff;font-weight:bold;padding:6px 8px}"
       ".list{margin:6px 8px;border:1px solid #9aa7b8;height:104px;overflow:auto}"
       ".row{padding:3px 6px;border-bottom:1px solid #e3e8ef}.on{background:#dbe8fb}"
       ".dot{float:right;width:10px;height:10px;margin-top:4px;background:#3aa34a}"
       ".off .dot{background:#c23b3b}td{font-size:13px}"
       "</style>"
       "<div class=bar>Contacts <span style='float:right;font-weight:normal'>3 online</span></div>"
       "<div class=list>"
       "<div class='row on'><span class=dot></span>Alice Martin</div>"
       "<div class=row><span class=dot></span>Bernard Ochoa</div>"
       "<div class='row off'><span class=dot></span>Chen Wei</div>"
       "<div class=row><span class=dot></span>Dana Kowalski</div></div>"
       "<table style='margin:0 8px'><tr><td>Number</td><td><input value='+44 20 7946 0018' size=18></td>"
       "<td><input type=button value='Call'></td></tr>"
       "<tr><td colspan=3><input type=checkbox checked> Do not disturb</td></tr></table>");
  UpdateWindow(server_);
  golden_test::ExpectWindowPicture(server_, "application.png", 60);
}

}  // namespace
}  // namespace browser_test
