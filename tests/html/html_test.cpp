// The HTML engine through its public faces: pages given as text, their script and document
// model, events, the bridge to native objects through window.external, timers and hostile script.
#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "html/document.h"
#include "html/events.h"
#include "html/parser.h"
#include "html/window.h"

namespace html {
namespace {

// Loads small pages from text into a window of the HTML engine and compares what script and native
// callers then see with expected strings. Page builds the window, runs script in it and turns each
// answer into text, so many tests are tables of markup, expression and result. Native objects
// handed over as window.external record the values that cross, call script back and count how many
// of them are alive. Timer tests replace the clock and dispatch the queued messages themselves, so
// that time moves just as far as the test says. Windows and sites are closed or unhooked before
// the objects they point to go.
std::string Utf8(const Text& t) { return ToUtf8(t); }

// A page in a window, and script evaluated in it.
struct Page {
  // The address is the base for relative sources, so "a.js" becomes "zel:/test/a.js". Load runs
  // the page's scripts before it returns, which is why a test can evaluate expressions right after
  // building a Page.
  explicit Page(const std::string& markup, PageLoader loader = nullptr) {
    window = Window::Create();
    window->Load(FromUtf8(markup), u"zel:/test/page.htm", std::move(loader));
  }
  // Closing ends the page even when something else still holds a reference to the window.
  ~Page() { window->Close(); }
  // Runs the code in the page and answers its value as text: "1+1" gives "2", a null "null" and a
  // failed script "<error>". Variables declared in the code stay in the page, so later calls can
  // build on them.
  std::string Eval(const std::string& code) {
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = window->ExecScript(FromUtf8(code), u"JScript", &result);
    std::string out = FAILED(hr) ? "<error>" : Utf8(ArgText(result));
    // Null and undefined would both turn into an empty text, the same as an empty string, so they
    // get words of their own.
    if (result.vt == VT_NULL) out = "null";
    // A failed call also leaves the variant empty. The check of hr keeps its "<error>" from being
    // replaced.
    if (result.vt == VT_EMPTY && SUCCEEDED(hr)) out = "undefined";
    VariantClear(&result);
    return out;
  }
  Ref<Window> window;
};

// Pages with script, each with the state it leaves behind.
TEST(HtmlDocument, ScriptLeavesTheExpectedDocument) {
  // One row is a page, an expression evaluated after loading, and the text its value must give.
  struct Case {
    const char* page;
    const char* expression;
    const char* expected;
  };
  // Some answers are worked out. item(3) is the DIV because the parser supplies HTML, HEAD and
  // BODY as 0 to 2. A width of 12pt is 12 * 96 / 72 = 16 pixels and 2.5in is 2.5 * 96 = 240, while
  // posHeight keeps the 2.5 of its unit. In the list, appendChild moves the first item instead of
  // copying it, so the last reads "1" and two remain: "12". The DIV's width is 1024 less two
  // margins of 8, so 1008.
  const Case cases[] = {
      // Lookups.
      {"<div id=a>x</div><p id=b>y</p>", "document.getElementById('b').innerText", "y"},
      {"<div id=a>x</div>", "document.all('a').tagName", "DIV"},
      {"<div id=a></div><span></span>", "document.all.item(3).tagName", "DIV"},
      {"<p>1</p><p>2</p><div><p>3</p></div>", "document.getElementsByTagName('P').length", "3"},
      {"<p>1</p><div id=d><p>3</p></div>", "document.getElementById('d').getElementsByTagName('p').length", "1"},
      {"<input name=n><input name=n>", "document.getElementsByName('n').length", "2"},
      {"<div id=x></div><div id=x></div>", "document.all('x').length", "2"},
      // Attributes and properties.
      {"<div id=a Custom=\"v\"></div>", "document.getElementById('a').getAttribute('custom')", "v"},
      {"<div id=a Custom=\"v\"></div>", "document.getElementById('a').outerHTML", "<div id=\"a\" custom=\"v\"></div>"},
      {"<div id=a class=c1></div>", "document.getElementById('a').className", "c1"},
      {"<div id=a></div>", "var e=document.getElementById('a'); e.className='k'; e.getAttribute('class')", "k"},
      {"<div id=a></div>",
       "var e=document.getElementById('a'); e.setAttribute('data', 5); e.data2=1; e.getAttribute('data')", "5"},
      {"<div id=a></div>", "document.getElementById('a').uniqueID + document.getElementById('a').uniqueID",
       "ms__id1ms__id1"},
      // innerHTML round trip.
      {"<div id=a></div>",
       "var e=document.getElementById('a'); e.innerHTML='<b>x</b><i title=\"q&quot;\">y</i>'; "
       "e.children.length + ':' + e.innerHTML",
       "2:<b>x</b><i title=\"q&quot;\">y</i>"},
      {"<div id=a></div>",
       "var e=document.getElementById('a'); e.innerHTML='<script>window.ran=1</script>'; "
       "typeof window.ran",
       "undefined"},
      // A created script runs when it is inserted.
      {"<div id=a></div>",
       "var s=document.createElement('SCRIPT'); s.text='window.ran=7'; var d=document.getElementById('a'); "
       "d.parentNode.insertBefore(s, d); window.ran",
       "7"},
      // Scripts run in document order, seeing what was parsed before them.
      {"<div id=a></div><script>window.seen = document.getElementById('b') ? 'b' : 'no b';</script><div id=b></div>",
       "window.seen", "no b"},
      {"<script>document.write('<p id=w>written</p>')</script>", "document.getElementById('w').innerText", "written"},
      // Style.
      {"<div id=a style=\"background-color: red\"></div>", "document.getElementById('a').style.backgroundColor", "red"},
      {"<div id=a></div>", "var s=document.getElementById('a').style; s['background-color']='blue'; s.backgroundColor",
       "blue"},
      {"<div id=a style=\"width: 12pt; height: 2.5in\"></div>",
       "var s=document.getElementById('a').style; s.pixelWidth + ':' + s.pixelHeight + ':' + s.posHeight",
       "16:240:2.5"},
      {"<style>.c { font-weight: bold; display: none }</style><div id=a class=c></div>",
       "var c=document.getElementById('a').currentStyle; c.fontWeight + ' ' + c.display", "bold none"},
      {"<style>#a { font-size: 10pt }</style><div id=a style=\"font-size: 12pt\"></div>",
       "document.getElementById('a').currentStyle.fontSize", "12pt"},
      {"<style>body { visibility: hidden }</style><div id=a></div>",
       "document.getElementById('a').currentStyle.visibility", "hidden"},
      {"<div id=a></div><span id=b></span>",
       "document.getElementById('a').currentStyle.display + ' ' + document.getElementById('b').currentStyle.display",
       "block inline"},
      // A sheet that ends inside a comment is read up to it.
      {"<style>#a { display: none }</style><style>p/*</style><p id=a></p>",
       "document.getElementById('a').currentStyle.display", "none"},
      {"<style>#a { display: none } p/*a*</style><p id=a></p>", "document.getElementById('a').currentStyle.display",
       "none"},
      // Tree changes.
      {"<ul id=u><li>1</li><li>2</li></ul>",
       "var u=document.getElementById('u'); u.appendChild(u.firstChild); u.lastChild.innerText + u.childNodes.length",
       "12"},
      {"<div id=a><b>x</b></div>", "var a=document.getElementById('a'); a.removeChild(a.firstChild); a.innerHTML", ""},
      {"<div id=a></div>", "document.getElementById('a').contains(document.body)", "false"},
      {"<div id=a><b id=b></b></div>", "document.getElementById('a').contains(document.getElementById('b'))", "true"},
      // Geometry from layout: a window without a size lays out 1024 pixels wide, the body's
      // margins 8 pixels.
      {"<div id=a></div>",
       "document.getElementById('a').offsetWidth + ':' + document.getElementById('a').getBoundingClientRect()",
       "1008:[object]"},
      // Malformed markup still makes a document.
      {"<table><tr><td>1<td>2</table><p><b>unclosed", "document.getElementsByTagName('TD').length", "2"},
  };
  for (const Case& c : cases) {
    // A new page for each row, so that variables and changes of one cannot reach the next. The
    // message shows the page and the expression of the row that failed.
    Page page(c.page);
    EXPECT_EQ(page.Eval(c.expression), c.expected) << c.page << " | " << c.expression;
  }
}

// Style already read stays right after a change moves, adds or removes an element or changes
// its class: every element whose selectors look at the change (its subtree, the siblings after
// it, the one before it, an emptied parent) answers anew, in currentStyle and in layout.
TEST(HtmlStyle, ChangesRestyleWhatTheirSelectorsReach) {
  // The change runs between two readings of the same three elements. The expected text joins both
  // with "|", as in "red #000000 #000000|#000000 #000000 #000000".
  struct Case {
    const char* page;
    const char* change;    // script between the two readings
    const char* expected;  // colours of #a, #b and #c (or heights) before, then after
  };
  // Heights make inheritance visible: a plain line is 19 pixels, a line of class big 40, and a
  // block made by ".on i" 30. #a holds nothing but #b, so the two change together, while #c stands
  // outside and has to keep its 19 in each of these rows.
  const char* kLines =
      "<style>body{font:16px 'DejaVu Sans'}p{margin:0}.big{line-height:40px}.gone{display:none}"
      ".on i{display:block;height:30px}</style><div id=a><p id=b><i>x</i></p></div><p id=c>y</p>";
  // Reads the colour (or, for the layout case, the height) of a, b and c.
  const char* read =
      "(function(){var r=[];for(var i=0;i<3;i++){var e=document.getElementById('abc'.charAt(i));"
      "r.push(!e?'-':window.useHeight?e.offsetHeight:e.currentStyle.color);}return r.join(' ');})()";
  // The inserted list items have no id and so do not show in the readings. In the first row the
  // new item becomes the first child and #a loses its red. With "li:first-child+li+li" the third
  // item is red: that is #c at first, and #b once an item stands before #a. In the ":empty" row #a
  // gains a text and #b loses its own, so red moves from one to the other.
  const Case cases[] = {
      {"<style>li:first-child{color:red}</style><ul id=u><li id=a>1<li id=b>2<li id=c>3</ul>",
       "u.insertBefore(document.createElement('li'), u.firstChild)", "red #000000 #000000|#000000 #000000 #000000"},
      {"<style>li:first-child{color:red}</style><ul id=u><li id=a>1<li id=b>2<li id=c>3</ul>", "u.removeChild(a)",
       "red #000000 #000000|- red #000000"},
      {"<style>li:last-child{color:red}</style><ul id=u><li id=a>1<li id=b>2<li id=c>3</ul>",
       "u.appendChild(document.createElement('li'))", "#000000 #000000 red|#000000 #000000 #000000"},
      {"<style>li:last-child{color:red}</style><ul id=u><li id=a>1<li id=b>2<li id=c>3</ul>", "u.removeChild(c)",
       "#000000 #000000 red|#000000 red -"},
      {"<style>.on+li{color:blue}</style><ul id=u><li id=a>1<li id=b>2<li id=c>3</ul>", "a.className='on'",
       "#000000 #000000 #000000|#000000 blue #000000"},
      {"<style>.on~li{color:green}</style><ul id=u><li id=a class=on>1<li id=b>2<li id=c>3</ul>", "a.className=''",
       "#000000 green green|#000000 #000000 #000000"},
      {"<style>li:first-child+li+li{color:red}</style><ul id=u><li id=a>1<li id=b>2<li id=c>3</ul>",
       "u.insertBefore(document.createElement('li'), a)", "#000000 #000000 red|#000000 red #000000"},
      {"<style>.on b{color:red}</style><div id=a><p id=c><b id=b>x</b></p></div>", "a.className='on'",
       "#000000 #000000 #000000|#000000 red #000000"},
      {"<style>ul b{color:red}</style><ul id=u></ul><div id=a><b id=b>x</b></div><p id=c></p>", "u.appendChild(b)",
       "#000000 #000000 #000000|#000000 red #000000"},
      {"<style>p:empty{color:red}</style><p id=a></p><p id=b>x</p><p id=c></p>",
       "a.appendChild(document.createTextNode('y')); b.removeChild(b.firstChild)", "red #000000 red|#000000 red red"},
      {"<style>.on+div{height:40px}</style><div id=a style='height:10px'></div><div id=b></div>"
       "<div id=c style='height:30px'></div>",
       "window.useHeight=1; a.className='on'", "10 0 30|10 40 30"},
      // What a box inherits reaches those it holds, whichever change brought it; a change of the
      // kind of a box, its own or one below, lays the page out anew.
      {kLines, "window.useHeight=1; a.className='big'", "19 19 19|40 40 19"},
      {kLines, "window.useHeight=1; a.style.lineHeight='40px'", "19 19 19|40 40 19"},
      {kLines, "window.useHeight=1; a.className='gone'", "19 19 19|0 0 19"},
      {kLines, "window.useHeight=1; a.className='on'", "19 19 19|30 30 19"},
  };
  for (const Case& c : cases) {
    Page page(c.page);
    // The rows use these short names in their changes. They are globals of the page; u is null on
    // the pages without a list.
    page.Eval(
        "var a=document.getElementById('a'), b=document.getElementById('b'), c=document.getElementById('c'), "
        "u=document.getElementById('u');");
    // The switch to heights has to be made before the first reading. Otherwise that one would
    // answer colours and the second heights.
    if (std::string(c.change).find("useHeight") != std::string::npos) page.Eval("window.useHeight=1");
    // This reading does more than give the first half of the text: it makes the engine work out
    // the styles, so that the change meets answers already computed.
    const std::string before = page.Eval(read);
    page.Eval(c.change);
    EXPECT_EQ(before + "|" + page.Eval(read), c.expected) << c.page << " | " << c.change;
  }
}

// The standards-mode interfaces pages use: each expression's answer as a standards-mode browser
// gives it.
TEST(HtmlDocument, StandardsModeInterfacesAnswerAsTheBrowserDoes) {
  // The same form of table as above: markup, expression, expected text.
  struct Case {
    const char* page;
    const char* expression;
    const char* expected;
  };
  // Four rows in three sections. The table's rows are counted head first, then body, then foot: h
  // is 0, r0 is 1, r1 is 2 and f is 3.
  const char* const kTable =
      "<table id=t><thead><tr id=h><th>H</th></tr></thead><tbody id=b><tr id=r0><td>a</td><td id=c1>b</td></tr>"
      "<tr id=r1><td>c</td></tr></tbody><tfoot><tr id=f><td>F</td></tr></tfoot></table>";
  // In the sibling row the list is read forwards as "xac" and backwards as "cax", which checks
  // both links. For r1, rowIndex is 2 in the table and sectionRowIndex 1 in its body. insertRow(1)
  // puts the new row before r0, in the body; deleteRow(-1) takes the last row, the foot's. In the
  // computed style, 2pt is 2 * 96 / 72 = 2.66667px, 1em at 10pt is 13.3333px, and 10% of the 500px
  // parent is 50px. An invalid style value leaves the earlier one in place, so the width stays
  // 10px.
  const Case cases[] = {
      // Sibling links stay right through inserts and removals at either end and in the middle.
      {"<ul id=u><li id=a></li><li id=b></li><li id=c></li></ul>",
       "var u=document.getElementById('u'), x=document.createElement('li'); x.id='x';"
       "u.insertBefore(x, u.firstChild); u.removeChild(document.getElementById('b'));"
       "var s=''; for (var n=u.firstChild; n; n=n.nextSibling) s+=n.id;"
       "for (var n=u.lastChild; n; n=n.previousSibling) s+=n.id; s",
       "xaccax"},
      // Attributes.
      {"<div id=a title=t></div>",
       "var a=document.getElementById('a'); a.hasAttribute('TITLE') + ' ' + a.hasAttribute('x')", "true false"},
      {"<div id=a Title=t data-x=1></div>",
       "var m=document.getElementById('a').attributes; m.length + ' ' + m[1].name + '=' + m[1].value + ' ' + "
       "m.item(2).nodeName + ' ' + m.getNamedItem('title').specified + ' ' + m[1].nodeType + ' ' + m[3]",
       "3 title=t data-x true 2 undefined"},
      {"<div id=a></div>",
       "var a=document.getElementById('a'); var m=a.attributes; a.setAttribute('lang', 'en'); m.length + m[1].value",
       "2en"},
      // Text nodes.
      {"<p id=p>hello</p>",
       "var p=document.getElementById('p'); var t=p.firstChild.splitText(2); "
       "p.childNodes.length + ':' + p.firstChild.data + ':' + t.data + ':' + (p.lastChild === t)",
       "2:he:llo:true"},
      {"<p id=p>ab<b>c</b></p>", "var p=document.getElementById('p'); p.textContent=''; p.childNodes.length", "0"},
      // Tables.
      {kTable,
       "var t=document.getElementById('t'); t.rows.length + ' ' + t.tBodies.length + ' ' + t.rows[3].id + ' ' + "
       "t.tHead.rows.length + ' ' + document.getElementById('b').rows.length + ' ' + t.tFoot.rows[0].id",
       "4 1 f 1 2 f"},
      {kTable,
       "var r=document.getElementById('r1'); r.rowIndex + ' ' + r.sectionRowIndex + ' ' + "
       "document.getElementById('c1').cellIndex + ' ' + document.getElementById('r0').cells.length",
       "2 1 1 2"},
      {kTable,
       "var t=document.getElementById('t'); var r=t.insertRow(1); r.insertCell(-1).innerHTML='n'; r.insertCell(0);"
       "r.parentNode.id + ' ' + t.rows.length + ' ' + r.rowIndex + ' ' + r.cells.length + ' ' + r.cells[1].innerHTML",
       "b 5 1 2 n"},
      {kTable,
       "var t=document.getElementById('t'); t.deleteRow(-1); t.deleteRow(0); t.rows.length + ' ' + t.rows[0].id + ' ' "
       "+ "
       "t.tHead.rows.length",
       "2 r0 0"},
      {"<table id=t></table>",
       "var t=document.getElementById('t'); t.insertRow(-1).insertCell(-1); var f=t.createTFoot(); "
       "var h=t.createTHead(); (t.createTHead()===h) + ' ' + t.firstChild.tagName + ' ' + t.lastChild.tagName + ' ' + "
       "t.tBodies.length + ' ' + t.rows.length",
       "true THEAD TFOOT 1 1"},
      {"<table id=t><tr><td></td></tr></table>",
       "try { document.getElementById('t').insertRow(5); 'no error' } catch (e) { 'error' }", "error"},
      // Computed style.
      {"<style>#a { width: 100px; padding: 2pt 1em; margin-left: 10%; color: red; font-size: 10pt; font-weight: bold }"
       "</style><div style='width:500px'><div id=a>x</div></div>",
       "var s=window.getComputedStyle(document.getElementById('a'), null); "
       "[s.width, s.paddingTop, s.paddingLeft, s.marginLeft, s.color, s.fontSize, s.fontWeight, "
       "s.getPropertyValue('border-top-width'), s.display].join()",
       "100px,2.66667px,13.3333px,50px,rgb(255, 0, 0),13.3333px,700,0px,block"},
      {"<span id=a>x</span>", "window.getComputedStyle(document.getElementById('a'), null).width", "auto"},
      // Style values.
      {"<div id=a style='width: 10px'></div>",
       "var s=document.getElementById('a').style; s.width='bogus'; s.height='5'; s.color='nocolour'; "
       "s.display='sideways'; s.width + '|' + s.height + '|' + s.color + '|' + s.display",
       "10px|||"},
      {"<div id=a></div>",
       "var s=document.getElementById('a').style; s.width='0'; s.marginLeft='-2em'; s.color='#AbC'; s.zIndex='-3'; "
       "s.height='12.5%'; s.cssText",
       "width: 0; margin-left: -2em; color: #AbC; z-index: -3; height: 12.5%;"},
      {"<div id=a></div>",
       "var a=document.getElementById('a'); typeof a.style + ' ' + typeof a + ' ' + typeof a.currentStyle + ' ' + "
       "typeof document.all",
       "object object object function"},
      // Serialisation in lower case.
      {"<div id=a><P ID=\"U\" Class=\"C\">x<BR></P></div>", "document.getElementById('a').innerHTML",
       "<p id=\"U\" class=\"C\">x<br></p>"},
  };
  for (const Case& c : cases) {
    // Rows insert and delete nodes, so each one starts from freshly parsed markup.
    Page page(c.page);
    EXPECT_EQ(page.Eval(c.expression), c.expected) << c.page << " | " << c.expression;
  }
}

// Events made by script: created, initialised, dispatched through the handlers that listen.
TEST(HtmlEvents, ScriptMadeEventsDispatchAsTheBrowserDoes) {
  // These rows share one page, so they need just the script and its answer.
  struct Case {
    const char* expression;
    const char* expected;
  };
  // eventPhase is 2 at the target and 3 on the way up. dispatchEvent answers false when a
  // cancelable event was prevented; the third row's event is not cancelable, so preventDefault
  // changes nothing and the answer is true. The mouse event's arguments put 10,20 in the screen
  // position and 30,40 in the client position, and set the control and shift keys. An event that
  // was created but not initialised is refused, and so is an unknown kind.
  const Case cases[] = {
      {"var e=document.createEvent('HTMLEvents'); e.initEvent('change', true, true); var log=[];"
       "inner.addEventListener('change', function(ev) { log.push('in:' + ev.eventPhase + ':' + (ev.target===inner)); "
       "}, false);"
       "outer.addEventListener('change', function(ev) { log.push('out:' + ev.eventPhase + ':' + "
       "(ev.currentTarget===outer)); }, false);"
       "var r=inner.dispatchEvent(e); log.join() + ' ' + r + ' ' + e.bubbles",
       "in:2:true,out:3:true true true"},
      {"var e=document.createEvent('Events'); e.initEvent('myEvent', false, true); var log=[];"
       "inner.addEventListener('myEvent', function(ev) { log.push(ev.type); ev.preventDefault(); }, false);"
       "outer.addEventListener('myEvent', function(ev) { log.push('bubbled'); }, false);"
       "var r=inner.dispatchEvent(e); log.join() + ' ' + r + ' ' + e.defaultPrevented",
       "myEvent false true"},
      {"var e=document.createEvent('Event'); e.initEvent('x', true, false); "
       "inner.addEventListener('x', function(ev) { ev.preventDefault(); }, false); inner.dispatchEvent(e) + ' ' + "
       "e.defaultPrevented",
       "true false"},
      {"var e=document.createEvent('MouseEvents'); e.initMouseEvent('click', true, true, window, 1, 10, 20, 30, 40, "
       "true, false, true, false, 0, null); var got; inner.onclick=function() { got=window.event; };"
       "inner.dispatchEvent(e); [e.screenX, e.screenY, e.clientX, e.clientY, e.ctrlKey, e.shiftKey, e.button, e.detail,"
       " got===e].join()",
       "10,20,30,40,true,true,0,1,true"},
      {"var e=document.createEvent('CustomEvent'); e.initCustomEvent('ping', true, false, {n: 7}); var n;"
       "document.addEventListener('ping', function(ev) { n=ev.detail.n; }, false); inner.dispatchEvent(e); n",
       "7"},
      {"try { inner.dispatchEvent(document.createEvent('Event')); 'dispatched' } catch (x) { 'error' }", "error"},
      {"try { document.createEvent('NoSuchEvent'); 'made' } catch (x) { 'error' }", "error"},
      {"var e=document.createEvent('Event'); e.initEvent('resize', false, false); var seen=0;"
       "window.addEventListener('resize', function() { ++seen; }, false); window.dispatchEvent(e); seen",
       "1"},
  };
  for (const Case& c : cases) {
    // inner lies inside outer, so an event that bubbles passes both. The two names are globals
    // that the rows rely on.
    Page page(
        "<div id=outer><span id=inner>x</span></div>"
        "<script>var inner=document.getElementById('inner'), outer=document.getElementById('outer');</script>");
    EXPECT_EQ(page.Eval(c.expression), c.expected) << c.expression;
  }
}

TEST(HtmlDocument, ScriptSourcesComeThroughTheLoaderAndDeferWaits) {
  // Declared before the page, so that it outlives the loader, which writes to it by reference.
  std::vector<std::string> asked;
  // The loaded script creates window.order, and the two inline ones push to it. They would fail if
  // the loader's script had not run before the parser went on. The deferred one stands second in
  // the markup but has to wait until parsing ends, which puts it last.
  Page page("<script src=a.js></script><script defer>window.order.push('defer')</script>"
            "<script>window.order.push('inline')</script>",
            [&](const Text& url, std::string* bytes) -> HRESULT {
              // The address arrives already resolved against the page's own.
              asked.push_back(Utf8(url));
              *bytes = "window.order = ['src'];";
              return S_OK;
            });
  // The two scripts without a source do not reach the loader, so one request is all it sees.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "zel:/test/a.js");
  EXPECT_EQ(page.Eval("window.order.join()"), "src,inline,defer");
}

TEST(HtmlDocument, DeepTreesAreWalkedWithoutRecursion) {
  // Deep enough that a recursive walk of the tree would run out of stack.
  Page page("<div id=top></div>");
  // Each B adds "<b></b>", 7 characters, to the markup: 30000 * 7 plus the 4 of "deep" is 210004.
  // The collection "all" holds what lies below root and not root itself, hence 30000.
  EXPECT_EQ(page.Eval("var d = document.getElementById('top');"
                      "for (var i = 0; i < 30000; i++) { var e = document.createElement('B'); d.appendChild(e); d = e; }"
                      "d.innerText = 'deep'; var root = document.getElementById('top');"
                      "root.innerHTML.length + ':' + root.innerText + ':' + root.all.length"),
            "210004:deep:30000");
  // The copy is counted after root has left the document, so it has to be a whole tree of its own.
  EXPECT_EQ(page.Eval("var c = root.cloneNode(true); root.parentNode.removeChild(root); c.all.length"), "30000");
}

TEST(HtmlDocument, LoadingAgainReplacesThePage) {
  ManualClock clock(1000ull * 1000000);
  // The clock is declared before this and before the page, so it is still there while either of
  // them can ask it for the time.
  ScopedClockSource use(&clock);
  Page page("<p id=old></p><script>var first = 1; setTimeout(function() { window.fired = 1; }, 10);</script>");
  // The first page's timer is still waiting at this point. Replacing the page has to drop it
  // together with the page's variables.
  page.window->Load(u"<p id=new></p>", u"zel:/test/second.htm");
  // 50 milliseconds is well past the 10 of the old timer, so it would fire in the loop below if it
  // were still set.
  clock.AdvanceMilliseconds(50);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // The five parts are the old variable, the mark of the old timer, the new element, the old
  // element and the address. The first two must be undefined, and the fourth null.
  EXPECT_EQ(page.Eval("typeof first + ':' + typeof window.fired + ':' + document.getElementById('new').id + ':' +"
                      "document.getElementById('old') + ':' + document.URL"),
            "undefined:undefined:new:null:zel:/test/second.htm");
}

// Native objects that hold each other in expandos (a row and its table, an element and itself, an
// element and its style, detached nodes, the document, a function that holds an element, two
// style objects or two collections that hold only each other) go with their page, whether its
// window closes or loads another page; the cycles of a page that stays are left alone.
TEST(HtmlDocument, ExpandoCyclesGoWithTheirPage) {
  // Builds the cycles and then follows some of the links back. The answer "made" guards the test:
  // if a link had not been stored, the counts below could match without there having been a cycle
  // to free.
  const char* cycles =
      "var t = document.getElementById('t'), r = document.getElementById('r'), d = document.getElementById('d');"
      "r.owner = t; t.first = r; d.self = d; d.s = d.style; d.style.owner = d; d.doc = document;"
      "document.keep = d; var a = document.createElement('span'), b = document.createElement('b');"
      "a.peer = b; b.peer = a; a.appendChild(document.createTextNode('x')); d.f = function () { return d; };"
      "var s = getComputedStyle(t), c = d.currentStyle; s.peer = c; c.peer = s; c.f = function () { return s; };"
      "window.held = s; s.win = window;"
      "var all = document.all, rows = t.rows; all.peer = rows; rows.peer = all; rows.self = rows;"
      "a.peer === b && d.self === d && s.peer.peer === s ? 'made' : 'not made'";
  const char* page = "<table id=t><tr id=r><td>x</td></tr></table><div id=d>y</div>";
  // Counts taken before the first page exists. Comparing with them, and not with zero, leaves room
  // for nodes that live elsewhere in the process.
  const long nodes = LiveNodeCount(), documents = LiveDocumentCount();
  {
    Page closed(page);
    ASSERT_EQ("made", closed.Eval(cycles));
    // Shows that the counter really sees the page's nodes. Without this, the equal counts after
    // the block would prove nothing.
    EXPECT_GT(LiveNodeCount(), nodes + 8);
  }
  // The Page has been destroyed at the end of the block, which closed its window, so the count
  // must be back where it began.
  EXPECT_EQ(nodes, LiveNodeCount());
  EXPECT_EQ(documents, LiveDocumentCount());
  {
    Page replaced(page);
    ASSERT_EQ("made", replaced.Eval(cycles));
    // The second way to end a page. The window lives on with a new document, so one document more
    // than at the start is right, and a second one would be the old page still held.
    replaced.window->Load(u"<p></p>", u"zel:/test/second.htm");
    EXPECT_EQ(documents + 1, LiveDocumentCount());
  }
  EXPECT_EQ(nodes, LiveNodeCount());
  EXPECT_EQ(documents, LiveDocumentCount());
  // A page that stays keeps its cycles, whether its script or its document holds them, while
  // another page ends beside it.
  Page stays(page);
  // The added code hangs the pair of style objects on the document and clears the variables that
  // held them. From then on one cycle is reached through the document alone, while the others are
  // still reached through script variables.
  ASSERT_EQ("made", stays.Eval(std::string(cycles) + ";document.style1 = s; s = c = null; 'made'"));
  {
    Page ends(page);
    // Ends a page with the same cycles while the first is open, so clearing them must tell the
    // nodes of the two pages apart.
    ASSERT_EQ("made", ends.Eval(cycles));
  }
  // Each chain goes to the partner and back and must arrive at the object it left. A cycle that
  // had been cleared by mistake would break at its first link.
  EXPECT_EQ("true true true", stays.Eval("(rows.peer.peer === rows) + ' ' + (a.peer.peer === a) + ' ' + "
                                         "(document.style1.peer.peer === document.style1)"));
}

TEST(HtmlDocument, ExecScriptTakesOnlyScriptLanguages) {
  Page page("<p></p>");
  VARIANT r;
  VariantInit(&r);
  // The language is checked before the code: "1" would be a valid script, yet VBScript is refused
  // as a bad argument.
  EXPECT_EQ(page.window->ExecScript(u"1", u"VBScript", &r), E_INVALIDARG);
  EXPECT_EQ(page.window->ExecScript(u"1+1", u"JavaScript", &r), S_OK);
  // A whole number that fits comes back as VT_I4 and not as a double.
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 2);
}

TEST(HtmlDocument, HostInterfacesReachTheSameMembersAsScript) {
  Page page("<title>T</title><div id=a>hello</div>");
  Ref<IHTMLDocument2> doc;
  // Out() hands over the address of the smart pointer's own field, so the reference that
  // QueryInterface adds is released with the Ref.
  ASSERT_EQ(page.window->document()->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(doc.Out())), S_OK);
  BSTR title = nullptr;
  // A BSTR answered by a getter belongs to the caller, which is why each one is freed after the
  // comparison.
  ASSERT_EQ(doc->get_title(&title), S_OK);
  EXPECT_EQ(BstrText(title), u"T");
  SysFreeString(title);
  Ref<IHTMLDocument3> doc3;
  doc->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(doc3.Out()));
  // A string passed in stays the caller's too and is freed once the call has returned.
  BSTR id = SysAllocString(u"a");
  Ref<IHTMLElement> element;
  ASSERT_EQ(doc3->getElementById(id, element.Out()), S_OK);
  SysFreeString(id);
  ASSERT_TRUE(element);
  BSTR text = nullptr;
  element->get_innerText(&text);
  EXPECT_EQ(BstrText(text), u"hello");
  SysFreeString(text);
  // By name through IDispatch, without regard to case.
  LPOLESTR name = const_cast<LPOLESTR>(u"INNERTEXT");
  DISPID dispid = 0;
  ASSERT_EQ(element->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid), S_OK);
  VARIANT v;
  VariantInit(&v);
  // A set of no arguments for property reads. It is used again further down for a read through
  // IDispatchEx.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(element->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrText(v.bstrVal), u"hello");
  VariantClear(&v);
  // document.Script answers page functions by name.
  page.Eval("function twice(x) { return x * 2; }");
  Ref<IDispatch> script;
  ASSERT_EQ(doc->get_Script(script.Out()), S_OK);
  // Finding a page's own names needs IDispatchEx; the lookups below ask for the exact case, since
  // script tells names apart by it.
  Ref<IDispatchEx> global;
  script->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(global.Out()));
  BSTR fn = SysAllocString(u"twice");
  ASSERT_EQ(global->GetDispID(fn, fdexNameCaseSensitive, &dispid), S_OK);
  SysFreeString(fn);
  // 21 goes in and twice gives 42. The same variant and parameters serve the calls after the
  // reload, where the new page's function triples it.
  VARIANT arg;
  arg.vt = VT_I4;
  arg.lVal = 21;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  ASSERT_EQ(global->InvokeEx(dispid, 0x800, DISPATCH_METHOD, &params, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 42);
  // Asked again, it is the same object, and the name's DISPID still holds.
  Ref<IDispatch> again;
  ASSERT_EQ(doc->get_Script(again.Out()), S_OK);
  // Compares raw pointers while both references are held, so the two cannot be different objects
  // that happened to get one address after the other.
  EXPECT_EQ(again.get(), script.get());
  // Many names, each asked twice: one DISPID per name, each reaching its own value.
  page.Eval("for (var i = 0; i < 40; i++) window['v' + i] = i * 10;");
  std::vector<DISPID> ids;
  // The first round collects the ids, the second asks for the same names again and compares by
  // index.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::u16string name = u"v" + FromUtf8(std::to_string(i));
      BSTR b = SysAllocString(name.c_str());
      DISPID id = 0;
      ASSERT_EQ(global->GetDispID(b, fdexNameCaseSensitive, &id), S_OK);
      SysFreeString(b);
      if (round == 0) {
        ids.push_back(id);
      } else {
        EXPECT_EQ(id, ids[i]) << i;
      }
    }
  }
  // A copy is sorted, because ids must keep its order for the lookup by index below. std::unique
  // answers the end of the range when no two neighbours are equal.
  std::vector<DISPID> distinct = ids;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Entry 37 was set to 37 * 10, so reading by its id must give 370 and not a neighbour's value.
  ASSERT_EQ(global->InvokeEx(ids[37], 0x800, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.lVal, 370);
  // A page loaded anew answers with its own: the old page's object no longer reaches script.
  page.window->Load(u"<script>function twice(x) { return x * 3; }</script>", u"zel:/test/second.htm");
  Ref<IHTMLDocument2> second;
  page.window->document()->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(second.Out()));
  Ref<IDispatch> secondScript;
  ASSERT_EQ(second->get_Script(secondScript.Out()), S_OK);
  // The old object is still held by script, so its address cannot have been used again for the new
  // one.
  ASSERT_NE(secondScript.get(), script.get());
  Ref<IDispatchEx> secondGlobal;
  secondScript->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(secondGlobal.Out()));
  fn = SysAllocString(u"twice");
  ASSERT_EQ(secondGlobal->GetDispID(fn, fdexNameCaseSensitive, &dispid), S_OK);
  SysFreeString(fn);
  ASSERT_EQ(secondGlobal->InvokeEx(dispid, 0x800, DISPATCH_METHOD, &params, &v, nullptr, nullptr), S_OK);
  // 21 * 3 is 63, so the new page's function ran and not the old one, which would have given 42.
  EXPECT_EQ(v.lVal, 63);
  // The host may keep the old page's object as long as it likes: calls on it fail with
  // E_UNEXPECTED instead of reaching the page that came after.
  EXPECT_EQ(global->InvokeEx(dispid, 0x800, DISPATCH_METHOD, &params, &v, nullptr, nullptr), E_UNEXPECTED);
}

