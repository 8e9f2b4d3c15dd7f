// The record behind a ZELSQLite script object, shared by the database class and the code that
// writes into an application's database from other threads (the directory contacts).
#pragma once

#include <platform/sync.h>

struct sqlite3;

// A database connection and the lock that every statement on it is run under.
struct ZELSQLiteDATA {
  sqlite3* database;
  CRITICAL_SECTION lock;
};
