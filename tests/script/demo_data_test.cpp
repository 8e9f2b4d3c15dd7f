// The demo's Data page in a page of its own: its contacts table filled from the SQLite file, the
// search and the added contact, and its settings form saved to the INI file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "datafiles_fixture.h"
#include "test_tree.h"

namespace {

std::string DemoFile(const std::string& name) {
  std::ostringstream out;
  out << std::ifstream(test_tree::Source("demo/") + name, std::ios::binary).rdbuf();
  return out.str();
}

class DemoDataPage : public datatest::DataPage {
 protected:
  void SetUp() override {
    datatest::DataPage::SetUp();
    // The user's data folder is the test's own.
    setenv("LOCALAPPDATA", platform::SystemPath(folder_).c_str(), 1);
    std::string html = DemoFile("data.html");
    // The program's core script is a resource of the program; the page's behavior element stays.
    const std::string core = " src=\"zel:/ZELCCCore.js\"";
    const size_t at = html.find(core);
    ASSERT_NE(std::string::npos, at);
    html.erase(at, core.size());
    wintest::Entry("demo\\data.html", html);
    wintest::Entry("demo\\data.js", DemoFile("data.js"));
    wintest::Entry("demo\\demo.css", DemoFile("demo.css"));
  }
  void TearDown() override {
    if (demo_) DestroyWindow(demo_);
    unsetenv("LOCALAPPDATA");
    datatest::DataPage::TearDown();
  }
  ZELContainerPtr OpenDemo() {
    const std::string page = wintest::Url("demo\\data.html");
    EXPECT_EQ(0, ZELIBCCreate("win", "Data", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &demo_, {}, {}));
    EXPECT_TRUE(demo_ && wintest::WaitReady(demo_));
    return wintest::ContainerOf(demo_);
  }
  HWND demo_ = nullptr;
};

TEST_F(DemoDataPage, ContactsAndSettingsReachTheirFiles) {
  ZELContainerPtr demo = OpenDemo();
  const char* rows = "var t = document.getElementById('contacts'), out = [];"
                     "for (var i = 1; i < t.rows.length; i++) out.push(t.rows[i].cells[0].innerHTML);"
                     "out.join('|')";
  EXPECT_EQ("Ada Lovelace|Alan Turing|Grace Hopper|Linus Pauling", wintest::Eval(demo, rows));
  // Search without regard to case; typed quotes stay data.
  wintest::Eval(demo, "document.getElementById('search').value = 'TUR'; ShowContacts();");
  EXPECT_EQ("Alan Turing", wintest::Eval(demo, rows));
  wintest::Eval(demo,
                "document.getElementById('search').value = ''; document.getElementById('newName').value = \"O'Brien\";"
                "document.getElementById('newNumber').value = '+353 1 555 0100'; AddContact();");
  EXPECT_EQ("Ada Lovelace|Alan Turing|Grace Hopper|Linus Pauling|O'Brien", wintest::Eval(demo, rows));
  EXPECT_EQ("5 contacts shown", wintest::Eval(demo, "document.getElementById('status').innerHTML"));

  // Settings: the defaults, then what Save writes.
  EXPECT_EQ("Demo user,80,false",
            wintest::Eval(demo, "[document.getElementById('displayName').value, "
                                "document.getElementById('ringVolume').value, "
                                "document.getElementById('autoAnswer').checked].join()"));
  wintest::Eval(demo, "document.getElementById('displayName').value = 'Ada'; "
                      "document.getElementById('ringVolume').value = '55'; "
                      "document.getElementById('autoAnswer').checked = true; SaveSettings();");
  EXPECT_EQ("settings saved", wintest::Eval(demo, "document.getElementById('status').innerHTML"));
  EXPECT_EQ("[Account]\r\nDisplayName=Ada\r\n[Sound]\r\nRingVolume=55\r\n[Calls]\r\nAutoAnswer=1\r\n",
            ReadHost("zelcc-demo-settings.ini"));
}

}  // namespace