TEST(HtmlDocument, CallsFromAnotherThreadAreRefused) {
  Page page("<div id=a></div>");
  Ref<IHTMLDocument2> doc;
  page.window->document()->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(doc.Out()));
  // Starts as S_OK, so the check below cannot pass unless the call on the other thread wrote its
  // answer.
  HRESULT hr = S_OK;
  // The thread is joined in the same statement, so hr is read after it was written and the
  // document outlives the call.
  std::thread([&] {
    IHTMLElement* body = nullptr;
    hr = doc->get_body(&body);
  }).join();
  EXPECT_EQ(hr, RPC_E_WRONG_THREAD);
}

// Events.
class ClickSink : public DispatchObject {
 public:
  // The ids in the order in which they arrived, one for each event.
  std::vector<DISPID> seen;

 protected:
  // An empty set: the sink has no names to offer, and events reach it by number.
  const MemberSet& Members() const override {
    static const MemberSet none;
    return none;
  }
  HRESULT Member(DISPID, WORD, const Args&, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Takes over Invoke itself instead of going through the member table, so that the raw number is
  // recorded. It leaves the result untouched and so has no say in whether the event is cancelled.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    seen.push_back(id);
    return S_OK;
  }
};

// Answers a plain pointer with no reference added, good for as long as the page keeps the element.
Element* ById(Page& page, const char16_t* id) { return page.window->document()->GetElementById(id); }

