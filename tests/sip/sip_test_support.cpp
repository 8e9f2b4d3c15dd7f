/*
 * Gives the SIP tests a recorded log and a fake timer service, along with helpers for parsing
 * messages, binding sockets and writing DNS data. Constructing SipTestServices installs the two
 * services, and destroying it takes them out again. The lines and timers live in globals behind
 * one mutex, so instances share them and should not overlap. No timer here ever fires: the fake
 * only records how it was set.
 */
#include "sip_test_support.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "test_tree.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
// Each timer has its own allocation, so the raw pointers handed out stay valid when the vector
// grows. Nothing is erased, so a killed timer can still be queried.
std::vector<std::unique_ptr<SIPTIMER>> g_timers;

void Capture(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(line);
}

// A live key is updated in place; a null or killed key gets a new timer. Setting null and then
// setting the returned timer again leaves one timer with `sets` at 2.
SIPTIMER* Set(SIPTIMER* key, DWORD interval, SIPTimerKind kind, DWORD userData, DWORD) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SIPTIMER* timer = key;
  if (timer == nullptr || !timer->alive) {
    g_timers.push_back(std::make_unique<SIPTIMER>());
    timer = g_timers.back().get();
  }
  timer->interval = interval;
  timer->kind = kind;
  timer->userData = userData;
  timer->sets++;
  return timer;
}

// Only marks the timer dead. Its memory stays, so IsValid can answer for an old pointer and Set
// can replace it.
BOOL Kill(SIPTIMER* timer) {
  timer->alive = false;
  return 1;
}

BOOL IsValid(SIPTIMER* timer) {
  return timer->alive ? 1 : 0;
}

DWORD Interval(SIPTIMER* timer) {
  return timer->interval;
}

const SIPTimerService kService = {Set, Kill, IsValid, Interval};

}  // namespace

SipTestServices::SipTestServices() {
  ClearLog();
  SIPSetLogFunction(Capture);
  SIPSetTimerService(&kService);
}

// Hooks are removed here although the constructor installs none, so those a test has set do not
// reach the next one.
SipTestServices::~SipTestServices() {
  SIPSetLogFunction(nullptr);
  SIPSetTimerService(nullptr);
  SIPSetHooks(nullptr);
}

std::vector<std::string> SipTestServices::Lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

// Searches a copy, so the mutex is not held during the search. Lines takes it itself, and it is
// not recursive.
bool SipTestServices::Logged(const std::string& fragment) {
  for (const std::string& line : Lines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void SipTestServices::ClearLog() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

SIPTIMER* SipTestServices::NewTimer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_timers.push_back(std::make_unique<SIPTIMER>());
  return g_timers.back().get();
}

void SipTestServices::ResetSetCounts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& timer : g_timers) timer->sets = 0;
}

// A file that cannot be opened yields an empty string, not an error.
std::string ReadFixture(const std::string& relative) {
  std::ifstream in(test_tree::Source("tests/sip/fixtures/") + relative, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// CRLF CRLF is looked for first, with bare LF LF as the fallback, and the empty line stays with
// the head. Without either, the whole text is the head and the body is empty.
SIPTransactionPtr ParseWire(const std::string& wire, const SIPTransactionPtr& into) {
  std::string head = wire;
  std::string body;
  size_t blank = wire.find("\r\n\r\n");
  size_t skip = 4;
  if (blank == std::string::npos) {
    blank = wire.find("\n\n");
    skip = 2;
  }
  if (blank != std::string::npos) {
    head = wire.substr(0, blank + skip);
    body = wire.substr(blank + skip);
  }
  return SIPCreateParsed(head.c_str(), body.c_str(), into, nullptr);
}

// The zeroed port lets the system pick a free one, which getsockname then reads back. A stream
// socket is bound but not yet listening.
SOCKET BindLoopback(int type, int* port) {
  SOCKET s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  return s;
}

void DnsPut16(std::vector<unsigned char>* b, int v) {
  b->push_back(static_cast<unsigned char>(v >> 8));
  b->push_back(static_cast<unsigned char>(v));
}

// Writes each label after its length and ends with a zero byte: "a.example" becomes 1, "a", 7,
// "example", 0. An empty name is just the zero.
void DnsPutName(std::vector<unsigned char>* b, const std::string& name) {
  size_t at = 0;
  while (at < name.size()) {
    size_t dot = name.find('.', at);
    if (dot == std::string::npos) dot = name.size();
    b->push_back(static_cast<unsigned char>(dot - at));
    b->insert(b->end(), name.begin() + static_cast<long>(at), name.begin() + static_cast<long>(dot));
    at = dot + 1;
  }
  b->push_back(0);
}
