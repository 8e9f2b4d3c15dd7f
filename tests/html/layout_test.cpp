// Layout and painting of pages: the geometry page script reads, hit testing and the pixels a
// page paints into a device context.
#include <gtest/gtest.h>

#include <platform/gdi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "html/document.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/window.h"
#include "tiny_png.h"

namespace html {
namespace {

// Runs `code` in the window's page and answers its value as text ("null" for null).
std::string Evaluate(Window* window, const std::string& code) {
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = window->ExecScript(FromUtf8(code), u"JScript", &result);
  std::string out = FAILED(hr) ? "<error>" : ToUtf8(ArgText(result));
  if (result.vt == VT_NULL) out = "null";
  VariantClear(&result);
  return out;
}

struct Page {
  explicit Page(const std::string& markup, PageLoader loader = nullptr, int width = 400, int height = 300) {
    window = Window::Create();
    window->document()->layout().SetViewport(width, height);
    window->Load(FromUtf8(markup), u"zel:/test/page.htm", std::move(loader));
    // Load makes a new document; it takes the viewport again.
    window->document()->layout().SetViewport(width, height);
  }
  ~Page() { window->Close(); }
  std::string Eval(const std::string& code) { return Evaluate(window.get(), code); }
  Layout& layout() { return window->document()->layout(); }
  Ref<Window> window;
};

constexpr const char* kReset = "<style>body{margin:0;font:16px Arial}</style>";

// Each page with script whose answer is numbers: exact for boxes, within a pixel for text.
TEST(Layout, GeometryOfSmallPages) {
  struct Case {
    const char* what;
    const char* body;
    const char* expression;
    const char* expected;
    bool text;  // a text measure: within one pixel each
  };
  const Case cases[] = {
      {"block flow", "<div id=a style='height:30px'></div><div id=b style='height:20px;margin:5px 7px;padding:3px;border:2px solid'></div>",
       "var b=document.getElementById('b'); [b.offsetLeft,b.offsetTop,b.offsetWidth,b.offsetHeight].join()",
       "7,35,386,30", false},
      {"client box", "<div id=b style='width:100px;height:20px;padding:3px;border:2px solid'></div>",
       "var b=document.getElementById('b'); [b.clientLeft,b.clientTop,b.clientWidth,b.clientHeight].join()",
       "2,2,106,26", false},
      {"nested offsets", "<div style='position:relative;left:10px;top:4px;border:5px solid;padding:1px'><div id=c style='margin-left:20px;height:8px'></div></div>",
       "var c=document.getElementById('c'); [c.offsetParent.tagName,c.offsetLeft,c.offsetTop].join()",
       "DIV,21,1", false},
      // The body's own offsets are 0; what it holds counts from the document's origin.
      {"body margin", "<style>body{margin:21px 16px}</style><div id=a style='height:30px'></div>"
       "<div id=p style='position:relative;border:3px solid'><div id=c style='height:5px'></div></div>",
       "var b=document.body, a=document.getElementById('a'), c=document.getElementById('c'); "
       "[b.offsetLeft,b.offsetTop,a.offsetParent.tagName,a.offsetLeft,a.offsetTop,c.offsetParent.id,c.offsetLeft,c.offsetTop].join()",
       "0,0,BODY,16,21,p,0,0", false},
      {"absolute", "<div style='position:relative;width:200px;height:200px'><div id=a style='position:absolute;left:30px;top:40px;width:50px;height:60px'></div></div>",
       "var a=document.getElementById('a'); [a.offsetLeft,a.offsetTop,a.offsetWidth,a.offsetHeight].join()",
       "30,40,50,60", false},
      {"floats", "<div id=l style='float:left;width:50px;height:10px'></div><div id=r style='float:right;width:60px;height:10px'></div>",
       "var l=document.getElementById('l'), r=document.getElementById('r'); [l.offsetLeft,r.offsetLeft,r.offsetTop].join()",
       "0,340,0", false},
      {"table cell", "<table style='border-spacing:0' cellpadding=0><tr><td id=a style='width:40px;height:10px'></td><td id=b style='width:60px'></td></tr></table>",
       "var b=document.getElementById('b'); [b.offsetParent.tagName,b.offsetLeft,b.offsetWidth].join()",
       "TABLE,40,60", false},
      {"inline text", "<span id=s>Hello world</span>",
       "var s=document.getElementById('s'); [s.offsetLeft,s.offsetWidth > 60 && s.offsetWidth < 120 ? 1 : 0,s.offsetHeight > 12 ? 1 : 0,s.clientWidth].join()",
       "0,1,1,0", false},
      {"text wraps", "<div id=d style='width:60px'>aaaa bbbb cccc dddd</div>",
       "var d=document.getElementById('d'); d.offsetHeight > 2 * document.getElementById('d').firstChild.length ? 'tall' : d.offsetHeight",
       "tall", false},
      {"scrolled div", "<div id=d style='width:100px;height:50px;overflow:auto'><div style='height:200px;width:300px'></div></div>",
       "var d=document.getElementById('d'); var a=[d.scrollWidth,d.scrollHeight]; d.scrollTop=70; d.scrollLeft=900; "
       "a.concat([d.scrollTop,d.scrollLeft,d.firstChild.getBoundingClientRect().top]).join()",
       "300,200,70,217,-70", false},
      // Scroll bars stand inside the padding box and narrow what the box holds.
      {"scroll bar of an auto box", "<div id=d style='width:100px;height:50px;overflow:auto'><div id=c style='height:200px'></div></div>",
       "var d=document.getElementById('d'); [d.offsetWidth,d.clientWidth,d.clientHeight,d.firstChild.offsetWidth,d.scrollHeight].join()",
       "100,83,50,83,200", false},
      {"no bars while it fits", "<div id=d style='width:100px;height:50px;overflow:auto'><div style='height:20px'></div></div>",
       "var d=document.getElementById('d'); [d.clientWidth,d.clientHeight].join()", "100,50", false},
      {"scroll shows both bars", "<div id=d style='width:100px;height:50px;padding:5px;overflow:scroll'></div>",
       "var d=document.getElementById('d'); [d.offsetWidth,d.offsetHeight,d.clientWidth,d.clientHeight].join()",
       "110,60,93,43", false},
      {"border-box keeps its size", "<div id=d style='box-sizing:border-box;width:100px;height:50px;overflow:scroll'></div>",
       "var d=document.getElementById('d'); [d.offsetWidth,d.clientWidth,d.clientHeight].join()", "100,83,33", false},
      {"the vertical bar brings the horizontal one", "<div id=d style='width:100px;height:50px;overflow:auto'><div style='width:90px;height:200px'></div></div>",
       "var d=document.getElementById('d'); [d.clientWidth,d.clientHeight,d.scrollWidth].join()", "83,33,90", false},
      {"viewport scroll", "<div style='height:1000px'></div><div id=e style='height:10px'></div>",
       "var b=document.body; var a=[b.clientWidth,b.clientHeight,b.scrollHeight]; document.getElementById('e').scrollIntoView(); "
       "a.concat([b.scrollTop, document.getElementById('e').getBoundingClientRect().top]).join()",
       "400,300,1010,710,290", false},
      {"bounding rect", "<div style='height:12px'></div><div id=a style='margin-left:3px;width:20px;height:30px'></div>",
       "var r=document.getElementById('a').getBoundingClientRect(); [r.left,r.top,r.right,r.bottom].join()",
       "3,12,23,42", false},
      {"style pixels of relative lengths", "<div style='width:200px;height:100px;font-size:20px'>"
       "<div id=a style='position:relative;width:50%;height:25%;left:2em;top:1.5em'></div></div>"
       "<div style='position:relative;width:300px;padding:10px'><div id=b style='position:absolute;width:10%'></div></div>",
       "var s=document.getElementById('a').style; [s.pixelWidth,s.pixelHeight,s.pixelLeft,s.pixelTop,"
       "document.getElementById('b').style.pixelWidth].join()",
       "100,25,40,30,32", false},
      {"pictures in a line", "<p style='margin:0'>ab<img id=i src='dot.png'> <img id=j src='dot.png' width=10></p>",
       "var i=document.getElementById('i'), j=document.getElementById('j'); "
       "[i.offsetWidth,i.offsetHeight,j.offsetWidth,j.offsetHeight,j.offsetLeft>i.offsetLeft+4?1:0,i.currentStyle.display].join()",
       "4,2,10,5,1,inline", false},
      {"display none", "<div id=a style='display:none;height:5px'></div>",
       "var a=document.getElementById('a'); [a.offsetWidth,a.offsetHeight,a.offsetParent].join()", "0,0,", false},
      {"element from point", "<div style='height:20px'></div><div id=a style='height:20px'><span id=s>x</span></div>",
       "[document.elementFromPoint(5,25).id,document.elementFromPoint(300,25).id,document.elementFromPoint(5,200).tagName,"
       "document.elementFromPoint(500,5)].join()",
       "s,a,HTML,", false},
      // The line a break makes between blocks is the body's, as empty lines are.
      {"line break line", "<div id=a>a</div><br><div id=b>b</div>",
       "var e=document.elementFromPoint(20,28), b=document.getElementById('b');"
       "[e.tagName,b.offsetTop > 30 ? 1 : 0].join()",
       "BODY,1", false},
  };
  auto loader = [](const Text& url, std::string* bytes) -> HRESULT {
    if (url != u"zel:/test/dot.png") return E_FAIL;
    *bytes = html_test::TinyPng();
    return S_OK;
  };
  for (const Case& c : cases) {
    Page page(std::string(kReset) + c.body, loader);
    EXPECT_EQ(page.Eval(c.expression), c.expected) << c.what;
  }
}

// A change to the document lays the page out again once, at the next read.
TEST(Layout, ChangesLayOutOnceWhenRead) {
  int noted = 0;  // outlives the page, whose close still calls the hook
  Page page(std::string(kReset) + "<div id=a style='height:10px'></div><div id=b style='height:10px'></div>");
  page.layout().SetChangedHook([&] { ++noted; });
  EXPECT_EQ(page.Eval("document.getElementById('b').offsetTop"), "10");
  const unsigned before = page.layout().layouts();
  noted = 0;
  EXPECT_EQ(page.Eval("var a=document.getElementById('a'); a.style.height='25px'; a.title='x'; "
                      "document.getElementById('b').offsetTop + ',' + document.getElementById('b').offsetHeight"),
            "25,10");
  EXPECT_EQ(page.layout().layouts(), before + 1);
  EXPECT_EQ(noted, 1);
  // Style attributes alone: the boxes take the new style in place, what they hold inherits it,
  // and a change of the kind of box builds them anew.
  EXPECT_EQ(page.Eval("var a=document.getElementById('a'); a.style.height='5px'; a.style.height='7px'; "
                      "document.getElementById('b').offsetTop"),
            "7");
  EXPECT_EQ(page.Eval("var a=document.getElementById('a'); a.style.display='none'; document.getElementById('b').offsetTop"),
            "0");
  EXPECT_EQ(page.Eval("var a=document.getElementById('a'); a.style.display=''; a.style.paddingTop='3px'; "
                      "document.getElementById('b').offsetTop"),
            "10");
}

// Media queries of the page's sheets answer for the viewport it is laid out in, and again when
// that changes.
TEST(Layout, MediaQueriesFollowTheViewport) {
  Page page(std::string(kReset) + "<style>#a{height:30px} @media (max-width:500px){#a{height:10px}}</style><div id=a></div>");
  const char* read = "var a=document.getElementById('a'); a.offsetHeight + ',' + a.currentStyle.height";
  EXPECT_EQ(page.Eval(read), "10,10px");
  page.layout().SetViewport(800, 300);
  EXPECT_EQ(page.Eval(read), "30,30px");
  page.layout().SetViewport(320, 300);
  EXPECT_EQ(page.Eval("document.getElementById('a').currentStyle.height"), "10px");
}

// Pages whose sheets have the same text style alike, each by its own sheets: a change of one
// page's sheet leaves the others, and a sheet with media queries answers for each page's viewport,
// also for pages of other threads.
TEST(Layout, PagesWithTheSameSheetsStyleEachByItsOwn) {
  const std::string sheet = std::string(kReset) + "<style>#a{height:30px} .x{height:12px}</style><div id=a></div>";
  const std::string media =
      std::string(kReset) + "<style>#a{height:30px} @media (max-width:500px){#a{height:10px}}</style><div id=a></div>";
  const char* read = "document.getElementById('a').offsetHeight";
  Page a(sheet), b(sheet), narrow(media, nullptr, 400), wide(media, nullptr, 800);
  EXPECT_EQ(a.Eval(read), "30");
  EXPECT_EQ(b.Eval(read), "30");
  EXPECT_EQ(b.Eval("document.getElementsByTagName('style')[1].innerHTML='#a{height:5px}'; " + std::string(read)), "5");
  EXPECT_EQ(a.Eval(read), "30");
  EXPECT_EQ(Page(sheet).Eval(read), "30");
  EXPECT_EQ(narrow.Eval(read), "10");
  EXPECT_EQ(wide.Eval(read), "30");
  narrow.layout().SetViewport(800, 300);
  wide.layout().SetViewport(320, 300);
  EXPECT_EQ(narrow.Eval(read), "30");
  EXPECT_EQ(wide.Eval(read), "10");

  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] {
      Page page(i % 2 ? sheet : media, nullptr, i % 4 < 2 ? 400 : 800);
      answers[i] = page.Eval(read);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answers, (std::vector<std::string>{"10", "30", "30", "30", "10", "30", "30", "30"}));
}

// A window whose fetch hook keeps each request for the test to answer.
struct FetchingWindow {
  FetchingWindow() {
    WindowHooks hooks;
    hooks.fetch = [this](const Text& url, std::function<void(HRESULT, std::string)> done) {
      asked.emplace_back(ToUtf8(url), std::move(done));
    };
    window->SetHooks(std::move(hooks));
  }
  ~FetchingWindow() { window->Close(); }
  void Load(const std::string& markup, const char16_t* url = u"zel:/test/page.htm") {
    window->Load(FromUtf8(markup), url);
    window->document()->layout().SetViewport(400, 300);
  }
  std::string Eval(const std::string& code) { return Evaluate(window.get(), code); }
  void Answer(size_t request, HRESULT result, std::string bytes = std::string()) {
    asked[request].second(result, std::move(bytes));
  }
  std::vector<std::pair<std::string, std::function<void(HRESULT, std::string)>>> asked;
  Ref<Window> window = Window::Create();
};

// Pictures of a window with a fetch hook come when it answers; onload waits for them, and an
// answer for a src that changed meanwhile is dropped.
TEST(Layout, FetchedImagesArriveAndStaleAnswersAreDropped) {
  FetchingWindow w;
  w.Load(std::string(kReset) +
         "<body onload='window.done=1'><img id=i src='a.png' "
         "onload='window.loads=(window.loads||0)+1' onerror='window.errors=1'></body>");
  ASSERT_EQ(w.asked.size(), 1u);
  EXPECT_EQ(w.asked[0].first, "zel:/test/a.png");
  EXPECT_EQ(w.Eval("[document.readyState, typeof window.done, document.getElementById('i').offsetWidth].join()"),
            "interactive,undefined,0");
  w.Eval("document.getElementById('i').src='b.png'");
  ASSERT_EQ(w.asked.size(), 2u);
  EXPECT_EQ(w.asked[1].first, "zel:/test/b.png");
  w.Answer(1, S_OK, html_test::TinyPng());
  EXPECT_EQ(w.Eval("[window.loads, document.getElementById('i').offsetWidth, typeof window.done].join()"),
            "1,4,undefined");
  // The old answer comes last: neither its picture nor an event, but the page is complete.
  w.Answer(0, E_FAIL);
  EXPECT_EQ(w.Eval("[window.loads, typeof window.errors, document.getElementById('i').offsetWidth, window.done].join()"),
            "1,undefined,4,1");
}

// Style sheets of a window with a fetch hook come when it answers: the parse stops before a
// script (deferred ones too) until the sheets before it are in, so script sees their style; text
// a script writes waits the same way; failures fire error and let the page go on; the page
// completes with its sheets, and one script adds later is laid out when it comes.
TEST(Layout, LinkedSheetsArriveLaterAndScriptsWaitForThem) {
  FetchingWindow w;
  w.Load(std::string(kReset) +
         "<link rel=stylesheet href=a.css onload=\"window.log=(window.log||'')+'a'\">"
         "<link rel=stylesheet href=bad.css onerror=\"window.log=(window.log||'')+'!'\">"
         "<body onload=\"window.log+=' onload'\"><div id=d></div>"
         "<script>window.log+=' seen '+document.getElementById('d').offsetWidth;"
         "document.write('<link rel=stylesheet href=c.css><script>window.log+=\\' written \\'+"
         "document.getElementById(\\'d\\').offsetHeight<\\/script>')</script>"
         "<p id=after></p><script defer>window.log+=' deferred '+document.readyState</script>"
         "<script>window.log+=' last'</script></body>");
  ASSERT_EQ(w.asked.size(), 2u);
  EXPECT_EQ(w.asked[0].first, "zel:/test/a.css");
  EXPECT_EQ(w.asked[1].first, "zel:/test/bad.css");
  EXPECT_EQ(w.Eval("[document.readyState, typeof window.log, document.getElementById('after')].join()"),
            "loading,undefined,");
  w.Answer(0, S_OK, "#d{width:37px}");
  EXPECT_EQ(w.Eval("window.log"), "a");
  w.Answer(1, E_FAIL);
  // The first script ran and wrote a sheet and a script: the parse waits again.
  ASSERT_EQ(w.asked.size(), 3u);
  EXPECT_EQ(w.asked[2].first, "zel:/test/c.css");
  EXPECT_EQ(w.Eval("[window.log, document.getElementById('after')].join()"), "a! seen 37,");
  w.Answer(2, S_OK, "#d{height:5px}");
  EXPECT_EQ(w.Eval("window.log"), "a! seen 37 written 5 last deferred interactive onload");
  EXPECT_EQ(w.Eval("document.readyState"), "complete");
  // A sheet script adds: laid out when it comes; the page stays complete.
  w.Eval("var l=document.createElement('link'); l.setAttribute('rel','stylesheet'); l.href='late.css';"
         "l.onload=function(){window.late=document.getElementById('d').offsetWidth}; document.body.appendChild(l)");
  ASSERT_EQ(w.asked.size(), 4u);
  EXPECT_EQ(w.Eval("document.getElementById('d').offsetWidth"), "37");
  w.Answer(3, S_OK, "#d{width:50px}");
  EXPECT_EQ(w.Eval("[window.late, document.getElementById('d').offsetWidth].join()"), "50,50");
}

// A page loaded while a script of the one before waits: the old sheets' answers are dropped.
TEST(Layout, SheetsOfAReplacedPageAreDropped) {
  FetchingWindow w;
  w.Load("<link rel=stylesheet href=a.css><script>window.ran=1</script>", u"zel:/test/one.htm");
  w.Load("<body onload='window.done=1'><div id=d></div></body>", u"zel:/test/two.htm");
  ASSERT_EQ(w.asked.size(), 1u);
  w.Answer(0, S_OK, "#d{width:9px}");
  EXPECT_EQ(w.Eval("[typeof window.ran, window.done, document.getElementById('d').currentStyle.width].join()"),
            "undefined,1,auto");
}

// Pixels of a painted page.
struct Canvas {
  Canvas(int w, int h) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  // Pixels in the rectangle that are not `background`.
  int Inked(RECT r, COLORREF background) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += At(x, y) != background;
    return n;
  }
  int width, height;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  uint32_t* bits = nullptr;
};