// Fires an event the way a native host does, through IHTMLElement3::fireEvent. The event object
// may be left out. The answer is false when a handler cancelled the event.
bool NativeFire(Element* element, const char16_t* name, IHTMLEventObj* event = nullptr) {
  Ref<IHTMLElement3> e3;
  element->QueryInterface(IID_IHTMLElement3, reinterpret_cast<void**>(e3.Out()));
  VARIANT ev;
  VariantInit(&ev);
  // The variant borrows the caller's pointer: no reference is added here, and for that reason the
  // variant is not cleared afterwards.
  if (event) {
    ev.vt = VT_DISPATCH;
    ev.pdispVal = event;
  }
  BSTR n = SysAllocString(name);
  VARIANT_BOOL ok = VARIANT_FALSE;
  e3->fireEvent(n, event ? &ev : nullptr, &ok);
  SysFreeString(n);
  // VARIANT_TRUE is -1, so the value is compared with VARIANT_FALSE and not with a C++ true.
  return ok != VARIANT_FALSE;
}

TEST(HtmlEvents, HandlersOfEveryKindRunAndBubble) {
  // Five handlers set in four ways: as attributes, by attachEvent, by addEventListener and as a
  // property of the document. Each pushes a different word to log, so its content shows which ran
  // and in what order.
  Page page(
      "<div id=outer onclick=\"log.push('outer:' + window.event.srcElement.id)\">"
      "<span id=inner onclick=\"log.push('attr')\">x</span></div>"
      "<script>var log = []; var inner = document.getElementById('inner');"
      "inner.attachEvent('onclick', function(e) { log.push('attached:' + e.type); });"
      "inner.addEventListener('click', function(e) { log.push('listener:' + (this === inner)); });"
      "document.onclick = function() { log.push('document'); };</script>");
  // No handler cancelled, so the native caller hears true.
  EXPECT_TRUE(NativeFire(ById(page, u"inner"), u"onclick"));
  // On one element the attribute's handler comes first, then the others in the order in which they
  // were added. After those the event rises to outer and then to the document.
  EXPECT_EQ(page.Eval("log.join()"), "attr,attached:click,listener:true,outer:inner,document");
  // window.event exists during the dispatch and is null again once it has ended.
  EXPECT_EQ(page.Eval("String(window.event)"), "null");
  // cancelBubble stops at the element.
  page.Eval("log = []; inner.onclick = function() { window.event.cancelBubble = true; log.push('stop'); }");
  // Assigning onclick replaced the attribute's handler, so "attr" is gone. The element's other
  // handlers still run after the bubble was cancelled, while outer and the document hear nothing.
  NativeFire(ById(page, u"inner"), u"onclick");
  EXPECT_EQ(page.Eval("log.join()"), "stop,attached:click,listener:true");
}

