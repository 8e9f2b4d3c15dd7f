/*
 * Runs a directory query on its own thread and replaces the database's directory contacts with
 * what it finds. QueryLDAPContacts checks the script's arguments and fills a heap record,
 * LDAPQueryContactsStart hands that record to thLDAPQueryContacts, and the thread binds, searches,
 * converts entries and has LDAPWriteContacts store them. Ownership of the record and of its
 * database object reference moves along this path, and whoever ends the query wipes and frees
 * both. The query threads and the page thread share the remembered batch, guarded by a mutex, and
 * the connection, guarded by the database object's critical section. Deliver reports the outcome
 * to the page or to an observer.
 */
#include "net/ldapcontacts.h"

#include <platform/com.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <platform/winldap.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/nativesupport.h"
#include "sip/message.h"

namespace {

constexpr DWORD kEventFlags = 0x101;

// The last batch written, as its rows serialised; shared by the query threads and the page thread.
std::mutex lastBatchLock;
std::string lastBatch;
// Tells "nothing remembered" apart from a remembered text; it becomes true only after a batch has
// been stored successfully.
bool lastBatchKnown = false;

std::atomic<LDAPEventObserver> eventObserver{nullptr};

using Contact = LDAPContact;

// The rows in one text that differs whenever any value of any row does (values cannot hold the
// separators: they are control characters that the lengths make unambiguous anyway).
std::string Serialise(const std::vector<Contact>& rows) {
  // Each value is preceded by its length, so neighbouring fields cannot run together: "ab","c"
  // gives "2:ab1:c" while "a","bc" gives "1:a2:bc".
  std::string out;
  for (const Contact& c : rows) {
    for (const std::string* field : {&c.name, &c.number, &c.home, &c.mobile, &c.telephone, &c.sip, &c.mail, &c.web,
                                     &c.info}) {
      out += std::to_string(field->size()) + ':' + *field;
    }
    out += '\n';
  }
  return out;
}

// An observer takes the place of the page, it is not called in addition. Without a status the
// page's handler is called with no arguments, so the flag reaches it only along with an error
// status.
void Deliver(const char* event, const char* status, BOOL hadDirectoryRows) {
  if (LDAPEventObserver observer = eventObserver.load()) {
    observer(event, status, hadDirectoryRows);
    return;
  }
  const HWND target = ZELGetMainContainerWindow();
  if (!status) {
    ZELDeliverAPCCallback(target, event, kEventFlags);
    return;
  }
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushString(&arguments, status);
  JSArrayPushBool(&arguments, hadDirectoryRows);
  // The status text and the flag reach the handler as its two arguments.
  ZELDeliverAPCEx(target, event, &arguments, nullptr, kEventFlags | ZELAPC_ARRAY, nullptr, 0, nullptr, {});
  JSArrayDestroy(&arguments);
}

// The first value of an attribute, "" when the entry has none.
std::string FirstValue(LDAP* ld, LDAPMessage* entry, const char* attribute) {
  if (!attribute || !*attribute) return std::string();
  char** values = ldap_get_values(ld, entry, attribute);
  std::string value = values && values[0] ? values[0] : "";
  ldap_value_free(values);
  return value;
}

// StrTrimQuotes edits a C string in place, so the text gets a terminator of its own first and is
// then cut back to the length that remains.
std::string TrimmedQuotes(std::string text) {
  text.push_back('\0');
  StrTrimQuotes(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// An ANSI text as the UTF-8 that SQLite keeps.
std::string Utf8(const std::string& ansi) {
  int length = 0;
  char* converted = AnsiToUtf8(ansi.c_str(), &length, 0);
  std::string out = converted ? converted : "";
  HeapFreeExt(converted);
  return out;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace

int LDAPWriteContacts(sqlite3* db, const std::vector<LDAPContact>& rows, std::string* message) {
  // The nine placeholders follow the order of the field list bound below; a change to one needs
  // the same change to the other. CUSTOM is set to 'LDAP' so that the next batch can find and
  // delete exactly these rows, and GROUPID 0 stands only until the UPDATE in kGroups. OR IGNORE
  // lets a row that breaks a uniqueness constraint drop out without failing the batch.
  static const char* const kInsert =
      "INSERT OR IGNORE INTO CONTACT( GROUPID, NAME, DEFAULTNUMBER, GENERALNUMBER, HOMENUMBER, MOBILENUMBER, "
      "COMMERCIALNUMBER, SIPNUMBER, CUSTOM, EMAIL, WEBSITE, NOTES, READONLY, BLOCKED, CREATED ) "
      "VALUES( 0, ?, 'GENERALNUMBER', ?, ?, ?, ?, ?, 'LDAP', ?, ?, ?, 'true', 'false', DATETIME( 'NOW' ))";
  // The groups are computed from the whole CONTACT table, not just the directory's rows, because
  // every group is deleted beforehand. The UPDATE likewise gives each contact its group code
  // again.
  static const char* const kGroups =
      "INSERT OR IGNORE INTO CGROUP SELECT GETGROUPID(NAME) as ID, CHAR(GETGROUPID(NAME)) as NAME, READONLY false, "
      "max(CREATED) as CREATED FROM CONTACT GROUP BY GETGROUPID(CONTACT.NAME);"
      "UPDATE CONTACT SET GROUPID = GETGROUPID(NAME);";
  // IMMEDIATE takes the write lock at once, so another writer makes this fail before anything has
  // been deleted.
  int code = Exec(db, "BEGIN IMMEDIATE");
  if (code == SQLITE_OK) code = Exec(db, "DELETE FROM CONTACT WHERE CUSTOM='LDAP'; DELETE FROM CGROUP;");
  sqlite3_stmt* insert = nullptr;
  if (code == SQLITE_OK) code = sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
  for (size_t i = 0; code == SQLITE_OK && i < rows.size(); ++i) {
    const Contact& c = rows[i];
    int column = 1;
    for (const std::string* value : {&c.name, &c.number, &c.home, &c.mobile, &c.telephone, &c.sip, &c.mail, &c.web,
                                     &c.info}) {
      const std::string text = Utf8(*value);
      // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because text is gone
      // before the statement is stepped.
      sqlite3_bind_text(insert, column++, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    code = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_reset(insert);
  }
  // The statement is finalized before the COMMIT, and also after a failure; a null statement is
  // accepted.
  sqlite3_finalize(insert);
  if (code == SQLITE_OK) code = Exec(db, kGroups);
  if (code == SQLITE_OK) code = Exec(db, "COMMIT");
  if (code != SQLITE_OK) {
    *message = sqlite3_errmsg(db);
    // The message is fetched first because a ROLLBACK would replace it. Some errors make SQLite
    // roll back by itself, and a failed BEGIN opens no transaction; in both cases autocommit is on
    // and there is nothing to undo.
    if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
  }
  return code;
}

// Works through the callback alone, so it needs no LDAP session. *out is written only when the
// entry is usable.
bool LDAPContactFromEntry(const std::function<std::string(const char*)>& firstValue, const char* nameAttribute,
                          const char* numberAttribute, LDAPContact* out) {
  const auto value = [&](const char* attribute) {
    return attribute && *attribute ? firstValue(attribute) : std::string();
  };
  Contact c;
  c.name = value("displayName");
  // With neither attribute present this leaves a single space, not an empty text; the check for a
  // missing name therefore has to come after the trimming.
  if (c.name.empty()) c.name = value("cn") + " " + value("sn");
  if (nameAttribute && nameAttribute[0]) {
    const std::string own = value(nameAttribute);
    if (!own.empty()) c.name = own;
  }
  c.name = TrimmedQuotes(c.name);
  c.mobile = value("mobile");
  c.telephone = value("telephoneNumber");
  c.home = value("homePhone");
  const std::string ipPhone = value("ipPhone");
  // The first candidate with a value becomes the default number: the caller's attribute, then
  // mobile, telephone, home and ipPhone. An entry with only homePhone and ipPhone gets the home
  // number here, and still keeps its SIP address from ipPhone.
  for (const std::string& candidate : {value(numberAttribute), c.mobile, c.telephone, c.home, ipPhone}) {
    if (!candidate.empty()) {
      c.number = TrimmedQuotes(candidate);
      break;
    }
  }
  if (!ipPhone.empty()) {
    char* sip = SIPNormalizeURI(ipPhone.c_str());
    c.sip = sip ? sip : "";
    HeapFreeExt(sip);
  }
  c.mail = value("mail");
  c.web = value("wWWHomePage");
  c.info = value("info");
  if (c.name.empty() || c.number.empty()) return false;
  *out = std::move(c);
  return true;
}

namespace {

// Refuses a text that does not fit instead of cutting it. The terminator needs a place too, so a
// field of 129 takes at most 128 characters. A null text is stored as an empty one.
bool CopyField(char* field, size_t size, const char* text) {
  if (!text) text = "";
  if (std::strlen(text) >= size) return false;
  std::strcpy(field, text);
  return true;
}

void Wipe(char* text, size_t size) {
  // Writes through a volatile pointer have to be carried out, whereas a plain memset just before a
  // delete may be optimised away.
  volatile char* p = text;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

void LDAPSetEventObserver(LDAPEventObserver observer) { eventObserver.store(observer); }

void LDAPForgetLastBatch() {
  std::lock_guard<std::mutex> hold(lastBatchLock);
  lastBatch.clear();
  lastBatchKnown = false;
}

BOOL LDAPStartTLSHost(const char* host, std::string* connect) {
  const std::string text = host ? host : "";
  *connect = text;
  constexpr size_t kScheme = 7;  // "ldap://"
  if (text.size() <= kScheme || _strnicmp(text.c_str(), "ldap://", kScheme) != 0) return FALSE;
  const size_t path = text.find('/', kScheme);
  if (path == std::string::npos) return FALSE;
  size_t at = path;
  for (int field = 0; field < 4 && at != std::string::npos; ++field) at = text.find('?', at + 1);
  if (at == std::string::npos) return FALSE;
  const std::string extensions = text.substr(at + 1);
  // The last item ends at the text's size, so start then becomes size + 1 and the loop stops. An
  // empty list makes one pass with an empty item, which matches nothing.
  for (size_t start = 0; start <= extensions.size();) {
    size_t end = extensions.find(',', start);
    if (end == std::string::npos) end = extensions.size();
    std::string extension = extensions.substr(start, end - start);
    // A leading '!' marks an extension as critical; the name after it is compared without regard
    // to case.
    if (!extension.empty() && extension[0] == '!') extension.erase(0, 1);
    if (_stricmp(extension.c_str(), "StartTLS") == 0) {
      *connect = text.substr(0, path);
      return TRUE;
    }
    start = end + 1;
  }
  return FALSE;
}

BOOL LDAPIsValidAttributeName(const char* name) {
  if (!name || !*name) return TRUE;
  const size_t length = std::strlen(name);
  if (std::isalpha(static_cast<unsigned char>(name[0]))) {
    for (size_t i = 0; i < length; ++i) {
      if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '-') return FALSE;
    }
    return TRUE;
  }
  // A numeric OID: digits in dot-separated groups.
  bool digitBefore = false;
  // A dot is accepted only after a digit, and the text must end in one: "1.2.840" passes, while
  // ".1", "1..2" and "1." do not.
  for (size_t i = 0; i < length; ++i) {
    if (std::isdigit(static_cast<unsigned char>(name[i]))) {
      digitBefore = true;
    } else if (name[i] == '.' && digitBefore) {
      digitBefore = false;
    } else {
      return FALSE;
    }
  }
  return digitBefore ? TRUE : FALSE;
}

// The attribute names go into the filter as they are, so they must have passed
// LDAPIsValidAttributeName. A name attribute replaces the default test for any telephone number,
// while a number attribute is added to whatever stands: "cn" and "pager" give
// "(&(cn=*)(pager=*))", but "pager" alone gives "(&(|(mobile=*)...)(pager=*))".
std::string LDAPContactsFilter(const char* nameAttribute, const char* numberAttribute, int flags) {
  std::string filter = "(|(mobile=*)(telephoneNumber=*)(homePhone=*)(ipPhone=*))";
  const bool name = nameAttribute && *nameAttribute, number = numberAttribute && *numberAttribute;
  if (name || number) {
    if (name) filter = std::string("(") + nameAttribute + "=*)";
    if (number) filter += std::string("(") + numberAttribute + "=*)";
    filter = "(&" + filter + ")";
  }
  // The long OID is Active Directory's bitwise AND matching rule. Bit 2 of userAccountControl
  // marks a disabled account, so the negated test keeps enabled ones, and also entries that lack
  // the attribute. Computers are excluded by name because their class derives from person.
  if (flags & LDAPQUERY_ENABLED_PERSONS) {
    filter = "(&(objectClass=person)(!(objectClass=computer))(!(userAccountControl:1.2.840.113556.1.4.803:=2))" +
             filter + ")";
  }
  return filter;
}

void ZELSQLGetGroupId(sqlite3_context* context, int count, sqlite3_value** values) {
  const unsigned char* text = count > 0 ? sqlite3_value_text(values[0]) : nullptr;
  if (!text) {
    sqlite3_result_int(context, 0);
    return;
  }
  int length = 0;
  char* ansi = Utf8ToAnsi(reinterpret_cast<const char*>(text), &length);
  int code = 0;
  if (ansi) {
    StrTrimQuotes(ansi);
    RemoveAccents(ansi);
    // The cast keeps codes above 127 positive; a signed char would turn them into negative group
    // numbers.
    code = static_cast<unsigned char>(ToUpper1252(ansi[0]));
    HeapFreeExt(ansi);
  }
  sqlite3_result_int(context, code);
}

// Takes the place of SQLite's own CHAR, which reads its argument as a Unicode code point; here the
// low eight bits are an ANSI code, the counterpart of what GETGROUPID returns. CHAR(69) is "E".
void ZELSQLChar(sqlite3_context* context, int count, sqlite3_value** values) {
  const int code = count > 0 ? sqlite3_value_int(values[0]) : 0;
  const char ansi[2] = {static_cast<char>(code & 0xFF), 0};
  int length = 0;
  char* text = AnsiToUtf8(ansi, &length, 0);
  sqlite3_result_text(context, text ? text : "", -1, SQLITE_TRANSIENT);
  HeapFreeExt(text);
}

// Takes over the record and frees it at the end on every path. An empty status means that no step
// has failed so far, and the later stages run only while it stays empty.
DWORD WINAPI thLDAPQueryContacts(LPVOID parameter) {
  auto* params = static_cast<LDAPQueryParams*>(parameter);
  ZELTrace("thLDAPQueryContacts: [ENTER] DN: \"%s\"", params->base);
  const HRESULT com = CoInitialize(nullptr);
  int result = 2;
  std::string status;
  BOOL hadDirectoryRows = FALSE;
  ZELSQLiteDATA* database = params->database;

  // How many directory rows the database holds before the query. The page may close the database
  // at any time: its connection is read, and used, only under the object's lock.
  {
    EnterCriticalSection(&database->lock);
    sqlite3* db = database->database;
    sqlite3_stmt* count = nullptr;
    int code = db ? sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM CONTACT WHERE CUSTOM='LDAP'", -1, &count, nullptr)
                  : SQLITE_MISUSE;
    if (code == SQLITE_OK) code = sqlite3_step(count) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    if (code == SQLITE_OK) {
      // If counting fails, the flag stays FALSE and the query still goes on; the failure is only
      // traced.
      hadDirectoryRows = sqlite3_column_int(count, 0) > 0;
    } else {
      ZELTrace("thLDAPQueryContacts: [ERROR] Count LDAP Contacts - Error: %d \"%s\"", code,
               db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    }
    sqlite3_finalize(count);
    LeaveCriticalSection(&database->lock);
  }

  std::string host;
  const bool startTls = LDAPStartTLSHost(params->host, &host);
  // ldap_init only prepares the session without contacting the server, so an unreachable host
  // shows up at the StartTLS or bind step.
  LDAP* ld = ldap_init(host.c_str(), static_cast<ULONG>(params->port));
  LDAPMessage* found = nullptr;
  std::vector<Contact> rows;
  if (!ld) {
    ZELTrace("thLDAPQueryContacts: [ERROR] ldap_init - DN: \"%s\"", params->base);
    status = "#0003-0";
  } else {
    const int version = LDAP_VERSION3;
    // Set before anything is sent, since StartTLS is an extended operation that exists only in
    // version 3.
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // StartTLS, when asked for, before the password travels; its failure fails the bind.
    ULONG code = startTls ? ldap_start_tls_s(ld, nullptr, nullptr, nullptr, nullptr) : LDAP_SUCCESS;
    const char* step = "ldap_start_tls_s";
    if (code == LDAP_SUCCESS) {
      code = ldap_simple_bind_s(ld, params->bindName, params->password);
      step = "ldap_simple_bind_s";
    }
    // The bind was the last use of the password, so it is cleared here whether or not the bind
    // succeeded.
    Wipe(params->password, sizeof params->password);
    if (code != LDAP_SUCCESS) {
      ZELTrace("thLDAPQueryContacts: [ERROR] %s - DN: \"%s\", \"%s\"", step, params->base, ldap_err2string(code));
      status = "#0004-" + std::to_string(code);
    } else {
      const std::string filter = LDAPContactsFilter(params->nameAttribute, params->numberAttribute, params->flags);
      code = ldap_search_ext_s(ld, params->base, LDAP_SCOPE_SUBTREE, filter.c_str(), nullptr, 0, nullptr, nullptr,
                               nullptr, 0, &found);
      if (code != LDAP_SUCCESS) {
        ZELTrace("thLDAPQueryContacts: [ERROR] ldap_search_ext_s - DN: \"%s\", \"%s\"", params->base,
                 ldap_err2string(code));
        status = "#0005-" + std::to_string(code);
      }
    }
  }

  if (status.empty()) {
    EnterCriticalSection(&database->lock);
    // Functions belong to a connection, and the page may have opened another since the last query,
    // so they are registered for each query before the batch needs them.
    for (const char* name : {"GETGROUPID", "CHAR"}) {
      const int code = database->database ? ZELSQLiteCreateFunction(database->database,
                                                                    name[0] == 'G' ? ZELSQLGetGroupId : ZELSQLChar, name)
                                          : SQLITE_ERROR;
      if (code != SQLITE_OK) ZELTrace("thLDAPQueryContacts: [ERROR] SQL Create Function %s - Error: %d", name, code);
    }
    LeaveCriticalSection(&database->lock);
    // The entries live inside found and FirstValue needs the session, so both are released only
    // after this loop. The database lock is not held here, which leaves the page free to use the
    // connection.
    for (LDAPMessage* entry = ldap_first_entry(ld, found); entry; entry = ldap_next_entry(ld, entry)) {
      Contact c;
      if (LDAPContactFromEntry([&](const char* attribute) { return FirstValue(ld, entry, attribute); },
                               params->nameAttribute, params->numberAttribute, &c))
        rows.push_back(std::move(c));
    }
  }
  if (found) ldap_msgfree(found);
  if (ld) ldap_unbind(ld);

  if (status.empty()) {
    const std::string batch = Serialise(rows);
    // A search without usable entries counts as unchanged, so it does not empty the stored
    // contacts. The remembered batch is left as it was.
    bool unchanged = rows.empty();
    if (!unchanged) {
      std::lock_guard<std::mutex> hold(lastBatchLock);
      unchanged = lastBatchKnown && lastBatch == batch;
    }
    if (unchanged) {
      Deliver("ZELOnLDAPContactsUnchanged", nullptr, hadDirectoryRows);
      result = 0;
    } else {
      std::string message;
      EnterCriticalSection(&database->lock);
      int code = SQLITE_MISUSE;  // closed by the page during the query
      // The pointer is read again under the lock, because the check in QueryLDAPContacts and the
      // count above may be out of date by now.
      if (database->database) {
        code = LDAPWriteContacts(database->database, rows, &message);
      } else {
        message = sqlite3_errstr(code);
      }
      LeaveCriticalSection(&database->lock);
      if (code != SQLITE_OK) {
        ZELTrace("thLDAPQueryContacts: [ERROR] SQL Exec - Error: %d \"%s\"", code, message.c_str());
        status = "#0008-" + std::to_string(code);
      } else {
        {
          // Remembered only after the commit: had a failed batch been remembered, the next query
          // with the same rows would report them unchanged without storing them.
          std::lock_guard<std::mutex> hold(lastBatchLock);
          lastBatch = batch;
          lastBatchKnown = true;
        }
        Deliver("ZELOnLDAPContactsChanged", nullptr, hadDirectoryRows);
        result = 0;
      }
    }
  }
  if (!status.empty()) Deliver("ZELOnLDAPQueryContactsError", status.c_str(), hadDirectoryRows);

  // CoUninitialize may only balance a CoInitialize that succeeded; S_FALSE counts as success.
  if (SUCCEEDED(com)) CoUninitialize();
  ZELTrace("thLDAPQueryContacts: [LEAVE] DN: \"%s\"", params->base);
  params->result = result;
  // The last reference may be this one: the database then closes here.
  if (params->object) params->object->Release();
  params->object = nullptr;
  // Signalled after the reference is given up, so a waiter finds the query's hold on the database
  // already ended.
  SetEvent(params->completion);
  CloseHandle(params->completion);
  Wipe(reinterpret_cast<char*>(params), sizeof *params);
  delete params;
  // The local copy is returned because the record no longer exists.
  return static_cast<DWORD>(result);
}

// Takes ownership of the record in both outcomes, so the caller must not touch it afterwards, not
// even after an error.
DWORD LDAPQueryContactsStart(LDAPQueryParams* params) {
  params->completion = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  const HANDLE thread = params->completion ? CreateThread(nullptr, 0, thLDAPQueryContacts, params, 0, &id) : nullptr;
  if (!thread) {
    // Read before CloseHandle and Release, which may change the last error. Zero is replaced
    // because it would tell the caller that the thread had started.
    const DWORD error = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    if (params->completion) CloseHandle(params->completion);
    if (params->object) params->object->Release();
    Wipe(reinterpret_cast<char*>(params), sizeof *params);
    delete params;
    return error;
  }
  // Closing the handle does not end the thread; it only gives up this reference to it.
  CloseHandle(thread);
  return 0;
}

HRESULT QueryLDAPContacts(DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count == 0) {
    LDAPForgetLastBatch();
    if (result) ZELSetVariantInt(result, 0);
    return S_OK;
  }
  if (count != 9) return DISP_E_BADPARAMCOUNT;

  int answer = ZELERROR_GENERALFAILURE;
  ZELSQLiteDATA* database = nullptr;
  CZELDispatchEx* holder = nullptr;  // the database object's reference, handed to the query
  bool open = false;
  const VARIANT* first = ZELArgument(params, 0);
  if (first->vt == VT_DISPATCH && first->pdispVal) {
    if (CZELDispatchEx* object = QueryDispatchExObject(first->pdispVal)) {
      if (ZELDispatchIsClass(object, u"ZELSQLite") && object->userData) {
        database = static_cast<ZELSQLiteDATA*>(object->userData);
        // The object came with a reference, which is kept here when it is of the right class and
        // released at once otherwise.
        holder = object;
        EnterCriticalSection(&database->lock);
        open = database->database != nullptr;
        LeaveCriticalSection(&database->lock);
      } else {
        object->Release();
      }
    }
  }
  char* texts[9] = {};
  for (UINT i = 1; i < 9; ++i) {
    // Arguments 2 and 8 are the port and the flags, read as integers below; their slots stay null.
    if (i == 2 || i == 8) continue;
    VARIANT text;
    VariantInit(&text);
    // An argument that cannot become text is treated as an empty variant and does not fail the
    // call.
    if (FAILED(VariantChangeType(&text, ZELArgument(params, i), 0, VT_BSTR))) VariantInit(&text);
    texts[i] = VariantToAnsiAlloc(text, 0);
    VariantClear(&text);
  }
  if (open) {
    auto* query = new LDAPQueryParams{};
    query->database = database;
    query->object = holder;
    // The reference now belongs to the query; clearing holder keeps the Release at the end from
    // dropping it a second time.
    holder = nullptr;
    query->port = VariantToInt(*ZELArgument(params, 2));
    query->flags = VariantToInt(*ZELArgument(params, 8));
    const bool fits = CopyField(query->host, sizeof query->host, texts[1]) &&
                      CopyField(query->bindName, sizeof query->bindName, texts[3]) &&
                      CopyField(query->password, sizeof query->password, texts[4]) &&
                      CopyField(query->base, sizeof query->base, texts[5]) &&
                      CopyField(query->nameAttribute, sizeof query->nameAttribute, texts[6]) &&
                      CopyField(query->numberAttribute, sizeof query->numberAttribute, texts[7]);
    if (fits && LDAPIsValidAttributeName(query->nameAttribute) && LDAPIsValidAttributeName(query->numberAttribute)) {
      // On failure the start has already freed the record and released the reference, so nothing
      // is cleaned up here.
      if (LDAPQueryContactsStart(query) == 0) answer = ZELERROR_NOERROR;
    } else {
      // The query was never handed over, so its reference and record are released here.
      query->object->Release();
      Wipe(reinterpret_cast<char*>(query), sizeof *query);
      delete query;
    }
  }
  // Still set only when the object was a database that is not open.
  if (holder) holder->Release();
  for (char* text : texts) {
    if (text) {
      // One of these copies is the password, so they are cleared before the heap gets them back.
      Wipe(text, std::strlen(text));
      HeapFreeExt(text);
    }
  }
  // A query that could not start is reported through the answer; the call itself still succeeds,
  // so script sees a number and no exception.
  if (result) ZELSetVariantInt(result, answer);
  return S_OK;
}