bool Near(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) < 8 && std::abs(GetGValue(a) - GetGValue(b)) < 8 &&
         std::abs(GetBValue(a) - GetBValue(b)) < 8;
}


TEST(Layout, PaintsBoxesBordersImagesAndText) {
  auto loader = [](const Text& url, std::string* bytes) -> HRESULT {
    if (url != u"zel:/test/dot.png") return E_FAIL;
    *bytes = html_test::TinyPng();
    return S_OK;
  };
  Page page(std::string(kReset) +
                "<div style='position:absolute;left:10px;top:10px;width:50px;height:40px;background:#ff0000;"
                "border:3px solid #0000ff'></div>"
                "<div style='position:absolute;left:100px;top:10px;width:40px;height:20px;background-color:#00ff00'></div>"
                "<img style='position:absolute;left:200px;top:10px;width:40px;height:20px' src='dot.png'>"
                "<div id=t style='position:absolute;left:10px;top:100px;color:#000000'>Text</div>"
                "<ul style='position:absolute;left:150px;top:100px;margin:0;padding-left:30px;color:#0000ff'>"
                "<li id=li style='height:20px'></li></ul>",
            loader, 300, 200);
  Canvas canvas(300, 200);
  page.layout().Paint(canvas.dc, RECT{0, 0, 300, 200});
  EXPECT_EQ(canvas.At(1, 1), RGB(255, 255, 255));      // the canvas
  EXPECT_EQ(canvas.At(11, 11), RGB(0, 0, 255));        // border
  EXPECT_EQ(canvas.At(30, 30), RGB(255, 0, 0));        // background inside the border
  EXPECT_EQ(canvas.At(64, 54), RGB(0, 0, 255));        // far border corner (10 + 3 + 50 + 3 = 66)
  EXPECT_EQ(canvas.At(66, 56), RGB(255, 255, 255));    // just past it
  EXPECT_EQ(canvas.At(120, 20), RGB(0, 255, 0));
  // The image, scaled from 4 x 2 to 40 x 20: red, green, blue, white quarters above black.
  // (Scaling smooths: within a few steps of each colour.)
  EXPECT_TRUE(Near(canvas.At(205, 12), RGB(255, 0, 0)));
  EXPECT_TRUE(Near(canvas.At(215, 12), RGB(0, 255, 0)));
  EXPECT_TRUE(Near(canvas.At(225, 12), RGB(0, 0, 255)));
  EXPECT_TRUE(Near(canvas.At(235, 12), RGB(255, 255, 255)));
  EXPECT_TRUE(Near(canvas.At(205, 25), RGB(0, 0, 0)));
  // Text ink lies inside the element's box and nowhere near it outside.
  const std::string box = page.Eval(
      "var r=document.getElementById('t').getBoundingClientRect(); [r.left,r.top,r.right,r.bottom].join()");
  int l = 0, t = 0, r = 0, b = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b), 4) << box;
  EXPECT_GT(canvas.Inked(RECT{l, t, r, b}, RGB(255, 255, 255)), 20);
  EXPECT_EQ(canvas.Inked(RECT{0, b + 1, 300, 200}, RGB(255, 255, 255)), 0);
  EXPECT_EQ(canvas.Inked(RECT{r + 1, t, 150, b}, RGB(255, 255, 255)), 0);
  // The list item's marker: blue ink left of the item, on its first line.
  int marker = 0;
  for (int y = 100; y < 120; ++y)
    for (int x = 150; x < 180; ++x) marker += canvas.At(x, y) == RGB(0, 0, 255);
  EXPECT_GT(marker, 4);
  EXPECT_EQ(canvas.Inked(RECT{180, 100, 300, 120}, RGB(255, 255, 255)), 0);
}

