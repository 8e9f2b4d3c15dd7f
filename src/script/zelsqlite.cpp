/*
 * Gives page script SQLite databases and the result sets of their queries, both served by one
 * invoke procedure. Execute runs the statements of a text until one yields a row; that statement
 * then passes to a new result set, whose members read on from it. Each set holds a counted
 * reference to its database's record and is chained to it, so the connection can outlive the
 * database object, and closing it can still finalise the statements that are open. Members use the
 * connection and its statements under the lock of the database's record, never that of the set.
 * SQLite errors reach script inside answer objects, while a wrong member or argument count comes
 * back as an HRESULT.
 */
#include "script/zelsqlite.h"

#include <platform/clock.h>
#include <platform/files.h>
#include <platform/threads.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/heap.h"
#include "base/locks.h"
#include "base/sqlitedata.h"
#include "base/variants.h"
#include "browser/nativesupport.h"
#include "browser/objectsupport.h"
#include "browser/returndata.h"
#include "script/fixedresult.h"

namespace {

// Ids from 30 on belong to result sets, the lower ones to databases. As one invoke procedure
// serves both kinds, DatabaseMember and SetMember each refuse the other's ids.
enum : DISPID {
  kCreate = 1,
  kOpen = 2,
  kExecute = 3,
  kClose = 4,
  kSetCustomLike = 5,
  kAll = 30,
  kFirst = 31,
  kNext = 33,
  kNames = 34,
  kSetClose = 35
};

// Read at the start of each statement and each read, so a change does not affect a wait already
// under way. It is atomic because the setter takes no lock.
std::atomic<DWORD> g_busyLimit{kZELSQLiteBusyLimitMs};

struct SQLiteRecord {
  ZELSQLiteDATA data;  // first: the directory-contacts code reads an object's record as this
  char* path;
  LONG readOnly;
  LONG customLike;
  sqlite3_stmt* statement;  // result sets: the statement they read
  SQLiteRecord* owner;      // result sets: their database's record (counted)
  SQLiteRecord* firstSet;   // databases: their live result sets, under the lock
  SQLiteRecord* nextSet;
  std::atomic<LONG> references;
};
// Standard layout guarantees that the record and its first field share an address, which the code
// reading the record as ZELSQLiteDATA depends on.
static_assert(std::is_standard_layout_v<SQLiteRecord>);

SQLiteRecord* SQLiteRecordOf(CZELDispatchEx* object) {
  return static_cast<SQLiteRecord*>(object->userData);
}

// The block is zeroed first and the counter constructed afterwards; the other way round would wipe
// its starting value of 1. That first reference belongs to the script object.
SQLiteRecord* NewRecord() {
  auto* r = static_cast<SQLiteRecord*>(HeapAllocExt(sizeof(SQLiteRecord)));
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  new (&r->references) std::atomic<LONG>(1);
  InitializeCriticalSectionAndSpinCount(&r->data.lock, NAMED_LOCK_SPIN_COUNT);
  return r;
}

// The last holder closes the connection, whether that is the database object or a result set that
// outlived it. Since every set counts its owner, no set is still chained when a database's record
// is freed.
void ReleaseRecord(SQLiteRecord* r) {
  if (!r || --r->references > 0) return;
  if (r->data.database) ZELSQLiteClose(&r->data.database);
  DeleteCriticalSection(&r->data.lock);
  HeapFreeExt(r->path);
  HeapFreeExt(r);
}

// Waits one step while the busy limit allows; false once it has passed.
bool WaitWhileBusy(const TimeLimit& limit) {
  // Sleeps 10 ms, or the rest if less is left: with 3 ms to go it sleeps 3. Callers hold the
  // database's lock meanwhile, so other uses of the same connection wait too.
  const DWORD left = limit.LeftMilliseconds();
  if (left == 0) return false;
  Sleep(left < 10 ? left : 10);
  return true;
}

// Stores a copy, because SQLite reuses its message buffer on the next call on the connection. Null
// becomes an empty text.
void SetDescription(CZELDispatchEx* object, const char* text) {
  char* copy = StrDupExt(text ? text : "");
  object->errorDescription.Attach(copy);
  object->errorDescription.length = static_cast<LONG>(std::strlen(copy));
}

// Success for 0, else Success false with the code and the connection's message.
void SetCode(CZELDispatchEx* object, int code, sqlite3* database) {
  // sqlite3_errmsg describes the latest call on the connection, so the code must be set before
  // another call is made on it. Without a connection the general text for the code is used.
  ZELSetObjectError(object, static_cast<DWORD>(code), 0, code == 0 ? 0 : static_cast<DWORD>(-1), 1);
  if (code != 0) SetDescription(object, database ? sqlite3_errmsg(database) : sqlite3_errstr(code));
}

// The answer into the result (which takes its own reference).
HRESULT Deliver(CZELDispatchEx* answer, VARIANT* result) {
  // Uses up the caller's reference: the answer must not be touched after this call.
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  answer->Release();
  return S_OK;
}

// The members Execute answers with, and those of a result set's answers.
enum : UINT { kHasRows, kRowID, kChanged, kTotalChanged, kExecuteData, kExecuteFields };
// The names stand in the order of the enum above, whose last entry is their number. A new member
// has to be added to both at the same position.
ZELFixedLayout* ExecuteLayout() {
  static ZELFixedLayout* const layout =
      ZELFixedLayout::Static({u"HasRows", u"RowID", u"Changed", u"TotalChanged", u"Data"});
  return layout;
}
enum : UINT { kColumns, kSetData, kSetFields };
// Shared by the answers of All, First, Next and Names. Data is an array of rows for All, a single
// row for First and Next, and an array of names for Names.
ZELFixedLayout* SetLayout() {
  static ZELFixedLayout* const layout = ZELFixedLayout::Static({u"Columns", u"Data"});
  return layout;
}

// Returns S_OK whatever the code is, since the failure is told in the answer. When no result is
// wanted, no object is made.
HRESULT AnswerCode(CZELDispatchEx* object, int code, sqlite3* database, VARIANT* result) {
  if (!result) return S_OK;
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, 0, 0, 0, 1);
  SetCode(answer, code, database);
  return Deliver(answer, result);
}

