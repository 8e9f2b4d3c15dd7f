// A page's directory query into its ZELSQLite database while the page closes or drops that
// database: slapd answers through a relay of the test's own that holds the server's answers until
// the page has acted, so the query is surely under way when it does.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../net/slapd_peer.h"
#include "datafiles_fixture.h"
#include "net/ldapcontacts.h"
#include "net/netfunctions.h"

namespace {

// Forwards one connection at a time between 127.0.0.1:port() and the target port; what the target
// sends waits until Open().
class HeldRelay {
 public:
  HeldRelay() = default;
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;
  ~HeldRelay() {
    // The flag is set before the wake byte, so the thread's poll returns and finds it set. The
    // descriptors are closed only after the join, as the thread uses them until then. After a
    // failed Start there is no thread to join and unopened descriptors are still -1.
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  bool Start(int target) {
    target_ = target;
    if (pipe(wake_) != 0) return false;
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the system picks a free one and getsockname reads it back for
    // port(). On failure the destructor closes what was opened.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    port_ = ntohs(address.sin_port);
    // Started last: the thread reads target_ and listener_ without a lock.
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  int port() const { return port_; }

  // True once a client has sent its first request.
  bool WaitForRequest() {
    std::unique_lock<std::mutex> hold(lock_);
    return requested_.wait_for(hold, std::chrono::seconds(30), [this] { return sawRequest_; });
  }
  void Open() {
    // Stored before the byte is written, so a Pump woken by it sees the new value. Nothing sets it
    // back: later connections pass straight through.
    open_ = true;
    Wake();
  }

 private:
  void Wake() {
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  }
  // Passes on one read of at most 16384 bytes. End of stream, an error or a short write answers
  // false, which ends the connection in Pump.
  static bool Forward(int from, int to) {
    char buffer[16384];
    const ssize_t n = read(from, buffer, sizeof buffer);
    return n > 0 && write(to, buffer, static_cast<size_t>(n)) == n;
  }
  void Run() {
    while (!stop_) {
      pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // There is no timeout, so a stop is noticed only through the wake byte; continue then leads
      // to the loop's condition.
      if (poll(waiting, 2, -1) <= 0 || stop_) continue;
      // A wake between connections, as from Open(), is drained here, or poll would return at once
      // for ever.
      if (waiting[1].revents) {
        char drained[16];
        (void)!read(wake_[0], drained, sizeof drained);
        continue;
      }
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(target_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // When the target refuses, the client is simply closed and sees its connection end.
      if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) Pump(client, server);
      close(server);
      close(client);
    }
  }
  void Pump(int client, int server) {
    for (;;) {
      // Read afresh on each turn. If Open() comes between this load and the poll, its byte is
      // already in the pipe and ends the poll, so the next turn asks for the server's data.
      const bool open = open_.load();
      // With no events asked for, the server's answers wait in the socket's buffer and do not wake
      // the poll.
      pollfd fds[3] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}, {server, static_cast<short>(open ? POLLIN : 0), 0}};
      if (poll(fds, 3, -1) < 0 || stop_) return;
      if (fds[1].revents) {
        char drained[16];
        (void)!read(wake_[0], drained, sizeof drained);
      }
      if (fds[0].revents) {
        // Forwarded before the flag is set: whoever WaitForRequest releases knows the bytes were
        // written to the server.
        if (!Forward(client, server)) return;
        std::lock_guard<std::mutex> hold(lock_);
        sawRequest_ = true;
        requested_.notify_all();
      }
      if (fds[2].revents && !Forward(server, client)) return;
    }
  }

  int target_ = 0, port_ = 0, listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false}, open_{false};
  std::mutex lock_;
  std::condition_variable requested_;
  // Guarded by lock_. It stays true after the first forwarded bytes, so later waits return at
  // once.
  bool sawRequest_ = false;
  std::thread thread_;
};

std::mutex contactsLock;
std::condition_variable contactsCame;
std::string contactsOutcome;

// Keeps only the latest event, as the name alone or "name status" when there is a status.
void ObserveContacts(const char* event, const char* status, BOOL) {
  std::lock_guard<std::mutex> hold(contactsLock);
  contactsOutcome = std::string(event) + (status ? std::string(" ") + status : std::string());
  contactsCame.notify_all();
}

