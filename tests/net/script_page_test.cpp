// Mail, addresses and directory contacts as page script reaches them: ZELSendEMail and
// ZELAdjustURLString through window.external and QueryLDAPContacts through the container's "ZELIBC" object of an
// own-mode main container, against aiosmtpd and slapd, with the directory's events arriving at the page's handlers.
#include <gtest/gtest.h>
#include <platform/sync.h>

#include <string>
#include <vector>

#include "../windows/fixture.h"
#include "base/hosthooks.h"
#include "base/variants.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "net/ldapcontacts.h"
#include "net/netfunctions.h"
#include "slapd_peer.h"
#include "smtp_peer.h"

using namespace wintest;

namespace {

constexpr DWORD kOwnMainWindow = WB_ALLOWSZEL | WB_MAINWINDOW;

HRESULT NoMembers(CZELDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return S_OK;
}

class NetScript : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    ZELNetRegisterScriptFunctions();
  }
  void TearDown() override {
    // The test ends its main windows, not the program: the program would end with its main window.
    ZELSetMainContainerWindow(nullptr);
    for (HWND window : windows_) {
      if (IsWindow(window)) DestroyWindow(window);
    }
    PumpUntil([] { return false; }, 100);
  }
  // An own-mode main container showing a page with the script; waits until it is ready.
  ZELContainerPtr Open(const std::string& name, const std::string& script) {
    Entry("net\\" + name, "<html><head><script>" + script + "</script></head><body>x</body></html>");
    HWND window = nullptr;
    const std::string url = Url("net\\" + name);
    ZELIBCCreate("net", "Net", url.c_str(), nullptr, nullptr, nullptr, kOwnMainWindow, 0, &window, {}, {});
    windows_.push_back(window);
    EXPECT_TRUE(WaitReady(window));
    return ContainerOf(window);
  }
  // Makes a script object a global variable of the container's page.
  static void Give(const ZELContainerPtr& container, const WCHAR* name, IDispatch* object) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = object;
    IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
    IDispatchEx* window = GetBrowserWindowDispatchEx(browser);
    EXPECT_TRUE(ZELDispatchPutProperty(window, name, &value));
    if (window) window->Release();
    if (browser) browser->Release();
  }
  static ::testing::AssertionResult RecordsAre(const std::vector<std::string>& expected) {
    if (PumpUntil([&] { return Records() == expected; }, 30000)) return ::testing::AssertionSuccess();
    std::string got;
    for (const std::string& record : Records()) got += "[" + record + "]";
    return ::testing::AssertionFailure() << "the page recorded " << got;
  }

  std::vector<HWND> windows_;
};