// Closes the connection (the caller holds the lock): the result sets' statements are finalised
// first, so none of them is left pointing at a freed statement.
int CloseConnection(SQLiteRecord* r) {
  for (SQLiteRecord* set = r->firstSet; set; set = set->nextSet) {
    if (set->statement) sqlite3_finalize(set->statement);
    // The set stays in the chain. The null statement tells its members and its destruction that
    // nothing is left to read or finalise.
    set->statement = nullptr;
  }
  if (!r->data.database) return SQLITE_ERROR;
  // Registering LIKE without functions removes the custom one. The flag belongs to the connection
  // rather than the record, so the next connection starts with the built-in LIKE.
  if (r->customLike) {
    sqlite3_create_function(r->data.database, "LIKE", 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    r->customLike = 0;
  }
  return ZELSQLiteClose(&r->data.database);
}

// Walks the links rather than the records, so removing the first set needs no case of its own. The
// caller holds the owner's lock, as CloseConnection walks the same chain.
void Unlink(SQLiteRecord* owner, SQLiteRecord* set) {
  for (SQLiteRecord** link = &owner->firstSet; *link; link = &(*link)->nextSet) {
    if (*link == set) {
      *link = set->nextSet;
      return;
    }
  }
}

HRESULT OpenFile(CZELDispatchEx* object, SQLiteRecord* r, DISPPARAMS* params, bool create, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
  // Only Open heeds the second argument; Create accepts it and always opens for writing.
  const bool readOnly = !create && count == 2 && VariantToBool(*ZELArgument(params, 1));
  char* path = ZELVariantToFilePath(ZELArgument(params, 0));
  AutoCriticalSection guard(&r->data.lock);
  // The previous connection is closed first: replacing it would leave it open for good.
  if (r->data.database) CloseConnection(r);
  HeapFreeExt(r->path);
  // The record takes over the path even if opening fails. With an empty path the call ends just
  // below, by which time the previous connection is already closed.
  r->path = path;
  r->readOnly = readOnly ? 1 : 0;
  if (!path || !*path) return AnswerCode(object, SQLITE_CANTOPEN, nullptr, result);
  // Create makes a missing file but opens an existing one with its contents intact. Open fails on
  // a missing file.
  const int flags =
      create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  sqlite3* database = nullptr;
  const int code = sqlite3_open_v2(platform::HostPath(path).c_str(), &database, flags, nullptr);
  // SQLite usually hands out a connection even when opening fails, and the message is read from
  // it. So the answer is made first and the failed connection closed afterwards.
  AnswerCode(object, code, database, result);
  if (code == SQLITE_OK) {
    r->data.database = database;
  } else {
    sqlite3_close(database);
  }
  return S_OK;
}

void AddSetMembers(CZELDispatchEx* set) {
  ZELDispatchAddMember(u"All", set, kAll, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"First", set, kFirst, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Next", set, kNext, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Names", set, kNames, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Close", set, kSetClose, ZELMEMBER_METHOD);
}

// A result set reading `statement` of the database behind `database` (whose lock is held).
CZELDispatchEx* NewResultSet(CZELDispatchEx* database, SQLiteRecord* owner, sqlite3_stmt* statement) {
  // The set shares the database's invoke procedure, whose ZELCALL_CREATE branch supplies the
  // record filled in here. From now on the statement belongs to the set.
  CZELDispatchEx* set = CZELDispatchEx::Create(database->TypeName(), database->owner, database->lookup, database->invoke,
                                               ZELDISPATCH_INSTANCE);
  SQLiteRecord* r = SQLiteRecordOf(set);
  r->statement = statement;
  r->owner = owner;
  // This reference keeps the record, with its lock and connection, alive if script drops the
  // database object before the set.
  ++owner->references;
  r->nextSet = owner->firstSet;
  owner->firstSet = r;
  AddSetMembers(set);
  ZELSetObjectSuccess(set);
  return set;
}

// Compiles the first statement of the text and points tail behind it. SQLITE_OK with a null
// statement means there was only blank space or a comment. The limit comes from the caller, so
// waits here and waits between steps draw on the same time.
int Prepare(sqlite3* database, const char* text, int length, sqlite3_stmt** statement, const char** tail,
            const TimeLimit& limit) {
  int code;
  do {
    *statement = nullptr;
    code = sqlite3_prepare_v2(database, text, length, statement, tail);
  } while (code == SQLITE_BUSY && WaitWhileBusy(limit));
  return code;
}

// Runs the statements in order and answers with the last one that ran. The first error or the
// first row ends the run: in "INSERT ...; SELECT ...; DELETE ..." the DELETE is not reached if the
// SELECT yields a row, but it is if the SELECT finds nothing.
HRESULT Execute(CZELDispatchEx* object, SQLiteRecord* r, DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  char* sql = VariantToAnsiAlloc(*ZELArgument(params, 0), 260);
  CZELDispatchEx* answer = nullptr;
  if (result) {
    answer = ZELCreateFixedResult(object->owner, ExecuteLayout(), kExecuteFields, ZELDISPATCH_INSTANCE);
    VariantFromBool(ZELFixedResultValue(answer, kHasRows), FALSE);
  }
  // Until a statement answers, the answer says error 2 (system code 1); it is set only where
  // nothing else was, since its description costs a message look-up.
  bool answered = false;
  const auto answerWith = [&answered, answer](int code, sqlite3* database) {
    answered = true;
    SetCode(answer, code, database);
  };
  AutoCriticalSection guard(&r->data.lock);
  sqlite3* database = r->data.database;
  if (!database) {
    if (answer) answerWith(SQLITE_MISUSE, nullptr);
  } else {
    const char* text = sql ? sql : "";
    const char* end = text + std::strlen(text);
    int code = SQLITE_OK;
    while ((code == SQLITE_OK || code == SQLITE_SCHEMA) && text < end) {
      // Every statement gets the full busy limit anew, shared by its preparing and stepping.
      const TimeLimit limit(g_busyLimit.load());
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      code = Prepare(database, text, static_cast<int>(end - text), &statement, &tail, limit);
      if (code != SQLITE_OK) {
        if (answer) answerWith(code, database);
        break;
      }
      // Blank text or a comment, such as what follows the last semicolon, is skipped without
      // counting as an answer. A text made up of nothing else therefore ends with the error set
      // after the loop.
      if (!statement) {
        text = tail;
        continue;
      }
      for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_BUSY) {
          // Run again from a fresh statement once the other connection lets go.
          sqlite3_finalize(statement);
          statement = nullptr;
          code = WaitWhileBusy(limit) ? Prepare(database, text, static_cast<int>(end - text), &statement, &tail, limit)
                                      : SQLITE_BUSY;
          // A wait that ran out is answered with the general text for SQLITE_BUSY, other failures
          // with the connection's message. A code other than SQLITE_OK also ends the outer loop.
          if (code != SQLITE_OK || !statement) {
            if (answer)
              answerWith(code == SQLITE_OK ? SQLITE_BUSY : code, code == SQLITE_BUSY ? nullptr : database);
            break;
          }
          continue;
        }
        if (step == SQLITE_SCHEMA) continue;
        if (step == SQLITE_OK || step == SQLITE_DONE) {
          if (answer) {
            answerWith(SQLITE_OK, database);
            // The row id becomes a double, which is exact up to 2^53. Changed counts the latest
            // INSERT, UPDATE or DELETE, so after a CREATE TABLE it still shows the number from
            // before.
            VariantFromDouble(ZELFixedResultValue(answer, kRowID),
                              static_cast<double>(sqlite3_last_insert_rowid(database)));
            VariantFromInt(ZELFixedResultValue(answer, kChanged), sqlite3_changes(database));
            VariantFromInt(ZELFixedResultValue(answer, kTotalChanged), sqlite3_total_changes(database));
          }
          code = sqlite3_finalize(statement);
          text = tail;
          break;
        }
        if (step == SQLITE_ROW) {
          // SQLITE_ROW in code ends the outer loop. The statement is not finalised when a set
          // takes it over; without a result nobody would own it, so it is finalised at once.
          code = SQLITE_ROW;
          if (answer) {
            CZELDispatchEx* set = NewResultSet(object, r, statement);
            answerWith(SQLITE_OK, database);
            VariantFromBool(ZELFixedResultValue(answer, kHasRows), TRUE);
            VariantFromDispatch(ZELFixedResultValue(answer, kExecuteData), static_cast<IDispatchEx*>(set));
            set->Release();
          } else {
            sqlite3_finalize(statement);
          }
          break;
        }
        code = step;
        // The answer takes the message before the finalising call, which is itself a call on the
        // connection.
        if (answer) answerWith(step, database);
        sqlite3_finalize(statement);
        break;
      }
    }
  }
  guard.Leave();
  if (answer && !answered) ZELSetObjectError(answer, 2, 0, 1, 1);
  HeapFreeExt(sql);
  return answer ? Deliver(answer, result) : S_OK;
}