// Overflow clips what lies outside a box, never the box's own content: a body that hides its
// overflow still shows the page.
TEST(Layout, OverflowHiddenClipsOnlyWhatLiesOutside) {
  for (const char* body : {"overflow:hidden", "overflow:hidden;height:100%", "overflow-y:hidden"}) {
    Page page(std::string(kReset) + "<style>html,body{height:100%}body{" + body +
                  "}</style><div style='height:50px;background:#ff0000'></div>"
                  "<div style='width:60px;height:20px;overflow:hidden'>"
                  "<div style='width:200px;height:10px;background:#00ff00'></div></div>"
                  "<div style='height:400px'></div><div style='height:10px;background:#0000ff'></div>",
              nullptr, 300, 200);
    Canvas canvas(300, 200);
    page.layout().Paint(canvas.dc, RECT{0, 0, 300, 200});
    EXPECT_EQ(canvas.At(10, 20), RGB(255, 0, 0)) << body;
    EXPECT_EQ(canvas.At(30, 55), RGB(0, 255, 0)) << body;
    EXPECT_EQ(canvas.At(100, 55), RGB(255, 255, 255)) << body;
    // Scrolled by script, the page still shows.
    page.layout().SetViewportScroll(0, 30);
    page.layout().Paint(canvas.dc, RECT{0, 0, 300, 200});
    EXPECT_EQ(canvas.At(10, 10), RGB(255, 0, 0)) << body;
    EXPECT_EQ(canvas.At(30, 25), RGB(0, 255, 0)) << body;
  }
}