TEST(HtmlEvents, ReturnValueAndEventDataReachTheNativeCaller) {
  // The handler uses the event in both directions: it reads the number the native side attached
  // and leaves one more than that, and it cancels the event.
  Page page("<div id=a></div><script>document.getElementById('a').onclick = function() {"
            " event.returnValue = false; event.ZELReturnValue = event.ZELEventData + 1; };</script>");
  Ref<IHTMLDocument4> doc4;
  page.window->document()->QueryInterface(IID_IHTMLDocument4, reinterpret_cast<void**>(doc4.Out()));
  Ref<IHTMLEventObj> event;
  // The event is made beforehand so that the native side can put data on it and read the same
  // object after the dispatch.
  ASSERT_EQ(doc4->createEventObject(nullptr, event.Out()), S_OK);
  Ref<IHTMLEventObj2> event2;
  event->QueryInterface(IID_IHTMLEventObj2, reinterpret_cast<void**>(event2.Out()));
  VARIANT data;
  data.vt = VT_I4;
  data.lVal = 41;
  BSTR name = SysAllocString(u"ZELEventData");
  event2->setAttribute(name, data, 0);
  SysFreeString(name);
  // False, because the handler set returnValue to false.
  EXPECT_FALSE(NativeFire(ById(page, u"a"), u"onclick", event.get()));
  VARIANT rv;
  event->get_returnValue(&rv);
  EXPECT_EQ(rv.vt, VT_BOOL);
  EXPECT_EQ(rv.boolVal, VARIANT_FALSE);
  name = SysAllocString(u"ZELReturnValue");
  VARIANT out;
  event2->getAttribute(name, 0, &out);
  SysFreeString(name);
  EXPECT_EQ(out.vt, VT_I4);
  // 41 went in and the handler stored 41 + 1 under the other name.
  EXPECT_EQ(out.lVal, 42);
}