// Writes a VARIANT array of `count` items that `fill` writes into the value.
template <typename Fill>
void FillArray(VARIANT* value, ULONG count, Fill fill) {
  // The array passes into the value, which then owns it. If the array cannot be made or accessed,
  // fill does not run, so whatever it was to move stays with the caller.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
  VARIANT* items = nullptr;
  if (array && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
    fill(items);
    SafeArrayUnaccessData(array);
  }
  VariantInit(value);
  if (array) VariantFromVariantArray(value, array);
}

// The member names of a statement's rows (columns without a name are left out) and, for each
// member, its column; the room the rows of All are kept in.
struct RowShape {
  ZELFixedLayout* layout = nullptr;
  std::vector<int> columns;
  std::vector<sqlite3_value*> values;  // the current row's, by member
  std::vector<int> types;
  std::vector<const char*> texts;
  ZELFixedRecordStore store;
  RowShape() = default;
  RowShape(const RowShape&) = delete;
  RowShape& operator=(const RowShape&) = delete;
  ~RowShape() {
    if (layout) layout->Release();
  }
  // Runs once for each shape, at the first row, because it appends to the columns and sets the
  // layout. Columns id, an empty name and title give columns {0, 2}: member 1 reads column 2. The
  // other vectors are sized here once and reused for every row.
  void Read(sqlite3_stmt* statement) {
    std::vector<std::u16string> names;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
      const auto* name = static_cast<const WCHAR*>(sqlite3_column_name16(statement, i));
      if (!name || !*name) continue;
      names.emplace_back(name);
      columns.push_back(i);
    }
    layout = ZELFixedLayout::Create(names);
    values.resize(columns.size());
    types.resize(columns.size());
    texts.resize(columns.size());
  }
};

