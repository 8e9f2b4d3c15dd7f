// The cookie jar (RFC 6265): persistent cookies in the internet database, session cookies in the
// process. Each process keeps copies of the persistent cookies it looked up, good while the jar's
// change count (a counter in shared memory that every writer of the jar raises) stands still.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <platform/textkit.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "civil_date.h"
#include "inet_internal.h"

namespace platform::inet {
namespace {

// Name, domain and path together identify a cookie; storing one with the same three replaces the
// old one. hostOnly stays true unless a Domain attribute was accepted, and then only the exact
// host gets the cookie.
struct Cookie {
  std::string name, value, domain, path;
  bool hostOnly = true, secure = false, httpOnly = false, persistent = false;
  LONGLONG expiry = 0;    // seconds since 1970 (persistent cookies)
  LONGLONG creation = 0;  // microseconds, unique: orders cookies of equal path length
};

// Guards the session cookies. SetCookieFrom opens the database first and takes this lock second;
// no function here opens the database while holding it, and new code should keep that order.
std::mutex g_sessionLock;
std::vector<Cookie>& SessionCookies() {
  static auto* cookies = new std::vector<Cookie>;
  return *cookies;
}

// The clock has whole seconds only, so cookies made within one second would tie. Taking at least
// last + 1 keeps them apart: in second 1700000000 the first gets 1700000000000000, the next
// 1700000000000001. It also keeps the numbers rising if the clock is set back, within this
// process.
LONGLONG NextCreation() {
  static std::mutex lock;
  static LONGLONG last = 0;
  std::lock_guard<std::mutex> hold(lock);
  last = std::max(last + 1, NowSeconds() * 1000000);
  return last;
}

// Dotted IPv4 is recognised by parsing, an IPv6 host by the bracket it has in a URL. Addresses
// have no parent domains, so the callers must not split them at dots.
bool IsIpAddress(const std::string& host) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, host.c_str(), buffer) == 1) return true;
  return !host.empty() && host.front() == '[';
}

bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (IsIpAddress(host) || host.size() <= domain.size()) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// A prefix counts only when it ends at a slash: cookie path "/docs" covers "/docs/a" but not
// "/docsets". Past the compare, the request path is longer than the cookie path, so the index
// below is in range. The cookie path must not be empty; SetCookieFrom sees to that.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The directory of the request, without its closing slash: "/a/b" gives "/a", "/a/" gives "/a",
// and "/a" gives "/".
std::string DefaultPath(const std::string& uriPath) {
  if (uriPath.empty() || uriPath[0] != '/') return "/";
  const size_t last = uriPath.rfind('/');
  return last == 0 ? "/" : uriPath.substr(0, last);
}

bool UsableUrl(const std::string& text, Url* url) {
  return ParseUrl(text, url) && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

// Persistent cookies in the database.
void LoadPersistent(Database& d, const std::string& where, const std::vector<std::string>& args,
                    std::vector<Cookie>* out) {
  // The where text becomes part of the SQL, so it must be fixed text with a "?" for each value;
  // the values themselves go in args. The column numbers read below follow the order of this
  // SELECT.
  sqlite3_stmt* st =
      d.Prepared("SELECT name, value, domain, path, host_only, secure, http_only, expiry, creation FROM cookies " + where);
  if (!st) return;
  // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it take its own copy of
  // the text.
  for (size_t i = 0; i < args.size(); ++i) sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    Cookie c;
    c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    c.value = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    c.domain = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    c.path = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    c.hostOnly = sqlite3_column_int(st, 4) != 0;
    c.secure = sqlite3_column_int(st, 5) != 0;
    c.httpOnly = sqlite3_column_int(st, 6) != 0;
    c.expiry = sqlite3_column_int64(st, 7);
    c.creation = sqlite3_column_int64(st, 8);
    c.persistent = true;
    out->push_back(std::move(c));
  }
  // Reset, not finalized: the statement comes from d.Prepared and is not this function's to free.
  // The reset ends the read.
  sqlite3_reset(st);
}