class ContactsPage : public datatest::DataPage {
 protected:
  void SetUp() override {
    if (!ldap_test::SlapdPeer::Available()) GTEST_SKIP() << "slapd or ldap-utils is not installed";
    DataPage::SetUp();
    ZELNetRegisterScriptFunctions();
    // The entry's only number is its mobile one, which the tests expect to find in GENERALNUMBER.
    ASSERT_TRUE(slapd_.Start("dn: cn=Anna Smith,ou=people,dc=zelcc,dc=test\nobjectClass: inetOrgPerson\n"
                             "cn: Anna Smith\nsn: Smith\ndisplayName: Anna Smith\nmobile: +1 555 0101\n\n"));
    ASSERT_TRUE(relay_.Start(slapd_.port()));
    LDAPSetEventObserver(ObserveContacts);
    LDAPForgetLastBatch();
    {
      std::lock_guard<std::mutex> hold(contactsLock);
      // The outcome is a global and would otherwise carry over from the test before.
      contactsOutcome.clear();
    }
    Eval("var db = new ZELSQLite(); db.Create(dir + '\\\\contacts.db');"
         "db.Execute('CREATE TABLE CONTACT (GROUPID INTEGER, NAME TEXT, DEFAULTNUMBER TEXT, GENERALNUMBER TEXT, "
         "HOMENUMBER TEXT, MOBILENUMBER TEXT, COMMERCIALNUMBER TEXT, SIPNUMBER TEXT, CUSTOM TEXT, EMAIL TEXT, "
         "WEBSITE TEXT, NOTES TEXT, READONLY TEXT, BLOCKED TEXT, CREATED TEXT);"
         "CREATE TABLE CGROUP (ID INTEGER PRIMARY KEY, NAME TEXT, READONLY TEXT, CREATED TEXT);');");
  }
  void TearDown() override {
    LDAPSetEventObserver(nullptr);
    DataPage::TearDown();
  }

  // Starts the page's query through the relay and waits until its bind request has gone out.
  void StartQuery() {
    // The port is the relay's, not slapd's. The 0 answers only the call; how the query ended comes
    // later through ObserveContacts.
    ASSERT_EQ("0", Eval("external.ZELGetWindow()[1].QueryLDAPContacts(db, '127.0.0.1', " +
                        std::to_string(relay_.port()) + ", '" + ldap_test::kAdmin + "', '" +
                        ldap_test::kAdminPassword + "', '" + ldap_test::kSuffix + "', '', '', 0)"));
    ASSERT_TRUE(relay_.WaitForRequest()) << "the query sent nothing";
  }
  static std::string Outcome() {
    std::unique_lock<std::mutex> hold(contactsLock);
    // After 30 s without an event the empty string is returned, which fails the caller's
    // comparison.
    contactsCame.wait_for(hold, std::chrono::seconds(30), [] { return !contactsOutcome.empty(); });
    return contactsOutcome;
  }
  // The directory rows of the database file, read by a database object of its own.
  std::string DirectoryRows() {
    // With no matching rows group_concat gives NULL, which String turns into "null".
    return Eval("var d = new ZELSQLite(); d.Open(dir + '\\\\contacts.db');"
                "var r = d.Execute(\"SELECT group_concat(NAME || '=' || GENERALNUMBER) AS s FROM CONTACT "
                "WHERE CUSTOM = 'LDAP'\").Data.First().Data.s; d.Close(); String(r)");
  }

  ldap_test::SlapdPeer slapd_;
  HeldRelay relay_;
};

TEST_F(ContactsPage, ADatabaseClosedDuringTheQueryFailsTheWriteAndKeepsItsFile) {
  StartQuery();
  EXPECT_EQ("true", Eval("db.Close().Success"));
  // Released only after Close has answered, so the contacts cannot arrive while the database is
  // still open.
  relay_.Open();
  EXPECT_EQ("ZELOnLDAPQueryContactsError #0008-21", Outcome());
  EXPECT_EQ("null", DirectoryRows());
  // The object works on: opened again, the next query writes.
  EXPECT_EQ("true", Eval("db.Open(dir + '\\\\contacts.db').Success"));
  {
    std::lock_guard<std::mutex> hold(contactsLock);
    // Without this the next Outcome() would return the first query's error at once.
    contactsOutcome.clear();
  }
  StartQuery();
  EXPECT_EQ("ZELOnLDAPContactsChanged", Outcome());
  EXPECT_EQ("Anna Smith=+1 555 0101", DirectoryRows());
}

TEST_F(ContactsPage, ADatabaseThePageDropsDuringTheQueryStillReceivesTheContacts) {
  StartQuery();
  // The page's last reference goes: the query's own keeps the object and its connection.
  Eval("db = null; CollectGarbage();");
  relay_.Open();
  EXPECT_EQ("ZELOnLDAPContactsChanged", Outcome());
  EXPECT_EQ("Anna Smith=+1 555 0101", DirectoryRows());
}

}  // namespace
