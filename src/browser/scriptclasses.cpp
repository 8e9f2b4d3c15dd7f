/*
 * Publishes native script classes and named constants to a page. Libraries leave their callbacks
 * and constant tables in two process-wide lists guarded by one lock. ZELRegisterScriptClasses
 * copies both lists, adds the package class and walks a fixed table of places, putting a prototype
 * object and then its constants into the document's window or its script object. Classes without a
 * place and tables tied to no class follow at the end of the script object. Every write ends in
 * PutValue, and an addition made after a pass has copied the lists shows up only in later passes.
 */
#include "browser/scriptclasses.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/variants.h"
#include "base/zelccguid.h"
#include "browser/browser_internal.h"
#include "browser/dispatchex.h"
#include "browser/lookups.h"
#include "browser/packageobject.h"
#include "browser/scopes.h"

namespace {

// Lets a table hold values above 0x7FFFFFFF in its signed field, where a braced initialiser would
// reject the narrowing. The bits survive the round trip: 0x80000000 is stored as -2147483648, and
// AddConstants casts it back, so script sees 2147483648.
constexpr LONG U(DWORD value) {
  return static_cast<LONG>(value);
}

// In each of these tables the last field is the text of a string constant; null there makes
// AddConstants write the number instead.
constexpr ZELScriptConstant kReadyStateConstants[] = {
    {u"ZELREADYSTATE_INITIALIZED", 10, nullptr}, {u"ZELREADYSTATE_LOADING", 20, nullptr},
    {u"ZELREADYSTATE_LOADED", 30, nullptr},      {u"ZELREADYSTATE_INTERACTIVE", 40, nullptr},
    {u"ZELREADYSTATE_ABORTED", 50, nullptr},     {u"ZELREADYSTATE_COMPLETE", 60, nullptr},
};

// Scripts compare answers with these numbers, such as the 2 that starts a failed result array, so
// they must agree with the codes the native side returns. Two names share 0, so a script cannot
// tell them apart by value.
constexpr ZELScriptConstant kErrorConstants[] = {
    {u"ZELERROR_NOERROR", 0, nullptr},
    {u"ZELERROR_NOACTION", 0, nullptr},
    {u"ZELERROR_GENERALFAILURE", 2, nullptr},
    {u"ZELERROR_INVALIDARGUMENT", 1, nullptr},
    {u"ZELERROR_UNAUTHORIZED", 101, nullptr},
    {u"ZELERROR_FORBIDDEN", 102, nullptr},
    {u"ZELERROR_TEMPORARILYUNAVAILABLE", 103, nullptr},
    {u"ZELERROR_NOTFOUND", 104, nullptr},
    {u"ZELERROR_ALREADYEXISTS", 105, nullptr},
    {u"ZELERROR_INCOMPATIBLE", 106, nullptr},
    {u"ZELERROR_OUTOFRANGE", 107, nullptr},
    {u"ZELERROR_TIMEOUT", 201, nullptr},
    {u"ZELERROR_TRYAGAIN", 202, nullptr},
    {u"ZELERROR_TOOBRIEF", 203, nullptr},
    {u"ZELERROR_OPENED", 301, nullptr},
    {u"ZELERROR_CLOSED", 302, nullptr},
    {u"ZELERROR_ABORTED", 303, nullptr},
    {u"ZELERROR_STOPPED", 304, nullptr},
    {u"ZELERROR_ACCEPTED", 305, nullptr},
    {u"ZELERROR_MOVED", 306, nullptr},
    {u"ZELERROR_CANCELLED", 307, nullptr},
    {u"ZELERROR_QUEUED", 308, nullptr},
    {u"ZELERROR_NOTPREPARED", 309, nullptr},
    {u"ZELERROR_TERMINATED", 310, nullptr},
    {u"ZELERROR_UNEXPECTED", 311, nullptr},
    {u"ZELERROR_DISABLED", 312, nullptr},
    {u"ZELERROR_PENDING", 401, nullptr},
    {u"ZELERROR_TRYING", 402, nullptr},
    {u"ZELERROR_NOTACCEPTABLE", 501, nullptr},
    {u"ZELERROR_NOTAPPLICABLE", 502, nullptr},
    {u"ZELERROR_NOTSUPPORTED", 503, nullptr},
    {u"ZELERROR_NOTALLOWED", 504, nullptr},
    {u"ZELERROR_NOTIMPLEMENTED", 505, nullptr},
    {u"ZELERROR_CREATING", 601, nullptr},
    {u"ZELERROR_OPENING", 602, nullptr},
    {u"ZELERROR_READING", 603, nullptr},
    {u"ZELERROR_WRITING", 604, nullptr},
    {u"ZELERROR_CLOSING", 605, nullptr},
    {u"ZELERROR_NODATA", 701, nullptr},
    {u"ZELERROR_UNDEFINED", 0x2000, nullptr},
};

// The numbers continue after ZELERROR_UNDEFINED (0x2000), so no action equals a code in the error
// table.
constexpr ZELScriptConstant kActionConstants[] = {
    {u"ZELACTION_CONTINUE", 0x2001, nullptr},
    {u"ZELACTION_CANCEL", 0x2002, nullptr},
    {u"ZELACTION_IGNORE", 0x2003, nullptr},
};

// The window and container option flags page script passes to ZELNewWindow, in registration
// order; two names end in a blank, as pages have always written them.
constexpr ZELScriptConstant kWindowOptionConstants[] = {
    {u"WB_MODAL", 0x1, nullptr},
    {u"WB_VISIBLE", 0x2, nullptr},
    {u"WB_ALLOWSRENAVIGATION", 0x4, nullptr},
    {u"WB_USESPLASH", 0x8, nullptr},
    {u"WB_CENTERONDESKTOP", 0x10, nullptr},
    {u"WB_SIZERELATIVETOCONTAINER", 0x20, nullptr},
    {u"WB_ZELLOADERWINDOW", 0x80, nullptr},
    {u"WB_DONTMOVEFRAME", 0x100, nullptr},
    {u"WB_ALLOWSSCROLLBAR", 0x400, nullptr},
    {u"WB_ROOTWINDOW", 0x800, nullptr},
    {u"WB_ALLOWSMINIMIZE", 0x1000, nullptr},
    {u"WB_ALLOWSMAXIMIZE", 0x2000, nullptr},
    {u"WB_ASYNC", 0x4000, nullptr},
    {u"WB_ALLOWSFULLSCREEN", 0x8000, nullptr},
    {u"WB_ALLOWSRESIZEGRIP", 0x10000, nullptr},
    {u"WB_DENYCLOSE", 0x20000, nullptr},
    {u"WB_SEPARATEDTHREAD", 0x80000, nullptr},
    {u"WB_ALLOWSZEL", 0x100000, nullptr},
    {u"WB_EXCLUSIVE", 0x200000, nullptr},
    {u"WB_ALLOWSTITLEICON", 0x800000, nullptr},
    {u"WB_WAITRENDERCOMPLETE", 0x1000000, nullptr},
    {u"WB_SYSTEMAPPWINDOW", 0x2000000, nullptr},
    {u"WB_MAINWINDOW", 0x4000000, nullptr},
    {u"WB_USEADDRESSASCODE ", 0x8000000, nullptr},
    {u"WB_TRACKCHILDREN ", 0x10000000, nullptr},
    {u"WB_ALWAYSHIDDEN", 0x40000000, nullptr},
    {u"WB_TOPWINDOW", U(0x80000000u), nullptr},
    {u"WB_STARTMAXIMIZED", 0x40000, nullptr},
    {u"WB_STARTMINIMIZED", 0x400000, nullptr},
};

// The root keys reach script as unsigned numbers: HKEY_LOCAL_MACHINE reads as 2147483650, not as a
// negative value. Some values occur twice, such as 0x80000000 for HKEY_CLASSES_ROOT and
// ZELREG_SAM_ALLACCESS, so a number has a meaning only for the argument it is passed as.
constexpr ZELScriptConstant kRegistryConstants[] = {
    {u"HKEY_CLASSES_ROOT", U(0x80000000u), nullptr},
    {u"HKEY_CURRENT_USER", U(0x80000001u), nullptr},
    {u"HKEY_LOCAL_MACHINE", U(0x80000002u), nullptr},
    {u"HKEY_USERS", U(0x80000003u), nullptr},
    {u"HKEY_PERFORMANCE_DATA", U(0x80000004u), nullptr},
    {u"HKEY_PERFORMANCE_TEXT", U(0x80000050u), nullptr},
    {u"HKEY_PERFORMANCE_NLSTEXT", U(0x80000060u), nullptr},
    {u"HKEY_CURRENT_CONFIG", U(0x80000005u), nullptr},
    {u"HKEY_DYN_DATA", U(0x80000006u), nullptr},
    {u"ZELREG_OPEN", 0, nullptr},
    {u"ZELREG_CREATE", 1, nullptr},
    {u"ZELREG_SAM_READ", 0x10000000, nullptr},
    {u"ZELREG_SAM_WRITE", 0x20000000, nullptr},
    {u"ZELREG_SAM_ALLACCESS", U(0x80000000u), nullptr},
    {u"ZELREG_ENUM_RECURSIVE", 1, nullptr},
};

// These are SQLite's own primary result codes and must keep its numbering. 100 and 101 are not
// errors: they report a row that is ready and a statement that has finished.
constexpr ZELScriptConstant kSQLiteConstants[] = {
    {u"SQLITE_OK", 0, nullptr},        {u"SQLITE_ERROR", 1, nullptr},       {u"SQLITE_INTERNAL", 2, nullptr},
    {u"SQLITE_PERM", 3, nullptr},      {u"SQLITE_ABORT", 4, nullptr},       {u"SQLITE_BUSY", 5, nullptr},
    {u"SQLITE_LOCKED", 6, nullptr},    {u"SQLITE_NOMEM", 7, nullptr},       {u"SQLITE_READONLY", 8, nullptr},
    {u"SQLITE_INTERRUPT", 9, nullptr}, {u"SQLITE_IOERR", 10, nullptr},      {u"SQLITE_CORRUPT", 11, nullptr},
    {u"SQLITE_NOTFOUND", 12, nullptr}, {u"SQLITE_FULL", 13, nullptr},       {u"SQLITE_CANTOPEN", 14, nullptr},
    {u"SQLITE_PROTOCOL", 15, nullptr}, {u"SQLITE_EMPTY", 16, nullptr},      {u"SQLITE_SCHEMA", 17, nullptr},
    {u"SQLITE_TOOBIG", 18, nullptr},   {u"SQLITE_CONSTRAINT", 19, nullptr}, {u"SQLITE_MISMATCH", 20, nullptr},
    {u"SQLITE_MISUSE", 21, nullptr},   {u"SQLITE_NOLFS", 22, nullptr},      {u"SQLITE_AUTH", 23, nullptr},
    {u"SQLITE_FORMAT", 24, nullptr},   {u"SQLITE_RANGE", 25, nullptr},      {u"SQLITE_NOTADB", 26, nullptr},
    {u"SQLITE_ROW", 100, nullptr},     {u"SQLITE_DONE", 101, nullptr},
};

// Pairs a table with its length, taken from the array type, so tables of different sizes fit the
// same field of a Place and the count follows when an entry is added.
template <size_t N>
constexpr std::pair<const ZELScriptConstant*, size_t> Table(const ZELScriptConstant (&t)[N]) {
  return {t, N};
}

// One place of the pass: a class (its name in the scope, and the class name a library added it
// under) and the constants written after it.
struct Place {
  const char16_t* scopeName;
  const char16_t* className;
  // True writes to the document's window, false to its script object.
  bool windowScope;
  // Unused slots are zeroed, and the pass skips a null table. ZELGlobal fills all four, so a fifth
  // table there needs a larger array.
  std::pair<const ZELScriptConstant*, size_t> constants[4];
};

// Row order is the order of writing. The first row must stay one of the window scope, since the
// pass writes ZELCC_CLSID when it reaches that row. The two names differ where script uses a short
// one: the class ZELPrompt appears as "prompt" and ZELEcho as "echo".
const Place kPlaces[] = {
    {u"prompt", u"ZELPrompt", true, {}},
    {u"ZELCCObjectScope", u"ZELCCObjectScope", true, {}},
    {u"ZELCCGlobal", u"ZELCCGlobal", true, {}},
    {u"ZELGlobal",
     u"ZELGlobal",
     true,
     {Table(kReadyStateConstants), Table(kErrorConstants), Table(kActionConstants), Table(kWindowOptionConstants)}},
    {u"echo", u"ZELEcho", false, {}},
    {u"ZELRegKey", u"ZELRegKey", false, {Table(kRegistryConstants)}},
    {u"ZELHTTP", u"ZELHTTP", false, {}},
    {u"ZELPackage", u"ZELPackage", false, {}},
    {u"ZELSystemService", u"ZELSystemService", false, {}},
    {u"ZELSQLite", u"ZELSQLite", false, {Table(kSQLiteConstants)}},
    {u"ZELThread", u"ZELThread", false, {}},
    {u"ZELBinary", u"ZELBinary", false, {}},
    {u"ZELList", u"ZELList", false, {}},
    {u"ZELBinaryList", u"ZELBinaryList", false, {}},
    {u"ZELINIFile", u"ZELINIFile", false, {}},
    {u"ZELDictionary", u"ZELDictionary", false, {}},
    {u"ZELRadio", u"ZELRadio", false, {}},
    {u"ZELMenu", u"ZELMenu", false, {}},
    {u"ZELImageList", u"ZELImageList", false, {}},
    {u"ZELSIP", u"ZELSIP", false, {}},
    {u"ZELZimra", u"ZELZimra", false, {}},
    {u"ZELNetworkMonitor", u"ZELNetworkMonitor", false, {}},
    {u"ZELHostMonitor", u"ZELHostMonitor", false, {}},
    {u"ZELHTTPServer", u"ZELHTTPServer", false, {}},
    {u"ZELWebSocketServer", u"ZELWebSocketServer", false, {}},
};

// Takes the value over: it is cleared on every path, also when the scope or name is null or the
// put fails, so callers must not clear it again.
BOOL PutValue(IDispatchEx* scope, const WCHAR* name, VARIANT* value) {
  BOOL done = FALSE;
  if (scope && name) {
    ScopedBstr text(name);
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(scope->GetDispID(text.b, fdexNameCaseSensitive | fdexNameEnsure, &id))) {
      // A property put has to pass its new value as the one argument named DISPID_PROPERTYPUT;
      // hence one argument and one named argument.
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS params{value, &named, 1, 1};
      done = SUCCEEDED(scope->InvokeEx(id, 0x0409, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    }
  }
  VariantClear(value);
  return done;
}

// Results of the single puts are not looked at, so a name the scope refuses does not stop the ones
// after it.
void AddConstants(IDispatchEx* scope, const ZELScriptConstant* constants, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    VARIANT value;
    if (constants[i].text) {
      VariantFromWide(&value, constants[i].text);
      PutValue(scope, constants[i].name, &value);
    } else {
      ZELScopeSetInteger(scope, constants[i].name, static_cast<DWORD>(constants[i].value));
    }
  }
}

// The name is copied, so the library's string need not live on; the two callbacks are plain
// pointers and must stay callable.
struct AddedClass {
  std::u16string name;
  ZELGetDispIDProc lookup;
  ZELInvokeProc invoke;
};

struct AddedConstants {
  // Only the pointer is kept, and it also serves as the table's identity when it is added again.
  const ZELScriptConstant* table;
  size_t count;
  // Empty for a table tied to no class, which is written at the very end.
  std::u16string afterClass;
};

std::mutex g_addedLock;
// Being static inside the function, the list is built on first use, so a library can add to it
// during static initialisation, whatever the order. Callers hold g_addedLock while they use it.
std::vector<AddedClass>& Added() {
  static std::vector<AddedClass> added;
  return added;
}
std::vector<AddedConstants>& AddedTables() {
  static std::vector<AddedConstants> added;
  return added;
}

void AddClass(IDispatchEx* scope, HWND owner, const WCHAR* scopeName, const AddedClass& c) {
  CZELDispatchEx* prototype = CZELDispatchEx::Create(c.name.c_str(), owner, c.lookup, c.invoke, 0);
  ZELScopeSetObject(scope, scopeName, static_cast<IDispatchEx*>(prototype));
  // Drops the reference from Create. The scope holds its own after a successful put; after a
  // failed one this release lets the prototype go.
  prototype->Release();
}

}  // namespace

