// The contact query against slapd: what reaches CONTACT and CGROUP, the unchanged and reset cases,
// each failure's status text, and directory values that look like SQL stored as they are.
#include <gtest/gtest.h>
#include <platform/oleauto.h>
#include <platform/sync.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/pipemessage.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "ldap_query.h"
#include "net/ldapcontacts.h"
#include "slapd_peer.h"

namespace {

using ldap_test::SlapdPeer;

// Runs the contact query against a live slapd and compares an in-memory SQLite database and the
// reported event with what the directory should give. The call itself answers only that the query
// was accepted; the result arrives through Observe, so Query empties the outcomes, makes the call
// and then waits for the first outcome. Exec and Rows reach the same database under the lock that
// the query's object carries. SetUp drops the remembered batch, because an unchanged directory is
// reported without rewriting the tables and each case needs a full first write.
struct Outcome {
  std::string event, status;
  bool hadDirectoryRows = false;
};

// Guards outcomes. The three are globals because the observer is a plain function with no context
// argument that could carry the fixture.
std::mutex outcomeLock;
std::condition_variable outcomeCame;
std::vector<Outcome> outcomes;

// A null status is stored as "", since a std::string must not be built from a null pointer.
void Observe(const char* event, const char* status, BOOL hadDirectoryRows) {
  std::lock_guard<std::mutex> hold(outcomeLock);
  outcomes.push_back({event, status ? status : "", hadDirectoryRows != 0});
  outcomeCame.notify_all();
}

HRESULT NoMembers(CZELDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return S_OK;
}

// The first entry has only a mobile number, which must become the general one too. The second has
// no displayName, so its name is joined from cn and sn, apostrophe included. The third closes a
// quoted SQL string in its displayName. The fourth has no number, and the last has a number but
// none of the name attributes; neither may give a row.
const char* const kEntries =
    "dn: cn=Anna Smith,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\ncn: Anna Smith\nsn: Smith\n"
    "displayName: Anna Smith\nmobile: +1 555 0101\nmail: anna@zelcc.test\n\n"
    "dn: cn=Dara,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\ncn: Dara\nsn: O'Brien\n"
    "homePhone: 300\n\n"
    "dn: cn=Bobby,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\ncn: Bobby\nsn: Tables\n"
    "displayName: '); DROP TABLE CONTACT; --\ntelephoneNumber: 400\n\n"
    "dn: cn=No Number,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\ncn: No Number\nsn: Number\n\n"
    "dn: ou=switchboard,dc=zelcc,dc=test\nobjectClass: organizationalUnit\nou: switchboard\n"
    "telephoneNumber: 999\n\n";

class LDAPContactsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SlapdPeer::Available()) GTEST_SKIP() << "slapd or ldap-utils is not installed";
    // An accented name travels as UTF-8 (base64 in the LDIF).
    const std::string emile = Base64EncodeString("\xC3\x89mile Zola");
    const std::string entries = std::string(kEntries) +
                                "dn: cn=Emile,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\n"
                                "objectClass: zelccContact\ncn: Emile\nsn: Zola\ndisplayName:: " + emile +
                                "\ntelephoneNumber: 200\nipPhone: 200@PBX.Zelcc.Test\n"
                                "wWWHomePage: http://zelcc.test/emile\ninfo: \"novelist\"\n\n";
    // The server speaks TLS too, with a certificate of the test's own authority for 127.0.0.1.
    ASSERT_TRUE(zelhttp_test::Certificates::Available()) << "openssl is not installed";
    ASSERT_TRUE(certificates_.Make());
    ASSERT_TRUE(slapd_.Start(entries, &certificates_));
    // TearDown also runs after a skip or a failed start, and takes a non-null database as the sign
    // that this lock exists. Keep the two initialized together.
    InitializeCriticalSection(&data_.lock);
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &data_.database));
    Exec("CREATE TABLE CONTACT (ID INTEGER PRIMARY KEY, GROUPID INTEGER, NAME TEXT, DEFAULTNUMBER TEXT, "
         "GENERALNUMBER TEXT, HOMENUMBER TEXT, MOBILENUMBER TEXT, COMMERCIALNUMBER TEXT, SIPNUMBER TEXT, CUSTOM TEXT, "
         "EMAIL TEXT, WEBSITE TEXT, NOTES TEXT, READONLY TEXT, BLOCKED TEXT, CREATED TEXT, UNIQUE(NAME, GENERALNUMBER));"
         "CREATE TABLE CGROUP (ID INTEGER PRIMARY KEY, NAME TEXT, READONLY TEXT, CREATED TEXT);"
         "INSERT INTO CONTACT (NAME, GENERALNUMBER, CUSTOM) VALUES ('Own Friend', '123', 'own');");
    // The class name matters: the query refuses an object of another class even when it carries
    // the same userData.
    object_ = CZELDispatchEx::Create(u"ZELSQLite", nullptr, nullptr, NoMembers, 0x10001);
    object_->userData = &data_;
    LDAPSetEventObserver(Observe);
    LDAPForgetLastBatch();
  }
  void TearDown() override {
    LDAPSetEventObserver(nullptr);
    if (object_) {
      // data_ belongs to the fixture, so the object must stop pointing at it before its reference
      // is given up.
      object_->userData = nullptr;
      object_->Release();
    }
    if (data_.database) {
      sqlite3_close(data_.database);
      DeleteCriticalSection(&data_.lock);
    }
  }

  void Exec(const std::string& sql) {
    EnterCriticalSection(&data_.lock);
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(data_.database, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    LeaveCriticalSection(&data_.lock);
  }
  // Rows of a query, columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    EnterCriticalSection(&data_.lock);
    sqlite3_stmt* statement = nullptr;
    // If the statement does not compile, the result is an empty list and not a test failure;
    // finalizing the null statement is harmless.
    if (sqlite3_prepare_v2(data_.database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          // A NULL column gives a null pointer and is shown as empty text, so NULL and "" look the
          // same in the expected rows.
          const unsigned char* text = sqlite3_column_text(statement, i);
          row += std::string(i ? "|" : "") + (text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(statement);
    LeaveCriticalSection(&data_.lock);
    return rows;
  }

  // Runs a query as page script calls it and waits for its event.
  Outcome Query(const std::string& password = ldap_test::kAdminPassword,
                const std::string& base = ldap_test::kSuffix, int port = 0, const std::string& host = "127.0.0.1") {
    {
      // Emptied before the call, as clearing later could drop an event that has already come. The
      // scope ends first because Observe needs the same lock.
      std::lock_guard<std::mutex> hold(outcomeLock);
      outcomes.clear();
    }
    ldap_test::QueryArguments a;
    a.database = object_;
    a.host = host;
    // Port 0 stands for the running server's clear-text port.
    a.port = port ? port : slapd_.port();
    a.bindName = ldap_test::kAdmin;
    a.password = password;
    a.base = base;
    int answer = -1;
    EXPECT_EQ(S_OK, ldap_test::CallQueryLDAPContacts(a, &answer));
    EXPECT_EQ(0, answer);
    std::unique_lock<std::mutex> hold(outcomeLock);
    // The predicate also covers an event that came before the wait began. After thirty seconds
    // without one the outcome is "(none)", which fails the caller's comparison instead of hanging
    // the run.
    outcomeCame.wait_for(hold, std::chrono::seconds(30), [] { return !outcomes.empty(); });
    return outcomes.empty() ? Outcome{"(none)", "", false} : outcomes.front();
  }

  // A call with no arguments makes the query forget its last batch, so that the next one writes
  // the tables again.
  void Forget() {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_OK, QueryLDAPContacts(&none, nullptr));
  }

  // Declared before slapd_, which receives its address in Start, and therefore destroyed after it.
  zelhttp_test::Certificates certificates_;
  SlapdPeer slapd_;
  ZELSQLiteDATA data_{};
  CZELDispatchEx* object_ = nullptr;
};

// CUSTOM='LDAP' picks the rows that came from the directory. Names sort by their bytes: the
// apostrophe first, the accented capital (0xC3) after the plain letters.
const char* const kDirectoryRows =
    "SELECT NAME, GENERALNUMBER, HOMENUMBER, MOBILENUMBER, COMMERCIALNUMBER, SIPNUMBER, EMAIL, WEBSITE, NOTES, "
    "GROUPID, DEFAULTNUMBER, READONLY, BLOCKED FROM CONTACT WHERE CUSTOM='LDAP' ORDER BY NAME";

TEST_F(LDAPContactsPeer, ContactsAndGroupsAreWrittenFromTheDirectory) {
  // ldapsearch sees the entries the query reads (the switchboard and the one without a number too).
  const std::string seen = slapd_.Search("(|(mobile=*)(telephoneNumber=*)(homePhone=*)(ipPhone=*))");
  // Four people and the switchboard have one of the number attributes, which makes five lines; the
  // entry with no number does not match the filter.
  EXPECT_EQ(5, std::count(seen.begin(), seen.end(), '\n')) << seen;
  const Outcome outcome = Query();
  EXPECT_EQ("ZELOnLDAPContactsChanged", outcome.event) << outcome.status;
  // Columns: name, general, home, mobile, commercial (telephoneNumber), SIP, mail, web, notes, group.
  EXPECT_EQ((std::vector<std::string>{
                "'); DROP TABLE CONTACT; --|400|||400|||||39|GENERALNUMBER|true|false",
                "Anna Smith|+1 555 0101||+1 555 0101|||anna@zelcc.test|||65|GENERALNUMBER|true|false",
                "Dara O'Brien|300|300|||||||68|GENERALNUMBER|true|false",
                "\xC3\x89mile Zola|200|||200|sip:200@pbx.zelcc.test||http://zelcc.test/emile|\"novelist\"|69|"
                "GENERALNUMBER|true|false",
            }),
            Rows(kDirectoryRows));
  // The groups cover the page's own contacts too.
  EXPECT_EQ((std::vector<std::string>{"39|'|true", "65|A|true", "68|D|true", "69|E|true", "79|O|"}),
            Rows("SELECT ID, NAME, READONLY FROM CGROUP ORDER BY ID"));
  EXPECT_EQ((std::vector<std::string>{"Own Friend|own"}), Rows("SELECT NAME, CUSTOM FROM CONTACT WHERE CUSTOM<>'LDAP'"));
}

TEST_F(LDAPContactsPeer, TheSameDirectoryIsUnchangedUntilThePageForgetsTheBatch) {
  ASSERT_EQ("ZELOnLDAPContactsChanged", Query().event);
  // The deleted row is a probe: three rows after the second query show that nothing was written,
  // and four after Forget show a full write.
  Exec("DELETE FROM CONTACT WHERE NAME='Anna Smith'");
  const Outcome again = Query();
  EXPECT_EQ("ZELOnLDAPContactsUnchanged", again.event);
  EXPECT_TRUE(again.hadDirectoryRows);
  EXPECT_EQ(3u, Rows(kDirectoryRows).size()) << "an unchanged directory leaves the table alone";
  Forget();
  EXPECT_EQ("ZELOnLDAPContactsChanged", Query().event);
  EXPECT_EQ(4u, Rows(kDirectoryRows).size());
}

TEST_F(LDAPContactsPeer, FailuresNameTheirStepAndKeepThePreviousRows) {
  // Fills the table first, so that the failures below have earlier rows to keep and to report
  // through hadDirectoryRows.
  ASSERT_EQ("ZELOnLDAPContactsChanged", Query().event);
  const Outcome bind = Query("wrong");
  EXPECT_EQ("ZELOnLDAPQueryContactsError", bind.event);
  // The status joins the step that failed with that step's own error code: 49 is LDAP's invalid
  // credentials at the bind, 32 below is no such object at the search, and 1 at the end is
  // SQLite's general error.
  EXPECT_EQ("#0004-49", bind.status);
  EXPECT_TRUE(bind.hadDirectoryRows);
  const Outcome base = Query(ldap_test::kAdminPassword, "ou=nowhere,dc=zelcc,dc=test");
  EXPECT_EQ("#0005-32", base.status);
  // No server: the bind fails as the server being down (81).
  EXPECT_EQ("#0004-81", Query(ldap_test::kAdminPassword, ldap_test::kSuffix, zelhttp_test::FreePort()).status);

  // A table the batch needs is missing: nothing of the batch stays.
  Forget();
  // Without Forget the query would find the directory unchanged and write nothing. The row deleted
  // here would come back if part of the batch were kept, giving four rows instead of three.
  Exec("DELETE FROM CONTACT WHERE NAME='Anna Smith'; DROP TABLE CGROUP;");
  const Outcome sql = Query();
  EXPECT_EQ("ZELOnLDAPQueryContactsError", sql.event);
  EXPECT_EQ("#0008-1", sql.status);
  EXPECT_EQ(3u, Rows(kDirectoryRows).size());
}

TEST_F(LDAPContactsPeer, StartTLSOrLdapsWhenTheHostAsksAndTheServersCertificateMustBeTrustedForItsName) {
  const std::string port = std::to_string(slapd_.port());
  struct Case {
    std::string host;
    bool trusted;  // the test's authority is named by SSL_CERT_FILE
    const char* status;  // "" when the contacts were written
  };
  // The literal is split before "!StartTLS" because two question marks followed by an exclamation
  // mark form a trigraph, which a compiler may turn into a vertical bar.
  const Case cases[] = {
      {"ldap://127.0.0.1:" + port + "/????" "!StartTLS", true, ""},
      {"ldaps://127.0.0.1:" + std::to_string(slapd_.tlsPort()), true, ""},
      {"ldap://127.0.0.1:" + port + "/????StartTLS", false, "#0004-91"},
      // The certificate names 127.0.0.1, not localhost (which is reached in clear).
      {"ldap://localhost:" + port + "/????StartTLS", true, "#0004-91"},
      {"ldap://localhost:" + port, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.trusted ? " trusted" : " untrusted"));
    // Without this, the second successful row would report an unchanged directory instead of a
    // changed one.
    Forget();
    if (c.trusted) setenv("SSL_CERT_FILE", certificates_.Path("ca.pem").c_str(), 1);
    // The port argument is the clear-text port in every row, so the ldaps row succeeds only if the
    // port in the URL wins. The variable stays set until the event has come, as the connection is
    // made within this call.
    const Outcome outcome = Query(ldap_test::kAdminPassword, ldap_test::kSuffix, 0, c.host);
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(*c.status ? "ZELOnLDAPQueryContactsError" : "ZELOnLDAPContactsChanged", outcome.event);
    EXPECT_EQ(c.status, outcome.status);
  }
}

}  // namespace
