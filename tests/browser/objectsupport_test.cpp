// Support routines of the native script classes: the custom LIKE in a real database, closing and
// registering on a database, attribute words, registry listing, flag maps and small conversions.
#include "browser/nativesupport.h"
#include "browser/objectsupport.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/sync.h>
#include <platform/windowing.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "html/document.h"
#include "pagehost.h"

namespace {

// Each test gets its own empty database in memory, so functions and tables registered in one test
// are not seen by another. The handle is open to the tests because one of them closes it itself
// through its address.
struct Database {
  sqlite3* db = nullptr;
  Database() {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
  }
  ~Database() {
    // A handle that the test has already closed and nulled is skipped here, otherwise it would be
    // closed twice.
    if (db != nullptr) sqlite3_close_v2(db);
  }
  // Runs a query that answers one integer.
  int Int(const std::string& sql) {
    // If preparing fails, SQLite leaves this null. The step then yields no row and finalizing null
    // does nothing, so the failure is reported once and the function still returns.
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr)) << sqlite3_errmsg(db);
    // Stays -1 when no row comes back, so a failed query cannot pass for an expected 0 or 1.
    int value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }
};

TEST(SQLiteLike, MarkersAndForms) {
  Database d;
  // As the database class's custom matching installs it: `value LIKE pattern` calls LIKE(pattern, value).
  ASSERT_EQ(SQLITE_OK, sqlite3_create_function(d.db, "LIKE", 2, SQLITE_UTF8, nullptr, ZELSQLiteLike, nullptr, nullptr));
  // Markers at the front of a pattern choose how both sides are reduced before comparing. For
  // "C-a-f-é" against "*#CAFE", # drops the hyphens and * the accent, and the comparison ignores
  // case, so both sides come down to "cafe". Without *, "café" and "cafe" stay different.
  struct Case {
    const char* value;
    const char* pattern;
    int match;
  } cases[] = {
      {"a-b-c", "#abc", 1},          // only letters and digits are compared
      {"a-b-c", "abc", 0},
      {"Café", "*cafe", 1},          // accents dropped on both sides (UTF-8 text)
      {"café", "cafe", 0},
      {"C-a-f-é", "*#CAFE", 1},      // markers in any order and number
      {"C-a-f-é", "#*#cafe", 1},
      {"Hello World", "%LO WO%", 1}, // containment, case-blind
      {"Hello World", "%xyz%", 0},
      {"anything", "%%", 1},
      {"notes.txt", "$^*.txt,-a*", 1},
      {"abc", "$*.txt,-a*", 0},
      {"bcd", "$*.txt,-a*", 1},      // nothing matched and the last pattern is negated
      {"HELLO", "hello", 1},         // plain equality, case-blind
      {"hello!", "hello", 0},
  };
  for (const Case& c : cases) {
    // The texts are pasted between single quotes without escaping, so a new case must not contain
    // a single quote.
    std::string sql = std::string("SELECT '") + c.value + "' LIKE '" + c.pattern + "'";
    EXPECT_EQ(c.match, d.Int(sql)) << c.value << " LIKE " << c.pattern;
  }
  // A null on either side counts as no match. An SQL NULL result would also read as 0 here,
  // because sqlite3_column_int turns NULL into 0.
  EXPECT_EQ(0, d.Int("SELECT NULL LIKE 'abc'"));
  EXPECT_EQ(0, d.Int("SELECT 'abc' LIKE NULL"));

  // In a query over a table.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(d.db,
                                    "CREATE TABLE c(name TEXT); INSERT INTO c VALUES('José'),('a-b-c'),('Jose "
                                    "Luis'),('xyz');",
                                    nullptr, nullptr, nullptr));
  // "José" loses its accent and "Jose Luis" contains the word, which makes two; in the next query
  // only "a-b-c" reduces to "abc".
  EXPECT_EQ(2, d.Int("SELECT count(*) FROM c WHERE name LIKE '*%jose%'"));
  EXPECT_EQ(1, d.Int("SELECT count(*) FROM c WHERE name LIKE '#ABC'"));
}