TEST(Layout, ScrolledContentPaintsMovedAndClipped) {
  Page page(std::string(kReset) +
                "<div id=d style='position:absolute;left:0;top:0;width:100px;height:50px;overflow:hidden'>"
                "<div id=r style='height:60px;background:#ff0000'></div><div id=b style='height:60px;background:#0000ff'></div></div>",
            nullptr, 200, 200);
  Canvas canvas(200, 200);
  page.layout().Paint(canvas.dc, RECT{0, 0, 200, 200});
  EXPECT_EQ(canvas.At(50, 40), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(50, 55), RGB(255, 255, 255));  // clipped below the box
  page.Eval("document.getElementById('d').scrollTop = 30");
  page.layout().Paint(canvas.dc, RECT{0, 0, 200, 200});
  EXPECT_EQ(canvas.At(50, 20), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(50, 40), RGB(0, 0, 255));
  EXPECT_EQ(canvas.At(50, 55), RGB(255, 255, 255));
  EXPECT_EQ(page.Eval("document.elementFromPoint(50,40).id"), "b");
}

// A box's scroll bars are drawn over its padding box's right edge, with the thumb where the box
// is scrolled to, and points on them hit the box, not what it holds.
TEST(Layout, ScrollBarsOfBoxesArePaintedAndHit) {
  Page page(std::string(kReset) +
                "<div id=d style='position:absolute;left:0;top:0;width:100px;height:100px;overflow:auto'>"
                "<div id=c style='height:400px;background:#00ff00'></div></div>"
                "<div style='position:absolute;left:0;top:120px;width:100px;height:60px;overflow:hidden'>"
                "<div id=o style='width:60px;height:90px;overflow:auto;background:#00ff00'><div style='height:300px'></div></div></div>",
            nullptr, 200, 200);
  const COLORREF track = GetSysColor(COLOR_SCROLLBAR), face = GetSysColor(COLOR_3DFACE);
  ASSERT_NE(track, face);
  Canvas canvas(200, 200);
  page.layout().Paint(canvas.dc, RECT{0, 0, 200, 200});
  // Arrows of 17 at both ends, a track of 66 between; the thumb shows 100 of 400: 16 long.
  EXPECT_EQ(canvas.At(50, 50), RGB(0, 255, 0));
  EXPECT_EQ(canvas.At(91, 25), face);
  EXPECT_EQ(canvas.At(91, 60), track);
  EXPECT_EQ(page.Eval("[document.elementFromPoint(91,50).id,document.elementFromPoint(50,50).id].join()"), "d,c");
  page.Eval("document.getElementById('d').scrollTop = 1000");
  page.layout().Paint(canvas.dc, RECT{0, 0, 200, 200});
  EXPECT_EQ(canvas.At(91, 25), track);
  EXPECT_EQ(canvas.At(91, 75), face);
  ScrollBar bar;
  ASSERT_TRUE(page.layout().ScrollBarAt(91, 90, &bar));
  EXPECT_EQ(ToUtf8(bar.element->id()), "d");
  EXPECT_EQ(bar.PartAt(POINT{91, 90}), ScrollBar::kLineDown);
  EXPECT_EQ(bar.PartAt(POINT{91, 75}), ScrollBar::kThumb);
  EXPECT_EQ(bar.PartAt(POINT{91, 40}), ScrollBar::kPageUp);
  EXPECT_EQ(bar.ScrollForThumb(17), 0);
  EXPECT_EQ(bar.ScrollForThumb(67), 300);
  EXPECT_FALSE(page.layout().ScrollBarAt(50, 50, &bar));
  // A bar inside a box that clips is clipped with what it holds.
  EXPECT_EQ(canvas.At(50, 145), face);
  EXPECT_EQ(canvas.At(50, 190), RGB(255, 255, 255));
}

