// Small pages that read the standards-mode interfaces, each checked against the answer a standards
// browser gives. The expected values come from the DOM and CSS standards; where the platform's
// browser in the loader's mode answers otherwise, the case follows it and says so.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/windowing.h>

#include <string>

#include "html/document.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/window.h"

namespace html {
namespace {

struct StandardsPage {
  explicit StandardsPage(const std::string& markup, PageLoader loader = nullptr) {
    window = Window::Create();
    window->Load(FromUtf8(markup), u"zel:/test/page.htm", std::move(loader));
  }
  ~StandardsPage() { window->Close(); }
  std::string Eval(const std::string& code) {
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = window->ExecScript(FromUtf8(code), u"JScript", &result);
    std::string out = FAILED(hr) ? "<error>" : ToUtf8(ArgText(result));
    if (result.vt == VT_NULL) out = "null";
    if (result.vt == VT_EMPTY && SUCCEEDED(hr)) out = "undefined";
    VariantClear(&result);
    return out;
  }
  Ref<Window> window;
};

struct Case {
  const char* page;
  const char* expression;
  const char* expected;
};

// Each page's expression reads its elements by their ids as variables.
void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    StandardsPage page(c->page);
    page.Eval(
        "(function() { var all = document.getElementsByTagName('*');"
        "for (var i = 0; i < all.length; ++i) if (all[i].id) window[all[i].id] = all[i]; })()");
    EXPECT_EQ(page.Eval(c->expression), c->expected) << c->page << " | " << c->expression;
  }
}

