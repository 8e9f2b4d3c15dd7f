// The data classes in running own-mode pages: a ZELList shared by pages on two UI threads with its
// script lock, list and binary-list members, ZELBinary, ZELRegKey on the test's registry,
// ZELDictionary on a definitions file and on the application's, and ZELImageList cells.
#include <gtest/gtest.h>
#include <malloc.h>
#include <platform/commctrl.h>
#include <platform/registry.h>
#include <platform/sanitizers.h>
#include <platform/threads.h>

#include <string>
#include <vector>

#include "../paint/paintutil.h"
#include "base/listvalues.h"
#include "base/regext.h"
#include "base/startup.h"
#include "behaviors/behavior.h"
#include "browser/renderer.h"
#include "browser/skinobjects.h"
#include "package/definitions.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

// The sanitizers' allocators keep no counts of the C library's.

namespace {

// Each test opens pages in real windows, evaluates script in them and compares the text that comes
// back, so results are written joined, such as 'true,0'. Open makes a window and waits until its
// page is ready, and Check runs a list of cases in order in one page. Globals that one case
// declares stay for the later ones, so the cases of a list depend on their order. What script
// can't see is checked from native code: registry values, image lists, the heap and the count of
// live interface-table registrations. The element below goes into the body of the pages whose
// script makes the objects.
const char kDataBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

// A file's address as a script string literal.
std::string Literal(const std::string& name) {
  std::string out = "'";
  // Backslashes are doubled because script would read a single one as an escape: a\b must be
  // written 'a\\b' to stay a path. A single quote isn't escaped, so the name must not hold one.
  for (char c : Url(name)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "'";
}

// A script to evaluate and the text its last value must turn into; numbers and booleans are
// compared as text too.
struct Case {
  std::string code;
  std::string expected;
};

// Keeps the handle of each window a test opens, so that a test that stops early at an ASSERT still
// has its windows closed.
class DataClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("dc\\page.htm", std::string("<html><head><title>Data</title></head><body>") + kDataBase + "</body></html>");
  }
  void TearDown() override {
    // Some tests destroy a window themselves and leave its handle in the list, hence the IsWindow
    // check.
    for (HWND window : windows_)
      if (IsWindow(window)) DestroyWindow(window);
  }
  // Opens an entry in its own window, with flags added to WB_ALLOWSZEL, and returns its container
  // once it is ready. Tests that close the window themselves ask for its handle through made.
  // Failures are noted with EXPECT, since ASSERT can't be used in a function that returns a value.
  ZELContainerPtr Open(DWORD flags, const char* name = "dc\\page.htm", HWND* made = nullptr) {
    HWND window = nullptr;
    const std::string page = Url(name);
    EXPECT_EQ(0, ZELIBCCreate("win", "Data", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | flags, 0, &window,
                              {}, {}));
    EXPECT_TRUE(window && WaitReady(window));
    windows_.push_back(window);
    if (made) *made = window;
    return ContainerOf(window);
  }
  // A failing case is reported with its script and the rest still run, but they may then fail only
  // because an earlier case didn't set up its variables.
  static void Check(const ZELContainerPtr& page, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(page, c.code)) << c.code;
  }
  // A page's global variable as a native object (a new reference), or null.
  static IDispatch* Global(const ZELContainerPtr& page, const char16_t* name) {
    IHTMLDocument2* document = ZELRendererDocument(page->renderer);
    if (!document) return nullptr;
    IHTMLWindow2* window = nullptr;
    document->get_parentWindow(&window);
    document->Release();
    if (!window) return nullptr;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    VARIANT value;
    // Without a successful lookup the value stays empty, and the function returns null.
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Script globals are properties of the window object, so the name is turned into an id at run
    // time and then read as a property.
    if (SUCCEEDED(window->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
      window->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    window->Release();
    // The reference held by the variant passes to the caller, so it isn't cleared on this path;
    // the caller must release it.
    if (value.vt == VT_DISPATCH) return value.pdispVal;
    VariantClear(&value);
    return nullptr;
  }
  std::vector<HWND> windows_;
};

// The worker page polls every 10 ms and clears g.cmd before it acts, so each command runs once.
// The test drives it through g.cmd and reads the outcome from g.answer.
TEST_F(DataClasses, AListIsSharedByPagesOnTwoThreadsUnderItsScriptLock) {
  // A thread page that obeys commands left in the process-wide values, on its own UI thread.
  Entry("dc\\worker.htm", std::string("<html><body onload=\"var g = new ZELCCGlobal(); setInterval(function () {"
                                      " var l = g.list, c = g.cmd; if (!l || !c) return; g.cmd = '';"
                                      " if (c == 'try') g.answer = 'try:' + l.TryLock();"
                                      " else if (c == 'lock') { l.Lock(); g.answer = 'locked'; }"
                                      " else if (c == 'release') { l.Release(); g.answer = 'released'; }"
                                      " else if (c == 'add') g.answer = 'added:' + l.AddLast('from b', 7).Index;"
                                      "}, 10);\">") +
                              kDataBase + "</body></html>");
  // Only the root window's pages may leave objects in the process-wide values.
  ZELContainerPtr a = Open(WB_TOPWINDOW | WB_ROOTWINDOW);
  // The worker may start polling before the list is stored; its function returns early until both
  // g.list and g.cmd are set.
  EXPECT_EQ("true", Eval(a, "var t = new ZELThread(" + Literal("dc\\worker.htm") + ", 0); t.Start().Success"));
  // Sends one command to the worker and waits up to five seconds for the reply. The old answer is
  // cleared before the command is set, or it could be taken for the new one. On a timeout the
  // result is empty, which fails the comparison.
  auto ask = [&](const char* command) {
    Eval(a, std::string("g.answer = ''; g.cmd = '") + command + "'");
    std::string answer;
    PumpUntil([&] { return !(answer = Eval(a, "g.answer")).empty(); }, 5000);
    return answer;
  };
  // The lock is taken in the same script that shares the list, so the worker's first try must meet
  // a held lock.
  Eval(a, "var g = new ZELCCGlobal(); var l = new ZELList(); l.AddLast('first'); g.list = l; l.Lock()");
  EXPECT_EQ("try:false", ask("try"));
  EXPECT_EQ("true", Eval(a, "l.TryLock()"));  // re-entrant for the holding page
  // Lock and the successful TryLock each need their own Release; after the first the page would
  // still hold the list.
  Eval(a, "l.Release(); l.Release()");
  EXPECT_EQ("try:true", ask("try"));
  // The thread page holds it now: a Release by this page is ignored.
  EXPECT_EQ("false,false", Eval(a, "var t1 = l.TryLock(); l.Release(); [t1, l.TryLock()].join()"));
  // 'first' is at index 0, so the item added by the worker, which now holds the lock, gets index
  // 1.
  EXPECT_EQ("added:1", ask("add"));
  EXPECT_EQ("released", ask("release"));
  EXPECT_EQ("2,from b,7", Eval(a, "var r = l.Get(1); [l.Length, r.Param1, r.Param2].join()"));
  // The lock is let go again at once, so that the worker's Lock below can take it.
  EXPECT_EQ("true", Eval(a, "var t2 = l.TryLock(); l.Release(); t2"));

  // A page that goes away while holding the lock gives it up.
  EXPECT_EQ("locked", ask("lock"));
  EXPECT_EQ("false", Eval(a, "l.TryLock()"));
  // Waiting for the thread to end matters: before that the worker's page could still be holding
  // the lock.
  EXPECT_EQ("true", Eval(a, "t.Exit(0); t.Wait(5000).Success"));
  // The list and its first item outlive the page that held the lock.
  EXPECT_EQ("true,first", Eval(a, "[l.TryLock(), l.Get(0).Param1].join()"));
}

TEST_F(DataClasses, ListAndBinaryListMembers) {
  ZELContainerPtr page = Open(0);
  // Wraps a statement so that an exception becomes the text 'threw' and normal completion
  // 'passed'.
  auto threw = [](const std::string& code) { return "try { " + code + "; 'passed' } catch (e) { 'threw' }"; };
  // One argument more than the 16 an item can hold.
  const std::string seventeen = "l.AddLast(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)";
  // From ClearAll on, l is followed step by step. Adding a, b and then z at the front gives z,a,b,
  // three changes of Sequence. Insert(3, 'y') is allowed because 3 equals the length, while 5 and
  // -1 are refused; q then lands at 4. After the changes and the insert before a, the list is
  // z2,ins,a,b,y,q2. Remove(1) takes out ins, and r.Id still finds q2 although its index has
  // moved.
  const std::vector<Case> cases = {
      // Argument faults are script errors.
      {"try { new ZELList(1, 2); 'made' } catch (e) { 'threw' }", "threw"},
      {"var l = new ZELList(); try { l.AddLast(); 'ok' } catch (e) { 'threw' }", "threw"},
      {"var b = new ZELBinaryList(); try { b.AddLast('t'); 'ok' } catch (e) { 'threw' }", "threw"},
      {"try { b.Insert('t', 1); 'ok' } catch (e) { 'threw' }", "threw"},
      {"try { b.AddLast(null, 1); 'ok' } catch (e) { 'threw' }", "threw"},
      {"[l.AddLast(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16).Success, l.Get(0).ParamCount, l.Get(0).Param16].join()",
       "true,16,16"},
      {threw(seventeen), "threw"},
      {threw("l.Join()"), "threw"},
      {threw("l.Find('x')"), "threw"},
      {threw("l.IncRefCounter()"), "threw"},
      {threw("l.RefCounter()"), "threw"},
      {threw("l.AddToken('x', 1)"), "threw"},
      // Positions, ids and changes of a plain list.
      {"l.ClearAll().Success + ',' + l.Length", "true,0"},
      {"var s = l.Sequence; l.AddLast('a'); l.AddLast('b'); l.AddFirst('z'); [l.Length, l.Sequence - s].join()", "3,3"},
      {"[l.Get(0).Param1, l.Get(2).Param1, l.Get(3).Success, l.Get(-1).Success, l.Get(true).Success].join()",
       "z,b,false,false,false"},
      {"[l.Insert(5, 'x').Success, l.Insert(-1, 'x').Success, l.Insert(3, 'y').Index, l.Get(3).Param1].join()",
       "false,false,3,y"},
      {"var r = l.AddLast('q'); [typeof r.Id, l.Get(r.Id).Param1, l.Get(r.Id).Index, r.Index].join()", "string,q,4,4"},
      {"[l.Change(r.Id, 'q2').Success, l.Get(4).Param1, l.Change(0, 'z2', 'w').Index, l.Get(0).Param2].join()",
       "true,q2,0,w"},
      // Insert before the item an Id names.
      {"var before = l.Get(1).Id; [l.Insert(before, 'ins').Index, l.Get(1).Param1, l.Get(2).Id == before,"
       " l.Insert('nosuch', 1).Success].join()",
       "1,ins,true,false"},
      {"l.Remove(1).Success", "true"},
      {"[l.Change('nosuch', 1).Success, l.Remove(r.Id).Success, l.Get(r.Id).Success, l.Remove(r.Id).Success].join()",
       "false,true,false,false"},
      // Ids stay unique among live items and never reuse a removed one.
      {"var i1 = l.AddLast(1).Id; l.Remove(i1); [l.AddLast(2).Id != i1, l.Get(i1).Success].join()", "true,false"},
      // A binary list keeps its tokens sorted; the same token replaces its item.
      {"b.AddToken('b', 2); b.AddToken('a', 1); b.AddLast('c', 3); var g = b.Get(0); [g.Token, g.Param1, b.Length]"
       ".join()",
       "a,1,3"},
      {"b.AddFirst('a', 9); [b.Length, b.Get('a').Param1, b.Get(1).Token].join()", "3,9,b"},
      {"[b.Change('c', 4).Success, b.Get('c').Param1, b.Change('d', 1).Success].join()", "true,4,false"},
      {"b.AddToken(255, 'n'); [b.Get('ff').Param1, b.Get('FF').Success].join()", "n,true"},
      {"var t = ''; for (var i = 0; i < 600; i++) t += 'k'; b.AddToken(t, 1); b.Get(t.substr(0, 511)).Success", "true"},
      {"[b.Remove('b').Success, b.Length, b.Get('b').Success].join()", "true,4,false"},
  };
  // The binary list b goes through a,b,c; adding 'a' again replaces it, so the length stays 3. The
  // number 255 becomes the token 'ff'. A token of 600 letters is found by its first 511, which
  // makes five items, and removing 'b' leaves four.
  Check(page, cases);
  // Tokens sorted with and without case.
  const char* order =
      "function tokens(x) { var n = []; for (var i = 0; i < x.Length; i++) n.push(x.Get(i).Token); return n.join(); }"
      "var ci = new ZELBinaryList(), cs = new ZELBinaryList(true);"
      "var words = ['b', 'B', 'a', 'C', 'ab'];"
      "for (var i = 0; i < words.length; i++) { ci.AddToken(words[i], i); cs.AddToken(words[i], i); }";
  // Both lists get the same five words with their index as the parameter; passing true to the
  // constructor makes cs tell upper from lower case.
  Eval(page, order);
  // In ci, 'B' replaces 'b' and brings its own spelling and index 1, so four items remain. In cs
  // all five stay, with capitals before small letters.
  Check(page, {{"tokens(ci)", "a,ab,B,C"},
               {"tokens(cs)", "B,C,a,ab,b"},
               {"[ci.Get('A').Success, cs.Get('A').Success, ci.Get('b').Param1].join()", "true,false,1"}});
}

TEST_F(DataClasses, BinaryHasAnEmptyId) {
  ZELContainerPtr page = Open(0);
  // Id reads as undefined, so calling it as a function throws, as does passing the constructor an
  // argument.
  Check(page, {{"var z = new ZELBinary(); [typeof z.Id, z.Success, z.ErrorCode].join()", "undefined,true,0"},
               {"try { new ZELBinary(1); 'made' } catch (e) { 'threw' }", "threw"},
               {"try { z.Id(); 'called' } catch (e) { 'threw' }", "threw"}});
}

TEST_F(DataClasses, RegistryKeysUnderTheCurrentUser) {
  ZELContainerPtr page = Open(0);
  // A key left by an earlier run would make the Created check below fail.
  RegDeleteKeyTree(HKEY_CURRENT_USER, "Software\\ZelDataTest");
  // Names are trimmed, so ' n ' is read back as 'n'. Error 2 comes from a missing key or value, 13
  // from a value type that is refused, and 6 from a root that isn't a key handle. EnumSubKeys
  // lists paths below the key, each with a leading backslash and a parent before its children; a
  // second argument of 0 stops at the direct children. A leading minus in a pattern leaves out the
  // names that match, so '-Temp*' keeps n and keep but not TempOne.
  Check(page,
        {
            {"var m = new ZELRegKey(HKEY_CURRENT_USER, 'Software\\\\Missing', ZELREG_SAM_READ);"
             "[m.Success, m.ErrorCode, typeof m.GetValue].join()",
             "false,2,undefined"},
            {"var k = new ZELRegKey(HKEY_CURRENT_USER, ' Software\\\\ZelDataTest\\t');"
             "var i = k.GetInfo(); [k.Success, i.Created, i.FullPath, i.SubKeys, i.Values].join()",
             "true,true,Software\\ZelDataTest,0,0"},
            {"new ZELRegKey(HKEY_CURRENT_USER, 'Software\\\\ZelDataTest').GetInfo().Created", "false"},
            {"try { new ZELRegKey(HKEY_CURRENT_USER); 'made' } catch (e) { 'threw' }", "threw"},
            {"var bad = new ZELRegKey(12345, 'Software'); [bad.Success, bad.ErrorCode].join()", "false,6"},
            // DWORD and text values; other script types are refused.
            {"[k.SetValue(' n ', 5).Success, k.GetValue('n').Value, typeof k.GetValue('n').Value].join()",
             "true,5,number"},
            {"[k.SetValue('s', 'text').Success, k.GetValue('s').Value, k.Flush().Success].join()", "true,text,true"},
            {"var v = k.SetValue('bool', true); [v.Success, v.ErrorCode, k.GetValue('bool').ErrorCode].join()",
             "false,13,2"},
            {"try { k.GetValue('a', 'b'); 'called' } catch (e) { 'threw' }", "threw"},
            {"var c = k.CreateKey('A'); var d = c.CreateKey(' B '); d.SetValue('x', 1);"
             "[c.GetInfo().FullPath, d.GetInfo().FullPath, c.OpenKey('Nope').Success].join()",
             "Software\\ZelDataTest\\A,Software\\ZelDataTest\\A\\B,false"},
            {"k.CreateKey('Other'); k.EnumSubKeys().SubKeys.join('|')", "\\A|\\A\\B|\\Other"},
            {"k.EnumSubKeys('*', 0).SubKeys.join('|') + ';' + k.EnumSubKeys('o*').SubKeys.join('|')",
             "\\A|\\Other;\\Other"},
            {"k.SetValue('TempOne', 'x'); k.SetValue('keep', 'y'); var e = k.EnumValues('-Temp*');"
             "[e.Success, typeof e.Values.TempOne, e.Values.keep, e.Values.n].join()",
             "true,undefined,y,5"},
            {"[k.DeleteValue('keep').Success, k.GetValue('keep').Success, k.DeleteValue('keep').ErrorCode].join()",
             "true,false,2"},
            // An empty name would empty the whole key.
            {"[k.Delete('').Success, k.Delete(' ').Success, k.EnumSubKeys().SubKeys.join('|')].join()",
             "false,false,\\A|\\A\\B|\\Other"},
            {"[k.Delete('A').Success, k.EnumSubKeys().SubKeys.join('|')].join()", "true,\\Other"},
        });
  // Values written by native code come back in their script forms.
  HKEY native = nullptr;
  // The values are written through a handle of the test's own, because SetValue gives no way here
  // to make these types.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ZelDataTest", 0, KEY_ALL_ACCESS, &native));
  // Zero and 255 show that a zero byte doesn't end the data and that bytes come back unsigned.
  const BYTE bytes[] = {0, 7, 255};
  // The literal's own terminator follows the last written one, which gives the double zero that
  // ends a REG_MULTI_SZ: 4 + 4 + 1 = 9 bytes.
  const char multi[] = "one\0two\0";
  const unsigned long long wide = 1;
  RegSetValueExA(native, "bin", 0, REG_BINARY, bytes, sizeof(bytes));
  RegSetValueExA(native, "multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi));
  // Three bytes leave out the terminator, and GetValue must still return exactly 'abc'.
  RegSetValueExA(native, "bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3);
  RegSetValueExA(native, "q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), 8);
  // Text is written with its terminator.
  DWORD type = 0, size = 0;
  // With no data buffer the call reports only the size.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(native, "s", nullptr, &type, nullptr, &size));
  // 'text' takes four bytes and its terminator one.
  EXPECT_EQ(5u, size);
  RegCloseKey(native);
  // Binary data and multi-strings arrive as arrays, while a 64-bit number has no script form here
  // and fails with 13. Delete without a name removes the key itself, with the subkey and values
  // still in it.
  Check(page, {{"k.GetValue('bin').Value.join()", "0,7,255"},
               {"k.GetValue('multi').Value.join('|')", "one|two"},
               {"k.GetValue('bare').Value", "abc"},
               {"var q = k.GetValue('q'); [q.Success, q.ErrorCode].join()", "false,13"},
               // A deleted key answers no member.
               {"[k.Delete().Success, typeof k.GetValue].join()", "true,undefined"}});
  // Checked natively, since the deleted key's script object no longer answers.
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ZelDataTest", 0, KEY_READ, &native));
}

TEST_F(DataClasses, DictionariesOnAFileAndOnTheApplicationDefinitions) {
  // Indentation builds the dotted keys, so c is reached as a.b.c, and a.b has an empty value as
  // well as a child. The numbers cover the accepted forms: -0x10 reads as the unsigned 32-bit
  // value 4294967296 - 16 = 4294967280, 010 as octal 8 and x1F as 31, while the decimal -3 keeps
  // its sign.
  Entry("dc\\values.def",
        "num\r\n\tneg: -0x10\r\n\toct: 010\r\n\thalf: 2.5\r\n\tminus: -3\r\n\thex: x1F\r\n\tplain: +42\r\n"
        "flags\r\n\tunchecked: Unchecked\r\n\toff: off\r\n\tempty:\r\n"
        "a\r\n\tb\r\n\t\tc: 3\r\n\tbb: 4\r\n");
  Entry("dc\\more.def", "more: yes\r\n");
  Entry("dc\\lang.def", "%dctexts%\r\n\thello: hi\r\n");
  // The application's definitions, with a UTF-8 text that reaches script as its characters.
  Entry("dc\\app.def",
        "\xEF\xBB\xBF"
        "app\r\n\tname: Ol\xC3\xA1\r\n");
  Dictionary* app = ZELPreprocessDefinitions(nullptr, Url("dc\\app.def").c_str(), 0, nullptr, FALSE);
  ASSERT_NE(nullptr, app);
  // The definitions belong to the whole process, so the previous pointer is kept to be put back at
  // the end.
  Dictionary* previous = ZELApp().definitions;
  ZELApp().definitions = app;
  ZELContainerPtr page = Open(0);
  Eval(page, "var d = new ZELDictionary(" + Literal("dc\\values.def") + ")");
  // The flag 'off' reads as true, whereas 'Unchecked' and an empty value read as false; a missing
  // key gives null even when a default is passed. Set, Delete and Load answer 1 or 0. Enum returns
  // an array whose first element is a status, 0 or 2 for a missing key, followed by pairs of key
  // and value. It lists the direct children, or the whole subtree when the last argument is true.
  // '@SYSTEM.zelcc' opens the application's definitions set above.
  Check(page,
        {
            {"[d.Success, d.ErrorCode].join()", "true,0"},
            {"[d.GetNumber('num.neg'), d.GetNumber('num.oct'), d.GetNumber('num.half'), d.GetNumber('num.minus'),"
             " d.GetNumber('num.hex'), d.GetNumber('num.plain')].join()",
             "4294967280,8,2.5,-3,31,42"},
            {"[d.GetBoolean('flags.unchecked'), d.GetBoolean('flags.off'), d.GetBoolean('flags.empty'),"
             " d.GetBoolean('flags.none') === null, d.Get('flags.none', 'dflt') === null,"
             " d.GetNumber('none') === null].join('|')",
             "false|true|false|true|true|true"},
            {"[d.Set('k', 'v'), d.Get('k'), d.Set('k', 'w'), d.Get('k'), d.Set('n', 5), d.Get('n')].join()",
             "1,v,1,w,1,5"},
            // Accented text comes back as it was set.
            {"[d.Set('e', 'caf\\u00e9'), d.Get('e') === 'caf\\u00e9'].join()", "1,true"},
            {"[d.Delete('k'), d.Delete('k'), d.Get('k') === null].join('|')", "1|0|true"},
            // Get finds what Set stored under a key past the short form and one beyond ASCII.
            {"var w = new Array(301).join('x'); [d.Set(w, 'L'), d.Get(w), d.Get(w + 'x') === null,"
             " d.Set('cl\\u00e9', 'K'), d.Get('cl\\u00e9'), d.Get('cle') === null,"
             " d.Set('section.cl\\u00e9ment', 'M'), d.Get('section.cl\\u00e9ment'), d.Get('section.clement') === null]"
             ".join()",
             "1,L,true,1,K,true,1,M,true"},
            {"String(d.Enum('num.neg')) + ';' + String(d.Enum('nosuch'))", "0;2"},
            {"var e = d.Enum('a'); [e.length, e[1].join('='), e[2].join('=')].join()", "3,a.b=,a.bb=4"},
            {"String(d.Enum('a', true))", "0,a.b,,a.b.c,3,a.bb,4"},
            {"String(d.Enum('a', '-a.bb', true))", "0,a.b,,a.b.c,3"},
            {"try { d.Enum(); 'called' } catch (e) { 'threw' }", "threw"},
            {"[d.Load(" + Literal("dc\\more.def") + "), d.Get('more'), d.Load('nosuch.def')].join()", "1,yes,0"},
            {"var m = new ZELDictionary('nosuch.def'); [m.Success, m.ErrorCode, m.Get('x') === null, m.Set('x', 1)]"
             ".join('|')",
             "false|2|true|0"},
            {"var s = new ZELDictionary('@SYSTEM.zelcc'); [s.Success, s.Get('app.name')].join()", "true,Ol\xC3\xA1"},
        });
  // Restored before the release below, or the application would be left pointing at a freed
  // dictionary.
  ZELApp().definitions = previous;
  LLRefFree(app);
}

// Objects of the program's classes that hold each other through expandos live in the interface
// table, out of the page script's collector's sight: they go when their page ends, by closing or
// by a new page, and the process's heap is where it was. What a surviving object reaches stays.
TEST_F(DataClasses, ObjectsThatHoldEachOtherGoWhenTheirPageEnds) {
  // Makes 10000 pairs, that is 20000 dictionaries that each hold another, then a ring of three
  // objects, l to n to s and back to l, with s also holding itself. The final 'made' comes back
  // only if all of it ran.
  const std::string pairs =
      "for (var i = 0; i < 10000; ++i) { var a = new ZELDictionary(''), b = new ZELDictionary(''); a.p = b; b.p = a; }"
      "var l = new ZELList(), n = new ZELBinary(), s = new ZELList(); l.n = n; n.s = s; s.l = l; s.self = s; 'made'";
  // Runs the code in a new page and closes it. The test's own container reference is dropped
  // first, so that it can't keep the page alive. The condition that is never true makes PumpUntil
  // simply handle messages for 50 ms, time for the page's end to finish.
  const auto makeAndClose = [&](const std::string& code) {
    HWND window = nullptr;
    ZELContainerPtr page = Open(0, "dc\\page.htm", &window);
    EXPECT_EQ("made", Eval(page, code));
    page = ZELContainerPtr();
    DestroyWindow(window);
    PumpUntil([] { return false; }, 50);
  };
  // Taken before any page is open; the test must come back to this count after its pages have
  // closed.
  const LONG registered = ZelccGitLiveRegistrations();
  makeAndClose(pairs);
  EXPECT_EQ(registered, ZelccGitLiveRegistrations()) << "values of the page's expandos left in the table";
  // Once the heap has grown to what one such page needs, another leaves it where it was.
#ifndef ZELCC_SANITIZED
  const size_t heap = mallinfo2().uordblks;
  makeAndClose(pairs);
  const size_t after = mallinfo2().uordblks;
  // The slack is 1 MiB, about 52 bytes for each of the 20000 dictionaries, so a page's worth of
  // survivors would show.
  EXPECT_LT(after, heap + (1u << 20)) << heap << " -> " << after;
#endif

  // A new page in the same window ends the one before.
  HWND window = nullptr;
  ZELContainerPtr page = Open(WB_ALLOWSRENAVIGATION, "dc\\page.htm", &window);
  // A second baseline, with the page already open, because an open page may have registrations of
  // its own.
  const LONG open = ZelccGitLiveRegistrations();
  EXPECT_EQ("made", Eval(page, pairs));
  // Two expandos for each of the 10000 pairs; the ring adds more, hence at least.
  EXPECT_GE(ZelccGitLiveRegistrations(), open + 20000);
  Entry("dc\\next.htm", "<html><body>next</body></html>");
  ASSERT_EQ(0, ZELContainerNavigate(page, page, Url("dc\\next.htm").c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(PumpUntil([&] { return Eval(page, "document.body.innerText") == "next"; }));
  PumpUntil([] { return false; }, 50);
  // Compared with the count for an open page, since the window now shows the next one.
  EXPECT_EQ(open, ZelccGitLiveRegistrations());
  page = ZELContainerPtr();
  DestroyWindow(window);

  // A pair kept in the process-wide values outlives its page, with what it reaches; let go, it goes.
  ZELContainerPtr root = Open(WB_TOPWINDOW | WB_ROOTWINDOW, "dc\\page.htm", &window);
  EXPECT_EQ("made", Eval(root,
                         "var g = new ZELCCGlobal(), a = new ZELList(), b = new ZELList(); a.p = b; b.p = a;"
                         " b.n = new ZELBinary(); g.kept = a; 'made'"));
  // Opened before the first page closes, so that a page is there to read the kept pair afterwards.
  ZELContainerPtr later = Open(WB_TOPWINDOW | WB_ROOTWINDOW);
  root = ZELContainerPtr();
  DestroyWindow(window);
  PumpUntil([] { return false; }, 50);
  // From a, three steps along p lead to b, then a, then b, whose Length is 0; its n must still
  // work too.
  EXPECT_EQ("0,true", Eval(later, "var k = new ZELCCGlobal().kept; [k.p.p.p.Length, k.p.n.Success].join()"));
  // The page's own variable k holds the pair as well, so both references have to go.
  Eval(later, "new ZELCCGlobal().kept = null; k = null");
  for (HWND w : windows_) DestroyWindow(w);
  // Emptied so that TearDown doesn't go over the same handles again.
  windows_.clear();
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(registered, ZelccGitLiveRegistrations());
}

// Pairs of objects that hold each other which the page still uses, through a closure, a listener,
// a timer, an expando of an element, a name it registered, or a frame that made one and went on to
// another page, outlive the collections that other pages' ends run, and go with their page.
TEST_F(DataClasses, ObjectsThatHoldEachOtherInUseOutliveCollections) {
  // The frame's script makes its pair through the parent's function and leaves it in a parent
  // global, where it must survive the frame's move to another page.
  Entry("dc\\frame1.htm",
        "<html><body><script>var mine = parent.pair('frame'); parent.fromFrame = mine;"
        "</script></body></html>");
  Entry("dc\\frame2.htm", "<html><body>two</body></html>");
  // pair returns a, and the tag is on b. The checks read a.p.p.p.tag, which goes to b, back to a
  // and to b again, so a break in either direction shows.
  Entry("dc\\inuse.htm", std::string("<html><head><script>"
                                     "function pair(tag) { var a = new ZELDictionary(''), b = new ZELDictionary('');"
                                     "  a.p = b; b.p = a; b.tag = tag; return a; }"
                                     "</script></head><body>") +
                             kDataBase + "<iframe></iframe></body></html>");
  const LONG registered = ZelccGitLiveRegistrations();
  HWND window = nullptr;
  ZELContainerPtr page = Open(0, "dc\\inuse.htm", &window);
  Eval(page, "frames[0].location.href = " + Literal("dc\\frame1.htm"));
  // The test for window.fromFrame comes first because the frame may not have run its script yet.
  ASSERT_TRUE(PumpUntil([&] { return Eval(page, "window.fromFrame && fromFrame.p.tag") == "frame"; }));
  // Each use leaves its pair reachable in one way only, for instance through the variable a
  // closure captured. The 400 ms delay keeps the timer from having fired when typeof timed is
  // read.
  const std::vector<Case> uses = {
      {"var closure = (function () { var a = pair('closure'); return function () { return a.p.p.p.tag; }; })();"
       "closure()",
       "closure"},
      {"document.body.addEventListener('click', (function () { var a = pair('listener');"
       "  return function () { window.heard = a.p.p.p.tag; }; })()); 'listening'",
       "listening"},
      {"setTimeout((function () { var a = pair('timer'); return function () { window.timed = a.p.p.p.tag; }; })(),"
       " 400); typeof timed",
       "undefined"},
      {"document.body.held = pair('element'); document.body.held.p.tag", "element"},
      {"external.ZELGetWindow()[1].RegisterObject('Registered', pair('name'))", "true"},
      {"frames[0].location.href = " + Literal("dc\\frame2.htm") + "; 'navigating'", "navigating"},
  };
  Check(page, uses);
  // The frame must really have left its first page before the collections run.
  ASSERT_TRUE(PumpUntil([&] { return Eval(page, "frames[0].document.body.innerText") == "two"; }));
  // Another page's start and end each run a collection.
  HWND other = nullptr;
  Open(0, "dc\\page.htm", &other);
  DestroyWindow(other);
  PumpUntil([] { return false; }, 50);
  // The click runs the listener, which copies the tag into heard; the other cases follow their
  // pairs directly.
  Check(page, {{"closure()", "closure"},
               {"document.body.click(); heard", "listener"},
               {"document.body.held.p.p.p.tag", "element"},
               {"Registered.p.p.p.tag", "name"},
               {"fromFrame.p.p.p.tag", "frame"}});
  // The timer may still be pending here, so its result is waited for.
  EXPECT_TRUE(PumpUntil([&] { return Eval(page, "window.timed") == "timer"; }));
  page = ZELContainerPtr();
  DestroyWindow(window);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(registered, ZelccGitLiveRegistrations());
}

TEST_F(DataClasses, ImageListCellsFromAPicture) {
  // At 48 by 16 pixels the strip cuts into 48 / 16 = 3 cells of 16 by 16, or serves as one image
  // when no cell size is given.
  painttest::Picture picture(48, 16, 0xFF336699);
  Entry("dc\\strip.png", painttest::Png(picture));
  ZELContainerPtr page = Open(0);
  const std::string path = Literal("dc\\strip.png");
  // A cell width without a height is refused with an exception, while a missing file still makes
  // an object, with Success false and error 2.
  Check(page,
        {{"var cells = new ZELImageList(" + path + ", 16, 16); cells.Success", "true"},
         {"var whole = new ZELImageList(" + path + "); whole.Success", "true"},
         {"var none = new ZELImageList(" + Literal("dc\\missing.png") + "); [none.Success, none.ErrorCode].join()",
          "false,2"},
         {"try { new ZELImageList(" + path + ", 16); 'made' } catch (e) { 'threw' }", "threw"},
         {"try { cells.Draw(); 'called' } catch (e) { 'threw' }", "threw"},
         {"typeof cells.Count", "undefined"}});
  struct Expect {
    const char16_t* name;
    int images, width, height;
  };
  for (const Expect& e : {Expect{u"cells", 3, 16, 16}, Expect{u"whole", 1, 48, 16}}) {
    IDispatch* object = Global(page, e.name);
    ASSERT_NE(nullptr, object);
    // Makes a native list from the script object; the test owns it and destroys it below.
    HIMAGELIST list = ScriptImageListCreate(object);
    object->Release();
    ASSERT_NE(nullptr, list);
    int width = 0, height = 0;
    ImageList_GetIconSize(list, &width, &height);
    EXPECT_EQ(e.images, ImageList_GetImageCount(list));
    EXPECT_EQ(e.width, width);
    EXPECT_EQ(e.height, height);
    ImageList_Destroy(list);
  }
  IDispatch* none = Global(page, u"none");
  ASSERT_NE(nullptr, none);
  // An object whose picture failed to load gives no list.
  EXPECT_EQ(nullptr, ScriptImageListCreate(none));
  none->Release();
}

}  // namespace
