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

// A frame's document is laid out in the frame's box: its elements have offsets there.
TEST(HtmlStandards, ElementsOfAFrameHaveOffsetsInTheFrame) {
  StandardsPage page("<iframe id=f src=inner.htm style='width: 300px; height: 200px; border: 0'></iframe>",
                     [](const Text& url, std::string* bytes) -> HRESULT {
                       if (url != u"zel:/test/inner.htm") return E_FAIL;
                       *bytes = "<div id=x style='width: 50%; height: 20px'></div><p id=y style='margin: 4px 0'>t</p>";
                       return S_OK;
                     });
  // The frame's body has its margins of 8 pixels: 284 pixels of width inside them.
  EXPECT_EQ(page.Eval("var d=document.getElementById('f').contentWindow.document, x=d.getElementById('x'), "
                      "y=d.getElementById('y'); [x.offsetLeft, x.offsetTop, x.offsetWidth, x.offsetHeight, "
                      "y.offsetTop, y.offsetWidth].join()"),
            "8,8,142,20,32,284");
}

// An iframe's srcdoc is its document, whatever its src: its URL is about:srcdoc and its relative
// URLs resolve against the page's. Frames without one show their src, or a blank page.
TEST(HtmlStandards, AFrameShowsItsSrcdoc) {
  StandardsPage page(
      "<iframe id=f src=inner.htm style='width: 300px; height: 200px; border: 0' srcdoc=\"<body style='margin: 0'>"
      "<div style='height: 30px'></div><p id=s style='margin: 0 0 0 25px; padding-left: 5px'>"
      "<span id=u style='display: block; height: 10px'></span>doc</p><iframe id=n src=inner.htm></iframe>\">"
      "</iframe><iframe id=g src=inner.htm></iframe><iframe id=h srcdoc=''></iframe><iframe id=k></iframe>",
      [](const Text& url, std::string* bytes) -> HRESULT {
        if (url != u"zel:/test/inner.htm") return E_FAIL;
        *bytes = "<p id=s>src</p>";
        return S_OK;
      });
  // The body fills the frame's 300 pixels; the span is inside the p's margin and padding.
  EXPECT_EQ(page.Eval("var f=document.getElementById('f'), d=f.contentDocument, s=d.getElementById('s'), "
                      "u=d.getElementById('u'); [f.contentWindow.document === d, d.URL, s.lastChild.nodeValue, "
                      "s.offsetLeft, s.offsetTop, u.offsetLeft, u.offsetTop, u.offsetWidth].join()"),
            "true,about:srcdoc,doc,25,30,30,30,270");
  EXPECT_EQ(page.Eval("function doc(f) { return document.getElementById(f).contentWindow.document; } "
                      "[doc('f').getElementById('n').contentWindow.document.getElementById('s').innerText, "
                      "doc('g').getElementById('s').innerText, doc('h').URL, doc('h').body.childNodes.length, "
                      "doc('k').URL].join()"),
            "src,src,about:srcdoc,0,about:blank");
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

// A form control's state apart from its markup: the value, checked and text attributes (a text
// area's text) are the defaults that script and the user move away from and a reset returns to.
// Clicks, by the user or by click(), toggle a check box or radio before its listeners see it.
TEST(HtmlStandards, FormControlsKeepTheirStateApartFromTheirMarkup) {
  const char* const kRadios = "<input type=radio name=g id=a checked><input type=radio name=g id=b>";
  const Case cases[] = {
      // A text input's value: the attribute is its default until the value is set.
      {"<input id=i value=a>", "i.value='b'; [i.value, i.getAttribute('value'), i.defaultValue].join()", "b,a,a"},
      {"<input id=i value=a>",
       "i.defaultValue='c'; var x=i.value; i.value='d'; i.defaultValue='e'; [x, i.value, "
       "i.getAttribute('value')].join()",
       "c,d,e"},
      // Buttons and hidden inputs have no value of their own: the attribute is it.
      {"<input type=button id=i value=a><input type=hidden id=h>",
       "i.value='b'; h.value='x'; [i.getAttribute('value'), h.getAttribute('value')].join()", "b,x"},
      {"<input type=checkbox id=c><input type=radio id=r value=v>", "c.value + ',' + r.value", "on,v"},
      // Checkedness: the attribute is the default until checked is set.
      {"<input type=checkbox id=c checked>",
       "c.checked=false; [c.checked, c.hasAttribute('checked'), c.defaultChecked].join()", "false,true,true"},
      {"<input type=checkbox id=c>",
       "c.setAttribute('checked', ''); var x=c.checked; c.checked=false; c.removeAttribute('checked');"
       "c.setAttribute('checked', ''); [x, c.checked, c.defaultChecked].join()",
       "true,false,true"},
      // One radio of a group (one name in one form, or in none) is checked; its attribute stays.
      {kRadios, "b.checked=true; [a.checked, b.checked, a.hasAttribute('checked'), a.defaultChecked].join()",
       "false,true,true,true"},
      {kRadios, "a.checked=false; [a.checked, b.checked].join()", "false,false"},
      {kRadios, "b.defaultChecked=true; [a.checked, b.checked].join()", "false,true"},
      // Of radios checked in the markup, or inserted checked, the last is.
      {"<input type=radio name=g id=a checked><input type=radio name=g id=b checked>", "[a.checked, b.checked].join()",
       "false,true"},
      {kRadios,
       "var n=document.createElement('input'); n.type='radio'; n.name='g'; n.defaultChecked=true;"
       "document.body.appendChild(n); [a.checked, n.checked].join()",
       "false,true"},
      {"<form><input type=radio name=g id=a checked><input type=radio name=h id=c checked></form>"
       "<form><input type=radio name=g id=b></form><input type=radio name=g id=d checked>",
       "b.checked=true; [a.checked, b.checked, c.checked, d.checked].join()", "true,true,true,true"},
      // A text area's value leaves its text (its default) alone.
      {"<textarea id=t>x</textarea>", "t.value='y'; [t.value, t.innerHTML, t.defaultValue].join()", "y,x,x"},
      {"<textarea id=t>x</textarea>",
       "t.defaultValue='z'; var v=t.value; t.value='w'; t.defaultValue='q'; [v, t.value, t.innerHTML].join()", "z,w,q"},
      // A reset takes the defaults back.
      {"<form><input id=i value=a><input type=checkbox id=c checked><textarea id=t>x</textarea>"
       "<input type=reset id=r></form>",
       "i.value='b'; c.checked=false; t.value='y'; r.click(); [i.value, c.checked, t.value].join()", "a,true,x"},
      // click() toggles before the listeners run, then onchange; a cancelled click sets it back and
      // fires no change.
      {"<input type=checkbox id=c>",
       "var seen=[]; c.onclick=function() { seen.push(c.checked) }; c.onchange=function() { seen.push('change') };"
       "c.click(); seen.push(c.checked); seen.join()",
       "true,change,true"},
      {"<input type=checkbox id=c>",
       "var seen=[]; c.addEventListener('click', function(e) { seen.push(c.checked); e.preventDefault() }, false);"
       "c.onchange=function() { seen.push('change') }; c.click(); seen.push(c.checked); seen.join()",
       "true,false"},
      {kRadios,
       "var seen; b.onclick=function() { seen=[a.checked, b.checked].join() }; b.click(); seen + '|' + "
       "[a.checked, b.checked].join()",
       "false,true|false,true"},
      {kRadios, "b.onclick=function() { return false }; b.click(); [a.checked, b.checked].join()", "true,false"},
      // A click() from inside its own listener does nothing.
      {"<input type=checkbox id=c>",
       "var n=0; c.onclick=function() { if (++n < 5) c.click() }; c.click(); n + ',' + c.checked", "1,true"},
      // click() on a submit button (a button is one unless its type says otherwise, also when the
      // click is at what it holds) submits its form; not on other buttons or a disabled one.
      {"<form onsubmit='window.sent=(window.sent||0)+1; return false'><input type=submit id=s>"
       "<button id=b><b id=x>go</b></button><button type=button id=n></button><input type=submit id=d disabled>"
       "<input type=button id=i></form>",
       "s.click(); x.click(); n.click(); d.click(); i.click(); window.sent", "2"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Seeded walks of what script does to check boxes and radios (set checked, change the checked
// attribute, click with the click cancelled or not, reset a form), with the rules checked after
// every step: one radio of a group is checked at most, defaultChecked is the attribute, a click
// toggles (a radio: checks) unless cancelled, when nothing moves, and a reset leaves each control as
// its markup says (of a group's radios with the attribute, the last checked).
TEST(HtmlStandards, CheckedStateKeepsItsRulesThroughAnyOrderOfChanges) {
  const char* const kPage =
      "<form id=f1><input type=radio name=g id=a checked><input type=radio name=g id=b>"
      "<input type=radio name=h id=c><input type=checkbox id=k checked><input id=t value=x>"
      "<input type=reset id=r1></form>"
      "<form id=f2><input type=radio name=g id=d><input type=radio name=g id=e checked><input type=reset id=r2></form>"
      "<input type=radio name=g id=o><input type=radio name=g id=p>";
  const char* const kWalk =
      "(function(seed) {"
      "  function rnd(n) { seed = (seed * 1103515245 + 12345) % 2147483648; return Math.floor(seed / 65536) % n; }"
      "  var all = [a, b, c, d, e, o, p, k], groups = [[a, b], [c], [d, e], [o, p]];"
      "  var forms = [{reset: r1, boxes: [a, b, c, k], groups: [[a, b], [c]]}, {reset: r2, boxes: [d, e], groups: [[d, "
      "e]]}];"
      "  window.cancel = false;"
      "  for (var i = 0; i < all.length; ++i) all[i].onclick = function() { return !window.cancel; };"
      "  function states() { var s = []; for (var i = 0; i < all.length; ++i) s.push(all[i].checked); return s.join(); "
      "}"
      "  for (var step = 0; step < 400; ++step) {"
      "    var x = all[rnd(all.length)], op = rnd(6), before = states(), was = x.checked, form = forms[rnd(2)];"
      "    var what = 'step ' + step + ' op ' + op + ' on ' + x.id + ': ';"
      "    if (op == 0) { var v = rnd(2) == 1; x.checked = v; if (x.checked != v) return what + 'checked not set'; }"
      "    else if (op == 1) x.setAttribute('checked', '');"
      "    else if (op == 2) x.removeAttribute('checked');"
      "    else if (op == 3) {"
      "      window.cancel = rnd(2) == 1; x.click();"
      "      if (window.cancel && states() != before) return what + 'a cancelled click moved ' + before + ' to ' + "
      "states();"
      "      if (!window.cancel && x.checked != (x.type == 'radio' ? true : !was)) return what + 'click did not "
      "toggle';"
      "    } else if (op == 4) {"
      "      t.value = 'v' + step; if (rnd(2)) t.defaultValue = 'd' + step;"
      "      if (t.defaultValue != t.getAttribute('value')) return what + 'defaultValue is not the attribute';"
      "    } else {"
      "      form.reset.click();"
      "      for (var j = 0; j < form.groups.length; ++j) {"
      "        var last = null, gr = form.groups[j];"
      "        for (var m = 0; m < gr.length; ++m) if (gr[m].hasAttribute('checked')) last = gr[m];"
      "        for (var m = 0; m < gr.length; ++m) if (gr[m].checked != (gr[m] === last)) return what + 'reset left ' "
      "+ gr[m].id;"
      "      }"
      "      if (form.reset === r1 && (k.checked != k.defaultChecked || t.value != t.defaultValue)) return what + "
      "'reset';"
      "    }"
      "    for (var g = 0; g < groups.length; ++g) {"
      "      var n = 0; for (var m = 0; m < groups[g].length; ++m) n += groups[g][m].checked ? 1 : 0;"
      "      if (n > 1) return what + 'two radios of a group checked: ' + states();"
      "    }"
      "    for (var i = 0; i < all.length; ++i)"
      "      if (all[i].defaultChecked != all[i].hasAttribute('checked')) return what + 'defaultChecked of ' + "
      "all[i].id;"
      "  }"
      "  return 'ok';"
      "})";
  for (int seed : {1, 7, 42, 1234, 99991}) {
    const std::string expression = std::string(kWalk) + "(" + std::to_string(seed) + ")";
    const Case run{kPage, expression.c_str(), "ok"};
    SCOPED_TRACE(seed);
    Check(&run, &run + 1);
  }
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

// A timer set while another runs is ordered by its own due time and the order of setting, and a
// function gets every argument after the delay.
TEST(HtmlStandards, TimersSetFromTimersKeepTheOrderAndTheArguments) {
  struct Steps {
    const char* script;
    int steps;  // of 10 ms, each followed by a pump
    const char* expected;
  };
  const Steps cases[] = {
      // 1 and 2 set 3 and 4 at 10 ms, due at 20 with x, which was set first.
      {"setTimeout(function() { log.push(1); setTimeout(function() { log.push(3); }, 10); }, 10);"
       "setTimeout(function() { log.push(2); setTimeout(function() { log.push(4); }, 10); }, 10);"
       "setTimeout(function() { log.push('x'); }, 20);",
       2, "1,2,x,3,4"},
      {"setTimeout(function() { log.push('a'); setTimeout(function() { log.push('c'); }, 0); }, 0);"
       "setTimeout(function() { log.push('b'); }, 0);",
       2, "a,b,c"},
      {"setTimeout(function(x, y) { log.push(x + y); }, 10, 'a', 'b'); setTimeout(function() { log.push("
       "arguments.length); }, 10); setTimeout(function(x) { log.push(typeof x); }, 10, null);"
       "setTimeout(\"log.push('text')\", 10, 'JavaScript');",
       1, "ab,0,object,text"},
  };
  for (const Steps& c : cases) {
    ManualClock clock(1000ull * 1000000);
    ScopedClockSource use(&clock);
    StandardsPage page(std::string("<script>var log = [];") + c.script + "</script>");
    for (int i = 0; i < c.steps; ++i) {
      clock.AdvanceMilliseconds(10);
      PumpMessages();
      PumpMessages();
    }
    EXPECT_EQ(page.Eval("log.join()"), c.expected) << c.script;
  }
}

// DOMContentLoaded comes when the document is parsed and its deferred scripts have run
// (readyState "interactive"), to the document and then the window, before the window's load.
TEST(HtmlStandards, ContentLoadedComesBeforeLoad) {
  StandardsPage page(
      "<script>var log = [];"
      "document.addEventListener('DOMContentLoaded', function(e) { log.push(e.type + ':' + document.readyState + "
      "':' + e.bubbles + e.cancelable + ':' + (document.getElementById('late') !== null)); }, false);"
      "window.addEventListener('DOMContentLoaded', function() { log.push('window'); }, false);"
      "window.onload = function() { log.push('load:' + document.readyState); };"
      "</script><script defer src=d.js></script><p id=late>x</p>",
      [](const Text& url, std::string* bytes) -> HRESULT {
        if (url != u"zel:/test/d.js") return E_FAIL;
        *bytes = "log.push('defer:' + document.readyState);";
        return S_OK;
      });
  EXPECT_EQ(page.Eval("log.join()"),
            "defer:interactive,DOMContentLoaded:interactive:truefalse:true,window,load:complete");
}

// Editing a text node's data: offsets and counts are UTF-16 units, a count past the end stops there,
// an offset past the end is an IndexSizeError that leaves the text as it was.
TEST(HtmlStandards, CharacterDataEditsFollowTheStandard) {
  const char* const kPage = "<p id=p>hello</p>";
  const Case cases[] = {
      {kPage, "var t=p.firstChild; t.appendData(' world'); t.appendData(''); t.data + '|' + t.length",
       "hello world|11"},
      {kPage,
       "var t=p.firstChild; t.insertData(0, '>'); t.insertData(6, '<'); t.data + '|' + t.length + '|' + "
       "t.nodeValue",
       ">hello<|7|>hello<"},
      {kPage,
       "var t=p.firstChild; t.deleteData(1, 1); var a=t.data; t.deleteData(2, 1000); t.deleteData(2, 0);"
       "a + '|' + t.data + '|' + t.length",
       "hllo|hl|2"},
      {kPage,
       "var t=p.firstChild; t.replaceData(1, 3, 'ipp'); var a=t.data; t.replaceData(4, 99, 'ie');"
       "t.replaceData(0, 0, '_'); a + '|' + t.data + '|' + t.length",
       "hippo|_hippie|7"},
      {kPage,
       "var t=p.firstChild; [t.substringData(1, 3), t.substringData(2, 1000), t.substringData(5, 1), "
       "t.substringData(0, -1)].join('|')",
       "ell|llo||hello"},
      // An offset equal to the length is the end; one past it, or a negative one (a huge unsigned
      // number), throws.
      {kPage,
       "var t=p.firstChild, n=0; function f(g) { try { g() } catch (e) { ++n } }"
       "f(function() { t.substringData(6, 1) }); f(function() { t.insertData(6, 'x') });"
       "f(function() { t.deleteData(6, 0) }); f(function() { t.replaceData(6, 0, 'x') });"
       "f(function() { t.substringData(-1, 1) }); f(function() { t.deleteData(-2, 1) });"
       "var before=t.data; t.insertData(5, '!'); n + '|' + before + '|' + t.data",
       "6|hello|hello!"},
      // A character outside the basic plane is two units, each its own offset.
      {"<p id=p>a&#x1F600;b</p>",
       "var t=p.firstChild; var l=t.length; var pair=t.substringData(1, 2); t.deleteData(1, 1);"
       "l + '|' + (pair === '\\uD83D\\uDE00') + '|' + t.length + '|' + t.data.charCodeAt(1)",
       "4|true|3|56832"},
      // Comments are character data too; what the tree shows follows the edit.
      {"<div id=d><!--note--></div>",
       "var c=d.firstChild; c.appendData('s'); c.replaceData(0, 1, 'N'); c.data + '|' + c.substringData(1, 2)",
       "Notes|ot"},
      {kPage, "var t=p.firstChild; t.replaceData(0, 5, 'bye'); p.innerHTML + '|' + p.firstChild.length", "bye|3"},
  };
  Check(std::begin(cases), std::end(cases));
}

// A link's href is its URL resolved against the page's, and it answers the URL's parts (the page
// is zel:/test/page.htm: a URL without a host).
TEST(HtmlStandards, LinksAnswerTheirResolvedUrlAndItsParts) {
  const char* const kParts = "[a.href, a.protocol, a.host, a.hostname, a.port, a.pathname, a.search, a.hash].join('|')";
  const Case cases[] = {
      {"<a id=a href='sub/x.htm?q=1#frag'>x</a>", kParts,
       "zel:/test/sub/x.htm?q=1#frag|zel:||||/test/sub/x.htm|?q=1|#frag"},
      {"<a id=a href='../up.htm'>x</a>", kParts, "zel:/up.htm|zel:||||/up.htm||"},
      {"<a id=a href='#top'>x</a>", kParts, "zel:/test/page.htm#top|zel:||||/test/page.htm||#top"},
      // An empty href names the page itself.
      {"<a id=a href=''>x</a>", kParts, "zel:/test/page.htm|zel:||||/test/page.htm||"},
      // Scheme and host in lower case, the scheme's default port dropped, an empty query and
      // fragment answer "".
      {"<a id=a href='HTTP://User@Example.COM:80/a/b?#'>x</a>", kParts,
       "http://User@example.com/a/b?#|http:|example.com|example.com||/a/b||"},
      {"<a id=a href='https://h.example:8443'>x</a>", kParts,
       "https://h.example:8443/|https:|h.example:8443|h.example|8443|/||"},
      {"<a id=a href='mailto:x@y.org?subject=hi'>x</a>", kParts,
       "mailto:x@y.org?subject=hi|mailto:||||x@y.org|?subject=hi|"},
      // Without an href there is no URL: every part is empty.
      {"<a id=a name=n>x</a>", kParts, "|||||||"},
      // The link as text is its URL.
      {"<a id=a href='b.htm'>x</a>", "String(a) + '|' + (a + '')", "zel:/test/b.htm|zel:/test/b.htm"},
      // Setting a part writes the whole URL into the attribute.
      {"<a id=a href='http://h/p'>x</a>",
       "a.hash='x'; a.search='?a=b'; a.pathname='q r'; a.port='8080'; a.hostname='Other'; var "
       "one=a.getAttribute('href');"
       "a.protocol='https:'; a.port='443'; a.hash=''; var two=a.href; a.search='?'; a.host='n:1'; "
       "one + '|' + two + '|' + a.href",
       "http://other:8080/q%20r?a=b#x|https://other/q%20r?a=b|https://n:1/q%20r?"},
      // A scheme with hosts does not become one without; a link without a URL takes no parts.
      {"<a id=a href='http://h/'>x</a><a id=b>y</a>",
       "a.protocol='mailto'; b.hash='x'; a.href + '|' + b.getAttribute('href') + '|' + b.hash", "http://h/||"},
      // Other elements keep names like these as their own properties.
      {"<div id=d></div>", "var before=typeof d.hash; d.hash=5; before + '|' + d.hash", "undefined|5"},
      // location answers the same parts of the page's URL.
      {"<p>x</p>", "[location.protocol, location.host, location.pathname, location.search, location.hash].join('|')",
       "zel:||/test/page.htm||"},
  };
  Check(std::begin(cases), std::end(cases));
}

// The window is above the document in an event's path: its capture listeners hear first and a
// bubbling event ends there.
TEST(HtmlStandards, EventsReachTheWindowAboveTheDocument) {
  const char* const kPage = "<div id=o><span id=i>x</span></div>";
#define ZEL_LISTEN                                                                                        \
  "var log=[]; function at(name) { return function(e) { log.push(name + e.eventPhase); }; }"              \
  "window.addEventListener('click', at('wc'), true); document.addEventListener('click', at('dc'), true);" \
  "i.addEventListener('click', at('t'), false); document.addEventListener('click', at('db'), false);"     \
  "window.addEventListener('click', at('wb'), false);"
  const Case cases[] = {
      {kPage, ZEL_LISTEN "i.click(); log.join()", "wc1,dc1,t2,db3,wb3"},
      // A listener of the window runs with the window as `this` and current target.
      {kPage,
       "var seen; window.addEventListener('click', function(e) { seen=(this === window) + ',' + (e.currentTarget === "
       "window) + ',' + "
       "(e.srcElement === i) + ',' + e.eventPhase; }, false); i.click(); seen",
       "true,true,true,3"},
      // Stopped at the document, it never reaches the window.
      {kPage,
       ZEL_LISTEN "document.addEventListener('click', function(e) { e.stopPropagation(); }, false);"
                  "i.click(); log.join()",
       "wc1,dc1,t2,db3"},
      // An event that does not bubble passes the window only on its way down.
      {kPage,
       ZEL_LISTEN "var e=document.createEvent('Event'); e.initEvent('click', false, false); "
                  "i.dispatchEvent(e); log.join()",
       "wc1,dc1,t2"},
      // A node outside the document has no window above it.
      {kPage, ZEL_LISTEN "var s=document.createElement('span'); s.click(); log.join()", ""},
      // A load of something in the page is not the window's load.
      {kPage,
       "var n=0; window.addEventListener('load', function() { ++n; }, false); var e=document.createEvent('Event');"
       "e.initEvent('load', true, false); i.dispatchEvent(e); n",
       "0"},
  };
#undef ZEL_LISTEN
  Check(std::begin(cases), std::end(cases));
}

// Elements with an id are properties of the window, below its own members and the page's
// declared globals; the name follows the elements as they come, go and change their ids.
TEST(HtmlStandards, ElementsWithAnIdAreNamedPropertiesOfTheWindow) {
  const Case cases[] = {
      {"<div id=box></div>",
       "(box === document.getElementById('box')) + '|' + (window.box === box) + '|' + typeof nothere",
       "true|true|undefined"},
      {"<script>var taken = 1; function f2() {}</script><div id=taken></div><div id=f2></div><div id=document></div>",
       "taken + '|' + typeof f2 + '|' + document.nodeType", "1|function|9"},
      // Declared after the element, the variable wins too, and so does an assignment.
      {"<div id=box></div><script>var box = 'v';</script><p id=p></p>", "box + '|' + (p = 3, p)", "v|3"},
      {"<div id=box></div>",
       "var d=document.createElement('div'); d.id='late'; var before=typeof late; document.body.appendChild(d);"
       "var found=late === d; document.body.removeChild(document.getElementById('box'));"
       "var gone=typeof box + ',' + window.box;"
       "d.id='renamed'; before + '|' + found + '|' + gone + '|' + (renamed === d) + '|' + typeof late",
       "undefined|true|undefined,undefined|true|undefined"},
      // Names of frames' elements stay in the frame's window.
      {"<div id=outer></div><iframe id=f></iframe>",
       "var doc=f.contentWindow.document; var x=doc.createElement('b'); x.id='inner'; doc.body.appendChild(x);"
       "typeof inner + '|' + (f.contentWindow.inner === x) + '|' + typeof f.contentWindow.outer",
       "undefined|true|undefined"},
  };
  for (const Case& c : cases) {
    StandardsPage page(c.page);
    EXPECT_EQ(page.Eval(c.expression), c.expected) << c.page << " | " << c.expression;
  }
}

// A style sheet and each of its rules are one object each: read twice, the same; a rule answers
// its sheet until it leaves it.
TEST(HtmlStandards, SheetsAndRulesAreOneObjectEach) {
  const char* const kPage = "<style id=st>p { color: red } #x { width: 5px }</style><p id=p>x</p>";
  const Case cases[] = {
      {kPage,
       "var s=document.styleSheets[0], r=s.cssRules[0]; [r.parentStyleSheet === s, s.cssRules[0] === r, "
       "s.rules[1] === s.cssRules.item(1), document.styleSheets[0] === s, s.cssRules[1] !== r].join()",
       "true,true,true,true,true"},
      // What script keeps on them stays; a rule keeps its object as others come and go before it.
      {kPage,
       "var s=document.styleSheets[0]; s.cssRules[1].mark=5; s.mark=6; var r=s.cssRules[1]; s.insertRule('i { color: "
       "blue }', 0); var moved=s.cssRules[2] === r; s.deleteRule(0);"
       "[document.styleSheets[0].cssRules[1].mark, document.styleSheets[0].mark, moved, s.cssRules[1] === r].join()",
       "5,6,true,true"},
      // A deleted rule has no sheet.
      {kPage,
       "var s=document.styleSheets[0], r=s.cssRules[0]; s.deleteRule(0); r.parentStyleSheet + '|' + "
       "s.cssRules[0].selectorText",
       "null|#x"},
      // New text is a new set of rules, each answering its sheet.
      {kPage,
       "var r=document.styleSheets[0].cssRules[0]; st.innerHTML='b { color: green }'; var s=document.styleSheets[0];"
       "[r.selectorText, s.cssRules[0].selectorText, s.cssRules[0].parentStyleSheet === s, "
       "getComputedStyle(p, null).color].join()",
       "p,b,true,rgb(0, 0, 0)"},
      // A rule's style changes the sheet it belongs to.
      {kPage, "var r=document.styleSheets[0].cssRules[0]; r.style.color='green'; getComputedStyle(p, null).color",
       "rgb(0, 128, 0)"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Computed answers of boxes and inherited values.
TEST(HtmlStandards, ComputedStyleAnswersFollowTheStandard) {
  const Case cases[] = {
      // A border box is never smaller than its padding and borders: the content is 0 wide and high.
      {"<div id=a style='box-sizing: border-box; width: 20px; height: 10px; padding: 10px; border: 5px solid'>"
       "</div><div id=b style='box-sizing: border-box; width: 200px; padding: 10px; border: 5px solid'></div>",
       "[a.offsetWidth, a.offsetHeight, a.clientWidth, a.clientHeight, b.offsetWidth].join()", "30,30,20,20,200"},
      {"<div id=a style='box-sizing: border-box; float: left; width: 4px; padding: 0 6px; border-left: 3px solid'>"
       "</div>",
       "a.offsetWidth + '|' + a.clientWidth", "15|12"},
      // The platform's browser in the loader's standards mode answers the content width of a border
      // box (170px here), where other browsers answer the width the box was given (200px).
      {"<div id=a style='box-sizing: border-box; width: 200px; padding: 10px; border: 5px solid'></div>"
       "<div id=b style='box-sizing: border-box; width: 20px; padding: 10px; border: 5px solid'></div>",
       "getComputedStyle(a, null).width + '|' + getComputedStyle(b, null).width", "170px|0px"},
      // visibility inherits: without a declaration it is the parent's.
      {"<div id=a>x</div><div style='visibility: hidden'><div id=b>y</div><div id=c style='visibility: visible'>z"
       "</div></div>",
       "[a, b, c].map(function(e) { return getComputedStyle(e, null).visibility; }).join()", "visible,hidden,visible"},
      // An inherited shorthand takes each of the parent's values.
      {"<div style='border-left: 4px dashed rgb(1, 2, 3)'><div id=a style='border-left: inherit'>x</div></div>",
       "var s=getComputedStyle(a, null); [s.borderLeftWidth, s.borderLeftStyle, s.borderLeftColor, "
       "s.borderTopWidth].join('|')",
       "4px|dashed|rgb(1, 2, 3)|0px"},
      // The platform's browser in the loader's mode answers a transparent background by name, where
      // other browsers write it as rgba(0, 0, 0, 0).
      {"<div id=a>x</div><div id=b style='background: rgb(4, 5, 6)'>y</div>",
       "getComputedStyle(a, null).backgroundColor + '|' + getComputedStyle(b, null).backgroundColor",
       "transparent|rgb(4, 5, 6)"},
  };
  Check(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace html