BOOL ZELScopeSetInteger(IDispatchEx* scope, const WCHAR* name, DWORD value) {
  VARIANT v;
  VariantFromUInt(&v, value);
  return PutValue(scope, name, &v);
}

BOOL ZELScopeSetText(IDispatchEx* scope, const WCHAR* name, const char* text) {
  VARIANT v;
  // Null text becomes an empty string here, whereas a null object below becomes a null value.
  VariantFromAnsi(&v, text ? text : "");
  return PutValue(scope, name, &v);
}

BOOL ZELScopeSetObject(IDispatchEx* scope, const WCHAR* name, IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  if (object) {
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    // This reference belongs to the VARIANT and is given back when PutValue clears it; without it
    // the caller's own reference would be lost.
    object->AddRef();
  } else {
    v.vt = VT_NULL;
  }
  return PutValue(scope, name, &v);
}

// The name must not be null. Adding a known name swaps its callbacks in place, so the list keeps
// one entry for each name and its order.
void ZELAddScriptClass(const WCHAR* name, ZELGetDispIDProc lookup, ZELInvokeProc invoke) {
  std::lock_guard<std::mutex> guard(g_addedLock);
  for (AddedClass& c : Added()) {
    if (c.name == name) {
      c.lookup = lookup;
      c.invoke = invoke;
      return;
    }
  }
  Added().push_back({name, lookup, invoke});
}