// A frame's document is laid out in its frame's content box, painted there and hit inside it.
TEST(Layout, FramesArePaintedAndHitInside) {
  auto loader = [](const Text& url, std::string* bytes) -> HRESULT {
    if (url != u"zel:/test/inner.htm") return E_FAIL;
    *bytes = "<body style='margin:0'><div style='height:30px'></div>"
             "<div id=inner style='height:20px;background:#00ff00'></div></body>";
    return S_OK;
  };
  Page page(std::string(kReset) + "<div style='height:40px'></div>"
                "<iframe id=f src='inner.htm' style='margin-left:50px;width:100px;height:80px;border:2px solid #000000'></iframe>",
            loader, 300, 200);
  // Inside the frame's content box (50 + 2, 40 + 2): the inner div 30 below its top.
  Element* deep = page.layout().ElementFromPoint(60, 42 + 35, true);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(ToUtf8(deep->id()), "inner");
  EXPECT_EQ(page.Eval("document.elementFromPoint(60, 77).id"), "f");
  EXPECT_EQ(page.Eval("var w=document.getElementById('f').contentWindow; w.document.body.clientWidth + ',' + "
                      "w.document.getElementById('inner').offsetTop"),
            "100,30");
  Canvas canvas(300, 200);
  page.layout().Paint(canvas.dc, RECT{0, 0, 300, 200});
  EXPECT_EQ(canvas.At(60, 77), RGB(0, 255, 0));
  EXPECT_EQ(canvas.At(51, 60), RGB(0, 0, 0));  // the frame's border
  EXPECT_EQ(canvas.At(60, 60), RGB(255, 255, 255));
}

