// Fuzz target: a DNS answer message, read for A and for SRV records; every record's texts are read
// through to their end.
#include <platform/dns.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  for (WORD type : {WORD{DNS_TYPE_A}, WORD{DNS_TYPE_SRV}}) {
    PDNS_RECORD records = nullptr;
    const DNS_STATUS status = DnsParseAnswer(data, static_cast<int>(size), type, &records);
    if (status != 0 && records != nullptr) __builtin_trap();
    size_t total = 0;
    for (PDNS_RECORD r = records; r != nullptr; r = r->pNext) {
      total += std::strlen(r->pName);
      if (r->wType == DNS_TYPE_SRV) total += std::strlen(r->Data.SRV.pNameTarget);
    }
    DnsRecordListFree(records, DnsFreeRecordList);
    (void)total;
  }
  return 0;
}
