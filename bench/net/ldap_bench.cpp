// Directory contacts: a 10,000-entry directory in slapd synchronised into SQLite by the contact
// query (search and batch), beside ldapsearch reading the same entries and the sqlite3 shell
// importing the same rows, in the same run. Items are entries.
#include <benchmark/benchmark.h>
#include <platform/sync.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "net/ldapcontacts.h"
#include "slapd_peer.h"

namespace {

// The LDIF entries, the CSV rows and the items counted per iteration all use this number, which
// keeps the three benchmarks' rates comparable.
constexpr int kEntries = 10000;

using ldap_test::SlapdPeer;

// The first caller builds the directory and later callers share it, so its cost falls outside the
// timed loops. A failed start is remembered as null and is not tried again.
SlapdPeer* Directory() {
  static const std::unique_ptr<SlapdPeer> directory = [] {
    auto peer = std::make_unique<SlapdPeer>();
    if (!SlapdPeer::Available()) return std::unique_ptr<SlapdPeer>();
    std::string entries;
    for (int i = 0; i < kEntries; ++i) {
      const std::string n = std::to_string(i);
      // The blank line closing each record separates LDIF entries. Each entry has a mobile number,
      // 42 giving "+1 555 42", so the ldapsearch filter matches it without a telephoneNumber.
      entries += "dn: cn=Person " + n + ",ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\ncn: Person " + n +
                 "\nsn: Number " + n + "\ndisplayName: Person " + n + "\nmobile: +1 555 " + n +
                 "\nmail: person" + n + "@zelcc.test\n\n";
    }
    if (!peer->Start(entries)) return std::unique_ptr<SlapdPeer>();
    // The same rows for the shell's import.
    std::ofstream csv(peer->Folder("contacts.csv"));
    // The shell's .import takes this first row as column names, because CONTACT does not exist yet
    // in its fresh in-memory database.
    csv << "NAME,GENERALNUMBER,MOBILENUMBER,EMAIL,CUSTOM\n";
    for (int i = 0; i < kEntries; ++i) {
      const std::string n = std::to_string(i);
      csv << "Person " << n << ",+1 555 " << n << ",+1 555 " << n << ",person" << n << "@zelcc.test,LDAP\n";
    }
    return peer;
  }();
  return directory.get();
}

// Guards doneEvent, which Observe writes and the sync benchmark clears and waits on.
std::mutex doneLock;
std::condition_variable doneCame;
std::string doneEvent;

void Observe(const char* event, const char*, BOOL) {
  std::lock_guard<std::mutex> hold(doneLock);
  doneEvent = event;
  doneCame.notify_all();
}

void BM_LDAPContactsSync(benchmark::State& state) {
  SlapdPeer* directory = Directory();
  if (!directory) return state.SkipWithError("slapd or ldap-utils is not installed");
  ZELSQLiteDATA data{};
  InitializeCriticalSection(&data.lock);
  // Created once, before timing. The loop itself does not empty the tables, so later iterations
  // start from what the earlier sync left.
  sqlite3_open(":memory:", &data.database);
  sqlite3_exec(data.database,
               "CREATE TABLE CONTACT (ID INTEGER PRIMARY KEY, GROUPID INTEGER, NAME TEXT, DEFAULTNUMBER TEXT, "
               "GENERALNUMBER TEXT, HOMENUMBER TEXT, MOBILENUMBER TEXT, COMMERCIALNUMBER TEXT, SIPNUMBER TEXT, "
               "CUSTOM TEXT, EMAIL TEXT, WEBSITE TEXT, NOTES TEXT, READONLY TEXT, BLOCKED TEXT, CREATED TEXT, "
               "UNIQUE(NAME, GENERALNUMBER)); CREATE TABLE CGROUP (ID INTEGER PRIMARY KEY, NAME TEXT, READONLY TEXT, "
               "CREATED TEXT);",
               nullptr, nullptr, nullptr);
  // Set before the first query starts, so that its closing event cannot be missed.
  LDAPSetEventObserver(Observe);
  for (auto _ : state) {
    LDAPForgetLastBatch();
    auto* query = new LDAPQueryParams{};
    query->database = &data;
    std::snprintf(query->host, sizeof query->host, "127.0.0.1");
    query->port = directory->port();
    std::snprintf(query->bindName, sizeof query->bindName, "%s", ldap_test::kAdmin);
    std::snprintf(query->password, sizeof query->password, "%s", ldap_test::kAdminPassword);
    std::snprintf(query->base, sizeof query->base, "%s", ldap_test::kSuffix);
    std::unique_lock<std::mutex> hold(doneLock);
    // Cleared before the start, otherwise the previous iteration's event would satisfy the wait at
    // once. An event from another thread blocks in Observe until wait_for releases the lock.
    doneEvent.clear();
    if (LDAPQueryContactsStart(query) != 0) return state.SkipWithError("the query did not start");
    // The predicate ignores spurious wakeups. After 120 s without an event doneEvent is still
    // empty, so the comparison below reports an error.
    doneCame.wait_for(hold, std::chrono::seconds(120), [] { return !doneEvent.empty(); });
    if (doneEvent != "ZELOnLDAPContactsChanged") return state.SkipWithError(("query ended with " + doneEvent).c_str());
  }
  LDAPSetEventObserver(nullptr);
  sqlite3_close(data.database);
  DeleteCriticalSection(&data.lock);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
// Wall time is needed because slapd works in another process, which this thread's CPU time would
// not show.
BENCHMARK(BM_LDAPContactsSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LdapsearchReads(benchmark::State& state) {
  SlapdPeer* directory = Directory();
  if (!directory) return state.SkipWithError("slapd or ldap-utils is not installed");
  // The single quotes keep the shell from interpreting the filter's parentheses, bars and
  // asterisks.
  const std::string command = "ldapsearch -x -LLL -H " + directory->Url() + " -D '" + ldap_test::kAdmin + "' -w " +
                              ldap_test::kAdminPassword + " -b '" + ldap_test::kSuffix +
                              "' '(|(mobile=*)(telephoneNumber=*)(homePhone=*)(ipPhone=*))' >/dev/null";
  for (auto _ : state) {
    // Each iteration includes the start-up of a shell and of ldapsearch as well as the read.
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ldapsearch failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LdapsearchReads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3ShellImports(benchmark::State& state) {
  SlapdPeer* directory = Directory();
  if (!directory) return state.SkipWithError("slapd or ldap-utils is not installed");
  // Checked before the loop, so a missing tool is reported as such and not as a failed import.
  if (std::system("command -v sqlite3 >/dev/null") != 0) return state.SkipWithError("sqlite3 is not installed");
  // Every run gets a new in-memory database, so each iteration imports all the rows into an empty
  // table.
  const std::string command = "sqlite3 :memory: '.mode csv' '.import " + directory->Folder("contacts.csv") +
                              " CONTACT' 'SELECT COUNT(*) FROM CONTACT;' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sqlite3 failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Sqlite3ShellImports)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
