// ZELSQLite in a page: statements, result sets and their rows, column types, the custom LIKE and
// the failures answered through result objects; and the life of result sets beside their database
// object, driven through Invoke.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "base/sqlitedata.h"
#include "base/variants.h"
#include "browser/returndata.h"
#include "datafiles_fixture.h"
#include "pacing_clock.h"
#include "script/zelsqlite.h"
#include "sqlite_full_disk.h"

namespace {

using SQLitePage = datatest::DataPage;

TEST_F(SQLitePage, StatementsRowsAndNames) {
  Eval("var db = new ZELSQLite(); var c = db.Create(dir + '\\\\t.db');");
  EXPECT_EQ("true,0", Eval("[c.Success, c.ErrorCode].join()"));
  struct Case {
    const char* code;
    const char* expected;
  } const cases[] = {
      // Statements run in turn until one yields rows.
      {"var r = db.Execute(\"CREATE TABLE t(a, name TEXT); INSERT INTO t VALUES (1, 'one'); SELECT a FROM t\");"
       "[r.Success, r.HasRows, r.Data.All().Data[0].a].join()",
       "true,true,1"},
      {"var r = db.Execute(\"INSERT INTO t VALUES (2, 'two')\"); [r.Success, r.HasRows, r.RowID, r.Changed].join()",
       "true,false,2,1"},
      {"db.Execute(\"INSERT INTO t VALUES (3, 'three')\").TotalChanged", "3"},
      // Two selects: the rows of the first only; the second is not run.
      {"var r = db.Execute('SELECT a FROM t WHERE a = 2; SELECT name FROM t'); var all = r.Data.All();"
       "[all.Columns, all.Data.length, all.Data[0].a, typeof all.Data[0].name].join()",
       "1,1,2,undefined"},
      // First, Next to the end, then SQLITE_DONE; First starts again.
      {"var s = db.Execute('SELECT a, name FROM t ORDER BY a').Data;"
       "var f = s.First(), n1 = s.Next(), n2 = s.Next(), n3 = s.Next(), again = s.First();"
       "[f.Data.name, n1.Data.name, n2.Data.name, n3.Success, n3.ErrorCode, again.Data.a, f.Columns].join()",
       "one,two,three,false,101,1,2"},
      {"var names = s.Names(); [names.Columns, names.Data.join('|')].join()", "2,a|name"},
      {"var a = s.All(); [a.Data.length, a.Data[2].name].join()", "3,three"},
      // A closed result set answers SQLITE_ERROR; closing it twice too.
      {"var k = s.Close(); var k2 = s.Close(); [k.Success, k2.ErrorCode, s.Next().ErrorCode, "
       "s.Names().ErrorCode].join()",
       "true,1,1,1"},
      // SQL errors are result fields, not script errors.
      {"var e = db.Execute('SELECT x FROM nowhere'); [e.Success, e.ErrorCode, e.ErrorDescription].join()",
       "false,1,no such table: nowhere"},
      {"var e = db.Execute(\"INSERT INTO nowhere VALUES (1)\"); e.ErrorCode", "1"},
      // A text without a statement answers error 2 with system code 1's description; a statement
      // run answers success with code 0's.
      {"var e = db.Execute(''), w = db.Execute(' -- none;'), i = db.Execute('DELETE FROM t WHERE a = 9');"
       "[e.Success, e.ErrorCode, w.ErrorCode, e.ErrorDescription, i.Success, i.ErrorDescription].join('|')",
       "false|2|2|Incorrect function.\r\n|true|The operation completed successfully.\r\n"},
      {"try { db.Execute(); 'called' } catch (x) { 'threw' }", "threw"},
      {"[SQLITE_BUSY, SQLITE_READONLY, SQLITE_DONE].join()", "5,8,101"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(c.code)) << c.code;
}

// On a full disk a write answers SQLITE_FULL, in a statement of its own and at a COMMIT, and what
// it answered as not written is not there once the disk has room again.
TEST_F(SQLitePage, WritesOnAFullDiskAnswerTheFailure) {
  test_sqlite::FullDisk disk;
  Eval("var db = new ZELSQLite(); db.Create(dir + '\\\\full.db'); db.Execute('CREATE TABLE t(a)');"
       "db.Execute('INSERT INTO t VALUES (1)');");
  disk.Fill();
  EXPECT_EQ("false,13", Eval("var r = db.Execute('INSERT INTO t VALUES (2)'); [r.Success, r.ErrorCode].join()"));
  // In a transaction the failure shows at the insert or at the COMMIT, never nowhere.
  EXPECT_EQ("13", Eval("db.Execute('BEGIN'); var i = db.Execute('INSERT INTO t VALUES (3)');"
                       "var c = db.Execute('COMMIT'); String(i.Success ? c.ErrorCode : i.ErrorCode)"));
  disk.Free();
  Eval("db.Execute('ROLLBACK');");
  EXPECT_EQ("1", Eval("var d = db.Execute('SELECT group_concat(a) AS s FROM t').Data.First().Data.s; String(d)"));
  EXPECT_EQ("true", Eval("db.Close().Success"));
}

TEST_F(SQLitePage, ColumnValuesKeepTheirTypes) {
  Eval(
      "var db = new ZELSQLite(); db.Create(dir + '\\\\v.db');"
      "db.Execute(\"CREATE TABLE v(x); INSERT INTO v VALUES (-1), (2147483647), (4294967295), (4294967301),"
      " (-2147483649), (1099511627776), (1.5), ('abc'), (X'61006200'), (X''), (NULL)\");"
      "var rows = db.Execute('SELECT x FROM v ORDER BY rowid').Data.All().Data;");
  struct Case {
    int row;
    const char* expected;
  } const cases[] = {
      {0, "number:4294967295"},     // -1 as unsigned 32 bits
      {1, "number:2147483647"},     //
      {2, "number:4294967295"},     //
      {3, "number:4294967301"},     // past 32 bits: exact, not cut
      {4, "number:-2147483649"},    //
      {5, "number:1099511627776"},  // 2^40
      {6, "number:1.5"},            //
      {7, "string:abc"},            //
      {8, "object:97,0,98,0"},      // every byte of the blob, zeros too
      {9, "object:"},               // an empty blob is an empty array
      {10, "object:null"},          // NULL
  };
  for (const Case& c : cases) {
    const std::string row = "rows[" + std::to_string(c.row) + "].x";
    EXPECT_EQ(c.expected, Eval("var x = " + row + "; typeof x + ':' + (x === null ? 'null' : x)")) << row;
  }
}

// Rows of a read of many: every type in column order, by name and by position, also once the read,
// its result set and the database are gone (rows are kept in shared room, cut per read).
TEST_F(SQLitePage, RowsKeepEveryTypeInColumnOrderAndOutliveTheirRead) {
  Eval(
      "var db = new ZELSQLite(); db.Create(dir + '\\\\rows.db');"
      "db.Execute(\"CREATE TABLE w(i INTEGER, r REAL, t TEXT, b BLOB, n);"
      " WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 3000)"
      " INSERT INTO w SELECT k, k + 0.25, 'Grüße – ' || k || ' €', X'00FF41', NULL FROM c\");"
      "var set = db.Execute('SELECT i, r, t AS text, b, n FROM w ORDER BY i').Data; var all = set.All();"
      "var d = all.Data;"
      "function Row(x) { var out = [];"
      "  for (var k = 0; k < 5; k++) out.push(typeof x[k] + ':' + (x[k] === null ? 'null' : x[k]));"
      "  return out.join('|') + '/' + [x.i, x.r, x.text, x.b, x.n].join('|'); }");
  EXPECT_EQ("5,3000,i|r|text|b|n", Eval("[all.Columns, d.length, set.Names().Data.join('|')].join()"));
  const char* const first =
      "number:1|number:1.25|string:Grüße – 1 €|object:0,255,65|object:null/1|1.25|Grüße – 1 €|0,255,65|";
  const char* const last =
      "number:3000|number:3000.25|string:Grüße – 3000 €|object:0,255,65|object:null/3000|3000.25|Grüße – 3000 "
      "€|0,255,65|";
  EXPECT_EQ(first, Eval("Row(d[0])"));
  EXPECT_EQ(last, Eval("Row(d[2999])"));
  EXPECT_EQ("undefined,undefined", Eval("[typeof d[0][5], typeof d[0].Success].join()"));
  // Two rows kept alone: the rest, the read, the set and the database go first.
  EXPECT_EQ("true", Eval("var a = d[0], z = d[2999]; d = null; all = null; set.Close(); set = null;"
                         "String(db.Close().Success)"));
  Eval("db = null; CollectGarbage();");
  EXPECT_EQ(first, Eval("Row(a)"));
  EXPECT_EQ(last, Eval("Row(z)"));
}

TEST_F(SQLitePage, CustomLikeOpenModesAndMisuse) {
  Eval(
      "var db = new ZELSQLite(); db.Create(dir + '\\\\l.db');"
      "db.Execute(\"CREATE TABLE p(name); INSERT INTO p VALUES ('Anna'), ('Abel'), ('Bob'), ('alma')\");"
      "function Names(where) { var r = db.Execute('SELECT name FROM p WHERE ' + where + ' ORDER BY name');"
      "  if (!r.HasRows) return '-'; var d = r.Data.All().Data, out = [];"
      "  for (var i = 0; i < d.length; i++) out.push(d[i].name); return out.join(); }");
  EXPECT_EQ("true,0", Eval("var l = db.SetCustomLike(); [l.Success, l.ErrorCode].join()"));
  struct Case {
    const char* where;
    const char* expected;
  } const cases[] = {
      {"name LIKE 'BOB'", "Bob"},    // equality without case
      {"name LIKE 'b%'", "-"},       // no SQL wildcards in a plain pattern
      {"name LIKE '%nn%'", "Anna"},  // containment
      // Pattern lists: the first match decides; with none, a last exclusion accepts.
      {"name LIKE '$a*,-ab*'", "Abel,Anna,Bob,alma"},
      {"name LIKE '$-ab*,a*'", "Anna,alma"},
      {"name LIKE '$-ab*'", "Anna,Bob,alma"},  // an exclusion alone accepts the rest
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(std::string("Names(\"") + c.where + "\")")) << c.where;
  // Closing drops the custom LIKE with the connection: a new one has the built-in again.
  EXPECT_EQ("true,Abel,Anna,alma", Eval("var k = db.Close(); db.Open(dir + '\\\\l.db');"
                                        "[k.Success, Names(\"name LIKE 'a%'\")].join()"));

  struct Misuse {
    const char* code;
    const char* expected;
  } const misuse[] = {
      // Never opened: Close answers 1, Execute SQLITE_MISUSE.
      {"var n = new ZELSQLite(); var k = n.Close(); [k.Success, k.ErrorCode].join()", "false,1"},
      {"n.Execute('SELECT 1').ErrorCode", "21"},
      // Read-only: reading works, writing answers SQLITE_READONLY.
      {"var ro = new ZELSQLite(); var o = ro.Open(dir + '\\\\l.db', true);"
       "[o.Success, ro.Execute('SELECT count(*) AS n FROM p').Data.First().Data.n, "
       "ro.Execute(\"INSERT INTO p VALUES ('x')\").ErrorCode].join()",
       "true,4,8"},
      // Open does not create; Create does.
      {"var m = new ZELSQLite(); var o = m.Open(dir + '\\\\none.db'); [o.Success, o.ErrorCode].join()", "false,14"},
      // Opening again closes the previous connection first.
      {"[m.Create(dir + '\\\\a.db').Success, m.Create(dir + '\\\\b.db').Success, m.Close().Success, "
       "m.Close().ErrorCode].join()",
       "true,true,true,1"},
  };
  for (const Misuse& c : misuse) EXPECT_EQ(c.expected, Eval(c.code)) << c.code;
}

// Calls a method through Invoke; the result's object (a new reference) or null.
CZELDispatchEx* Call(CZELDispatchEx* object, const WCHAR* name, const char* text = nullptr) {
  DISPID id = DISPID_UNKNOWN;
  BSTR member = SysAllocString(name);
  EXPECT_EQ(S_OK, object->GetDispID(member, 0, &id));
  SysFreeString(member);
  VARIANT argument;
  VariantInit(&argument);
  if (text) VariantFromAnsi(&argument, text);
  DISPPARAMS params{text ? &argument : nullptr, nullptr, text ? 1u : 0u, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, object->InvokeEx(id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  VariantClear(&argument);
  CZELDispatchEx* answer = result.vt == VT_DISPATCH ? QueryDispatchExObject(result.pdispVal) : nullptr;
  VariantClear(&result);
  return answer;
}

CZELDispatchEx* Member(CZELDispatchEx* object, const WCHAR* name) {
  DISPID id = DISPID_UNKNOWN;
  BSTR member = SysAllocString(name);
  object->GetDispID(member, 0, &id);
  SysFreeString(member);
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  CZELDispatchEx* found = value.vt == VT_DISPATCH ? QueryDispatchExObject(value.pdispVal) : nullptr;
  VariantClear(&value);
  return found;
}

class SQLiteObjects : public datatest::DataPage {
 protected:
  // A new database object on a fresh file holding one table of three rows.
  CZELDispatchEx* Database() {
    CZELDispatchEx* prototype =
        CZELDispatchEx::Create(u"ZELSQLite", window_, ZELDispatchForwardGetDispID, ZELSQLiteInvoke, 0);
    VARIANT made;
    VariantInit(&made);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_OK, prototype->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr));
    prototype->Release();
    CZELDispatchEx* database = QueryDispatchExObject(made.pdispVal);
    VariantClear(&made);
    const std::string path = platform::SystemPath(Host("life.db"));
    Call(database, u"Create", path.c_str())->Release();
    Call(database, u"Execute", "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3)")->Release();
    return database;
  }
  static sqlite3* Connection(CZELDispatchEx* database) {
    return static_cast<ZELSQLiteDATA*>(database->userData)->database;
  }
  // The result set of a query.
  static CZELDispatchEx* Query(CZELDispatchEx* database) {
    CZELDispatchEx* answer = Call(database, u"Execute", "SELECT a FROM t ORDER BY a");
    CZELDispatchEx* set = Member(answer, u"Data");
    answer->Release();
    return set;
  }
  static int Code(CZELDispatchEx* answer) {
    const int code = static_cast<int>(answer->errorCode);
    answer->Release();
    return code;
  }
};

TEST_F(SQLiteObjects, AResultSetFinalisesItsStatementWhenItGoes) {
  CZELDispatchEx* database = Database();
  CZELDispatchEx* set = Query(database);
  ASSERT_NE(nullptr, set);
  EXPECT_NE(nullptr, sqlite3_next_stmt(Connection(database), nullptr));
  set->Release();
  EXPECT_EQ(nullptr, sqlite3_next_stmt(Connection(database), nullptr));
  database->Release();
}

TEST_F(SQLiteObjects, AResultSetOutlivesItsDatabaseObject) {
  CZELDispatchEx* database = Database();
  CZELDispatchEx* set = Query(database);
  database->Release();
  // The set keeps the connection: it still reads every row.
  EXPECT_EQ(0, Code(Call(set, u"All")));
  EXPECT_EQ(0, Code(Call(set, u"First")));
  set->Release();
}

TEST_F(SQLiteObjects, ClosingTheDatabaseEndsItsResultSets) {
  CZELDispatchEx* database = Database();
  CZELDispatchEx* first = Query(database);
  CZELDispatchEx* second = Query(database);
  EXPECT_EQ(0, Code(Call(database, u"Close")));
  // Their statements went with the connection: they answer SQLITE_ERROR and close cleanly.
  EXPECT_EQ(SQLITE_ERROR, Code(Call(first, u"Next")));
  EXPECT_EQ(SQLITE_ERROR, Code(Call(second, u"Close")));
  first->Release();
  // Opening again gives new sets of the new connection.
  const std::string path = platform::SystemPath(Host("life.db"));
  EXPECT_EQ(0, Code(Call(database, u"Open", path.c_str())));
  CZELDispatchEx* third = Query(database);
  EXPECT_EQ(0, Code(Call(third, u"Next")));
  database->Release();
  third->Release();
  second->Release();
}

TEST_F(SQLiteObjects, ThreadsSharingADatabaseObjectRunOneAfterTheOther) {
  CZELDispatchEx* database = Database();
  Call(database, u"Execute", "PRAGMA synchronous = OFF")->Release();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([database, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string sql = "INSERT INTO t VALUES (" + std::to_string(100 * t + i) + ")";
        EXPECT_EQ(0, Code(Call(database, u"Execute", sql.c_str())));
        CZELDispatchEx* set = Query(database);
        EXPECT_EQ(0, Code(Call(set, u"Next")));
        set->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CZELDispatchEx* answer = Call(database, u"Execute", "SELECT count(*) AS n FROM t");
  CZELDispatchEx* set = Member(answer, u"Data");
  answer->Release();
  CZELDispatchEx* first = Call(set, u"First");
  CZELDispatchEx* row = Member(first, u"Data");
  VARIANT n;
  VariantInit(&n);
  DISPID id = DISPID_UNKNOWN;
  BSTR name = SysAllocString(u"n");
  row->GetDispID(name, 0, &id);
  SysFreeString(name);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  row->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &n, nullptr, nullptr);
  EXPECT_EQ(203, VariantToInt(n));
  VariantClear(&n);
  row->Release();
  first->Release();
  set->Release();
  database->Release();
}

// A database another connection holds is waited for no less than the busy limit, whatever part of
// a millisecond the wait starts at and however long its steps take.
TEST_F(SQLiteObjects, ABusyDatabaseIsWaitedForNoLessThanItsLimit) {
  CZELDispatchEx* database = Database();
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(Host("life.db").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  constexpr ULONGLONG kMs = 1000000;
  struct Case {
    DWORD limit;
    ULONGLONG startWithin;  // of a millisecond
    ULONGLONG work;         // a step
  } const cases[] = {
      {300, 900000, 340000}, {200, 900000, 500000}, {1000, 950000, 100000}, {5, 500000, 0}, {0, 999999, 0},
  };
  for (const Case& c : cases) {
    test_clock::PacingClock clock(1000 * kMs + c.startWithin, 0, c.work);
    ScopedClockSource use(&clock);
    const DWORD previous = ZELSQLiteSetBusyLimit(c.limit);
    const ULONGLONG start = clock.MonotonicNanoseconds();
    EXPECT_EQ(SQLITE_BUSY, Code(Call(database, u"Execute", "INSERT INTO t VALUES (4)"))) << c.limit;
    const ULONGLONG waited = clock.MonotonicNanoseconds() - start;
    ZELSQLiteSetBusyLimit(previous);
    EXPECT_GE(waited, c.limit * kMs) << c.limit;
    EXPECT_LE(waited, c.limit * kMs + 10 * kMs + c.work) << c.limit;
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(0, Code(Call(database, u"Execute", "INSERT INTO t VALUES (4)")));
  database->Release();
}

}  // namespace