// A behavior that paints its element blue, as its settings say, and hits only its left half.
class TestPainter final : public IDispatch, public IHTMLPainter, public IHTMLPainterOverlay {
 public:
  TestPainter(LONG flags, LONG zorder) : flags_(flags), zorder_(zorder) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch) *object = static_cast<IDispatch*>(this);
    else if (riid == IID_IHTMLPainter) *object = static_cast<IHTMLPainter*>(this);
    else if (riid == IID_IHTMLPainterOverlay) *object = static_cast<IHTMLPainterOverlay*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE Draw(RECT bounds, RECT, LONG, HDC dc, LPVOID) override {
    ++draws;
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &bounds, brush);
    DeleteObject(brush);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResize(SIZE size) override {
    resized = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPainterInfo(HTML_PAINTER_INFO* info) override {
    ++infos;
    *info = HTML_PAINTER_INFO{flags_, zorder_, IID_IUnknown, RECT{}};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HitTestPoint(POINT point, BOOL* hit, LONG* part) override {
    *hit = point.x < resized.cx / 2;
    *part = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnMove(RECT device) override {
    moved = device;
    return S_OK;
  }
  int draws = 0;
  int infos = 0;
  SIZE resized{};
  RECT moved{};

 private:
  std::atomic<ULONG> refs_{1};
  LONG flags_, zorder_;
};

// Each painter setting drawn where it belongs relative to the element's background, its content
// and the elements after it.
TEST(Layout, BehaviorPaintersDrawInTheirOrderAndHitTest) {
  struct Case {
    const char* what;
    LONG flags, zorder;
    COLORREF background, content, coveringSibling;
  };
  const COLORREF kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0), kOrange = RGB(255, 128, 0);
  const Case cases[] = {
      {"transparent below the content", HTMLPAINTER_TRANSPARENT, HTMLPAINT_ZORDER_BELOW_CONTENT, kBlue, kGreen, kOrange},
      {"opaque, replacing the content", HTMLPAINTER_OPAQUE, HTMLPAINT_ZORDER_REPLACE_CONTENT, kBlue, kBlue, kOrange},
      {"overlay above everything", HTMLPAINTER_TRANSPARENT | HTMLPAINTER_OVERLAY, HTMLPAINT_ZORDER_NONE, kBlue, kBlue, kBlue},
      {"below the whole flow", HTMLPAINTER_TRANSPARENT, HTMLPAINT_ZORDER_BELOW_FLOW, RGB(255, 0, 0), kGreen, kOrange},
      {"above the flow", HTMLPAINTER_TRANSPARENT, HTMLPAINT_ZORDER_ABOVE_FLOW, kBlue, kBlue, kBlue},
      {"at the window's top", HTMLPAINTER_OPAQUE, HTMLPAINT_ZORDER_WINDOW_TOP, kBlue, kBlue, kBlue},
  };
  for (const Case& c : cases) {
    Page page(std::string(kReset) +
                  "<div id=a style='position:absolute;left:10px;top:10px;width:80px;height:40px;background:#ff0000'>"
                  "<div style='width:20px;height:20px;background:#00ff00'></div></div>"
                  "<div style='position:absolute;left:60px;top:30px;width:60px;height:40px;background:#ff8000'></div>",
              nullptr, 200, 100);
    auto* painter = new TestPainter(c.flags | HTMLPAINTER_HITTEST, c.zorder);
    WindowHooks hooks;
    hooks.addBehavior = [painter](Element*, const Text&) {
      BehaviorAttachment a;
      a.cookie = 1;
      a.object = static_cast<IDispatch*>(painter);
      return a;
    };
    page.window->SetHooks(std::move(hooks));
    page.Eval("document.getElementById('a').addBehavior('#default#paint')");
    Canvas canvas(200, 100);
    page.layout().Paint(canvas.dc, RECT{0, 0, 200, 100});
    EXPECT_EQ(canvas.At(15, 15), c.content) << c.what;
    EXPECT_EQ(canvas.At(50, 40), c.background) << c.what;
    EXPECT_EQ(canvas.At(80, 45), c.coveringSibling) << c.what;
    EXPECT_EQ(painter->draws, 1) << c.what;
    // A paint asks the painter about itself once, whatever passes it paints in; the next paint
    // asks again.
    EXPECT_EQ(painter->infos, 1) << c.what;
    page.layout().Paint(canvas.dc, RECT{0, 0, 200, 100});
    EXPECT_EQ(painter->infos, 2) << c.what;
    EXPECT_EQ(painter->resized.cx, 80) << c.what;
    // The painter hits its left half only; the right half belongs to what is under it.
    EXPECT_EQ(page.Eval("document.elementFromPoint(45,12).id"), "a") << c.what;
    EXPECT_EQ(page.Eval("document.elementFromPoint(80,12).tagName"), "BODY") << c.what;
    if (c.flags & HTMLPAINTER_OVERLAY) {
      EXPECT_EQ(painter->moved.left, 10) << c.what;
    }
    painter->Release();
  }
}

// The browser's default style sheet and box model on a page that sets no margins: offsets and
// sizes as a standards-mode browser lays them out 780 pixels wide in DejaVu Sans 16 px (within a
// pixel: h1's margins are fractions of a pixel).
TEST(Layout, DefaultStyleAndBoxesAgreeWithTheBrowser) {
  Page page(
      "<style>body{font:16px 'DejaVu Sans'}</style><div id=br>a<br>b</div><p id=p1>one</p><p id=p2>two</p>"
      "<h1 id=h>Head</h1><ul id=u><li id=li>x</li></ul>"
      "<div id=sc style='height:50px;overflow:auto;position:relative'><div style='height:200px'></div>"
      "<div id=inner>in</div></div>"
      "<table id=t><tr id=tr><td id=td style='width:50px;padding:5px'>c</td></tr></table>",
      nullptr, 780, 600);
  page.Eval("document.getElementById('sc').scrollTop = 30");
  struct Case {
    const char* id;
    int left, top, width, height;  // width -1: not compared (scroll bars differ by platform)
  };
  const Case cases[] = {
      {"br", 8, 8, 764, 38},                                // <br> breaks the line; the body's margin is 8
      {"p1", 8, 62, 764, 19},                               // a paragraph's 1em margins, collapsed with the div above
      {"p2", 8, 97, 764, 19},                               // siblings' margins collapse
      {"h", 8, 137, 764, 38},                               // h1: 2em, margins .67em
      {"u", 8, 197, 764, 19},                               // lists: 1em margins, 40px padding
      {"li", 48, 197, 724, 19}, {"inner", 0, 200, -1, 19},  // offsets ignore the holder's scroll position
      {"t", 8, 282, 64, 33},                                // border-spacing 2px
      {"tr", 2, 2, 60, 29},                                 // a row has the box of its cells
      {"td", 2, 2, 60, 29},                                 // a cell's width excludes its padding
  };
  for (const Case& c : cases) {
    const std::string e = std::string("document.getElementById('") + c.id + "')";
    const int got[] = {std::atoi(page.Eval(e + ".offsetLeft").c_str()), std::atoi(page.Eval(e + ".offsetTop").c_str()),
                       std::atoi(page.Eval(e + ".offsetWidth").c_str()),
                       std::atoi(page.Eval(e + ".offsetHeight").c_str())};
    const int want[] = {c.left, c.top, c.width, c.height};
    for (int i = 0; i < 4; ++i)
      if (want[i] >= 0) {
        EXPECT_NEAR(got[i], want[i], 1) << c.id << " value " << i;
      }
  }
}

// Margins collapsing through boxes and into the body's, and table cells sized by their content,
// paddings and spacing: each page's element x, as a standards-mode browser places it 780 pixels
// wide in DejaVu Sans 16 px (left, top, width, height of its bounding box; within a pixel).
TEST(Layout, MarginsAndCellsAgreeWithTheBrowser) {
  struct Case {
    const char* body;
    int left, top, width, height;
    const char* box = "document.getElementById('x')";  // the element measured
  };
  const Case cases[] = {
      // The body's first child's margin collapses with the body's: the larger stands.
      {"<p id=x>a</p>", 8, 16, 764, 19},
      {"<style>body{padding-top:1px}</style><div id=x style='margin-top:30px'>a</div>", 8, 39, 764, 19},
      {"<div style='margin-top:4px'><div style='margin-top:2px'><div id=x style='margin-top:20px'>a</div></div></div>",
       8, 20, 764, 19},
      {"<div id=x style='border:1px solid;margin-top:20px'>a</div>", 8, 20, 764, 21},
      {"<div style='height:10px;margin-bottom:16px'></div><div style='margin-top:4px'><div id=x "
       "style='margin-top:20px'>a</div></div>",
       8, 38, 764, 19},
      {"<ul><li><p id=x>a</p></li></ul>", 48, 16, 724, 19},
      {"<div style='margin-top:5px'><table id=x style='margin-top:20px'><tr><td>a</td></tr></table></div>", 8, 20, 16,
       25},
      // A float leaves the margins alone; a box that clips keeps its blocks' margins inside.
      {"<div style='float:left;width:10px;height:10px'></div><p id=x>a</p>", 8, 16, 764, 19},
      {"<div style='margin:0;overflow:hidden'><p id=x>a</p></div>", 8, 24, 764, 19},
      // A block that clears a float stays below it.
      {"<div style='float:left;width:50px;height:100px'></div><div id=x style='clear:left'>a</div>", 8, 108, 764, 19},
      // A cell's height is the least it has; its content, paddings and spacing add to it.
      {"<table cellspacing=0 cellpadding=0><tr><td id=x style='height:10px'><div style='height:50px'></div></td></tr>"
       "</table>",
       8, 8, 0, 50},
      {"<table cellspacing=0><tr><td id=x style='height:40px'>a</td></tr></table>", 8, 8, 12, 42},
      {"<table><tr><td id=x style='width:30px;height:30px;padding:5px'><div style='width:60px;height:60px'></div></td>"
       "</tr></table>",
       10, 10, 70, 70},
      {"<table cellspacing=0 cellpadding=0 style='width:400px'><tr><td id=x style='padding:5%'>a</td></tr></table>", 8,
       8, 400, 59},
      {"<table cellspacing=0 cellpadding=0><tr><td id=x style='width:40px;padding:0.5em 2em;font-size:20px'>a</td></tr>"
       "</table>",
       8, 8, 120, 44},
      {"<table id=x cellspacing=5><tr><td style='width:20px;height:20px;padding:0'></td></tr></table>", 8, 8, 30, 30},
      // A last block's bottom margin collapses through a parent of auto height with nothing
      // below its content: the next block stands the larger margin below the text.
      {"<div id=x><p>a</p></div>", 8, 16, 764, 19},
      {"<div><div><p>a</p></div></div><div id=x>b</div>", 8, 51, 764, 19},
      {"<div style='margin-bottom:30px'><p>a</p></div><div id=x style='margin-top:10px'>b</div>", 8, 65, 764, 19},
      {"<div style='min-height:10px'><p>a</p></div><div id=x>b</div>", 8, 51, 764, 19},
      {"<div style='min-height:100px'><p>a</p></div><div id=x>b</div>", 8, 116, 764, 19},
      {"<div id=x style='padding-bottom:1px'><p>a</p></div>", 8, 16, 764, 36},
      {"<div style='border-bottom:1px solid'><p>a</p></div><div id=x>b</div>", 8, 52, 764, 19},
      {"<div style='height:50px'><p>a</p></div><div id=x>b</div>", 8, 66, 764, 19},
      {"<div style='overflow:hidden'><p>a</p></div><div id=x>b</div>", 8, 59, 764, 19},
      {"<div style='display:inline-block'><p>a</p></div><div id=x>b</div>", 8, 59, 764, 19},
      {"<table><tr><td><p>a</p></td></tr></table><div id=x>b</div>", 8, 65, 764, 19},
      {"<div id=x><p>a</p><br></div>", 8, 16, 764, 54},
      {"<div style='margin-bottom:-10px'><p>a</p></div><div id=x>b</div>", 8, 41, 764, 19},
      {"<table><tr><td><div style='margin:10px 0 30px'></div></td></tr></table><div id=x>b</div>", 8, 44, 764, 19},
      {"<p>a</p>", 8, 16, 764, 19, "document.body"},
      // The root keeps the margins of the body's blocks inside.
      {"<p>a</p>", 0, 0, 780, 51, "document.documentElement"},
      {"<div style='margin-bottom:30px'>a</div>", 0, 0, 780, 57, "document.documentElement"},
      // An empty block's own margins collapse together, and with those they adjoin.
      {"<div style='height:10px'></div><div style='margin:10px 0 20px'></div><div id=x style='margin-top:5px'>a</div>",
       8, 38, 764, 19},
      {"<div style='height:10px'></div><div style='margin:12px 0'><div style='margin:20px 0'></div></div><div "
       "id=x>b</div>",
       8, 38, 764, 19},
      {"<div style='margin-top:30px'></div><div id=x>a</div>", 8, 30, 764, 19},
      {"<div id=x><div style='margin-top:30px'></div></div>", 8, 30, 764, 0},
      {"<div id=x><div style='margin:30px 0 40px'></div></div><div>b</div>", 8, 40, 764, 0},
      {"<div style='margin:30px 0 40px'></div>", 8, 40, 764, 0, "document.body"},
      {"<div id=x style='margin:5px 0'><div style='margin:10px 0 50px'></div></div>", 8, 50, 764, 0},
      {"<div id=x><p>a</p><div style='margin-bottom:40px'></div></div>", 8, 16, 764, 19},
      {"<div style='margin-bottom:20px'><div style='float:left;height:50px;width:10px'></div></div><div id=x>b</div>",
       8, 20, 764, 19},
      {"<div>a<div style='margin:20px 0'></div></div><div id=x>b</div>", 8, 47, 764, 19},
      // ... but not through a box that keeps its margins apart.
      {"<div style='margin:10px 0 50px;overflow:hidden'></div><div id=x>b</div>", 8, 60, 764, 19},
      {"<div style='overflow:hidden'><div style='margin:10px 0 50px'></div></div><div id=x>b</div>", 8, 58, 764, 19},
      {"<div style='display:inline-block'><div style='margin:10px 0 30px'></div></div><div id=x>b</div>", 8, 42, 764,
       19},
      // A line break between blocks is a line of its own; one ending a block adds none.
      {"<div>a</div><br><div id=x>b</div>", 8, 46, 764, 19},
      {"<div>a</div><br><br><div id=x>b</div>", 8, 65, 764, 19},
      {"<p>a</p><br><p id=x>b</p>", 8, 86, 764, 19},
      {"<br><div id=x>b</div>", 8, 27, 764, 19},
      {"<span>a</span><br><div id=x>b</div>", 8, 27, 764, 19},
      {"<span>a<br></span><br><div id=x>b</div>", 8, 46, 764, 19},
      {"<div style='line-height:30px'><br></div><div id=x>b</div>", 8, 38, 764, 19},
      {"<div id=x><div>a</div><br><div>b</div></div>", 8, 8, 764, 57},
      {"<div id=x>a<br></div>", 8, 8, 764, 19},
      {"<div id=x><br>a</div>", 8, 8, 764, 38},
      {"<div id=x>a<br><br>b</div>", 8, 8, 764, 57},
      {"<div id=x>a<br><br></div>", 8, 8, 764, 38},
      {"<div id=x><br></div>", 8, 8, 764, 19},
      {"<div>a</div><br>", 8, 8, 764, 38, "document.body"},
  };
  for (const Case& c : cases) {
    Page page(std::string("<style>body{font:16px 'DejaVu Sans'}</style>") + c.body, nullptr, 780, 600);
    const std::string got = page.Eval(std::string("var r=") + c.box +
                                      ".getBoundingClientRect(); "
                                      "[r.left,r.top,r.right-r.left,r.bottom-r.top].join()");
    int v[4] = {};
    ASSERT_EQ(std::sscanf(got.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]), 4) << c.body;
    const int want[] = {c.left, c.top, c.width, c.height};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], want[i], 1) << c.body << " value " << i;
  }
}

