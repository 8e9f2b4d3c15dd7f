// Fuzz target: directory entries as an LDAP server answers a contacts query, converted as the
// contact reader converts them (names, numbers and their quotes, SIP addresses made of ipPhone,
// texts into UTF-8) and written into a contacts database with its letter groups. The input is a
// list of entries: each a count of attributes, then names and values as NUL-ended texts; the first
// two texts are the query's own name and number attributes.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/quiet_log.h"
#include "net/ldapcontacts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SendLogToNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const std::string nameAttribute = in.Text(), numberAttribute = in.Text();
  std::vector<LDAPContact> rows;
  while (!in.empty() && rows.size() < 64) {
    std::map<std::string, std::string> entry;  // first values, by attribute name
    for (int n = in.Byte() % 12; n > 0; --n) {
      std::string attribute = in.Text();
      entry.emplace(std::move(attribute), in.Text());
    }
    LDAPContact contact;
    if (LDAPContactFromEntry(
            [&](const char* attribute) {
              auto found = entry.find(attribute);
              return found == entry.end() ? std::string() : found->second;
            },
            nameAttribute.c_str(), numberAttribute.c_str(), &contact))
      rows.push_back(std::move(contact));
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) __builtin_trap();
  sqlite3_create_function(db, "GETGROUPID", -1, SQLITE_UTF8, nullptr, ZELSQLGetGroupId, nullptr, nullptr);
  sqlite3_create_function(db, "CHAR", -1, SQLITE_UTF8, nullptr, ZELSQLChar, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE CONTACT(ID INTEGER PRIMARY KEY, GROUPID, NAME, DEFAULTNUMBER, GENERALNUMBER, HOMENUMBER,"
               " MOBILENUMBER, COMMERCIALNUMBER, SIPNUMBER, CUSTOM, EMAIL, WEBSITE, NOTES, READONLY, BLOCKED, CREATED);"
               "CREATE TABLE CGROUP(ID INTEGER PRIMARY KEY, NAME, READONLY, CREATED);",
               nullptr, nullptr, nullptr);
  std::string message;
  // Values are bound, never SQL text: every row goes in.
  if (LDAPWriteContacts(db, rows, &message) != SQLITE_OK) __builtin_trap();
  sqlite3_close(db);
  return 0;
}
