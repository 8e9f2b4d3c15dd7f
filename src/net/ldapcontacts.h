// Directory contacts into the application's database: QueryLDAPContacts starts a thread that binds
// to an LDAP server (version 3, simple bind), searches a base for persons with telephone numbers,
// and writes one CONTACT row per usable entry and the CGROUP letter groups in one transaction,
// then tells the main page "ZELOnLDAPContactsChanged", "ZELOnLDAPContactsUnchanged" (nothing
// usable found, or the same rows as the last batch written) or "ZELOnLDAPQueryContactsError"
// (status text "#0003-0", "#0004-<LDAP code>", "#0005-<LDAP code>" or "#0008-<SQLite code>", and
// whether the database held directory rows before). Directory values are stored as bound
// parameters, never as SQL text. The query holds the database object until it ends and uses the
// connection only under the object's lock, so a page may close or drop the database meanwhile: a
// database closed before the rows are written fails with "#0008-21" (SQLITE_MISUSE, as Execute on a
// closed database answers). The tables belong to page script; the columns used are CONTACT
// (GROUPID, NAME, DEFAULTNUMBER, GENERALNUMBER, HOMENUMBER, MOBILENUMBER, COMMERCIALNUMBER,
// SIPNUMBER, CUSTOM, EMAIL, WEBSITE, NOTES, READONLY, BLOCKED, CREATED) and CGROUP (ID, NAME,
// READONLY, CREATED).
#pragma once

#include <platform/oleauto.h>
#include <platform/sync.h>
#include <platform/types.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "base/sqlitedata.h"

class CZELDispatchEx;

inline constexpr size_t kLDAPHostSize = 132;
inline constexpr size_t kLDAPTextSize = 129;  // bind name, password, base
inline constexpr size_t kLDAPNameAttributeSize = 257;
inline constexpr size_t kLDAPNumberAttributeSize = 260;
inline constexpr int LDAPQUERY_ENABLED_PERSONS = 1;

struct LDAPQueryParams {
  ZELSQLiteDATA* database;  // the record of `object`: its connection is used only under its lock
  char host[kLDAPHostSize];  // a name, or an "ldap://" / "ldaps://" URL (see LDAPStartTLSHost)
  int port;
  char bindName[kLDAPTextSize];
  char password[kLDAPTextSize];
  char base[kLDAPTextSize];
  char nameAttribute[kLDAPNameAttributeSize];      // optional: overrides the name, entries must have it
  char numberAttribute[kLDAPNumberAttributeSize];  // optional: preferred number, entries must have it
  HANDLE completion;                               // auto-reset, signalled when the thread ends
  int result;                                      // 0 stored or unchanged, 2 otherwise
  int flags;                                       // LDAPQUERY_ENABLED_PERSONS
  // The ZELSQLite object whose record `database` is, with a reference the query holds until it
  // ends (its release may be the last: the database then closes on the query's thread); or null.
  CZELDispatchEx* object;
};

// The script method QueryLDAPContacts(database, host, port, bind name, password, base, name
// attribute, number attribute, flags): 0 when the query started; 2 when the first argument is no
// ZELSQLite object, a text is longer than its field or an attribute name is not a valid attribute
// description. With no arguments it forgets the last batch (the next query writes whatever it
// finds). Other argument counts: DISP_E_BADPARAMCOUNT.
HRESULT QueryLDAPContacts(DISPPARAMS* params, VARIANT* result);

// Starts the query thread on a heap record (new LDAPQueryParams, which the thread deletes with the
// object's reference) and returns 0 without waiting; else a system error (the record is freed and
// the reference released).
DWORD LDAPQueryContactsStart(LDAPQueryParams* params);

// One directory entry as the reader converts it into a CONTACT row. `firstValue` answers an
// attribute's first value ("" when the entry has none); false for an entry without a name or a
// number, which is left out.
struct LDAPContact {
  std::string name, number, home, mobile, telephone, sip, mail, web, info;
};
bool LDAPContactFromEntry(const std::function<std::string(const char*)>& firstValue, const char* nameAttribute,
                          const char* numberAttribute, LDAPContact* out);
// Replaces the directory's rows with these and rebuilds the groups (GETGROUPID and CHAR must be
// the database's functions) in one transaction; SQLITE_OK, or the first failure's code with
// *message its text (the previous rows are then kept).
int LDAPWriteContacts(sqlite3* db, const std::vector<LDAPContact>& rows, std::string* message);
// The thread; the result field.
DWORD WINAPI thLDAPQueryContacts(LPVOID params);
// Forgets the remembered batch.
void LDAPForgetLastBatch();

// Whether the host text asks for StartTLS: an "ldap://" URL whose extensions (RFC 4516, after the
// fourth "?") hold "StartTLS" or "!StartTLS", as in "ldap://dir.example.com/????!StartTLS". Then
// *connect is the URL without its path (what the connection is made to); else it is the text.
BOOL LDAPStartTLSHost(const char* host, std::string* connect);

// The filter the query searches with (exposed for its tests).
std::string LDAPContactsFilter(const char* nameAttribute, const char* numberAttribute, int flags);
// 1 for an attribute description the filter may hold: a name (letter, then letters, digits and
// hyphens) or a numeric OID; an empty text is valid (no attribute).
BOOL LDAPIsValidAttributeName(const char* name);

// The SQL functions the batch uses: GETGROUPID(name) is the code (ANSI) of the name's first letter
// without accent, in upper case, after trimming blanks and quotes (0 without a value); CHAR(code)
// is the one-letter text of that code.
void ZELSQLGetGroupId(sqlite3_context* context, int count, sqlite3_value** values);
void ZELSQLChar(sqlite3_context* context, int count, sqlite3_value** values);

// Where the events go: the main container window's page, unless a test put an observer here
// (called on the query thread with the event name, the status text or null, and the flag).
using LDAPEventObserver = void (*)(const char* event, const char* status, BOOL hadDirectoryRows);
void LDAPSetEventObserver(LDAPEventObserver observer);
