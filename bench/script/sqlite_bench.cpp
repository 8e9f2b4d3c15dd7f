// ZELSQLite through Invoke beside the sqlite3 C interface on the same schema and SQL texts (the
// page's as the strings it holds, the C interface's as C strings):
// 10,000 inserts in one transaction, and a select of those rows read whole (row objects beside
// the column values copied out).
#include <benchmark/benchmark.h>
#include <platform/com.h>
#include <platform/files.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"
#include "script/zelsqlite.h"
#include "page_faults.h"
#include "ratio.h"

namespace {

constexpr int kRows = 10000;

// The databases are kept in memory-backed files where the system has them: a commit waits for the
// disk (fsync of the journal and of the database), which on a shared disk takes from one to tens of
// milliseconds with whatever else writes. That wait is the same call on both sides and no cost of
// ours; on disk it hid the calls' cost in its noise.
const std::string& Folder() {
  // Kept to the end of the process: the clean-up at exit reads it.
  static const std::string* folder = [] {
    char pattern[] = "/dev/shm/zelcc-sqlite-bench-XXXXXX";
    char fallback[] = "/tmp/zelcc-sqlite-bench-XXXXXX";
    const char* path = mkdtemp(pattern);
    if (!path) path = mkdtemp(fallback);
    if (!path) std::abort();
    auto* made = new std::string(path);
    std::atexit([] { std::system(("rm -rf '" + Folder() + "'").c_str()); });
    return made;
  }();
  return *folder;
}

const std::vector<std::string>& Inserts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kRows; ++i)
      out.push_back("INSERT INTO contacts(id, name, number) VALUES (" + std::to_string(i) + ", 'Contact " +
                    std::to_string(i) + "', '+4930" + std::to_string(1000000 + i) + "')");
    return out;
  }();
  return texts;
}

// The same texts as the page's strings (kept to the end of the process).
const std::vector<BSTR>& InsertTexts() {
  static const std::vector<BSTR> texts = [] {
    std::vector<BSTR> out;
    for (const std::string& sql : Inserts()) out.push_back(AnsiToBSTR(sql.c_str()));
    return out;
  }();
  return texts;
}

constexpr char kSchema[] = "CREATE TABLE IF NOT EXISTS contacts(id INTEGER, name TEXT, number TEXT)";
constexpr char kSelect[] = "SELECT id, name, number FROM contacts";

// ---- ZELSQLite through Invoke ----

struct Object {
  CZELDispatchEx* self = nullptr;
  DISPID open = 0, execute = 0;

  explicit Object(const std::string& path) {
    CoInitialize(nullptr);
    CZELDispatchEx* prototype =
        CZELDispatchEx::Create(u"ZELSQLite", nullptr, ZELDispatchForwardGetDispID, ZELSQLiteInvoke, 0);
    VARIANT made;
    VariantInit(&made);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    prototype->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr);
    prototype->Release();
    self = QueryDispatchExObject(made.pdispVal);
    VariantClear(&made);
    open = Id(self, u"Create");
    execute = Id(self, u"Execute");
    VariantClear(&Call(self, open, platform::SystemPath(path).c_str()));
  }
  ~Object() { self->Release(); }

  static DISPID Id(CZELDispatchEx* object, const WCHAR* name) {
    BSTR text = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    object->GetDispID(text, 0, &id);
    SysFreeString(text);
    return id;
  }
  VARIANT& Call(CZELDispatchEx* object, DISPID id, const char* text) {
    VARIANT argument;
    VariantInit(&argument);
    if (text) VariantFromAnsi(&argument, text);
    DISPPARAMS params{text ? &argument : nullptr, nullptr, text ? 1u : 0u, 0};
    VariantInit(&result);
    object->InvokeEx(id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&argument);
    return result;
  }
  void Execute(const char* sql) { VariantClear(&Call(self, execute, sql)); }
  // A text the page already holds, as a script engine hands its strings over.
  void Execute(BSTR sql) {
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = sql;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VariantInit(&result);
    self->InvokeEx(execute, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
  }
  VARIANT result;
};

// The value of a result object's member (a new VARIANT the caller clears).
VARIANT Get(IDispatch* object, const WCHAR* name) {
  auto* ex = QueryDispatchExObject(object);
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ex->InvokeEx(Object::Id(ex, name), 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  ex->Release();
  return value;
}

void BM_ZELSQLiteInsert(benchmark::State& state) {
  Object db(Folder() + "/ours-insert.db");
  db.Execute(kSchema);
  const bench_faults::Counter faults;
  for (auto _ : state) {
    state.PauseTiming();
    db.Execute("DELETE FROM contacts");
    state.ResumeTiming();
    db.Execute("BEGIN");
    for (BSTR sql : InsertTexts()) db.Execute(sql);
    db.Execute("COMMIT");
  }
  faults.Report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ZELSQLiteSelectAll(benchmark::State& state) {
  Object db(Folder() + "/ours-select.db");
  db.Execute(kSchema);
  db.Execute("DELETE FROM contacts");
  db.Execute("BEGIN");
  for (const std::string& sql : Inserts()) db.Execute(sql.c_str());
  db.Execute("COMMIT");
  const bench_faults::Counter faults;
  for (auto _ : state) {
    VARIANT answer = db.Call(db.self, db.execute, kSelect);
    VARIANT set = Get(answer.pdispVal, u"Data");
    CZELDispatchEx* rows = QueryDispatchExObject(set.pdispVal);
    VARIANT all = db.Call(rows, Object::Id(rows, u"All"), nullptr);
    VARIANT data = Get(all.pdispVal, u"Data");
    if (!(data.vt & VT_ARRAY) || data.parray->rgsabound[0].cElements != kRows) state.SkipWithError("rows");
    VariantClear(&data);
    VariantClear(&all);
    rows->Release();
    VariantClear(&set);
    VariantClear(&answer);
  }
  faults.Report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- The C interface ----

void Exec(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
}

void BM_CInterfaceInsert(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((Folder() + "/ref-insert.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Exec(db, kSchema);
  const bench_faults::Counter faults;
  for (auto _ : state) {
    state.PauseTiming();
    Exec(db, "DELETE FROM contacts");
    state.ResumeTiming();
    Exec(db, "BEGIN");
    for (const std::string& sql : Inserts()) Exec(db, sql.c_str());
    Exec(db, "COMMIT");
  }
  sqlite3_close(db);
  faults.Report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CInterfaceSelectAll(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((Folder() + "/ref-select.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Exec(db, kSchema);
  Exec(db, "DELETE FROM contacts");
  Exec(db, "BEGIN");
  for (const std::string& sql : Inserts()) Exec(db, sql.c_str());
  Exec(db, "COMMIT");
  struct Row {
    sqlite3_int64 id;
    std::string name, number;
  };
  const bench_faults::Counter faults;
  for (auto _ : state) {
    std::vector<Row> rows;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(statement, 0),
                      reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                      reinterpret_cast<const char*>(sqlite3_column_text(statement, 2))});
    sqlite3_finalize(statement);
    if (rows.size() != kRows) state.SkipWithError("rows");
    benchmark::DoNotOptimize(rows.data());
  }
  sqlite3_close(db);
  faults.Report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_ZELSQLiteInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CInterfaceInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZELSQLiteSelectAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CInterfaceSelectAll)->Unit(benchmark::kMillisecond);

ZELCC_BENCH_RATIO(BM_ZELSQLiteInsert, BM_CInterfaceInsert, 1.5);
ZELCC_BENCH_RATIO(BM_ZELSQLiteSelectAll, BM_CInterfaceSelectAll, 3);