// True once the change is in the database (a full disk refuses it).
bool Execute(sqlite3* db, const char* sql, const std::vector<std::string>& args) {
  // For statements without result rows: a row would make the step return SQLITE_ROW, which counts
  // as failure here. Success means the statement ran, not that it touched a row.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
  for (size_t i = 0; i < args.size(); ++i) sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return done;
}

// The domains whose cookies a host may see: the host and each parent domain.
std::vector<std::string> CandidateDomains(const std::string& host) {
  // "a.b.com" gives "a.b.com", "b.com" and "com". This may load too much, such as host-only
  // cookies of "b.com"; CookiesFor filters those out afterwards.
  std::vector<std::string> out{host};
  if (IsIpAddress(host)) return out;
  for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
    out.push_back(host.substr(dot + 1));
  return out;
}

// The jar's change count, in a file of the home folder that every process maps: a writer raises
// it once its change is in the database, so a reader that finds it where it was when it read the
// database still holds what the database holds. Null when the file cannot be mapped (then every
// look-up reads the database).
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the count is shared between processes");
uint64_t* ChangeCount() {
  // Set up once per process, on first use; a failure is remembered as null and not tried again.
  static uint64_t* count = []() -> uint64_t* {
    const std::string path = HomeFolder() + "/cookies.changes";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info;
    void* map = MAP_FAILED;
    // A new file is stretched to eight zero bytes, so the count starts at 0. A file that is
    // already long enough keeps its count. Mapping an empty file without this step would fault on
    // the first access.
    if (fstat(fd, &info) == 0 && (info.st_size >= static_cast<off_t>(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0))
      map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor, so it can be closed whether or not mmap worked.
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<uint64_t*>(map);
  }();
  return count;
}

// After a change to the persistent cookies (committed).
void JarChanged() {
  // The release pairs with the acquire load in PersistentCookiesFor. Call it after the write:
  // raised earlier, a reader could take the new count, read the old rows and keep them as current.
  if (uint64_t* count = ChangeCount()) std::atomic_ref<uint64_t>(*count).fetch_add(1, std::memory_order_release);
}

// This process's copies of the persistent cookies that hosts may see, by host, taken at `count`.
struct JarCopy {
  // Guards count and byHost, which belong together: every list in the map was read while the
  // shared count stood at `count`. A host without cookies is kept too, with an empty list, which
  // saves the next read.
  std::mutex lock;
  uint64_t count = 0;
  std::unordered_map<std::string, std::vector<Cookie>> byHost;
};
// Bounds the memory. When a list is to be added and 64 hosts are there, the whole map is emptied
// first; there is no order of use to keep.
constexpr size_t kCopiedHosts = 64;

JarCopy& TheJarCopy() {
  static auto* copy = new JarCopy;
  return *copy;
}

// A child made by fork gets the copy unlocked and whole (see the store's fork handlers).
const bool kForkSafe = [] {
  // The lock is taken just before the fork and released on both sides. Otherwise a child forked
  // while another thread held it would inherit a lock that nobody in the child could release.
  return pthread_atfork([] { TheJarCopy().lock.lock(); }, [] { TheJarCopy().lock.unlock(); },
                        [] { TheJarCopy().lock.unlock(); }) == 0;
}();

// The persistent cookies of the host's candidate domains, expired ones included.
std::vector<Cookie> PersistentCookiesFor(const std::string& host) {
  uint64_t* shared = ChangeCount();
  // Read before the database, never after. A change that falls in between then leaves the copy
  // under an older count, which costs one more read; the other way round, old rows would pass as
  // current.
  const uint64_t count = shared ? std::atomic_ref<uint64_t>(*shared).load(std::memory_order_acquire) : 0;
  JarCopy& copy = TheJarCopy();
  if (shared) {
    std::lock_guard<std::mutex> hold(copy.lock);
    // Any difference drops the copies of all hosts, because the count does not tell which cookie
    // changed.
    if (copy.count != count) {
      copy.byHost.clear();
      copy.count = count;
    }
    auto found = copy.byHost.find(host);
    if (found != copy.byHost.end()) return found->second;
  }
  std::vector<Cookie> cookies;
  {
    Database d = OpenDatabase();
    // Returns without storing, so a database that could not be opened is not remembered as a host
    // without cookies.
    if (!d.db) return cookies;
    for (const std::string& domain : CandidateDomains(host)) LoadPersistent(d, "WHERE domain = ?", {domain}, &cookies);
  }
  if (shared) {
    // A change since `count` was read may or may not be in what was read: kept under `count`, the
    // copy is dropped at the next look-up.
    std::lock_guard<std::mutex> hold(copy.lock);
    // The lock was not held during the read, and another thread may have moved the copy to a
    // different count meanwhile. The cookies are then returned but not kept.
    if (copy.count == count) {
      if (copy.byHost.size() >= kCopiedHosts) copy.byHost.clear();
      copy.byHost[host] = cookies;
    }
  }
  return cookies;
}

}  // namespace