void ZELAddScriptClassConstants(const WCHAR* className, const ZELScriptConstant* constants, size_t count) {
  std::lock_guard<std::mutex> guard(g_addedLock);
  // Tables are compared by address, not by content. A table added again under another class or
  // with another count changes nothing: the first call wins.
  for (const AddedConstants& t : AddedTables())
    if (t.table == constants) return;
  AddedTables().push_back({constants, count, className ? className : u""});
}

void ZELAddScriptConstants(const ZELScriptConstant* constants, size_t count) {
  ZELAddScriptClassConstants(nullptr, constants, count);
}

// FALSE means only that the container was empty. A page without a document or a refused put still
// gives TRUE.
BOOL ZELRegisterScriptClasses(const ZELContainerRef& container) {
  if (!container) return FALSE;
  std::vector<AddedClass> added;
  std::vector<AddedConstants> tables;
  {
    // The lists are copied so that the lock is free during the calls into the page. The mutex is
    // not recursive, so code reached from there that adds a class would otherwise block on it.
    std::lock_guard<std::mutex> guard(g_addedLock);
    added = Added();
    tables = AddedTables();
  }
  // The package class lives in this library.
  added.push_back({u"ZELPackage", ZELPackageGetDispID, ZELPackageInvoke});
  // Both package entries go into the local copies, so repeated passes do not pile them up in the
  // shared lists.
  tables.push_back({kZELPackageConstants, kZELPackageConstantCount, u"ZELPackage"});

  // Either scope stays null when the document, its window or its script object cannot be had, and
  // the places of that scope are then skipped.
  ComRef<IDispatchEx> windowScope;
  ComRef<IDispatchEx> scriptScope;
  if (IHTMLDocument2* document = container->Document()) {
    ComRef<IHTMLWindow2> window;
    if (SUCCEEDED(document->get_parentWindow(window.Out())) && window)
      window->QueryInterface(IID_IDispatchEx, windowScope.OutVoid());
    ComRef<IDispatch> script;
    if (SUCCEEDED(document->get_Script(script.Out())) && script)
      script->QueryInterface(IID_IDispatchEx, scriptScope.OutVoid());
    // The reference from Document() is held in a plain pointer, so it is released by hand after
    // its last use.
    document->Release();
  }
  const HWND owner = container->Window();
  // The result points into the copied list, which must not grow from here on. The first match
  // wins, so a ZELPackage added by a library would come before the one appended above.
  auto findClass = [&](const char16_t* name) -> const AddedClass* {
    for (const AddedClass& c : added)
      if (c.name == name) return &c;
    return nullptr;
  };

  for (const Place& place : kPlaces) {
    IDispatchEx* scope = place.windowScope ? windowScope.get() : scriptScope.get();
    if (!scope) continue;
    // The program's one identifier: the instance titles other programs look for carry it too.
    if (place.windowScope && place.scopeName == kPlaces[0].scopeName) ZELScopeSetText(scope, u"ZELCC_CLSID", kZELCCGuid);
    // Only the prototype depends on the class having been added. The constants below are written
    // anyway, so SQLITE_ROW is 100 in script even when no library added ZELSQLite.
    if (const AddedClass* c = findClass(place.className)) AddClass(scope, owner, place.scopeName, *c);
    // The built-in tables come first, so an added table that repeats a name overwrites its value.
    for (const auto& table : place.constants)
      if (table.first) AddConstants(scope, table.first, table.second);
    for (const AddedConstants& t : tables)
      if (t.afterClass == place.className) AddConstants(scope, t.table, t.count);
  }
  // Classes and constants of libraries that have no place of their own go last.
  if (scriptScope) {
    for (const AddedClass& c : added) {
      bool placed = false;
      // The test is whether a place exists, not whether it was written: a window class skipped for
      // lack of a window does not turn up in the script object instead.
      for (const Place& place : kPlaces) placed = placed || c.name == place.className;
      if (!placed) AddClass(scriptScope.get(), owner, c.name.c_str(), c);
    }
    for (const AddedConstants& t : tables)
      if (t.afterClass.empty()) AddConstants(scriptScope.get(), t.table, t.count);
  }
  return TRUE;
}