// Hit tests in the order boxes paint: positioned boxes above the flow (a negative z-index below
// it), a higher z-index above a lower, a later box above an earlier, the deepest element there.
TEST(Layout, HitTestsFollowStackingOrder) {
  Page page(
      "<style>body{margin:0;font:16px 'DejaVu Sans'}div{position:absolute;width:50px;height:50px}</style>"
      "<p id=flow style='margin:0;height:100px'>flow</p>"
      "<div id=a style='left:10px;top:10px;z-index:2'><span id=as>x</span></div>"
      "<div id=b style='left:30px;top:30px;z-index:1'></div>"
      "<div id=c style='left:200px;top:10px'></div><div id=d style='left:220px;top:30px'></div>"
      "<div id=n style='left:300px;top:10px;z-index:-1'></div>"
      // A z-index stacks a box among those of its stacking context only: p2 under q however high.
      "<div id=p style='left:10px;top:150px;z-index:1'><div id=p2 style='left:0;top:0;z-index:10'></div></div>"
      "<div id=q style='left:30px;top:170px;z-index:2'></div>");
  EXPECT_EQ(page.Eval("function at(x, y) { var e = document.elementFromPoint(x, y); return e.id || e.tagName; }"
                      "[at(40,40), at(12,12), at(70,70), at(210,20), at(240,40), at(150,50), at(320,20),"
                      " at(15,155), at(40,180), at(70,210), at(300,280)].join()"),
            "a,as,b,c,d,flow,flow,p2,q,q,HTML");
}

}  // namespace
}  // namespace html
