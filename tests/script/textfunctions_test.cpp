// The text tools of window.external as an own-mode page calls them: splitting and CSV, pattern
// lists, accents, base64 and MD5, the short-text cipher, code-page conversions with
// Windows-1252's 0x80-0x9F bytes, bit fields, readable numbers, and the log, debug output window,
// console, test-word and macro functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/appstate.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/timers.h"
#include "base/startup.h"
#include "script/ownpage.h"
#include "windows/windowclass.h"

using namespace scripttest;

namespace {

TEST(TextFunctions, SplitPiecesAndCSVRows) {
  Page page;
  const Case cases[] = {
      // Empty pieces between and after separators stay.
      {"ZELSplit('a,,b,', ',', false, '')", R"([0,"a","","b",""])"},
      // A string separator is skipped whole; without "case" it matches either case.
      {"ZELSplit('a::b::c', '::', false, '')", R"([0,"a","b","c"])"},
      {"ZELSplit('aXXbxxc', 'xx', false, '')", R"([0,"a","b","c"])"},
      {"ZELSplit('aXXbxxc', 'xx', false, 'case')", R"([0,"aXXb","c"])"},
      // Runs of line ends after a line-end separator give no empty pieces.
      {"ZELSplit('one\\n\\n\\ntwo', '\\n', false, '')", R"([0,"one","two"])"},
      {"ZELSplit('one\\r\\n\\r\\ntwo', '\\r\\n', false, 'tokenarray')", R"([0,"one","two"])"},
      {"ZELSplit(' \"a\" ; \\'b\\' ', ';', true, '')", R"([0,"a","b"])"},
      {"ZELSplit('a;b,c', ';,', false, 'tokenarray')", R"([0,"a","b","c"])"},
      // Separators inside quotes; both kinds named in one option text.
      {"ZELSplit('a,\"b,c\",d', ',', false, 'quotes')", R"([0,"a","\"b,c\"","d"])"},
      {"ZELSplit('a,\\'b,c\\',\"d,e\"', ',', false, 'singlequotes quotes')", R"([0,"a","'b,c'","\"d,e\""])"},
      {"ZELSplit('', ',', false, '')", R"([0,""])"},
      // CSV: quoted separators and doubled quotes, one array per line.
      {"ZELSplit('a,\"b,\"\"q\"\"\",c\\r\\n\\r\\n1, 2 ,', ',', true, 'ascsv')",
       R"([0,["a","b,\"q\"","c"],["1","2",""]])"},
      {"ZELSplit('x;\"multi\\nline\"\\ny', ';', false, 'ascsv')", R"([0,["x","multi\nline"],["y"]])"},
      {"ZELSplit('abc', '', false, '')", "[2]"},
      {"ZELSplit(5, ',', false, '')", "[2]"},
  };
  ExpectAnswers(page, cases, std::size(cases));
  EXPECT_EQ("threw", page.container->Eval("try { window.external.ZELSplit('a', ','); 'no' } catch (e) { 'threw' }"));
}