TEST(HtmlEvents, ConnectionPointSinksGetTheEventDispid) {
  Page page("<div id=a><b id=b>x</b></div>");
  Ref<IConnectionPointContainer> container;
  ById(page, u"a")->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()));
  Ref<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_HTMLElementEvents2, point.Out()), S_OK);
  // Adopt takes over the reference that a new object starts with instead of adding another.
  Ref<ClickSink> sink = Ref<ClickSink>::Adopt(new ClickSink());
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->dispatch(), &cookie), S_OK);
  NativeFire(ById(page, u"b"), u"onclick");  // bubbles to the advised element
  NativeFire(ById(page, u"a"), u"onmouseover");
  ASSERT_EQ(sink->seen.size(), 2u);
  // -600 is the number of the click event. The click was fired at the inner element, so the
  // advised one received it by bubbling.
  EXPECT_EQ(sink->seen[0], -600);
  EXPECT_EQ(sink->seen[1], DISPID_HTMLELEMENTEVENTS2_ONMOUSEOVER);
  // Ends the connection while both the page and the sink are there.
  point->Unadvise(cookie);
}

TEST(HtmlEvents, PropertyChangeNamesTheProperty) {
  // The handler notes the name alone, so the three ways of changing an element below can be told
  // apart in one list.
  Page page("<div id=a></div><script>var names = []; var a = document.getElementById('a');"
            "a.onpropertychange = function() { names.push(event.propertyName); };</script>");
  // A property is named as it was written, a style with "style." in front, and an attribute by its
  // name: three changes, three events.
  page.Eval("a.title = 't'; a.style.color = 'red'; a.setAttribute('x', '1')");
  EXPECT_EQ(page.Eval("names.join()"), "title,style.color,x");
}

TEST(HtmlEvents, DocumentAndWindowSinksGetTheirEvents) {
  // Built by hand and not with Page, because the sinks have to be connected before the markup is
  // loaded.
  Ref<Window> window = Window::Create();
  Ref<ClickSink> windowSink = Ref<ClickSink>::Adopt(new ClickSink());
  Ref<ClickSink> documentSink = Ref<ClickSink>::Adopt(new ClickSink());
  Ref<IConnectionPoint> windowPoint, documentPoint;
  Ref<IConnectionPointContainer> container;
  window->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()));
  ASSERT_EQ(container->FindConnectionPoint(DIID_HTMLWindowEvents2, windowPoint.Out()), S_OK);
  // The document asked here is the one the window has before the load. Its sink still has to hear
  // the events of the page loaded below.
  window->document()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()));
  ASSERT_EQ(container->FindConnectionPoint(DIID_HTMLDocumentEvents2, documentPoint.Out()), S_OK);
  DWORD a = 0, b = 0;
  windowPoint->Advise(windowSink->dispatch(), &a);
  documentPoint->Advise(documentSink->dispatch(), &b);
  // Loading gives the window's sink its load event and the document's sink the ready states. The
  // click afterwards then has to rise from the paragraph to the document.
  window->Load(u"<p id=p>x</p>", u"about:blank");
  NativeFire(window->document()->GetElementById(u"p"), u"onclick");
  EXPECT_EQ(windowSink->seen, std::vector<DISPID>({1003}));  // load
  // readystatechange (loading, interactive, complete), then the click that bubbled up.
  EXPECT_EQ(documentSink->seen, std::vector<DISPID>({-609, -609, -609, -600}));
  windowPoint->Unadvise(a);
  documentPoint->Unadvise(b);
  window->Close();
}

// The bridge, through a native object given as window.external.
class External : public DispatchObject {
 public:
  // What Echo was last called with: the type shows how the script's value was converted, and the
  // text what it held.
  VARTYPE lastType = VT_EMPTY;
  Text lastText;
  // What the script function answered when Call or CallThis invoked it. The two methods keep a
  // failure here instead of passing it on.
  HRESULT callbackResult = S_OK;
  Text callbackError;

 protected:
  // The flag says whether a name is a method (true) or a property (false). The set is built once,
  // at the first use, and shared by all objects of the class.
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("Echo", true);
      set.Add("Fail", true);
      set.Add("Call", true);
      set.Add("CallThis", true);
      set.Add("Version", false);
      set.Add("Array", true);
      return set;
    }();
    return members;
  }
  // One function serves the members. The id is turned back into the hash of its name, which the
  // case labels compute from the names themselves.
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider*) override {
    switch (MemberHash(id)) {
      case H("Version"):
        return SetText(result, u"1.0");
      case H("Echo"):
        lastType = args[0].vt;
        lastText = ArgText(args[0]);
        // Answers a copy, so that the result has its own reference or string and the argument
        // stays the caller's.
        return VariantCopy(result, &args[0]);
      case H("Fail"):
        // Fails with both a code and a text. In script they appear as the error's number and
        // description.
        return RaiseError(excep, ZELCC_HR(0x80070005), u"access denied here");
      case H("Array"): {
        SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        VARIANT item;
        LONG i = 0;
        SetLong(&item, 7);
        // SafeArrayPutElement stores a copy of the variant, so item can be used again for the next
        // element and is cleared once at the end to free its string.
        SafeArrayPutElement(a, &i, &item);
        i = 1;
        SetText(&item, u"seven");
        SafeArrayPutElement(a, &i, &item);
        VariantClear(&item);
        result->vt = VT_ARRAY | VT_VARIANT;
        // The array passes to the caller with the result and is therefore not destroyed here.
        result->parray = a;
        return S_OK;
      }
      case H("Call"):
      case H("CallThis"): {
        // A first argument that is no object gives a null pointer and is refused.
        IDispatch* fn = ArgDispatch(args[0]);
        if (!fn) return E_INVALIDARG;
        // DISPPARAMS lists named arguments first and then the positional ones from last to first.
        // The function's argument therefore sits in rg[1], and rg[0] is kept for "this".
        VARIANT rg[2];
        rg[1] = args[1];  // the argument (positional, last first)
        DISPID thisId = DISPID_THIS;
        // For a plain call the list starts at rg[1] and counts one, so the unset rg[0] is not part
        // of it.
        DISPPARAMS params{&rg[1], nullptr, 1, 0};
        if (MemberHash(id) == H("CallThis")) {
          rg[0].vt = VT_DISPATCH;
          rg[0].pdispVal = dispatch();
          // With "this" the list starts at rg[0] and counts two, of which the first one is named
          // by DISPID_THIS.
          params = DISPPARAMS{rg, &thisId, 2, 1};
        }
        // Zeroed, so that the two strings freed below are null when the call did not fail, which
        // SysFreeString accepts.
        EXCEPINFO info{};
        callbackResult = fn->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, result, &info, nullptr);
        callbackError = BstrText(info.bstrDescription);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrSource);
        // Answers success even when the callback threw, so the test can look at the recorded
        // result and not at an error in the outer script.
        return S_OK;
      }
      default:
        (void)flags;
        return DISP_E_MEMBERNOTFOUND;
    }
  }
};

// A page whose window.external is an External that the test can also look into. The member is
// destroyed before the base class closes the window, so the window has to manage with a reference
// of its own.
struct BridgePage : Page {
  BridgePage() : Page("<p></p>") {
    external = Ref<External>::Adopt(new External());
    window->SetExternal(external->dispatch());
  }
  Ref<External> external;
};

TEST(HtmlBridge, ValuesCrossBothWays) {
  BridgePage page;
  // One row follows a value on the way out, by its variant type and text, and on the way back, by
  // its typeof and value in script.
  struct Case {
    const char* value;
    VARTYPE type;
    const char* text;
    const char* back;  // typeof/value in script after the round trip
  };
  // The rows around 2147483648 mark the edge: -2147483648 is the least number that fits VT_I4,
  // while 2147483648 is one too many and crosses as VT_R8. The string mixes a character of two
  // UTF-8 bytes with one of four that is a pair of units in script. Null and undefined both have
  // an empty text, so the type is what tells them apart.
  const Case cases[] = {
      {"42", VT_I4, "42", "number:42"},
      {"-2147483648", VT_I4, "-2147483648", "number:-2147483648"},
      {"2147483648", VT_R8, "2147483648", "number:2147483648"},
      {"1.5", VT_R8, "1.5", "number:1.5"},
      {"'h\\u00e9\\ud83d\\ude00'", VT_BSTR, "h\xC3\xA9\xF0\x9F\x98\x80", "string:h\xC3\xA9\xF0\x9F\x98\x80"},
      {"true", VT_BOOL, "true", "boolean:true"},
      {"null", VT_NULL, "", "object:null"},
      {"undefined", VT_EMPTY, "", "undefined:undefined"},
      {"new Date(0)", VT_DATE, "1/1/1970", "object:0"},
  };
  for (const Case& c : cases) {
    // A date is compared through getTime, since its plain text would depend on the format and the
    // time zone.
    std::string back = page.Eval(std::string("var r = external.Echo(") + c.value +
                                 "); typeof r + ':' + (r instanceof Date ? r.getTime() : r)");
    EXPECT_EQ(page.external->lastType, c.type) << c.value;
    EXPECT_EQ(Utf8(page.external->lastText), c.text) << c.value;
    EXPECT_EQ(back, c.back) << c.value;
  }
  // Surrogates stay paired units.
  EXPECT_EQ(page.Eval("external.Echo('\\ud83d\\ude00').length"), "2");
  // A text longer than the names most calls pass, its last units beyond the first few hundred bytes.
  EXPECT_EQ(page.Eval("var s = new Array(200).join('\\u00e9') + 'x\\ud83d\\ude00'; var r = external.Echo(s); "
                      "(r === s) + ':' + r.length"),
            "true:202");
  // Version was listed as a property, so reading it is enough and no call is written.
  EXPECT_EQ(page.Eval("external.Version"), "1.0");
  // The SAFEARRAY arrives as something script can index and ask for its length, with the types of
  // its two elements kept.
  EXPECT_EQ(page.Eval("var a = external.Array(); a.length + ':' + a[0] + ':' + a[1]"), "2:7:seven");
  // Script objects go to native code and come back as themselves.
  EXPECT_EQ(page.Eval("var o = {k: 1}; external.Echo(o) === o"), "true");
  // The same holds for an element of the page: the value that comes back is the one that went out,
  // not a second wrapper.
  EXPECT_EQ(page.Eval("external.Echo(document.body) === document.body"), "true");
}