TEST_F(NetScript, APageSendsMailThroughItsGlobalFunctions) {
  smtp_test::SmtpPeer peer;
  if (!smtp_test::SmtpPeer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  ASSERT_TRUE(peer.Start());
  ZELContainerPtr page = Open("mail.htm", "var e = window.external;");
  const std::string send = "e.ZELSendEMail('" + peer.Server() +
                           "', '', '', 'ann@zelcc.test', 'bob@zelcc.test', 'From a page', 'Hello from script')";
  EXPECT_EQ("0", Eval(page, send));
  EXPECT_NE(std::string::npos, peer.Mail().find("Subject: From a page")) << peer.Mail();
  EXPECT_EQ("2", Eval(page, "e.ZELSendEMail('127.0.0.1:1', '', '', 'a@zelcc.test', 'b@zelcc.test', 's', 'b')"));
  EXPECT_EQ("-2147352562", Eval(page, "try { e.ZELSendEMail('x', 'y'); 'called' } catch (x) { x.number }"));
}

// Without Ctrl or Shift held only the scheme and slashes are added; a port stays.
TEST_F(NetScript, APageCompletesATypedAddress) {
  ZELContainerPtr page = Open("address.htm", "var e = window.external;");
  EXPECT_EQ("0,http://zelcc.test/a?b=1", Eval(page, "e.ZELAdjustURLString('zelcc.test/a?b=1', 2).join()"));
  EXPECT_EQ("0,https://host:8080/x", Eval(page, "e.ZELAdjustURLString('https://host:8080/x', 0).join()"));
  EXPECT_EQ("-2147352562", Eval(page, "try { e.ZELAdjustURLString('x'); 'called' } catch (x) { x.number }"));
}

TEST_F(NetScript, APageQueriesTheDirectoryThroughItsContainerObjectAndHearsTheOutcome) {
  ldap_test::SlapdPeer slapd;
  if (!ldap_test::SlapdPeer::Available()) GTEST_SKIP() << "slapd or ldap-utils is not installed";
  ASSERT_TRUE(
      slapd.Start("dn: cn=Anna Smith,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\n"
                  "cn: Anna Smith\nsn: Smith\nmobile: +1 555 0101\n\n"));
  ZELSQLiteDATA data{};
  InitializeCriticalSection(&data.lock);
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &data.database));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(data.database,
                         "CREATE TABLE CONTACT (GROUPID INTEGER, NAME TEXT, DEFAULTNUMBER TEXT, GENERALNUMBER TEXT, "
                         "HOMENUMBER TEXT, MOBILENUMBER TEXT, COMMERCIALNUMBER TEXT, SIPNUMBER TEXT, CUSTOM TEXT, "
                         "EMAIL TEXT, WEBSITE TEXT, NOTES TEXT, READONLY TEXT, BLOCKED TEXT, CREATED TEXT);"
                         "CREATE TABLE CGROUP (ID INTEGER PRIMARY KEY, NAME TEXT, READONLY TEXT, CREATED TEXT);",
                         nullptr, nullptr, nullptr));
  CZELDispatchEx* database = CZELDispatchEx::Create(u"ZELSQLite", nullptr, nullptr, NoMembers, 0x10001);
  database->userData = &data;

  ZELContainerPtr page = Open("contacts.htm",
                              "function ZELOnLDAPContactsChanged() { window.external.record('changed'); }"
                              "function ZELOnLDAPContactsUnchanged() { window.external.record('unchanged'); }"
                              "function ZELOnLDAPQueryContactsError(status, had) {"
                              "  window.external.record('error ' + status + ' ' + had); }");
  CZELDispatchEx* ibc = ZELIBCCreateScriptObject(page);
  Give(page, u"ibc", static_cast<IDispatchEx*>(ibc));
  Give(page, u"db", static_cast<IDispatchEx*>(database));
  Eval(page, "function query(password) { return ibc.QueryLDAPContacts(db, '127.0.0.1', " +
                 std::to_string(slapd.port()) + ", '" + ldap_test::kAdmin + "', password, '" + ldap_test::kSuffix +
                 "', '', '', 0); }");
  LDAPForgetLastBatch();

  EXPECT_EQ("0", Eval(page, "query('secret')"));
  ASSERT_TRUE(RecordsAre({"changed"}));
  EXPECT_EQ("0", Eval(page, "query('secret')"));
  ASSERT_TRUE(RecordsAre({"changed", "unchanged"}));
  // Forgetting the last batch makes the same directory write again.
  EXPECT_EQ("0", Eval(page, "ibc.QueryLDAPContacts()"));
  EXPECT_EQ("0", Eval(page, "query('secret')"));
  ASSERT_TRUE(RecordsAre({"changed", "unchanged", "changed"}));
  EXPECT_EQ("0", Eval(page, "query('wrong')"));
  ASSERT_TRUE(RecordsAre({"changed", "unchanged", "changed", "error #0004-49 true"}));

  // What the method refuses: no database object (2, nothing started), other argument counts.
  EXPECT_EQ("2", Eval(page, "ibc.QueryLDAPContacts(ibc, '127.0.0.1', 389, '', '', 'dc=x', '', '', 0)"));
  EXPECT_EQ("-2147352562", Eval(page, "try { ibc.QueryLDAPContacts(db); 'called' } catch (x) { x.number }"));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(4u, Records().size());

  // Once the container is gone its object refuses the call.
  ZELSetMainContainerWindow(nullptr);  // the test ends its main window, not the program
  DestroyWindow(windows_.back());
  page.Release();
  PumpUntil([] { return false; }, 200);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(DISP_E_EXCEPTION,
            ibc->Invoke(kDispIdQueryLDAPContacts, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));

  ibc->Release();
  database->userData = nullptr;
  database->Release();
  sqlite3_close(data.database);
  DeleteCriticalSection(&data.lock);
}

}  // namespace