// A column's value as a row keeps it. The value is the statement's own (the caller holds the
// database object's lock, which every use of the connection takes).
void ColumnValue(sqlite3_value* column, int type, VARIANT* out) {
  switch (type) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 value = sqlite3_value_int64(column);
      if (value >= INT32_MIN && value <= static_cast<sqlite3_int64>(UINT32_MAX)) {
        VariantFromUInt(out, static_cast<ULONG>(static_cast<uint32_t>(value)));
      } else {
        // Integers that do not fit in 32 bits become doubles. 5000000000 stays exact, while values
        // beyond 2^53 may be rounded.
        VariantFromDouble(out, static_cast<double>(value));
      }
      break;
    }
    case SQLITE_FLOAT:
      VariantFromDouble(out, sqlite3_value_double(column));
      break;
    // A blob becomes an array with one number for each byte: x'01FF' gives 1 and 255. SQLite
    // returns null for an empty blob, which gives an array of length 0.
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const BYTE*>(sqlite3_value_blob(column));
      const int length = bytes ? sqlite3_value_bytes(column) : 0;
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(length));
      VARIANT* items = nullptr;
      if (array && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
        for (int b = 0; b < length; ++b) VariantFromInt(&items[b], bytes[b]);
        SafeArrayUnaccessData(array);
      }
      VariantInit(out);
      if (array) VariantFromVariantArray(out, array);
      break;
    }
    // Only NULL should arrive here, as NewRow handles text itself.
    default:
      VariantSetNull(out);
      break;
  }
}