TEST(HtmlBridge, NativeCodeCallsScriptFunctions) {
  BridgePage page;
  // The function gets 41 and its answer, 42, travels back through the native method as the
  // method's own result.
  EXPECT_EQ(page.Eval("external.Call(function(x) { return x + 1; }, 41)"), "42");
  // The native object passed as "this" has to be recognised as the value the page already knows as
  // external.
  EXPECT_EQ(page.Eval("external.CallThis(function(x) { return (this === external) + ':' + x; }, 'a')"), "true:a");
  // The answer of this line is ignored: the exception ends in the native caller, which recorded it
  // as DISP_E_EXCEPTION with the script's message.
  page.Eval("external.Call(function() { throw new Error('callback broke'); }, 0)");
  EXPECT_EQ(page.external->callbackResult, DISP_E_EXCEPTION);
  EXPECT_EQ(Utf8(page.external->callbackError), "callback broke");
}

TEST(HtmlBridge, NativeFailuresAreScriptErrors) {
  BridgePage page;
  // The number is the failure code 0x80070005 read as a signed value: 2147942405 - 4294967296 =
  // -2147024891.
  EXPECT_EQ(page.Eval("try { external.Fail(); 'no' } catch (e) { e.number + ':' + e.description }"),
            "-2147024891:access denied here");
  EXPECT_EQ(page.Eval("try { external.Missing(); 'no' } catch (e) { e instanceof TypeError || e.number }"), "true");
  // Asking for the type of a name the object lacks is no error, unlike calling it.
  EXPECT_EQ(page.Eval("typeof external.Missing"), "undefined");
}

// Whatever order a class lists its members in (two interfaces may list one twice), exact lookups
// find each name, and lookups without regard to case find the one of the names that fold alike
// that sorts first.
TEST(HtmlBridge, MemberLookupsDoNotDependOnTheOrderMembersWereAdded) {
  // The same six names in three orders; the last lists "id" twice. Two pairs, onclick and onClick,
  // value and Value, differ by case alone.
  const std::vector<std::vector<std::string>> orders = {
      {"onclick", "onClick", "value", "Value", "id", "zIndex"},
      {"zIndex", "Value", "id", "onClick", "value", "onclick"},
      {"id", "value", "onClick", "zIndex", "Value", "onclick", "id"},
  };
  for (const auto& order : orders) {
    MemberSet set;
    // Just "onclick" is marked as a method, so a mix-up with "onClick" would show in the flag as
    // well as in the name.
    for (const std::string& name : order) set.Add(name, name == "onclick");
    // Six for each order: in the third, seven additions still make six entries.
    ASSERT_EQ(6u, set.entries().size());
    for (const std::string& name : order) {
      const Text wide(name.begin(), name.end());
      const MemberInfo* found = set.Find(wide, true);
      ASSERT_NE(nullptr, found) << name;
      // The id leads back to the very same entry, not to an equal one elsewhere.
      EXPECT_EQ(found, set.FindId(found->id)) << name;
      EXPECT_EQ(name == "onclick", found->method) << name;
    }
    // Capitals sort before small letters, so "ONCLICK" finds onClick, whose "C" comes before the
    // "c" of onclick. A question that matches one of the names exactly, as "onclick" does, gets
    // that one.
    const struct {
      const char16_t* asked;
      const char16_t* answer;  // nullptr: no member
    } cases[] = {{u"ONCLICK", u"onClick"}, {u"onclick", u"onclick"}, {u"VALUE", u"Value"},
                 {u"zindex", u"zIndex"},   {u"ID", u"id"},           {u"title", nullptr}};
    for (const auto& c : cases) {
      const MemberInfo* found = set.Find(c.asked, false);
      if (!c.answer) {
        EXPECT_EQ(nullptr, found);
        continue;
      }
      // The answer is compared as a pointer with what an exact lookup gives. The conversion in the
      // message is there because a char16_t text would print as an address.
      EXPECT_EQ(set.Find(c.answer, true), found) << std::string(c.asked, c.asked + Text(c.asked).size());
    }
    // An exact lookup does not fall back to ignoring case.
    EXPECT_EQ(nullptr, set.Find(u"ONCLICK", true));
  }
  // A name listed twice keeps what it was first listed with; names added after a read are found,
  // and a set's first reads may come from several threads at once.
  MemberSet set;
  set.Add("item", true);
  set.Add("length", false);
  set.Add("item", false);
  ASSERT_NE(nullptr, set.Find(u"item", true));
  // "item" was added first as a method and then as a property; the first one counts.
  EXPECT_TRUE(set.Find(u"item", true)->method);
  // Added after the set has been read, so whatever order the first lookup prepared has to be
  // renewed.
  set.Add("Add", true);
  ASSERT_NE(nullptr, set.Find(u"add", false));
  EXPECT_EQ(set.Find(u"Add", true), set.Find(u"add", false));
  // A set has its first read once, so each round makes a new one. Twenty rounds give the four
  // threads more chances to meet in it.
  for (int round = 0; round < 20; ++round) {
    MemberSet shared;
    for (const char* name : {"zeta", "alpha", "Mid", "beta", "mid", "omega"}) shared.Add(name, false);
    // The threads only add to this counter; the comparison is made on the main thread after they
    // have been joined.
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
      readers.emplace_back([&] {
        // Each thread adds 1 if all four conditions hold. "Mid" is expected in front because its
        // capital sorts before the small letters of the other names.
        found += shared.Find(u"MID", false) == shared.Find(u"Mid", true) && shared.Find(u"omega", true) &&
                 shared.entries().size() == 6 && shared.entries().front().first == u"Mid";
      });
    for (std::thread& t : readers) t.join();
    // Four readers, each of which must have seen a complete set.
    EXPECT_EQ(found, 4);
  }
}

TEST(HtmlBridge, ForInListsTheNativeObjectsProperties) {
  BridgePage page;
  // Both names are unknown to the native class, so the page's values are kept on the script side
  // of the object.
  page.Eval("external.first = 1; external.second = 'two';");
  // The loop lists what the page added, in that order, and none of the native members such as Echo
  // or Version.
  EXPECT_EQ(page.Eval("var k = []; for (var n in external) k.push(n); k.join()"), "first,second");
  EXPECT_EQ(page.Eval("external.second"), "two");
}

// Stands in for the host as the window's site and reads the details of a script error. It lives on
// a test's stack, so its counts are fixed, and the site has to be taken back before the test ends.
class CommandTarget : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      *object = static_cast<IOleCommandTarget*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD[], OLECMDTEXT*) override { return E_NOTIMPL; }
  // Is called while the error is being reported, when the window's event still carries its
  // details. The output tells the window that the host dealt with the command.
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    EXPECT_TRUE(group && *group == CGID_DocHostCommandHandler);
    EXPECT_EQ(command, static_cast<DWORD>(OLECMDID_SHOWSCRIPTERROR));
    EXPECT_EQ(in->vt, VT_UNKNOWN);
    // As the host reads them: the document's window's event, by name.
    Ref<IHTMLDocument2> doc;
    in->punkVal->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(doc.Out()));
    Ref<IHTMLWindow2> win;
    doc->get_parentWindow(win.Out());
    Ref<IHTMLEventObj> event;
    win->get_event(event.Out());
    // One error adds five texts in this order, so the tests find the message at 0, the line at 1,
    // the code at 3 and the address at 4.
    for (const char16_t* name : {u"errorMessage", u"errorLine", u"errorCharacter", u"errorCode", u"errorUrl"}) {
      LPOLESTR n = const_cast<LPOLESTR>(name);
      DISPID id = 0;
      EXPECT_EQ(event->GetIDsOfNames(IID_NULL, &n, 1, 2048, &id), S_OK);
      VARIANT v;
      VariantInit(&v);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      event->Invoke(id, IID_NULL, 2048, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
      seen.push_back(Utf8(ArgText(v)));
      // Frees the texts that the event answered before the next name is asked for.
      VariantClear(&v);
    }
    out->vt = VT_BOOL;
    out->boolVal = VARIANT_TRUE;
    return S_OK;
  }
  std::vector<std::string> seen;
};

TEST(HtmlBridge, UncaughtErrorsReachTheHost) {
  Page page("<p></p>");
  CommandTarget target;
  page.window->SetSite(&target);
  // The unknown function stands after the line break, so the line reported has to be 2.
  page.Eval("var x = 1;\nnoSuchFunction();");
  // Five texts are one error, reported once.
  ASSERT_EQ(target.seen.size(), 5u);
  EXPECT_NE(target.seen[0].find("noSuchFunction"), std::string::npos);
  EXPECT_EQ(target.seen[1], "2");
  EXPECT_NE(target.seen[3], "0");
  EXPECT_EQ(target.seen[4], "zel:/test/page.htm");
  // The target is destroyed before the page, so the window must let go of it here.
  page.window->SetSite(nullptr);
}

TEST(HtmlBridge, ThePagesErrorHandlerComesFirst) {
  // An event script for the window's error event is its handler, as window.onerror is.
  Page page("<script>var got = [];</script>"
            "<script for=window event=onerror()>got.push('event script'); return true;</script>");
  CommandTarget target;
  page.window->SetSite(&target);
  // The page's event script answers true, which counts as handled, so nothing reaches the host.
  page.Eval("broken();");
  EXPECT_TRUE(target.seen.empty());  // handled by the page
  page.Eval("window.onerror = function(message, url, line) {"
            " got.push(line + ':' + (message.indexOf('broken') >= 0)); return line == 2; };");
  page.Eval("var a;\nbroken();");
  EXPECT_TRUE(target.seen.empty());
  page.Eval("broken();");
  EXPECT_EQ(target.seen.size(), 5u);  // not handled: the host hears of it
  // The event script appears once, so it did not run again after onerror was assigned. The handler
  // saw both later errors, also the one it passed on.
  EXPECT_EQ(page.Eval("got.join()"), "event script,2:true,1:true");
  page.window->SetSite(nullptr);
}