TEST(SQLiteSupport, CloseFinalisesUnfinishedStatements) {
  Database d;
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(d.db, "CREATE TABLE t(v); INSERT INTO t VALUES(1),(2),(3);", nullptr, nullptr,
                                    nullptr));
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* second = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(d.db, "SELECT v FROM t", -1, &first, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(d.db, "SELECT count(*) FROM t", -1, &second, nullptr));
  // A statement still in the middle of its rows makes a plain sqlite3_close answer SQLITE_BUSY.
  // The second one is prepared but never stepped, so both kinds of leftover are covered.
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(first));  // left in the middle of its rows
  // The call finalizes both statements, so the test must not finalize them again. It takes the
  // address of the handle in order to null it, which the destructor of Database relies on.
  EXPECT_EQ(SQLITE_OK, ZELSQLiteClose(&d.db));
  EXPECT_EQ(nullptr, d.db);
  EXPECT_EQ(1, ZELSQLiteClose(nullptr));
}

TEST(SQLiteSupport, CreateFunctionRegistersAOneArgumentScalar) {
  Database d;
  // The lambda captures nothing, so it converts to the plain function pointer that SQLite expects.
  auto twice = [](sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_result_int(context, 2 * sqlite3_value_int(values[0]));
  };
  ASSERT_EQ(SQLITE_OK, ZELSQLiteCreateFunction(d.db, twice, "TWICE"));
  EXPECT_EQ(42, d.Int("SELECT TWICE(21)"));
  sqlite3_stmt* statement = nullptr;
  // The argument count is fixed at registration, so a call with two arguments already fails while
  // the statement is prepared, not when it runs.
  EXPECT_NE(SQLITE_OK, sqlite3_prepare_v2(d.db, "SELECT TWICE(1, 2)", -1, &statement, nullptr));
  sqlite3_finalize(statement);
}

TEST(ObjectSupport, FileAttributeWords) {
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), ZELFileAttributesToNative(0x0C));
  EXPECT_EQ(0x0Cu, ZELFileAttributesFromNative(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Eight native flags stand against the eight bits of 0xFF, and the mapping must give the same
  // set in both directions.
  const DWORD every = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                      FILE_ATTRIBUTE_TEMPORARY;
  EXPECT_EQ(every, ZELFileAttributesToNative(0xFF));
  EXPECT_EQ(0xFFu, ZELFileAttributesFromNative(every));
  // Bits without a counterpart are dropped both ways.
  EXPECT_EQ(0u, ZELFileAttributesFromNative(FILE_ATTRIBUTE_DIRECTORY));
  // 0x104 is 0x100 plus 0x04. The first has no counterpart and vanishes, the second gives
  // READONLY, which leaves 0x08 as the HIDDEN bit of the 0x0C above.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), ZELFileAttributesToNative(0x104));
}

TEST(ObjectSupport, WindowOpenFlagMap) {
  // Input and output bits are numbered independently: 0x2000000 is the result for 0x1 here, but as
  // an input on the next line it belongs to a different flag.
  EXPECT_EQ(0x2000000u, ZELMapWindowOpenFlags(0x1));
  EXPECT_EQ(0x8u | 0x80000u, ZELMapWindowOpenFlags(0x100 | 0x2000000));
  // With all input bits set, the result is the union of the nine output bits the map can produce,
  // so a newly mapped flag with its own output bit must be added here.
  EXPECT_EQ(0x2000000u | 0x8 | 0x10 | 0x20 | 0x4000 | 0x400000 | 0x40 | 0x200 | 0x80000,
            ZELMapWindowOpenFlags(0xFFFFFFFF));
  EXPECT_EQ(0u, ZELMapWindowOpenFlags(0x2 | 0x4 | 0x80000000));
}

TEST(ObjectSupport, PredefinedRegistryRoots) {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA,
                    HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA}) {
    EXPECT_TRUE(ZELIsPredefinedRegistryRoot(root));
  }
  EXPECT_FALSE(ZELIsPredefinedRegistryRoot(nullptr));
  // This is the number right after HKEY_DYN_DATA; being close to the predefined values is not
  // enough to be accepted.
  EXPECT_FALSE(ZELIsPredefinedRegistryRoot(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000007u))));
}