// A row object of the statement's current row: its members are the named columns in order (a
// decimal name is a position), read-only, without result fields. Texts are kept as the statement
// gives them and widened when read.
CZELDispatchEx* NewRow(HWND owner, sqlite3_stmt* statement, RowShape& shape, ZELFixedRecordStore* store) {
  // Works in two passes: the first adds up the room for the texts, the second creates the row's
  // values. Texts "ab" and "cde" need 3 + 4 = 7 bytes with their terminators.
  const UINT count = shape.layout->Size();
  SIZE_T textBytes = 0;
  for (UINT k = 0; k < count; ++k) {
    sqlite3_value* value = sqlite3_column_value(statement, shape.columns[k]);
    shape.values[k] = value;
    // The type is taken before the text is requested, because a conversion can change what SQLite
    // reports as the type.
    shape.types[k] = sqlite3_value_type(value);
    if (shape.types[k] != SQLITE_TEXT) continue;
    // Asking for the text first makes sqlite3_value_bytes count its UTF-8 form. The pointer holds
    // only until the next step, so the row is built before the statement moves on.
    shape.texts[k] = reinterpret_cast<const char*>(sqlite3_value_text(value));
    textBytes += static_cast<SIZE_T>(sqlite3_value_bytes(value)) + 1;
  }
  CZELDispatchEx* row = ZELCreateFixedResult(
      owner, shape.layout, count, ZELDISPATCH_NAMES | ZELDISPATCH_NUMERIC | ZELDISPATCH_NORESERVED | ZELDISPATCH_RAW,
      textBytes, store);
  for (UINT k = 0; k < count; ++k) {
    if (shape.types[k] == SQLITE_TEXT) {
      ZELFixedResultText(row, k, shape.texts[k]);
    } else {
      ColumnValue(shape.values[k], shape.types[k], ZELFixedResultValue(row, k));
    }
  }
  return row;
}

// The rows of one read, in a buffer the thread keeps for its next read: a select of many rows
// would otherwise grow a fresh one step by step each time. Rows left in it are released.
class RowBuffer {
 public:
  // Swapping takes the kept buffer away from the thread, so a read nested inside this one starts
  // with an empty vector of its own instead of sharing this one.
  RowBuffer() { rows.swap(Kept()); }
  ~RowBuffer() {
    // Only rows that never reached an answer are still here, for instance when All fails partway.
    // Rows that were moved out have been cleared from the vector and are not released twice.
    for (VARIANT& row : rows) VariantClear(&row);
    rows.clear();
    // A buffer grown past kKeep rows is freed, so one huge select does not tie up memory for the
    // life of the thread.
    if (rows.capacity() <= kKeep) Kept().swap(rows);
  }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  std::vector<VARIANT> rows;

 private:
  static constexpr size_t kKeep = 65536;
  static std::vector<VARIANT>& Kept() {
    thread_local std::vector<VARIANT> kept;
    return kept;
  }
};

