// The contact query's own rules: the filter it searches with, the attribute names it takes from
// the page, its SQL functions and the arguments it refuses.
#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/dispatchex.h"
#include "ldap_query.h"
#include "net/ldapcontacts.h"

namespace {

// Checks the rules of the contact query without a directory server. The filter builder, the
// attribute name check, the SQL functions and the reading of the host URL are called directly with
// tables of inputs and expected results. Refusals go through the whole call, with an in-memory
// database behind the object. There the HRESULT stays S_OK and the answer 2 tells of the refusal,
// except for a wrong argument count, which fails the call itself.
TEST(LDAPContacts, FilterByPageAttributesAndFlags) {
  const std::string any = "(|(mobile=*)(telephoneNumber=*)(homePhone=*)(ipPhone=*))";
  // A name attribute given alone replaces the four number attributes, while a number attribute
  // given alone is required on top of them. Flag 1 puts the person conditions in front; its long
  // OID is the bitwise AND matching rule.
  struct Case {
    const char* name;
    const char* number;
    int flags;
    std::string filter;
  } cases[] = {
      {"", "", 0, any},
      {"cn", "", 0, "(&(cn=*))"},
      {"", "pager", 0, "(&" + any + "(pager=*))"},
      {"givenName", "pager", 0, "(&(givenName=*)(pager=*))"},
      {"", "", 1,
       "(&(objectClass=person)(!(objectClass=computer))(!(userAccountControl:1.2.840.113556.1.4.803:=2))" + any + ")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter, LDAPContactsFilter(c.name, c.number, c.flags)) << c.name << c.number;
}

TEST(LDAPContacts, OnlyAttributeDescriptionsEnterTheFilter) {
  // Empty is valid because it means that the page named no attribute. Otherwise a name is a letter
  // followed by letters, digits or hyphens, or a dotted number with no empty part.
  for (const char* good : {"", "cn", "telephoneNumber", "x-custom-2", "2.5.4.20"}) {
    EXPECT_TRUE(LDAPIsValidAttributeName(good)) << good;
  }
  // Names are pasted into the filter as they are: the first of these would close its own condition
  // and open another one.
  for (const char* bad : {"cn=*)(uid", "mail)", "2cn", "-cn", "2.5..4", "2.5.", "tele phone", "cn*", "c\\n"}) {
    EXPECT_FALSE(LDAPIsValidAttributeName(bad)) << bad;
  }
}

TEST(LDAPContacts, GroupLetterFunctions) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
  sqlite3_create_function(db, "GETGROUPID", 1, SQLITE_UTF8, nullptr, ZELSQLGetGroupId, nullptr, nullptr);
  // SQLite ignores case in function names and prefers an exact argument count, so this takes the
  // place of the built-in char() in the calls below.
  sqlite3_create_function(db, "CHAR", 1, SQLITE_UTF8, nullptr, ZELSQLChar, nullptr, nullptr);
  // The group is the code of the first letter after blanks and quotes are skipped, made upper case
  // and stripped of its accent: 'zoe' gives 90, which CHAR turns back into Z.
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT GETGROUPID('anna')", "65"},
      {"SELECT GETGROUPID('  \"\xC3\xA9mile\" ')", "69"},  // "émile" in quotes: E
      {"SELECT GETGROUPID(NULL)", "0"},
      {"SELECT CHAR(GETGROUPID('zoe'))", "Z"},
      {"SELECT CHAR(201)", "\xC3\x89"},  // É, as UTF-8
  };
  for (const Case& c : cases) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, c.sql, -1, &statement, nullptr)) << c.sql;
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
    // SQLite converts an integer result to text here, so numbers and letters can be compared in
    // the same way.
    EXPECT_STREQ(c.expected, reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) << c.sql;
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

HRESULT NoMembers(CZELDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return S_OK;
}

// QueryLDAPContacts with the given first argument, name attribute and host: its answer.
int Query(IDispatch* database, const char* nameAttribute, const char* host = "127.0.0.1") {
  ldap_test::QueryArguments a;
  a.database = database;
  a.host = host;
  a.base = "dc=zelcc,dc=test";
  a.nameAttribute = nameAttribute;
  int answer = -1;
  EXPECT_EQ(S_OK, ldap_test::CallQueryLDAPContacts(a, &answer));
  return answer;
}

TEST(LDAPContacts, RefusesWhatItCannotSearchSafely) {
  ZELSQLiteDATA data{};
  InitializeCriticalSection(&data.lock);
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &data.database));
  CZELDispatchEx* other = CZELDispatchEx::Create(u"ZELList", nullptr, nullptr, NoMembers, 0x10001);
  // Both objects carry the same data, so only the class name can be the cause of the refusal.
  other->userData = &data;
  CZELDispatchEx* database = CZELDispatchEx::Create(u"ZELSQLite", nullptr, nullptr, NoMembers, 0x10001);
  database->userData = &data;

  EXPECT_EQ(2, Query(nullptr, ""));
  EXPECT_EQ(2, Query(other, "")) << "an object of another class";
  EXPECT_EQ(2, Query(database, "cn=*)(objectClass")) << "a filter in place of a name";
  EXPECT_EQ(2, Query(database, "", std::string(140, 'h').c_str())) << "a host longer than its field";

  VARIANT one;
  VariantFromInt(&one, 1);
  DISPPARAMS params{&one, nullptr, 1, 0};
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, QueryLDAPContacts(&params, nullptr));

  // The objects let go of data before they are released, and the database is closed only after
  // that.
  database->userData = nullptr;
  other->userData = nullptr;
  database->Release();
  other->Release();
  sqlite3_close(data.database);
  DeleteCriticalSection(&data.lock);
}

TEST(LDAPContacts, StartTLSIsAskedForByTheHostURLsExtensions) {
  struct Case {
    const char* host;
    BOOL startTls;
    const char* connect;
  };
  // Extensions follow the fourth question mark: in the second row dc=x, cn, sub and (cn=*) come
  // first, then x-other,starttls. The word must match whole, in either case, and only for the ldap
  // scheme. On a match the host is cut down to scheme, name and port; otherwise it comes back
  // unchanged. The first literal is split to avoid a trigraph.
  const Case cases[] = {
      {"ldap://dir.zelcc.test/????" "!StartTLS", TRUE, "ldap://dir.zelcc.test"},
      {"LDAP://dir.zelcc.test:1389/dc=x?cn?sub?(cn=*)?x-other,starttls", TRUE, "LDAP://dir.zelcc.test:1389"},
      {"ldap://dir.zelcc.test/???StartTLS", FALSE, "ldap://dir.zelcc.test/???StartTLS"},  // a filter, not an extension
      {"ldap://dir.zelcc.test/????StartTLSX", FALSE, "ldap://dir.zelcc.test/????StartTLSX"},
      {"ldaps://dir.zelcc.test/????StartTLS", FALSE, "ldaps://dir.zelcc.test/????StartTLS"},
      {"dir.zelcc.test", FALSE, "dir.zelcc.test"},
  };
  for (const Case& c : cases) {
    std::string connect;
    EXPECT_EQ(c.startTls, LDAPStartTLSHost(c.host, &connect)) << c.host;
    EXPECT_EQ(c.connect, connect) << c.host;
  }
}

}  // namespace