// Gives each test a registry database in a fresh temporary folder, filled with a small tree under
// Software\ZelTest, so that listings have known contents.
class RegistryListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zelcc-reglist-XXXXXX";
    folder_ = mkdtemp(pattern);
    platform::SetRegistryDatabasePath(folder_ + "/registry.db");
    // Alpha is never created by itself; it comes into being as the parent of Inner.
    for (const char* path : {"Software\\ZelTest\\Alpha\\Inner", "Software\\ZelTest\\Alpha\\Beta",
                             "Software\\ZelTest\\Gamma"}) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                               nullptr));
      RegCloseKey(key);
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ZelTest", 0, KEY_READ, &root_));
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the key is closed and the database path changed before the folder
    // is deleted.
    RegCloseKey(root_);
    platform::SetRegistryDatabasePath("");
    ASSERT_EQ(0, std::system(("rm -rf '" + folder_ + "'").c_str()));
  }
  std::string folder_;
  HKEY root_ = nullptr;
};

TEST_F(RegistryListing, RecursiveFlatAndFiltered) {
  std::vector<std::string> all;
  EXPECT_EQ(0, ZELRegListSubKeys(root_, "", "*", &all, 1));
  // The results are sorted before comparing, so the test does not depend on the order of
  // enumeration.
  std::sort(all.begin(), all.end());
  EXPECT_EQ((std::vector<std::string>{"\\Alpha", "\\Alpha\\Beta", "\\Alpha\\Inner", "\\Gamma"}), all);

  std::vector<std::string> flat;
  EXPECT_EQ(0, ZELRegListSubKeys(root_, "", "*", &flat, 0));
  std::sort(flat.begin(), flat.end());
  EXPECT_EQ((std::vector<std::string>{"\\Alpha", "\\Gamma"}), flat);

  // The pattern tests the name alone; keys that are not listed are still walked.
  std::vector<std::string> filtered;
  // The second argument is put in front of each path. Neither Alpha nor Gamma contains an "e", yet
  // Beta and Inner are found below the unlisted Alpha.
  EXPECT_EQ(0, ZELRegListSubKeys(root_, "Top", "*e*", &filtered, 1));
  std::sort(filtered.begin(), filtered.end());
  EXPECT_EQ((std::vector<std::string>{"Top\\Alpha\\Beta", "Top\\Alpha\\Inner"}), filtered);
  std::vector<std::string> excluded;
  // The negated pattern comes first and keeps Beta out, although the * after it would match.
  EXPECT_EQ(0, ZELRegListSubKeys(root_, "", "-Beta,*", &excluded, 1));
  std::sort(excluded.begin(), excluded.end());
  EXPECT_EQ((std::vector<std::string>{"\\Alpha", "\\Alpha\\Inner", "\\Gamma"}), excluded);

  // Without a result list the walk still succeeds.
  EXPECT_EQ(0, ZELRegListSubKeys(root_, "", "*", nullptr, 1));
}

TEST_F(RegistryListing, AnEnumerationErrorEndsTheWalk) {
  std::vector<std::string> none;
  // The null key makes the very first enumeration fail; its error code is returned unchanged and
  // the list stays empty.
  EXPECT_EQ(ERROR_INVALID_HANDLE, ZELRegListSubKeys(nullptr, "", "*", &none, 1));
  EXPECT_TRUE(none.empty());
}