// Reads all rows for All and a single one for First and Next. The statement is stepped even when
// no result is wanted, so Next still moves on.
HRESULT ReadRows(CZELDispatchEx* set, SQLiteRecord* r, DISPID id, VARIANT* result) {
  SQLiteRecord* owner = r->owner;
  AutoCriticalSection guard(owner ? &owner->data.lock : nullptr);
  sqlite3* database = owner ? owner->data.database : nullptr;
  if (!r->statement) return AnswerCode(set, SQLITE_ERROR, database, result);
  sqlite3_stmt* statement = r->statement;
  // First and All start again from the first row, undoing the step Execute made to find out
  // whether there are rows. Next goes on from where the statement stands.
  if (id != kNext) sqlite3_reset(statement);
  RowBuffer buffer;
  std::vector<VARIANT>& rows = buffer.rows;
  RowShape shape;
  int code;
  // One limit covers the whole read, not each row. Once it has passed, SQLITE_BUSY falls through
  // to the break below and becomes the answer's code.
  const TimeLimit limit(g_busyLimit.load());
  for (;;) {
    code = sqlite3_step(statement);
    if (code == SQLITE_BUSY && WaitWhileBusy(limit)) continue;
    if (code != SQLITE_ROW) break;
    if (result) {
      VARIANT row;
      VariantInit(&row);
      row.vt = VT_DISPATCH;
      if (!shape.layout) shape.Read(statement);
      // The rows of All share blocks; First and Next make one row, which keeps no more than itself.
      ZELFixedRecordStore* store = id == kAll ? &shape.store : nullptr;
      // The row's first reference is held by the buffer until it moves into the answer.
      row.pdispVal = static_cast<IDispatchEx*>(NewRow(set->owner, statement, shape, store));
      rows.push_back(row);
    }
    if (id != kAll) break;
  }
  if (!result) return S_OK;
  const bool read = !rows.empty() || (code == SQLITE_ROW && id != kAll);
  CZELDispatchEx* answer = ZELCreateFixedResult(set->owner, SetLayout(), kSetFields, ZELDISPATCH_INSTANCE);
  ZELSetObjectError(answer, 0, 0, 0, 1);
  // Reaching the end counts as success only if a row was read. All over three rows ends with
  // SQLITE_DONE and succeeds; Next after the last row also gets SQLITE_DONE but has no row, so it
  // answers Success false with that code.
  if (code == SQLITE_OK || ((code == SQLITE_ROW || code == SQLITE_DONE) && read)) {
    VariantFromInt(ZELFixedResultValue(answer, kColumns), sqlite3_column_count(statement));
    if (id == kAll) {
      // The rows move into the array with their references.
      FillArray(ZELFixedResultValue(answer, kSetData), static_cast<ULONG>(rows.size()), [&rows](VARIANT* items) {
        // The copy carries the references along, so the vector must be cleared without releasing
        // them. If the array could not be made, this does not run and the buffer releases the
        // rows.
        std::memcpy(static_cast<void*>(items), rows.data(), rows.size() * sizeof(VARIANT));
        rows.clear();
      });
    } else {
      *ZELFixedResultValue(answer, kSetData) = rows[0];  // the row moves with its reference
      rows.clear();
    }
  } else {
    SetCode(answer, code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_DONE : code, database);
  }
  return Deliver(answer, result);
}

// Needs no step and leaves the statement's position alone. Unnamed columns appear here as empty
// texts though rows leave them out, so a position in this list can differ from the position in a
// row.
HRESULT Names(CZELDispatchEx* set, SQLiteRecord* r, VARIANT* result) {
  SQLiteRecord* owner = r->owner;
  AutoCriticalSection guard(owner ? &owner->data.lock : nullptr);
  if (!r->statement) return AnswerCode(set, SQLITE_ERROR, owner ? owner->data.database : nullptr, result);
  if (!result) return S_OK;
  const int columns = sqlite3_column_count(r->statement);
  CZELDispatchEx* answer = ZELCreateFixedResult(set->owner, SetLayout(), kSetFields, ZELDISPATCH_INSTANCE);
  ZELSetObjectError(answer, 0, 0, 0, 1);
  VariantFromInt(ZELFixedResultValue(answer, kColumns), columns);
  FillArray(ZELFixedResultValue(answer, kSetData), static_cast<ULONG>(columns), [&](VARIANT* items) {
    for (int i = 0; i < columns; ++i) {
      const auto* name = static_cast<const WCHAR*>(sqlite3_column_name16(r->statement, i));
      VariantFromWide(&items[i], name ? name : u"");
    }
  });
  return Deliver(answer, result);
}

// sqlite3_finalize reports the error of the statement's last step, so Close can answer a failure
// even though the statement is gone. A second Close finds null and answers SQLITE_ERROR. The set
// stays chained until its object is destroyed.
HRESULT CloseSet(CZELDispatchEx* set, SQLiteRecord* r, VARIANT* result) {
  SQLiteRecord* owner = r->owner;
  AutoCriticalSection guard(owner ? &owner->data.lock : nullptr);
  const int code = r->statement ? sqlite3_finalize(r->statement) : SQLITE_ERROR;
  r->statement = nullptr;
  return AnswerCode(set, code, owner ? owner->data.database : nullptr, result);
}