// Interfaces a page calls: each would stop the page's script at the first call if it were missing.
TEST(HtmlStandards, InterfacesPagesCallExist) {
  const char* const kForm =
      "<form id=f name=f><input name=a value=1><input name=q value=2><select id=s name=s>"
      "<option value=x>X<option value=y selected>Y</select><textarea name=t></textarea></form>";
  const Case cases[] = {
      // Declarations with a priority.
      {"<div id=a style='color: red !important; width: 5px'></div>",
       "var s=a.style; s.getPropertyPriority('color') + '|' + s.getPropertyPriority('width') + '|' + "
       "s.getPropertyPriority('height')",
       "important||"},
      {"<div id=a></div>",
       "var s=a.style; s.setProperty('color', 'blue', 'important'); s.setProperty('width', '7px');"
       "s.getPropertyValue('color') + '|' + s.getPropertyPriority('color') + '|' + s.cssText",
       "blue|important|color: blue !important; width: 7px;"},
      {"<div id=a style='color: red; width: 5px'></div>",
       "var s=a.style; var old=s.removeProperty('color'); old + '|' + s.color + '|' + s.removeProperty('height') + "
       "'|' + s.cssText",
       "red|||width: 5px;"},
      // Style sheets and their rules.
      {"<style>p { color: red } #x { width: 5px }</style><link rel=stylesheet href=none.css>",
       "var r=document.styleSheets[0].cssRules; document.styleSheets.length + '|' + r.length + '|' + "
       "r[0].selectorText + '|' + r[0].style.color + '|' + r[1].selectorText + '|' + r.item(1).style.width",
       "2|2|p|red|#x|5px"},
      {"<style>p { color: red }</style><p id=p>x</p>",
       "var s=document.styleSheets[0]; var i=s.insertRule('p { color: blue }', 1); "
       "i + '|' + s.cssRules.length + '|' + getComputedStyle(p, null).color",
       "1|2|rgb(0, 0, 255)"},
      {"<style>p { color: red } p { color: green }</style><p id=p>x</p>",
       "var s=document.styleSheets[0]; s.deleteRule(1); s.cssRules.length + '|' + getComputedStyle(p, null).color",
       "1|rgb(255, 0, 0)"},
      {"<style>p { color: red }</style>",
       "var s=document.styleSheets[0]; var e=[]; try { s.deleteRule(4) } catch (x) { e.push('d') }"
       "try { s.insertRule('p { color: blue }', 9) } catch (x) { e.push('i') } e.join() + s.cssRules.length",
       "d,i1"},
      // Forms and their controls.
      {kForm,
       "var f=document.forms.f; f.elements.length + '|' + f.elements[1].value + '|' + f.q.value + '|' + "
       "document.forms.f.q.name + '|' + f.elements.q.value + '|' + f.elements.namedItem('a').value + '|' + f.length",
       "4|2|2|q|2|1|4"},
      {kForm, "var o=s.options; o.length + '|' + s.selectedIndex + '|' + o[1].value + '|' + o[0].text + '|' + s.value",
       "2|1|y|X|y"},
      {kForm,
       "s.add(new Option('Z', 'z')); s.add(new Option('W', 'w'), 0); s.remove(1);"
       "s.options.length + '|' + s.options[0].value + s.options[1].value + s.options[2].value + '|' + s.selectedIndex",
       "3|wyz|1"},
      {kForm,
       "s.selectedIndex=0; var before=s.value; s.options.length=1; before + '|' + s.options.length + '|' + "
       "s.options[0].selected",
       "x|1|true"},
      // Attribute nodes.
      {"<div id=a title=t></div>",
       "var n=a.getAttributeNode('title'); var m=a.getAttributeNode('none'); "
       "n.name + '=' + n.value + '|' + m + '|' + (a.attributes.getNamedItem('title').value) + '|' + "
       "a.attributes.item(1).name",
       "title=t|null|t|title"},
      {"<div id=a title=t></div>",
       "var n=document.createAttribute('lang'); n.value='en'; var old=a.setAttributeNode(n); "
       "old + '|' + a.getAttribute('lang') + '|' + (a.getAttributeNode('lang') === n || "
       "a.getAttributeNode('lang').value)",
       "null|en|en"},
      {"<div id=a title=t></div>",
       "var n=a.getAttributeNode('title'); var gone=a.removeAttributeNode(n); "
       "gone.value + '|' + a.hasAttribute('title') + '|' + a.attributes.length",
       "t|false|1"},
      // Text nodes joined and split.
      {"<p id=p>a</p>",
       "p.appendChild(document.createTextNode('b')); p.appendChild(document.createTextNode(''));"
       "p.appendChild(document.createElement('i')).appendChild(document.createTextNode('c'));"
       "p.lastChild.appendChild(document.createTextNode('d')); p.normalize();"
       "p.childNodes.length + '|' + p.firstChild.data + '|' + p.lastChild.childNodes.length + "
       "p.lastChild.firstChild.data",
       "2|ab|1cd"},
      {"<p id=p>hello</p>",
       "var t=p.firstChild.splitText(5); p.childNodes.length + '|' + t.data.length + '|' + p.firstChild.data",
       "2|0|hello"},
      // Event flow.
      {"<div id=o><span id=i>x</span></div>",
       "var log=[]; i.addEventListener('click', function(e) { log.push(1); e.stopImmediatePropagation(); }, false);"
       "i.addEventListener('click', function() { log.push(2); }, false);"
       "o.addEventListener('click', function() { log.push(3); }, false);"
       "var e=document.createEvent('MouseEvents'); e.initMouseEvent('click', true, true, window, 0, 0, 0, 0, 0, "
       "false, false, false, false, 0, null); i.dispatchEvent(e); log.join()",
       "1"},
      {"<div id=a></div>",
       "var e=document.createEvent('Event'); e.initEvent('x', true, true); var t=e.timeStamp; var seen;"
       "a.addEventListener('x', function(ev) { seen=ev.timeStamp; }, false); a.dispatchEvent(e);"
       "typeof t + '|' + (t > 0) + '|' + (seen === t)",
       "number|true|true"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(HtmlStandards, SameOriginFramesShowTheirWindowAndDocument) {
  StandardsPage page("<iframe id=f src=inner.htm></iframe><iframe id=g></iframe>",
            [](const Text& url, std::string* bytes) -> HRESULT {
              if (url != u"zel:/test/inner.htm") return E_FAIL;
              *bytes = "<div id=x>inside</div>";
              return S_OK;
            });
  EXPECT_EQ(page.Eval("var f=document.getElementById('f'); "
                      "f.contentDocument.getElementById('x').innerText + '|' + (f.contentDocument === "
                      "f.contentWindow.document) + '|' + "
                      "(document.getElementById('g').contentDocument.body !== null)"),
            "inside|true|true");
}

// Answers that a page reads back.
TEST(HtmlStandards, AnswersFollowTheStandard) {
  const Case cases[] = {
      // An inline handler set as an attribute reads as a function, and runs.
      {"<div id=a></div>",
       "a.setAttribute('onclick', 'window.hit = (window.hit || 0) + 1'); var t=typeof a.onclick; a.onclick(); "
       "a.click(); t + '|' + window.hit",
       "function|2"},
      {"<div id=a onclick='return 5'></div>", "typeof a.onclick + '|' + a.onclick()", "function|5"},
      // removeEventListener matches the capture flag.
      {"<div id=o><span id=i>x</span></div>",
       "var log=[]; function f(e) { log.push(e.eventPhase); } o.addEventListener('click', f, true);"
       "o.addEventListener('click', f, false); o.removeEventListener('click', f, false); i.click();"
       "o.removeEventListener('click', f, true); i.click(); log.join()",
       "1"},
      // A capture listener above the target that stops the event keeps it from the target.
      {"<div id=o><span id=i>x</span></div>",
       "var log=[]; o.addEventListener('click', function(e) { log.push('o' + e.eventPhase); e.stopPropagation(); }, "
       "true); i.addEventListener('click', function() { log.push('i'); }, false); i.click(); log.join()",
       "o1"},
      // A listener removed during dispatch is not called afterwards in that dispatch.
      {"<div id=a></div>",
       "var log=[]; function g() { log.push('g'); } a.addEventListener('click', function() { log.push('f'); "
       "a.removeEventListener('click', g, false); }, false); a.addEventListener('click', g, false); a.click(); "
       "a.click(); log.join()",
       "f,f"},
      // A listener added twice runs once.
      {"<div id=a></div>",
       "var n=0; function f() { ++n; } a.addEventListener('click', f, false); a.addEventListener('click', f, false); "
       "a.click(); n",
       "1"},
      // Font sizes in em and % count from the parent's computed size.
      {"<div style='font-size: 20px'><div id=a style='font-size: 1.5em'><div id=b style='font-size: 1.5em'>"
       "<div id=c style='font-size: 50%'><div id=d>x</div></div></div></div></div>",
       "[a, b, c, d].map(function(e) { return getComputedStyle(e, null).fontSize; }).join()",
       "30px,45px,22.5px,22.5px"},
      {"<div style='font-size: 20px'><div id=a style='font-size: 1.5em; width: 2em; padding-left: 1em'>x</div></div>",
       "var s=getComputedStyle(a, null); s.width + '|' + s.paddingLeft", "60px|30px"},
      // inherit takes the parent's computed value.
      {"<div style='border: 3px solid; visibility: hidden'><div id=a style='border: 1px solid; "
       "border-width: inherit; visibility: inherit'>x</div></div>",
       "var s=getComputedStyle(a, null); s.borderTopWidth + '|' + s.borderLeftWidth + '|' + s.visibility",
       "3px|3px|hidden"},
      {"<div style='font-size: 10px; padding-left: 2em'><div id=a style='font-size: 20px; padding-left: inherit'>"
       "</div></div>",
       "getComputedStyle(a, null).paddingLeft", "20px"},
      // border-box sizes the border box.
      {"<div id=a style='box-sizing: border-box; width: 100px; height: 50px; padding: 10px; border: 5px solid'>"
       "</div>",
       "a.offsetWidth + '|' + a.offsetHeight + '|' + a.clientWidth + '|' + getComputedStyle(a, null).width",
       "100|50|90|70px"},
      {"<div id=a style='box-sizing: border-box; float: left; min-width: 100px; min-height: 40px; padding: 10px; "
       "border: 5px solid'></div>",
       "a.offsetWidth + '|' + a.offsetHeight", "100|40"},
      // A relatively positioned box shows its offsets, and so do its children.
      {"<style>body { margin: 8px }</style><div id=a style='position: relative; top: 10px; left: 20px; height: 30px'>"
       "<span id=b>x</span></div>",
       "var r=a.getBoundingClientRect(), q=b.getBoundingClientRect(); "
       "a.offsetTop + '|' + a.offsetLeft + '|' + r.top + '|' + r.left + '|' + q.top + '|' + q.left + '|' + "
       "b.offsetTop + '|' + b.offsetLeft",
       // b's offsetParent is a: its offsets count from there.
       "18|28|18|28|18|28|0|0"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Layout that pages read back: boxes in pixels (a window without a size lays out 1024 x 768, the
// body's margins 8 pixels).
TEST(HtmlStandards, LayoutAnswersFollowTheStandard) {
  const Case cases[] = {
      // Table cells grow to hold their content, whatever size they were given.
      {"<table cellspacing=0 cellpadding=0><tr><td id=c style='height: 10px; width: 10px'>"
       "<div style='height: 50px; width: 80px'></div></td></tr></table>",
       "c.offsetHeight + '|' + c.offsetWidth", "50|80"},
      // Text of a nested em size is laid out in that size (30 px here: a line of normal height is
      // between 30 and 40 pixels).
      {"<div style='font: 20px Arial'><div style='font-size: 1.5em'><span id=s>x</span></div></div>",
       "s.offsetHeight > 30 && s.offsetHeight < 40", "true"},
      // Percentage paddings count from the containing block's width, em paddings from the font.
      {"<div style='width: 200px'><div id=a style='padding-left: 10%; padding-top: 5%'><div id=b></div></div></div>",
       "var p=a.getBoundingClientRect(), q=b.getBoundingClientRect(); (q.left - p.left) + '|' + (q.top - p.top) + '|' "
       "+ getComputedStyle(a, null).paddingTop",
       "20|10|10px"},
      {"<div id=a style='font-size: 20px; padding: 1em 0.5em'><div id=b></div></div>",
       "var p=a.getBoundingClientRect(), q=b.getBoundingClientRect(); (q.left - p.left) + '|' + (q.top - p.top)",
       "10|20"},
      // The body's first child: its top margin collapses with the body's when nothing lies between,
      // and stays inside the body's padding when something does.
      {"<p id=p style='margin-top: 20px'>x</p>", "p.getBoundingClientRect().top", "20"},
      {"<body style='padding-top: 1px'><p id=p style='margin-top: 20px'>x</p></body>", "p.getBoundingClientRect().top",
       "29"},
      {"<body style='border-top: 2px solid'><div id=d><p id=p style='margin-top: 20px'>x</p></div></body>",
       "p.getBoundingClientRect().top + '|' + d.getBoundingClientRect().top", "30|30"},
      // Hit tests: a box of a higher stacking context covers one of a lower, whatever the z-index
      // inside the lower.
      {"<div style='position: relative; z-index: 1'><div id=a style='position: absolute; z-index: 100; top: 0; "
       "left: 0; width: 50px; height: 50px'></div></div><div id=b style='position: relative; z-index: 2; "
       "width: 50px; height: 50px'></div>",
       "document.elementFromPoint(20, 20).id", "b"},
      {"<div style='position: relative; z-index: 3'><div id=a style='position: absolute; z-index: -1; top: 0; "
       "left: 0; width: 50px; height: 50px'></div></div><div id=b style='position: relative; z-index: 2; "
       "width: 50px; height: 50px'></div>",
       "document.elementFromPoint(20, 20).id", "a"},
      // A point below the content answers the root, one beside a box inside the body the body.
      {"<div style='height: 20px'></div>", "document.elementFromPoint(100, 500).tagName", "HTML"},
      {"<div style='height: 20px; width: 20px'></div>", "document.elementFromPoint(100, 15).tagName", "BODY"},
  };
  Check(std::begin(cases), std::end(cases));
}

// A change of class or of an attribute restyles the boxes there are in place: what the elements
// inherit reaches what they hold, and the boxes are not built again.
TEST(HtmlStandards, ClassAndAttributeChangesRestyleInPlace) {
  StandardsPage page(
      "<style>body{font:16px 'DejaVu Sans'}.big{font-size:40px;color:#ff0000}"
      "[data-x='2']{color:#00ff00}</style>"
      "<div id=a><span id=b>x</span><p id=c style='margin:0'>y</p></div><div id=d data-x=1>z</div>");
  Layout& layout = page.window->document()->layout();
  const std::string read =
      "var b=document.getElementById('b'), c=document.getElementById('c'), d=document.getElementById('d');"
      "[getComputedStyle(b, null).fontSize, getComputedStyle(b, null).color, c.offsetHeight > 40, "
      "getComputedStyle(d, null).color].join()";
  EXPECT_EQ(page.Eval(read), "16px,rgb(0, 0, 0),false,rgb(0, 0, 0)");
  const unsigned built = layout.builds();
  page.Eval("document.getElementById('a').className='big'");
  EXPECT_EQ(page.Eval(read), "40px,rgb(255, 0, 0),true,rgb(0, 0, 0)");
  page.Eval("document.getElementById('d').setAttribute('data-x', '2'); document.getElementById('d').title='t'");
  EXPECT_EQ(page.Eval(read), "40px,rgb(255, 0, 0),true,rgb(0, 255, 0)");
  page.Eval("document.getElementById('a').className=''");
  EXPECT_EQ(page.Eval(read), "16px,rgb(0, 0, 0),false,rgb(0, 255, 0)");
  EXPECT_EQ(layout.builds(), built);
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Timers due at the same time run in the order they were set, whatever their kind.
TEST(HtmlStandards, TimersOfOneDelayRunInTheOrderTheyWereSet) {
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  StandardsPage page(
      "<script>var log = [];"
      "setTimeout(\"log.push('a')\", 10);"
      "setTimeout(function() { log.push('b'); }, 10);"
      "setTimeout(\"log.push('c')\", 10);"
      "setTimeout(function(x) { log.push(x); }, 10, 4);"
      "</script>");
  clock.AdvanceMilliseconds(20);
  PumpMessages();
  EXPECT_EQ(page.Eval("log.join()"), "a,b,c,4");
}

}  // namespace
}  // namespace html