TEST(ObjectSupport, VariantAsWideText) {
  // The function receives no size, so a caller has to supply room for 1,024 characters including
  // the terminator. The same buffer serves all the calls below, and the check of the empty variant
  // depends on what the previous call left in it.
  WCHAR buffer[1024];
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 255;
  // Integers are written in hexadecimal: 255 becomes "ff".
  EXPECT_EQ(std::u16string(u"ff"), std::u16string(ZELVariantToWideText(buffer, &number)));

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"Item one");
  EXPECT_EQ(std::u16string(u"Item one"), std::u16string(ZELVariantToWideText(buffer, &text)));
  VariantClear(&text);

  // Other types leave the buffer as it was.
  VARIANT empty;
  VariantInit(&empty);
  EXPECT_EQ(std::u16string(u"Item one"), std::u16string(ZELVariantToWideText(buffer, &empty)));

  // A text longer than the buffer is cut at 1,023 characters.
  std::u16string longText(3000, u'x');
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(longText.c_str());
  EXPECT_EQ(1023u, std::u16string(ZELVariantToWideText(buffer, &text)).size());
  VariantClear(&text);
}

TEST(ObjectSupport, ThunkDataCarriesItsTagAndEvent) {
  ZELTHUNKDATA* record = ZELThunkDataCreate(TRUE, nullptr);
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(IsValidTaggedRecord(record, "+ZELTHUNKDATA"));
  for (DWORD word : record->words) EXPECT_EQ(0u, word);
  // A timeout of zero only probes the event, which must start out unsignalled.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(record->event, 0));
  SetEvent(record->event);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(record->event, 0));
  // The second wait proves the reset mode: an automatic event would have been cleared by the first
  // wait and would time out here.
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(record->event, 0));  // manual reset
  ZELThunkDataFree(record);
}

TEST(ObjectSupport, CheckedPropertyOfOwnWindows) {
  EXPECT_EQ(nullptr, ZELGetWindowCheckedProp(nullptr));
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = DefWindowProcA;
  type.lpszClassName = "ZELCC Test Checked";
  RegisterClassExA(&type);
  HWND window = CreateWindowExA(0, type.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(nullptr, ZELGetWindowCheckedProp(window));
  // The value 1 is only a recognisable non-null mark and not a real handle; the lookup hands it
  // back as stored.
  SetPropA(window, "checked", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(reinterpret_cast<HANDLE>(1), ZELGetWindowCheckedProp(window));
  DestroyWindow(window);
  // The old handle is used on purpose: a destroyed window must give null like one without the
  // property.
  EXPECT_EQ(nullptr, ZELGetWindowCheckedProp(window));
}

}  // namespace

namespace {

TEST(ObjectSupport, BooleanElementAttributes) {
  auto page = bridgetest::TestContainer::Create(
      "attributes", "<div id=d allowDrag=\"true\" multiple=\"no\" empty=\"\"></div>");
  html::Element* found = page->page()->document()->GetElementById(u"d");
  ASSERT_NE(nullptr, found);
  IHTMLElement* element = nullptr;
  ASSERT_EQ(S_OK, found->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&element)));
  // The result and the found flag are checked separately, since a FALSE can come from the
  // attribute's text or from the default. "no" and the empty text both override a default of TRUE.
  struct Case {
    const char* name;
    BOOL defaultValue;
    BOOL result;
    BOOL found;
  } cases[] = {
      {"allowDrag", FALSE, TRUE, 1},
      {"allowdrag", FALSE, FALSE, 0},  // names are compared with their case
      {"multiple", TRUE, FALSE, 1},
      {"empty", TRUE, FALSE, 1},
      {"missing", TRUE, TRUE, 0},  // the default, and nothing found
      {"missing", FALSE, FALSE, 0},
  };
  for (const Case& c : cases) {
    BOOL wasFound = 0;
    EXPECT_EQ(c.result, ElementGetBoolAttribute(element, c.defaultValue, &wasFound, c.name)) << c.name;
    EXPECT_EQ(c.found, wasFound) << c.name;
  }
  BOOL wasFound = 0;
  // A null element gives 0 even though the default is TRUE, unlike a missing attribute, which
  // returns the default.
  EXPECT_EQ(0, ElementGetBoolAttribute(nullptr, TRUE, &wasFound, "allowdrag"));
  EXPECT_EQ(0, wasFound);
  // Gives back the reference taken by QueryInterface while the page that holds the element is
  // still open.
  element->Release();
  page->Close();
}

}  // namespace
