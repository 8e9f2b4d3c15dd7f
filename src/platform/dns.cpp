/*
 * Looks up A and SRV records through the system's resolver library and returns them as a linked
 * list. DnsQuery_A gives each query a resolver state of its own and passes the raw answer to
 * DnsParseAnswer, whose helper Parse walks the message and appends the records of the wanted type.
 * A caller owns the list it gets and ends it with DnsRecordListFree. The server override is the
 * state that queries share, guarded by g_serverLock.
 */
#include <arpa/nameser.h>
#include <netdb.h>
#include <platform/dns.h>
#include <resolv.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_serverLock;
bool g_haveServer = false;
sockaddr_in g_server{};

WORD Read16(const unsigned char* p) {
  return static_cast<WORD>((p[0] << 8) | p[1]);
}
DWORD Read32(const unsigned char* p) {
  // The casts come before the shifts: p[0] would otherwise promote to int, and a byte of 0x80 or
  // more shifted by 24 would reach the sign bit.
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

char* Duplicate(const char* text) {
  size_t length = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

DNS_STATUS FromRcode(int rcode) {
  switch (rcode) {
    case 0:
      return 0;
    case 1:
      return DNS_ERROR_RCODE_FORMAT_ERROR;
    case 2:
      return DNS_ERROR_RCODE_SERVER_FAILURE;
    case 3:
      return DNS_ERROR_RCODE_NAME_ERROR;
    case 4:
      return DNS_ERROR_RCODE_NOT_IMPLEMENTED;
    default:
      return DNS_ERROR_RCODE_REFUSED;
  }
}

// Reads the answer section; every length is checked against the end of the answer.
DNS_STATUS Parse(const unsigned char* answer, int length, WORD type, PDNS_RECORD* results) {
  if (length < 12) return ERROR_INVALID_DATA;
  const unsigned char* end = answer + length;
  const int rcode = answer[3] & 0x0F;
  if (rcode != 0) return FromRcode(rcode);
  const int questions = Read16(answer + 4);
  const int answers = Read16(answer + 6);
  const unsigned char* p = answer + 12;
  char name[NS_MAXDNAME];
  for (int i = 0; i < questions; ++i) {
    // n is the space the name takes in the message, not its expanded length: a compressed name may
    // take only 2 bytes. The 4 bytes after it are the question's type and class.
    int n = dn_expand(answer, end, p, name, sizeof name);
    if (n < 0 || p + n + 4 > end) return ERROR_INVALID_DATA;
    p += n + 4;
  }
  // tail points at the link to fill next, so records keep the answer's order and the first lands
  // in *results.
  PDNS_RECORD* tail = results;
  for (int i = 0; i < answers; ++i) {
    int n = dn_expand(answer, end, p, name, sizeof name);
    if (n < 0 || p + n + 10 > end) return ERROR_INVALID_DATA;
    p += n;
    const WORD rrType = Read16(p);
    const DWORD ttl = Read32(p + 4);
    const WORD dataLength = Read16(p + 8);
    p += 10;
    if (p + dataLength > end) return ERROR_INVALID_DATA;
    const unsigned char* data = p;
    p += dataLength;
    // A CNAME ahead of the wanted A record is passed over here; p already stands at the next
    // record.
    if (rrType != type) continue;
    // Zeroed memory ends the list at this record and lets DnsRecordListFree take it before its
    // names are set.
    auto* record = static_cast<DNS_RECORDA*>(std::calloc(1, sizeof(DNS_RECORDA)));
    if (record == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    record->pName = Duplicate(name);
    record->wType = rrType;
    record->dwTtl = ttl;
    if (rrType == DNS_TYPE_A) {
      if (dataLength != 4) {
        // The record is not linked yet, so it is freed here; DnsParseAnswer frees those already in
        // the list.
        DnsRecordListFree(record, DnsFreeRecordList);
        return ERROR_INVALID_DATA;
      }
      // The address stays in network byte order, while Read16 turns the SRV numbers into host
      // order.
      std::memcpy(&record->Data.A.IpAddress, data, 4);
      record->wDataLength = sizeof(DNS_A_DATA);
    } else {
      char target[NS_MAXDNAME];
      // Priority, weight and port take 6 bytes and the shortest name, the root, takes 1: hence 7.
      if (dataLength < 7 || dn_expand(answer, end, data + 6, target, sizeof target) < 0) {
        DnsRecordListFree(record, DnsFreeRecordList);
        return ERROR_INVALID_DATA;
      }
      record->Data.SRV.wPriority = Read16(data);
      record->Data.SRV.wWeight = Read16(data + 2);
      record->Data.SRV.wPort = Read16(data + 4);
      record->Data.SRV.pNameTarget = Duplicate(target);
      record->wDataLength = sizeof(DNS_SRV_DATAA);
    }
    *tail = record;
    tail = &record->pNext;
  }
  return *results != nullptr ? 0 : DNS_INFO_NO_RECORDS;
}

}  // namespace

DNS_STATUS DnsParseAnswer(const unsigned char* answer, int length, WORD type, PDNS_RECORD* results) {
  *results = nullptr;
  const DNS_STATUS status = Parse(answer, length, type, results);
  if (status != 0 && *results != nullptr) {
    DnsRecordListFree(*results, DnsFreeRecordList);
    *results = nullptr;
  }
  return status;
}

DNS_STATUS DnsQuery_A(const char* name, WORD type, DWORD, void*, PDNS_RECORD* results, void*) {
  if (results == nullptr || name == nullptr || (type != DNS_TYPE_A && type != DNS_TYPE_SRV)) {
    return ERROR_INVALID_PARAMETER;
  }
  *results = nullptr;
  struct __res_state state {};
  if (res_ninit(&state) != 0) return ERROR_TIMEOUT;
  {
    // The lock covers only the copy, so a slow query does not hold up others.
    std::lock_guard<std::mutex> hold(g_serverLock);
    if (g_haveServer) {
      state.nscount = 1;
      state.nsaddr_list[0] = g_server;
    }
  }
  state.retrans = 2;
  state.retry = 2;
  unsigned char answer[NS_MAXMSG];
  int length = res_nquery(&state, name, ns_c_in, type, answer, sizeof answer);
  DNS_STATUS status = 0;
  if (length < 0) {
    // res_nquery hides the answer of a failed name; h_errno tells it apart from silence.
    status = state.res_h_errno == HOST_NOT_FOUND ? DNS_ERROR_RCODE_NAME_ERROR
             : state.res_h_errno == NO_DATA      ? DNS_INFO_NO_RECORDS
             : state.res_h_errno == NO_RECOVERY  ? DNS_ERROR_RCODE_SERVER_FAILURE
                                                 : ERROR_TIMEOUT;
  } else {
    status = DnsParseAnswer(answer, length, type, results);
  }
  res_nclose(&state);
  return status;
}

void DnsRecordListFree(PDNS_RECORD records, DNS_FREE_TYPE) {
  while (records != nullptr) {
    PDNS_RECORD next = records->pNext;
    std::free(records->pName);
    if (records->wType == DNS_TYPE_SRV) std::free(records->Data.SRV.pNameTarget);
    std::free(records);
    records = next;
  }
}

void DnsSetResolverServer(const sockaddr_in* server) {
  std::lock_guard<std::mutex> hold(g_serverLock);
  // Null goes back to the servers that res_ninit sets up; a query past its copy keeps the server
  // it has.
  g_haveServer = server != nullptr;
  if (server != nullptr) g_server = *server;
}