// A constructor of native objects: `new` reaches DISPID_VALUE with DISPATCH_CONSTRUCT.
class Maker : public DispatchObject {
 protected:
  // One property, through which the test reads what the constructor was given.
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("value", false);
      return set;
    }();
    return members;
  }
  // There is a single member, so the id need not be looked at.
  HRESULT Member(DISPID, WORD, const Args&, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    return SetLong(result, value_);
  }
  // Without the construct flag the object refuses, so calling it as a plain function is an error.
  // The new object is held by a local Ref that ends here, so the result must carry a reference of
  // its own.
  HRESULT DefaultMember(WORD flags, const Args& args, VARIANT* result) override {
    if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
    Ref<Maker> made = Ref<Maker>::Adopt(new Maker());
    made->value_ = ArgLong(args[0]);
    return SetDispatch(result, made->dispatch());
  }

 private:
  // 0 for the object that serves as the constructor, and the argument of new for those it makes.
  LONG value_ = 0;
};

TEST(HtmlBridge, NewOnANativeObjectConstructs) {
  Page page("<p></p>");
  Ref<Maker> maker = Ref<Maker>::Adopt(new Maker());
  page.window->SetExternal(maker->dispatch());
  // The value 5 shows that the argument arrived, and "false" that a new object was answered and
  // not the constructor itself.
  EXPECT_EQ(page.Eval("var m = new external(5); m.value + ':' + (m === external)"), "5:false");
}

// Native objects script gets many of (results, events): each counts the live ones. `Make(n)` answers
// a new one, `Make(n, f)` one that calls the page's function f as it goes, `Kept` always the same
// one, and calling one answers itself.
class Counted : public DispatchObject {
 public:
  // One counter for the class and so for the whole process. The tests compare it with a value
  // noted at their start.
  static inline int live = 0;
  explicit Counted(LONG value) : value_(value) { ++live; }
  // Public so that a test can read the reference count of the object that script sees as Kept.
  Ref<Counted> kept;

 protected:
  // Counts down before it calls the page, so the object is no longer counted when script runs. The
  // call can come in the middle of a release or of a collection, and the script may make new
  // objects in it.
  ~Counted() override {
    --live;
    if (onGone_) {
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      onGone_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }
  }
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("value", false);
      set.Add("Kept", false);
      set.Add("Make", true);
      return set;
    }();
    return members;
  }
  HRESULT Member(DISPID id, WORD, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    switch (MemberHash(id)) {
      case H("value"):
        return SetLong(result, value_);
      case H("Kept"):
        // Made at the first read and then held, so later reads answer the same object. Its value
        // is -1.
        if (!kept) kept = Ref<Counted>::Adopt(new Counted(-1));
        return SetDispatch(result, kept->dispatch());
      case H("Make"): {
        Ref<Counted> made = Ref<Counted>::Adopt(new Counted(ArgLong(args[0])));
        // Takes a reference to the page's function, if one was given, so that it is still there
        // when this object ends.
        made->onGone_ = Ref<IDispatch>(ArgDispatch(args[1]));
        return SetDispatch(result, made->dispatch());
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  // Calling the object answers the object itself, which lets a test drop the caller and receive it
  // as a result in one expression.
  HRESULT DefaultMember(WORD flags, const Args&, VARIANT* result) override {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    return SetDispatch(result, dispatch());
  }

 private:
  LONG value_;
  Ref<IDispatch> onGone_;
};

TEST(HtmlBridge, NativeObjectsScriptDropsAreReleasedAtOnce) {
  Page page("<p></p>");
  Ref<Counted> maker = Ref<Counted>::Adopt(new Counted(0));
  page.window->SetExternal(maker->dispatch());
  // Includes the maker and whatever else is alive, so the checks below look at the difference.
  int before = Counted::live;
  // Without a collection, every result is released as soon as script lets go of it.
  EXPECT_EQ(page.Eval("var sum = 0; for (var i = 0; i < 2000; i++) sum += external.Make(i).value; sum"), "1999000");
  // The sum of 0 to 1999 is 1999 * 2000 / 2 = 1999000, so each object was really read, and none of
  // the 2000 is left without CollectGarbage having been called.
  EXPECT_EQ(Counted::live, before);
  page.Eval("var held = external.Make(7); var again = held;");
  // Two variables hold one script value, so one native object is alive and not two.
  EXPECT_EQ(Counted::live, before + 1);
  page.Eval("held = again = null;");
  EXPECT_EQ(Counted::live, before);
  // A called object may be dropped by script during the call and come back as its result.
  EXPECT_EQ(page.Eval("external.Make(8)().value"), "8");
  // Each object is called twice, and each time the sole holder is the expression itself. The
  // values 0 to 99 add up to 4950.
  EXPECT_EQ(page.Eval("var r = 0; for (var i = 0; i < 100; i++) r += external.Make(i)()().value; r"), "4950");
  EXPECT_EQ(Counted::live, before);
  // While script holds an object, the same native object is the same script value.
  EXPECT_EQ(page.Eval("var k = external.Kept; (k === external.Kept) + ':' + (k() === k)"), "true:true");
  EXPECT_EQ(page.Eval("var e = external; (external === e) + ':' + (external() === e)"), "true:true");
  // Adds a reference and takes it back; Release answers the count that remains, which is the count
  // before.
  auto refs = [](IUnknown* o) {
    o->AddRef();
    return o->Release();
  };
  EXPECT_EQ(refs(maker->kept->dispatch()), 2u);  // ours and script's
  // After k is cleared no variable of the page refers to the object, so its reference must go at
  // once.
  page.Eval("k = null;");
  EXPECT_EQ(refs(maker->kept->dispatch()), 1u);
  EXPECT_EQ(page.Eval("external.Kept.value"), "-1");
  // Held only by a script cycle, it goes in a full collection, and a later push makes a new value.
  page.Eval("var c = {k: external.Kept}; c.c = c; c = null; CollectGarbage();");
  // The object c referred to itself, so clearing the variable did not free it. The collection has
  // to, and with it the reference to the kept object.
  EXPECT_EQ(refs(maker->kept->dispatch()), 1u);
  // The old script value is gone but the native object is not, so reading it again makes a new
  // value, which then stays the same from read to read.
  EXPECT_EQ(page.Eval("var k2 = external.Kept; (k2 === external.Kept) + ':' + k2.value"), "true:-1");
  page.window->Close();  // what script still held is released with the heap
  // One reference is the test's own. Closing the window has to give back those of the page, also
  // the one behind the variable k2, which was never cleared.
  EXPECT_EQ(refs(maker->dispatch()), 1u);
  EXPECT_EQ(refs(maker->kept->dispatch()), 1u);
}

// A page that makes its objects in callbacks leaves each in a closure, a cycle that only a full
// collection frees; the page's heap is collected once what it holds of native objects passes a
// budget, so their number levels off, whether they end quietly or call the page as they go (the
// collection's release then enters script from inside it). Those the page still holds live on.
TEST(HtmlBridge, NativeObjectsHeldByScriptGarbageLevelOff) {
  // The two ways in which the objects end. The second hands over a function of the page, so each
  // release runs script.
  const struct {
    const char* name;
    const char* make;
  } kCases[] = {
      {"quiet", "external.Make(i)"},
      {"calling the page as it goes", "external.Make(i, onGone)"},
  };
  constexpr int kTurns = 3000;
  // Taken from the default settings, so the limit below follows if the budget is changed there.
  const int budget = static_cast<int>(ScriptSettings().nativeObjectsPerCollection);
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page("<p></p>");
    Ref<Counted> maker = Ref<Counted>::Adopt(new Counted(0));
    page.window->SetExternal(maker->dispatch());
    // Noted after the maker was made, so the maker is not part of the difference.
    const int before = Counted::live;
    // (onGone is no closure of f: one would hold the object that holds it, a cycle through native
    // code that no collection can see.)
    page.Eval(std::string("var done = 0, gone = 0, kept = [];"
                          "function onGone() { gone++; var again = external.Make(-1);"
                          "  (function() { return again; }); }"
                          "function f(i) {"
                          "  var h = ") + c.make + ";"
                          "  if (i % 100 == 0) kept.push(h);"
                          "  if (i == " + std::to_string(kTurns) + ") { done = i; return; }"
                          "  setTimeout(function() { f(i + 1); return h; }, 0);"
                          "}"
                          "f(1);");
    // The highest number of live objects seen. The final number alone would not show whether it
    // had grown in between.
    int most = 0;
    // Each turn of the page sets the timer for the next. The bound of four times the turns ends
    // the loop if the page stops making progress, and the assertion after it then reports that.
    for (int round = 0; round < 4 * kTurns && page.Eval("done") == "0"; ++round) {
      clock.AdvanceMilliseconds(20);  // past the least delay a timer waits
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
        // Looked at after each message and not once a round, so a peak between two timers is seen.
        most = std::max(most, Counted::live - before);
      }
    }
    ASSERT_EQ(page.Eval("done"), std::to_string(kTurns));
    // What the page keeps and the garbage of a budget, twice over when the page's callbacks made
    // more garbage during the collection (those count as its survivors).
    const int kept = kTurns / 100;
    // One object in a hundred is kept, so 3000 turns keep 30. If nothing were collected, the count
    // would grow with the turns and not with the budget.
    EXPECT_LE(most, 4 * (kept + budget)) << "live native objects grew with the turns";
    // The kept objects are those of turns 100, 200 and so on to 3000: 100 * 30 * 31 / 2 = 46500. A
    // wrong sum would mean that the collection took an object still in use.
    EXPECT_EQ(page.Eval("var sum = 0; for (var j = 0; j < kept.length; j++) sum += kept[j].value; kept.length + ':' + sum"),
              std::to_string(kept) + ":" + std::to_string(100 * kept * (kept + 1) / 2));
  }
}