TEST(TextFunctions, PatternsAccentsBitsAndNumbers) {
  Page page;
  const Case cases[] = {
      {"ZELMatchWildcard('*.txt,-a*', 'B.TXT', 0)", "[0]"},
      // The first pattern that matches decides; with none, a trailing exclusion accepts.
      {"ZELMatchWildcard('-a*,*.txt', 'a.txt', 0)", "[2]"},
      {"ZELMatchWildcard('-*.tmp', 'x.doc', 0)", "[0]"},
      {"ZELMatchWildcard('*.txt', 'x.doc', 0)", "[2]"},
      {"ZELMatchWildcard('', 'x', 0)", "[0]"},
      {"ZELRemoveStringAccents('Ação é ÑÜ')", R"([0,"Acao e NU"])"},
      {"ZELRemoveStringAccents('')", R"([0,""])"},
      {"ZELGetBits(0xF0, 4, 1)", "[0,15]"},
      {"ZELGetBits(0xFFFFFFFF, 0, 3)", "[0,0]"},
      {"ZELGetBits(0x80000000, 1, 31)", "[0,1]"},
      {"ZELGetBits(-1, 31, 0)", "[0,2147483647]"},
      {"ZELGetBits(-1, 32, 1)", "[0,4294967295]"},
      {"ZELGetBits(0xF0, 4, -3)", "[0,0]"},
      {"ZELSetBits(0, 4, 1, 0x1F)", "[0,496]"},
      {"ZELSetBits(0, 1, 31, 1)", "[0,2147483648]"},
      {"ZELSetBits(0xFFFFFFFF, 32, 0, 5)", "[0,5]"},
      {"ZELSetBits(-1, 0, 3, 0)", "[0,4294967295]"},
      {"ZELGetFormatedTime(3661)", R"([0,"01 hr 01 min 01 seg"])"},
      {"ZELGetFormatedTime(3600)", R"([0,"01 hr"])"},
      {"ZELGetFormatedTime(3601)", R"([0,"01 hr 01 seg"])"},
      {"ZELGetFormatedTime(61)", R"([0,"01 min 01 seg"])"},
      {"ZELGetFormatedTime(0)", R"([0,""])"},
      {"ZELGetFormatedNumber(1234567)", R"([0,"1.234.567"])"},
      {"ZELGetFormatedNumber(999)", R"([0,"999"])"},
      {"ZELGetFormatedNumber(0)", R"([0,"0"])"},
      {"ZELGetFormatedNumber(-1)", R"([0,"4.294.967.295"])"},
      {"ZELGetFormatedFileSize(532)", R"([0,"532 bytes"])"},
      {"ZELGetFormatedFileSize(1024)", R"([0,"1.00 KB"])"},
      {"ZELGetFormatedFileSize(1340)", R"([0,"1.30 KB"])"},
      {"ZELGetFormatedFileSize(23506)", R"([0,"22.9 KB"])"},
      {"ZELGetFormatedFileSize(2400016)", R"([0,"2.28 MB"])"},
      {"ZELGetFormatedFileSize(2400000000)", R"([0,"2.23 GB"])"},
      {"ZELGetFormatedFileSize(1099511627776)", R"([0,"1.00 TB"])"},
  };
  ExpectAnswers(page, cases, std::size(cases));
  EXPECT_EQ("true,true", page.container->Eval("var u = window.external.ZELCreateUUID(), v = window.external."
                                              "ZELCreateUUID(); [/^0,[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$/"
                                              ".test(u.join()), u[1] != v[1]].join()"));
}

TEST(TextFunctions, CodePageConversionsKeepEveryByte) {
  Page page;
  const Case cases[] = {
      // Windows-1252 text becomes UTF-8 bytes, one character each; the euro sign is byte 0x80.
      {"ZELAnsiToUTF8('\\u00e9', 0)", R"([0,"Ã©",0])"},
      {"ZELAnsiToUTF8('\\u20ac\\u0160', 0)", "[0,\"\u00e2\u201a\u00ac\u00c5\u00a0\",0]"},
      {"ZELAnsiToUTF8('plain', 0)", R"([0,"plain",0])"},
      {"ZELAnsiToUTF8('\\u00ef\\u00bb\\u00bfabc', 0)", R"([0,"abc",2147483650])"},
      {"ZELAnsiToUTF8('\\u00ff\\u00feh\\u0000\\u00e9\\u0000', 0)", R"([0,"hÃ©",2147483652])"},
      // After a UTF-8 mark the bytes come back in the ANSI code page; unmarked text is kept.
      {"ZELUTF8ToAnsi('\\u00ef\\u00bb\\u00bf\\u00e2\\u201a\\u00ac\\u00c3\\u00a9', 0)", "[0,[128,233],2147483650]"},
      {"ZELUTF8ToAnsi('ab\\u0000c', 0)", "[0,[97,98,0,99],0]"},
      {"ZELUTF8ToUTF16('\\u00ef\\u00bb\\u00bf\\u00e2\\u201a\\u00ac', 0)", "[0,\"\u20ac\",2147483650]"},
      {"ZELUTF8ToUTF16('\\u00ff\\u00feh\\u0000i\\u0000', 0)", R"([0,"hi",2147483652])"},
      {"ZELUTF8ToUTF16('\\u0153\\u2122', 0)", "[0,\"\u0153\u2122\",0]"},
      {"ZELUTF8ToUTF16(7, 0)", "[2]"},
  };
  ExpectAnswers(page, cases, std::size(cases));
}

TEST(TextFunctions, Base64AndMD5) {
  Page page;
  const Case cases[] = {
      {"ZELConvertToBase64('hello', 0)", R"([0,"aGVsbG8="])"},
      {"ZELConvertToBase64('', 0)", "[2]"},
      // Characters outside the alphabet are passed over.
      {"ZELConvertFromBase64('aGVs\\r\\nbG8=')", R"([0,"hello"])"},
      {"ZELConvertFromBase64('QUFBQUF==')", R"([0,"AAAAA"])"},
      {"ZELConvertFromBase64('aGVsbG8')", R"([0,"hello"])"},
      {"ZELConvertFromBase64('')", "[2]"},
      {"ZELMD5('abc')", R"([0,"900150983cd24fb0d6963f7d28e17f72"])"},
      {"ZELMD5('')", "[2]"},
      {"ZELMD5('C:\\\\no\\\\such\\\\file', 1)", "[2]"},
  };
  ExpectAnswers(page, cases, std::size(cases));
  // Flag 1 (keep bytes back for a later call) does not lose the last bytes.
  EXPECT_EQ(R"([0,"YWI="])", page.Call("ZELConvertToBase64('ab', 3)"));
}