HRESULT DatabaseMember(CZELDispatchEx* object, SQLiteRecord* r, DISPID id, DISPPARAMS* params, VARIANT* result) {
  switch (id) {
    case kCreate:
    case kOpen:
      return OpenFile(object, r, params, id == kCreate, result);
    case kExecute:
      return Execute(object, r, params, result);
    case kClose: {
      if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
      AutoCriticalSection guard(&r->data.lock);
      // No connection is passed for the message, as it has just been closed; the text comes from
      // the code alone.
      return AnswerCode(object, CloseConnection(r), nullptr, result);
    }
    case kSetCustomLike: {
      if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
      AutoCriticalSection guard(&r->data.lock);
      int code = SQLITE_MISUSE;
      if (r->data.database)
        code =
            sqlite3_create_function(r->data.database, "LIKE", 2, SQLITE_UTF8, nullptr, ZELSQLiteLike, nullptr, nullptr);
      // Remembered so that CloseConnection removes the function again. Without an open connection
      // the code stays SQLITE_MISUSE and the flag 0.
      r->customLike = code == SQLITE_OK ? 1 : 0;
      return AnswerCode(object, code, r->data.database, result);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT SetMember(CZELDispatchEx* set, SQLiteRecord* r, DISPID id, DISPPARAMS* params, VARIANT* result) {
  if (id != kAll && id != kFirst && id != kNext && id != kNames && id != kSetClose) return DISP_E_MEMBERNOTFOUND;
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  if (id == kNames) return Names(set, r, result);
  if (id == kSetClose) return CloseSet(set, r, result);
  return ReadRows(set, r, id, result);
}

}  // namespace

// Answers the previous limit, so a caller can put it back.
DWORD ZELSQLiteSetBusyLimit(DWORD milliseconds) {
  return g_busyLimit.exchange(milliseconds);
}

HRESULT ZELSQLiteInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  // A call with every argument zero or null is the object's own life-cycle notice, not a call from
  // script. It creates or gives up the record kept in userData.
  if (id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller) {
    if (object->callState == ZELCALL_CREATE) {
      object->userData = NewRecord();
    } else if (object->callState & ZELCALL_DESTROY) {
      if (SQLiteRecord* r = SQLiteRecordOf(object)) {
        if (SQLiteRecord* owner = r->owner) {
          // The statement is finalised and the set unchained under the owner's lock, because
          // CloseConnection may be walking the chain on another thread.
          EnterCriticalSection(&owner->data.lock);
          if (r->statement) sqlite3_finalize(r->statement);
          r->statement = nullptr;
          Unlink(owner, r);
          LeaveCriticalSection(&owner->data.lock);
          // The lock is left before this release, which may be the last one and would then delete
          // the very critical section just used.
          ReleaseRecord(owner);
        }
        ReleaseRecord(r);
      }
      object->userData = nullptr;
    }
    return S_OK;
  }
  if (result) VariantInit(result);
  SQLiteRecord* r = SQLiteRecordOf(object);
  // Each construction makes a new object with a record of its own, and the database members are
  // added to that instance.
  if (flags & DISPATCH_CONSTRUCT) {
    CZELDispatchEx* made =
        CZELDispatchEx::Create(object->TypeName(), object->owner, object->lookup, object->invoke, ZELDISPATCH_INSTANCE);
    ZELDispatchAddMember(u"Create", made, kCreate, ZELMEMBER_METHOD);
    ZELDispatchAddMember(u"Open", made, kOpen, ZELMEMBER_METHOD);
    ZELDispatchAddMember(u"Execute", made, kExecute, ZELMEMBER_METHOD);
    ZELDispatchAddMember(u"Close", made, kClose, ZELMEMBER_METHOD);
    ZELDispatchAddMember(u"SetCustomLike", made, kSetCustomLike, ZELMEMBER_METHOD);
    ZELSetObjectSuccess(made);
    return Deliver(made, result);
  }
  // Members are only served as method calls; anything else, such as reading one as a property, is
  // answered as not found.
  if (!r || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return r->owner ? SetMember(object, r, id, params, result) : DatabaseMember(object, r, id, params, result);
}