// window.external is read by most calls a page makes into the host: the page keeps one value of it
// from read to read, follows the host when it hands the window another object, and lets go of
// each at the page's end.
TEST(HtmlBridge, ExternalStaysOneValueAndFollowsTheHost) {
  Page page("<p></p>");
  Ref<Counted> first = Ref<Counted>::Adopt(new Counted(1));
  Ref<Counted> second = Ref<Counted>::Adopt(new Counted(2));
  // Reads a count by adding a reference and releasing it again.
  auto refs = [](IUnknown* o) {
    o->AddRef();
    return o->Release();
  };
  page.window->SetExternal(first->dispatch());
  // The bare name and the property of window lead to the same object.
  EXPECT_EQ(page.Eval("external.value + ':' + window.external.value"), "1:1");
  // Taken after the first reads, so it includes what the page holds for its one value of external.
  const ULONG held = refs(first->dispatch());
  EXPECT_EQ(page.Eval("var n = 0; for (var i = 0; i < 500; i++) n += window.external.value; n"), "500");
  EXPECT_EQ(refs(first->dispatch()), held);  // one value, not one per read
  // The collection runs while the value is held by the page and by e, and must leave both pointing
  // at the same one.
  EXPECT_EQ(page.Eval("var e = external; CollectGarbage(); (e === window.external) + ':' + (e === self.external)"),
            "true:true");
  // Clears the page's own variable, so that what remains of the first object's references is up to
  // the window.
  page.Eval("e = null;");
  // The host changes the object while the page is open. The next read must not answer from the
  // value kept for the first one.
  page.window->SetExternal(second->dispatch());
  EXPECT_EQ(page.Eval("external.value + ':' + window.external.value"), "2:2");
  EXPECT_EQ(refs(first->dispatch()), 1u);  // the first one is no longer the page's
  // With no object the property is null and not undefined.
  page.window->SetExternal(nullptr);
  EXPECT_EQ(page.Eval("String(window.external)"), "null");
  EXPECT_EQ(refs(second->dispatch()), 1u);
  // Set and read once more, so the window closes while it still holds a value of the second object
  // and has to release it.
  page.window->SetExternal(second->dispatch());
  page.Eval("external.value");
  page.window->Close();
  EXPECT_EQ(refs(second->dispatch()), 1u);
}

// The host's message boxes and behaviors.
class ShowUI : public IDocHostShowUI {
 public:
  // Answers without adding a reference, which fits the fixed counts below: the object lives on the
  // test's stack.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDocHostShowUI) {
      *object = static_cast<IDocHostShowUI*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE ShowMessage(HWND, LPOLESTR text, LPOLESTR, DWORD type, LPOLESTR, DWORD,
                                        LRESULT* result) override {
    // The low four bits of the type say which buttons a message box has, so 0 is OK and 1 is OK
    // with Cancel. The other flags, such as the icon, are cut off.
    shown.push_back(Utf8(text) + ":" + std::to_string(type & 0xF));
    *result = answer;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return S_OK; }
  std::vector<std::string> shown;
  // Handed back for each box. Cancel makes confirm answer false and prompt null, which differs
  // from what the page gets without a host.
  LRESULT answer = 2;  // IDCANCEL
};

TEST(HtmlScript, MessageBoxesGoToTheHostFirst) {
  Page page("<p></p>");
  ShowUI ui;
  page.window->SetSite(&ui);
  // The window's site answers Cancel to both questions, so the expression gives "false:null".
  EXPECT_EQ(page.Eval("alert('hi'); confirm('sure?') + ':' + prompt('name?', 'x')"), "false:null");
  EXPECT_EQ(ui.shown, std::vector<std::string>({"hi:0", "sure?:1", "name?:1"}));
  page.window->SetSite(nullptr);
  // Without a host the message box answers its default button.
  EXPECT_EQ(page.Eval("confirm('sure?')"), "true");
  // A method assigned to is replaced, not called: every later use reaches the replacement.
  page.window->SetSite(&ui);
  // Emptied so that the check below sees just the boxes shown after the replacement.
  ui.shown.clear();
  // The method is used by its bare name and through window, since both have to reach the function
  // the page assigned.
  EXPECT_EQ(page.Eval("window.prompt = function (q) { return 'own ' + q; }; prompt('a') + ',' + window.prompt('b')"),
            "own a,own b");
  // The host was not asked, so the built-in prompt did not run beside the page's own.
  EXPECT_TRUE(ui.shown.empty());
  page.window->SetSite(nullptr);
}

TEST(HtmlScript, BehaviorsNamedByStyleGoToTheHook) {
  Ref<Window> window = Window::Create();
  std::vector<std::string> attached;
  WindowHooks hooks;
  // Notes each request and answers with a cookie counted from 1, so "Extra", the first one asked
  // for, gets 1. Script receives this number from addBehavior and gives it back to removeBehavior.
  hooks.addBehavior = [&](Element* e, const Text& url) {
    attached.push_back(Utf8(e->tagName()) + " " + Utf8(url));
    BehaviorAttachment a;
    a.cookie = static_cast<LONG>(attached.size());
    return a;
  };
  hooks.removeBehavior = [](Element*, LONG) { return true; };
  // The hooks and the host's style sheet are set before the load, because the page asks for
  // behaviors while it is being parsed.
  window->SetHooks(hooks);
  // The page's own markup gives the FORM no behavior, so its entry in the list can come from this
  // sheet alone.
  window->document()->SetHostStyleSheet("FORM{ behavior: url( #default#ZELForm ); }");
  window->Load(u"<form></form><div id=d style=\"behavior: url(#default#ZELButton) url('x.htc')\"></div>"
               u"<script>var c = document.getElementById('d').addBehavior('#default#Extra');"
               u"var s = document.createElement('SPAN'); s.style.behavior = 'url(#default#Late)';"
               u"document.body.appendChild(s);</script>",
               u"zel:/page.htm");
  // addBehavior at once; the style's behaviors when parsing ends, in document order.
  EXPECT_EQ(attached, std::vector<std::string>({"DIV #default#Extra", "FORM #default#ZELForm", "DIV #default#ZELButton",
                                                "DIV x.htc", "SPAN #default#Late"}));
  // An element inserted later gets its behaviors as it enters the document.
  window->ExecScript(u"var t = document.createElement('B'); t.style.behavior = 'url(#default#Later)';"
                     u"document.body.appendChild(t)", u"JScript", nullptr);
  EXPECT_EQ(attached.back(), "B #default#Later");
  VARIANT r;
  VariantInit(&r);
  // c is a variable of the page and still holds the cookie of the behavior added during the load.
  window->ExecScript(u"document.getElementById('d').removeBehavior(c)", u"JScript", &r);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  // This window was not made by a Page, so it has to be closed by hand, while the list that its
  // hook writes to still exists.
  window->Close();
}

TEST(HtmlDocument, FramesHoldDocumentsOfTheirOwn) {
  // Answers the frame's document for its full address and fails for others, so the frame loads
  // just if its source was resolved against the page's address.
  Page page("<iframe id=f src=inner.htm></iframe>", [](const Text& url, std::string* bytes) -> HRESULT {
    if (url != u"zel:/test/inner.htm") return E_FAIL;
    *bytes = "<div id=x>inside</div><script>var mine = 1;</script>";
    return S_OK;
  });
  // Reads the frame's text and variable from outside, then checks the way back through parent and
  // the number of frames. That mine is undefined in the outer page shows that each window has
  // globals of its own.
  EXPECT_EQ(page.Eval("var w = document.getElementById('f').contentWindow;"
                      "w.document.getElementById('x').innerText + ':' + w.mine + ':' + (w.parent === window) + ':' +"
                      "window.length + ':' + typeof mine"),
            "inside:1:true:1:undefined");
}

TEST(HtmlScript, HostileScriptEndsWithAnError) {
  ScriptSettings small;
  // 64 << 20 is 67108864 bytes, small enough that the growing string below meets the limit
  // quickly.
  small.memoryLimit = size_t{64} << 20;
  Ref<Window> window = Window::Create(nullptr, small);
  window->Load(u"<p></p>", u"about:blank");
  VARIANT r;
  VariantInit(&r);
  // The addition after the call means that each level has to be kept, so the recursion runs into
  // the limit of the stack and ends as a script error.
  EXPECT_EQ(window->ExecScript(u"function f() { return f() + 1; } f();", u"JScript", &r), DISP_E_EXCEPTION);
  // The string doubles from one character towards 1073741824. At 67108864 characters it already
  // needs as many bytes as the whole limit, so the loop is ended by an error long before its own
  // condition does.
  EXPECT_EQ(window->ExecScript(u"var s = 'x'; while (s.length < 1073741824) s += s; s.length", u"JScript", &r),
            DISP_E_EXCEPTION);
  // The window still runs script afterwards.
  EXPECT_EQ(window->ExecScript(u"1 + 2", u"JScript", &r), S_OK);
  EXPECT_EQ(r.lVal, 3);
  // Closed by hand, as the window was made with settings of its own and not by a Page.
  window->Close();
}

// Timers on the manual clock.
void Pump() {
  // Dispatches what is in the queue and returns as soon as it is empty. It does not wait, so a
  // timer has to be due by the clock before this is called.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

TEST(HtmlScript, TimersRunByDueTimeOnTheManualClock) {
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  // The timers are set in another order than they fall due, and one is cleared before its time, so
  // neither the order of setting nor a forgotten timer can give the expected list.
  Page page("<script>var log = [];"
            "setTimeout(function() { log.push('b'); }, 200);"
            "setTimeout(function() { log.push('a'); }, 100);"
            "var gone = setTimeout(function() { log.push('never'); }, 150); clearTimeout(gone);"
            "var n = 0; var iv = setInterval(function() { log.push('i' + (++n)); if (n == 3) clearInterval(iv); }, 60);"
            "</script>");
  // Twenty steps of 20 milliseconds make 400. The interval is due at 60, 120 and 180 and then
  // clears itself, "a" is due at 100 and "b" at 200, which gives i1, a, i2, i3, b.
  for (int step = 0; step < 20; ++step) {
    clock.AdvanceMilliseconds(20);
    // Pumped after each small step, so that the timers run close to their own time and not all at
    // the end.
    Pump();
  }
  EXPECT_EQ(page.Eval("log.join()"), "i1,a,i2,i3,b");
}

TEST(HtmlScript, TimersAlreadyDueRunByDueTimeNotBySetting) {
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  Page page(
      "<script>var log = [];"
      "setTimeout(function() { log.push('ten'); }, 10);"
      "setTimeout(function() { log.push('zero'); }, 0);"
      "var n = 0; var iv = setInterval(function() { log.push('i' + (++n)); if (n == 2) clearInterval(iv); }, 5);"
      "setTimeout(function() { log.push('ten2'); }, 10);"
      "</script>");
  // One jump makes four timers due together, so their order cannot come from the clock moving on
  // between them. The two of 10 milliseconds keep the order in which they were set.
  clock.AdvanceMilliseconds(30);
  Pump();
  // Due at 0, 5, 10, 10; the interval's next turn comes a period after it ran.
  EXPECT_EQ(page.Eval("log.join()"), "zero,i1,ten,ten2");
  // The interval ran when the clock stood at 30, so its next turn is due at 35. It runs once in
  // this step and clears itself, since n is then 2.
  clock.AdvanceMilliseconds(30);
  Pump();
  EXPECT_EQ(page.Eval("log.join()"), "zero,i1,ten,ten2,i2");
}

}  // namespace
}  // namespace html