// Reads the date by tokens, in nearly any order; each field takes the first token that fits, and
// others such as "Wed" or "GMT" are passed over. "Wed, 09 Jun 2021 10:18:14 GMT" sets day 9, month
// 6, year 2021 and the time, and gives 1623233894. On failure *seconds is left as it was.
bool ParseCookieDate(const std::string& text, LONGLONG* seconds) {
  auto delimiter = [](unsigned char c) {
    // The colon (0x3A) is left out of the ranges so that a time stays one token. The hyphen is in
    // them, so "09-Jun-2021" splits like the form with spaces.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  };
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t end = i;
    while (end < text.size() && !delimiter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string token = text.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    // Reads min to max digits from position at. The loop takes up to one digit more than max, so
    // that a run that is too long is seen and refused: "123" with max 2 stops at n = 3 and fails.
    // The outputs are written only on success.
    auto digits = [&](size_t at, size_t min, size_t max, int* value, size_t* next) {
      size_t n = 0;
      int v = 0;
      while (at + n < token.size() && std::isdigit(static_cast<unsigned char>(token[at + n])) && n < max + 1) {
        v = v * 10 + (token[at + n] - '0');
        ++n;
      }
      if (n < min || n > max) return false;
      *value = v;
      *next = at + n;
      return true;
    };
    size_t next = 0;
    // Tried before the day, because "10:18:14" starts with two digits and a non-digit and would
    // pass as day 10.
    if (!haveTime) {
      int h, m, s;
      size_t a, b, c;
      if (digits(0, 1, 2, &h, &a) && a < token.size() && token[a] == ':' && digits(a + 1, 1, 2, &m, &b) &&
          b < token.size() && token[b] == ':' && digits(b + 1, 1, 2, &s, &c) &&
          (c == token.size() || !std::isdigit(static_cast<unsigned char>(token[c])))) {
        haveTime = true;
        hour = h, minute = m, second = s;
        continue;
      }
    }
    if (!haveDay && digits(0, 1, 2, &day, &next) &&
        (next == token.size() || !std::isdigit(static_cast<unsigned char>(token[next])))) {
      haveDay = true;
      continue;
    }
    // Only the first three letters count, in any case, so "June" and "JUN" both give 6.
    if (!haveMonth && token.size() >= 3) {
      static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
      const std::string prefix = LowerAscii(token.substr(0, 3));
      bool matched = false;
      for (int m = 0; m < 12; ++m)
        if (prefix == kMonths[m]) {
          month = m + 1;
          matched = true;
        }
      if (matched) {
        haveMonth = true;
        continue;
      }
    }
    // Reached by a short number only once the day is taken: in "09 Jun 94" the 09 is the day and
    // 94 the year.
    if (!haveYear && digits(0, 2, 4, &year, &next) &&
        (next == token.size() || !std::isdigit(static_cast<unsigned char>(token[next])))) {
      haveYear = true;
      continue;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
  // Two-digit years split at 70: 94 becomes 1994, 21 becomes 2021. A three-digit year stays as it
  // is and falls to the 1601 limit below.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  // February has 29 here, and the leap year test in the next condition takes the day back for
  // other years. The index is in range because haveMonth implies 1 to 12.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !IsLeapYear(year))) return false;
  if (year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  *seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
             minute * 60 + second;
  return true;
}

// Parses a line such as "id=7; Path=/docs; Max-Age=60", settles domain, path and expiry, and then
// replaces or deletes the cookie with the same name, domain and path. fromHttp says that the
// caller may set and replace HttpOnly cookies. Everything up to opening the database only checks,
// so a refusal there changes nothing.
CookieResult SetCookieFrom(const std::string& urlText, const std::string& text, bool fromHttp) {
  Url url;
  if (!UsableUrl(urlText, &url)) return CookieResult::kRejected;
  // A control character (a tab aside) refuses the whole line (RFC 6265bis): kept, it would go out
  // in the Cookie header of later requests and end that header early.
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return CookieResult::kRejected;
  }
  // Without a semicolon this is npos: the pair is then the whole text and the attribute loop does
  // not run.
  const size_t semicolon = text.find(';');
  const std::string pair = text.substr(0, semicolon);
  const size_t equals = pair.find('=');
  if (equals == std::string::npos) return CookieResult::kRejected;
  Cookie c;
  c.name = TrimBlanks(pair.substr(0, equals));
  c.value = TrimBlanks(pair.substr(equals + 1));
  if (c.name.empty()) return CookieResult::kRejected;
  const LONGLONG now = NowSeconds();
  bool haveMaxAge = false, haveExpires = false;
  LONGLONG maxAgeExpiry = 0, expiresExpiry = 0;
  std::string domain;
  bool domainGiven = false;
  std::string path;
  size_t at = semicolon;
  // at stands on the semicolon before the attribute and is moved on before the branches, so a
  // continue skips just this one. Of repeated attributes the last usable one counts; unknown names
  // are ignored.
  while (at != std::string::npos) {
    const size_t end = text.find(';', at + 1);
    const std::string attribute = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    const size_t eq = attribute.find('=');
    const std::string name = LowerAscii(TrimBlanks(attribute.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : std::string(TrimBlanks(attribute.substr(eq + 1)));
    if (name == "expires") {
      LONGLONG when = 0;
      // A date that cannot be read is ignored and does not reject the cookie. Without another
      // expiry it then becomes a session cookie.
      if (ParseCookieDate(value, &when)) {
        haveExpires = true;
        expiresExpiry = when;
      }
    } else if (name == "max-age") {
      // Accepts digits with an optional leading minus; "6x", "-" and an empty value are ignored as
      // if the attribute were absent.
      if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) continue;
      bool digitsOnly = true;
      for (size_t k = 1; k < value.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(value[k]))) digitsOnly = false;
      if (!digitsOnly || value == "-") continue;
      const long long delta = std::strtoll(value.c_str(), nullptr, 10);
      haveMaxAge = true;
      // strtoll stops at the largest value for longer numbers, and the cap is applied before now
      // is added, so the sum cannot overflow. Zero or a negative age gives expiry 0, which lies in
      // the past and deletes the cookie below.
      maxAgeExpiry = delta <= 0 ? 0 : now + std::min<long long>(delta, 400LL * 86400 * 365);
    } else if (name == "domain") {
      if (value.empty()) continue;
      // One leading dot is dropped, so ".example.com" and "example.com" mean the same. A value of
      // "." leaves an empty domain, which is treated below as none given.
      domain = LowerAscii(value[0] == '.' ? value.substr(1) : value);
      domainGiven = true;
    } else if (name == "path") {
      path = value;
    } else if (name == "secure") {
      c.secure = true;
    } else if (name == "httponly") {
      c.httpOnly = true;
    }
  }
  // Max-Age wins over Expires whatever their order in the line. With neither, the cookie stays out
  // of the database and lasts until EndCookieSession or the end of the process.
  if (haveMaxAge || haveExpires) {
    c.persistent = true;
    c.expiry = haveMaxAge ? maxAgeExpiry : expiresExpiry;
  }
  if (domainGiven && !domain.empty()) {
    // A bare top-level name ("com") would cover every site under it.
    if (domain.find('.') == std::string::npos && domain != url.host) return CookieResult::kRejected;
    if (!DomainMatches(url.host, domain)) return CookieResult::kRejected;
    c.hostOnly = false;
    c.domain = domain;
  } else {
    c.domain = url.host;
  }
  // Guarantees a path that starts with a slash, which PathMatches and the entry names of
  // CookieEntryUrl rely on.
  c.path = path.empty() || path[0] != '/' ? DefaultPath(url.path) : path;
  if (c.httpOnly && !fromHttp) return CookieResult::kRejected;

  Database d = OpenDatabase();
  std::lock_guard<std::mutex> session(g_sessionLock);
  // Whatever it stores or deletes, the copies of other look-ups are out of date once it returns.
  struct Changed {
    bool db;
    ~Changed() {
      if (db) JarChanged();
    }
  } changed{d.db != nullptr};
  // The cookie it replaces, in either store.
  std::vector<Cookie> old;
  if (d.db) LoadPersistent(d, "WHERE name = ? AND domain = ? AND path = ?", {c.name, c.domain, c.path}, &old);
  auto& sessions = SessionCookies();
  auto same = [&](const Cookie& o) { return o.name == c.name && o.domain == c.domain && o.path == c.path; };
  for (const Cookie& o : sessions)
    if (same(o)) old.push_back(o);
  // Without fromHttp, an HttpOnly cookie can be neither replaced nor deleted. This has to come
  // before the first delete.
  for (const Cookie& o : old)
    if (o.httpOnly && !fromHttp) return CookieResult::kRejected;
  // A replacement keeps the age of the cookie it replaces, and with it its place among cookies of
  // equal path length in CookiesFor.
  c.creation = old.empty() ? NextCreation() : old.front().creation;
  if (d.db) Execute(d.db, "DELETE FROM cookies WHERE expiry <= ?", {std::to_string(now)});
  // The old cookie is taken out of both stores, whichever the new one goes to. Otherwise a session
  // cookie that replaces a persistent one would be sent next to it, as the same name twice.
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(), same), sessions.end());
  const bool removed =
      !d.db || Execute(d.db, "DELETE FROM cookies WHERE name = ? AND domain = ? AND path = ?", {c.name, c.domain, c.path});
  // An expiry that has passed is the way to delete a cookie. The answer is kDeleted even when
  // there was none to delete, but kRejected when the database refused the delete.
  if (c.persistent && c.expiry <= now) return removed ? CookieResult::kDeleted : CookieResult::kRejected;
  if (!c.persistent) {
    sessions.push_back(c);
    return CookieResult::kStored;
  }
  // A persistent cookie is not kept in memory instead when the database cannot be opened; the
  // caller is told that it was refused.
  if (!d.db) return CookieResult::kRejected;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d.db,
                     "INSERT OR REPLACE INTO cookies(name, value, domain, path, host_only, secure, http_only, expiry,"
                     " creation) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, c.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, c.value.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, c.domain.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, c.path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 5, c.hostOnly);
  sqlite3_bind_int(st, 6, c.secure);
  sqlite3_bind_int(st, 7, c.httpOnly);
  sqlite3_bind_int64(st, 8, c.expiry);
  sqlite3_bind_int64(st, 9, c.creation);
  // If the prepare failed, st is null and the step does not return SQLITE_DONE, so that case ends
  // as kRejected too.
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return ok ? CookieResult::kStored : CookieResult::kRejected;
}

// Builds the value of a Cookie header, such as "a=1; b=2", or an empty text when nothing fits.
// httpOnly true lets HttpOnly cookies in as well; it does not restrict the result to them. A name
// that is not empty picks the cookies of exactly that name, case included.
std::string CookiesFor(const std::string& urlText, bool httpOnly, const std::string& name) {
  Url url;
  if (!UsableUrl(urlText, &url)) return std::string();
  const LONGLONG now = NowSeconds();
  // A read only: expired cookies are left out below and purged when the jar is written.
  std::vector<Cookie> candidates = PersistentCookiesFor(url.host);
  {
    std::lock_guard<std::mutex> session(g_sessionLock);
    // Copied, so that the lock is not needed while the cookies are filtered and sorted.
    for (const Cookie& c : SessionCookies()) candidates.push_back(c);
  }
  // Points into candidates, which must therefore not grow or move from here on.
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : candidates) {
    // A host-only cookie needs the very same host; this drops the parents' host-only cookies that
    // the candidate domains brought in.
    if (c.hostOnly ? url.host != c.domain : !DomainMatches(url.host, c.domain)) continue;
    if (!PathMatches(url.path, c.path)) continue;
    if (c.secure && !url.secure()) continue;
    if (c.httpOnly && !httpOnly) continue;
    if (c.persistent && c.expiry <= now) continue;
    if (!name.empty() && c.name != name) continue;
    chosen.push_back(&c);
  }
  // Longer paths come first, so "/docs" precedes "/"; among equal lengths the older cookie comes
  // first. The order is part of the result, since the same name can appear once for each path.
  std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  std::string out;
  for (const Cookie* c : chosen) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

// Leaves the database alone. The change count need not be raised, as the per-host copies hold
// persistent cookies only.
void EndCookieSession() {
  std::lock_guard<std::mutex> session(g_sessionLock);
  SessionCookies().clear();
}

std::vector<CookieGroup> CookieGroups() {
  std::vector<CookieGroup> out;
  {
    Database d = OpenDatabase();
    if (d.db) {
      // Purges without raising the change count: copies elsewhere may keep these rows, but
      // CookiesFor leaves expired cookies out by itself.
      Execute(d.db, "DELETE FROM cookies WHERE expiry <= ?", {std::to_string(NowSeconds())});
      sqlite3_stmt* st = nullptr;
      // One row per domain and path, with the latest expiry among its cookies.
      sqlite3_prepare_v2(d.db, "SELECT domain, path, MAX(expiry) FROM cookies GROUP BY domain, path ORDER BY domain, path",
                         -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sqlite3_column_int64(st, 2)});
      sqlite3_finalize(st);
    }
  }
  std::lock_guard<std::mutex> session(g_sessionLock);
  // Adds the groups that exist only in memory, with expiry 0. A group already listed keeps the
  // expiry from the database. The search covers the groups added in this loop too, so several
  // session cookies of one path give one group.
  for (const Cookie& c : SessionCookies()) {
    bool known = false;
    for (const CookieGroup& g : out)
      if (g.domain == c.domain && g.path == c.path) known = true;
    if (!known) out.push_back({c.domain, c.path, 0});
  }
  return out;
}

