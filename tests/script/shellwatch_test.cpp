// Programs started by page script: with events the page hears that the program began and how it
// ended; with the wait flag it gets the exit code; documents need the desktop's opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "browser/pagehost.h"
#include "ownpage.h"

using scripttest::Page;

namespace {

const char kEvents[] = R"(
  var heard = [];
  function ZELOnShellExecuteInitialize(a) { heard.push('init(' + a.join() + ')'); }
  function ZELOnShellExecuteFinalize(a) { heard.push('fin(' + a.join() + ')'); }
)";

TEST(ShellExecute, EventsTellWhenAProgramBeganAndHowItEnded) {
  Page page;
  page.Eval(kEvents);
  EXPECT_EQ("[0]", page.Call("ZELShellExecute('open', 'sh', '-c \"exit 7\"', '', 1, null, 2)"));
  const std::string expected = "init(open,sh,-c \"exit 7\",,1,2)|fin(0,open,sh,-c \"exit 7\",,1,2,7)";
  bridgetest::PumpUntil([&] { return page.Eval("heard.join('|')") == expected; }, 5000);
  EXPECT_EQ(expected, page.Eval("heard.join('|')"));
  // Without the event flag nothing is heard; with the wait flag the exit code is the answer.
  EXPECT_EQ("[0,3]", page.Call("ZELShellExecute('', 'sh', '-c \"exit 3\"', '', 1, null, 1)"));
  EXPECT_EQ("[0]", page.Call("ZELShellExecute('open', 'true', '', '', 1, null, 0)"));
  bridgetest::PumpPending();
  EXPECT_EQ(expected, page.Eval("heard.join('|')"));
}

TEST(ShellExecute, FailuresAnswerTheirCodes) {
  Page page;
  const std::string document = "/tmp/zelcc-shell-" + std::to_string(getpid()) + ".txt";
  std::ofstream(document) << "text";
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ("[2,1155]", page.Call("ZELShellExecute('open', '" + document + "', '', '', 1, null, 2)"));
  setenv("PATH", path.c_str(), 1);
  std::remove(document.c_str());
  const scripttest::Case cases[] = {
      {"ZELShellExecute('open', 'zelcc-no-such-program', '', '', 1, null, 2)", "[2,2]"},
      {"ZELShellExecute('print', 'sh', '', '', 1, null, 0)", "[503]"},
      {"ZELShellExecute('user', 'secret', 'open', 'sh', '', '', 1, null, 0)", "[503]"},
  };
  scripttest::ExpectAnswers(page, cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ("threw", page.Eval("try { window.external.ZELShellExecute(1, 2, 3, 4, 5, 6, 7, 8); 'no' } "
                               "catch (e) { 'threw' }"));
}

}  // namespace