TEST(TextFunctions, ShortTextCipherRoundTrips) {
  Page page;
  const Case cases[] = {
      // 16 characters take 24 bytes (32 base64 characters), 8 characters 16 bytes.
      {"ZELEncryptBuffer('0123456789abcdef', 'key', 0)[1].length", "32"},
      {"ZELEncryptBuffer('01234567', 'key', 0)[1].length", "24"},
      {"ZELEncryptBuffer('', 'key', 0)", "[2]"},
      // A key of 57 characters.
      {"ZELEncryptBuffer('text', 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk', 0)", "[2]"},
      {"ZELDecryptBuffer('', 'key', 0)", "[2]"},
      // Five bytes are no whole block.
      {"ZELDecryptBuffer('aGVsbG8=', 'key', 0)", "[2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, page.Call(c.call)) << c.call;
  const char* roundTrips[] = {
      "var t = 'Pre\\u00e7o \\u20ac 10, and some more text'; var e = x.ZELEncryptBuffer(t, 'secret', %d); "
      "[e[0], x.ZELDecryptBuffer(e[1], 'secret', %d)[1] == t, x.ZELDecryptBuffer(e[1], 'other', %d)[1] == t].join()",
  };
  for (int flags : {0, 1, 2}) {
    char code[512];
    std::snprintf(code, sizeof code, roundTrips[0], flags, flags, flags);
    // The application key (flag 2) ignores the key given, so "other" deciphers too.
    EXPECT_EQ(flags == 2 ? "0,true,true" : "0,true,false",
              page.container->Eval("var x = window.external; " + std::string(code)))
        << flags;
  }
  // Chained and independent blocks differ from the second block on.
  EXPECT_EQ("true,false", page.container->Eval("var x = window.external, t = 'AAAAAAAAAAAAAAAA'; "
                                               "var a = x.ZELEncryptBuffer(t, 'k', 0)[1], "
                                               "b = x.ZELEncryptBuffer(t, 'k', 1)[1]; "
                                               "[a.slice(0, 10) == b.slice(0, 10), a == b].join()"));
}

TEST(LogFunctions, ScriptLinesStartAndRestartTheLog) {
  Page page;
  ASSERT_FALSE(ZELLog()->file && ZELLog()->file != INVALID_HANDLE_VALUE) << "the test process has a log already";
  EXPECT_EQ("2", page.Call("ZELClearLogFile(0)"));
  char folder[] = "/tmp/zelcc-log-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string host = std::string(folder) + "/logs/app.log";
  std::string path = host;
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::string script = path;
  for (size_t at = script.find('\\'); at != std::string::npos; at = script.find('\\', at + 2))
    script.replace(at, 1, "\\\\");

  const std::string opened = page.Call("ZELStartLogFile('" + script + "')");
  EXPECT_EQ("[0,\"" + script + "\"]", opened);
  EXPECT_EQ(path, ZELApp().logPath);
  EXPECT_EQ("0", page.Call("ZELLog('100% done %d %s')"));
  EXPECT_EQ("[105,\"" + script + "\"]", page.Call("ZELStartLogFile('C:\\\\other.log', false)"));
  auto contents = [&] {
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string log = contents();
  EXPECT_NE(std::string::npos, log.find("[STARTED]"));
  EXPECT_NE(std::string::npos, log.find("[ZEL] 100% done %d %s")) << log;

  EXPECT_EQ("0", page.Call("ZELClearLogFile(0)"));
  log = contents();
  EXPECT_NE(std::string::npos, log.find("[RESTARTED]"));
  EXPECT_EQ(std::string::npos, log.find("100% done")) << log;
  LogClose(ZELLog());
  ZELApp().logPath.clear();
  std::system((std::string("rm -rf ") + folder).c_str());
}

// The hot key of a stand-in main window makes the debug output window, as the program's does.
LRESULT CALLBACK HotKeyWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != 0 && message == CMSG_ZELCCHOTKEY) return ZELCCInstanceReceiveCommand(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(LogFunctions, DebugOutputWindowOpensFromAPageAndTakesLines) {
  Page page;
  // Without the window lines go nowhere, and are still answered.
  ASSERT_EQ(nullptr, ZELGetStatisticsWindow());
  EXPECT_EQ("0", page.Call("ZELOutputDebugString(0, 10, 'lost')"));
  EXPECT_EQ("2", page.Call("ZELOutputDebugString(0, 10, 5)"));

  WNDCLASSA kind{};
  kind.lpfnWndProc = HotKeyWindow;
  kind.lpszClassName = "TestHotKeyMain";
  RegisterClassA(&kind);
  HWND main = CreateWindowExA(0, "TestHotKeyMain", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, main);
  const HWND previousMain = GetZELMainWindow();
  SetZELMainWindow(main);
  ZELInstallMainWindowHooks();

  EXPECT_EQ("0", page.Call("ZELShowDebugWindow()"));
  HWND debug = ZELGetStatisticsWindow();
  ASSERT_TRUE(debug && IsWindow(debug));
  EXPECT_TRUE(IsWindowVisible(debug));
  // Shown again when hidden, the same window, where it was.
  RECT before{}, after{};
  GetWindowRect(debug, &before);
  ShowWindow(debug, SW_HIDE);
  EXPECT_EQ("0", page.Call("ZELShowDebugWindow()"));
  EXPECT_EQ(debug, ZELGetStatisticsWindow());
  EXPECT_TRUE(IsWindowVisible(debug));
  GetWindowRect(debug, &after);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.bottom, after.bottom);

  // The lines waiting for the window, each with its position and text.
  EXPECT_EQ("0", page.Call("ZELOutputDebugString(3, -60, 'from a page')"));
  EXPECT_EQ("0", page.Call("ZELOutputDebugString(7, 20, '#as it is')"));
  std::vector<std::pair<WPARAM, std::string>> lines;
  MSG message;
  while (PeekMessageA(&message, debug, WM_USER, WM_USER, PM_REMOVE)) {
    const char* text = reinterpret_cast<const char*>(message.lParam);
    const std::string line = text ? text : "";
    if (line.rfind("[ZEL]", 0) == 0 || line.rfind("#", 0) == 0) lines.emplace_back(message.wParam, line);
    DispatchMessageA(&message);
  }
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(static_cast<WPARAM>((3 << 16) | 0xFFC4), lines[0].first);
  EXPECT_EQ("[ZEL] from a page", lines[0].second);
  EXPECT_EQ(static_cast<WPARAM>((7 << 16) | 20), lines[1].first);
  EXPECT_EQ("#as it is", lines[1].second);

  // The hot key again closes it.
  SendMessageA(main, CMSG_ZELCCHOTKEY, 1, 0);
  EXPECT_EQ(nullptr, ZELGetStatisticsWindow());
  MSG pending;
  while (PeekMessageA(&pending, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&pending);
  EXPECT_FALSE(IsWindow(debug));
  SetZELMainWindow(previousMain);
  DestroyWindow(main);
}

TEST(LogFunctions, ConsoleTestWordAndMacros) {
  Page page;
  EXPECT_EQ("0", page.Call("ZELOutputToConsole('from a page')"));
  EXPECT_EQ("2", page.Call("ZELOutputToConsole(5)"));
  EXPECT_EQ("0", page.Call("ZELSetTestMethod(3)"));
  EXPECT_EQ(3u, ZELGetTestWord());
  ZELSetTestWord(0);

  setenv("ZELTEST_SYSTEM", "real", 1);
  const Case cases[] = {
      {"ZELRegisterMacro('', 'x')", "105"},
      {"ZELRegisterMacro(' %% ', 'x')", "105"},
      {"ZELRegisterMacro('-nosuch', '')", "0"},
      {"ZELRegisterMacro('%greeting%', 'hi')", "0"},
      {"ZELProcessMacro('%greeting% there, #%greeting%')", R"([0,"hi there, hi"])"},
      {"ZELProcessMacro('no macros')", R"([0,"no macros"])"},
      {"ZELRegisterMacro('-greeting', '')", "0"},
      {"ZELProcessMacro('%greeting%')", R"([0,"%greeting%"])"},
      // Macros of pages, of either kind, never stand in for the environment.
      {"ZELRegisterMacro('ZELTEST_SYSTEM', 'page')", "0"},
      {"ZELRegisterMacro('!ZELTEST_SYSTEM', 'page')", "0"},
      {"ZELProcessSystemMacro('[%ZELTEST_SYSTEM%]')", R"([0,"[real]"])"},
      {"ZELProcessMacro('%ZELTEST_SYSTEM%')", R"([0,"page"])"},
      {"ZELRegisterMacro('-ZELTEST_SYSTEM', '')", "0"},
  };
  ExpectAnswers(page, cases, std::size(cases));
  unsetenv("ZELTEST_SYSTEM");
}

}  // namespace