// Domain and path must match exactly, as CookieGroups lists them; subdomains and deeper paths
// stay. True when at least one cookie went from either store.
bool DeleteCookieGroup(const std::string& domain, const std::string& path) {
  bool found = false;
  {
    Database d = OpenDatabase();
    if (d.db) {
      std::vector<Cookie> existing;
      // Loaded first because Execute reports success also for a delete that hits no row.
      LoadPersistent(d, "WHERE domain = ? AND path = ?", {domain, path}, &existing);
      found = !existing.empty() && Execute(d.db, "DELETE FROM cookies WHERE domain = ? AND path = ?", {domain, path});
      if (found) JarChanged();
    }
  }
  std::lock_guard<std::mutex> session(g_sessionLock);
  auto& sessions = SessionCookies();
  const size_t before = sessions.size();
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [&](const Cookie& c) { return c.domain == domain && c.path == path; }),
                 sessions.end());
  return found || sessions.size() != before;
}

std::string CookieEntryUrl(const CookieGroup& group) {
  const char* user = getenv("USER");
  // With USER unset or empty the name is "user". DeleteUrlCacheEntryA takes this text apart again
  // at the "@" and the first slash after it, so the two must change together.
  return std::string("Cookie:") + (user && *user ? user : "user") + "@" + group.domain + group.path;
}

}  // namespace platform::inet
