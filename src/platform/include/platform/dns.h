// DnsQuery_A over the system resolver (res_nquery): A and SRV records, returned as a list that
// DnsRecordListFree releases. Status codes are those of the platform: 0, DNS_ERROR_RCODE_* for an
// answer with an error code, ERROR_TIMEOUT when no server answered, ERROR_INVALID_DATA for an
// answer that cannot be read.
#pragma once

#include <netinet/in.h>
#include <platform/types.h>

using DNS_STATUS = LONG;

#define DNS_TYPE_A 0x0001
#define DNS_TYPE_SRV 0x0021
#define DNS_QUERY_STANDARD 0x00000000
#define DNS_ERROR_RCODE_FORMAT_ERROR 9001L
#define DNS_ERROR_RCODE_SERVER_FAILURE 9002L
#define DNS_ERROR_RCODE_NAME_ERROR 9003L
#define DNS_ERROR_RCODE_NOT_IMPLEMENTED 9004L
#define DNS_ERROR_RCODE_REFUSED 9005L
#define DNS_INFO_NO_RECORDS 9501L

enum DNS_FREE_TYPE { DnsFreeFlat = 0, DnsFreeRecordList = 1 };

struct DNS_A_DATA {
  DWORD IpAddress;  // network byte order
};

struct DNS_SRV_DATAA {
  char* pNameTarget;
  WORD wPriority;
  WORD wWeight;
  WORD wPort;
  WORD Pad;
};

struct DNS_RECORDA {
  DNS_RECORDA* pNext;
  char* pName;
  WORD wType;
  WORD wDataLength;
  DWORD Flags;
  DWORD dwTtl;
  DWORD dwReserved;
  union {
    DNS_A_DATA A;
    DNS_SRV_DATAA SRV;
    DNS_SRV_DATAA Srv;
  } Data;
};
using PDNS_RECORD = DNS_RECORDA*;

// The answer records of the asked type (others in the answer are skipped), in answer order.
DNS_STATUS DnsQuery_A(const char* name, WORD type, DWORD options, void* extra, PDNS_RECORD* results, void* reserved);
void DnsRecordListFree(PDNS_RECORD records, DNS_FREE_TYPE freeType);
// Reads an answer message as DnsQuery_A does: the same status, and on success the records of the
// asked type; on failure *results is null.
DNS_STATUS DnsParseAnswer(const unsigned char* answer, int length, WORD type, PDNS_RECORD* results);

// Sends every later query to this name server instead of the system's (null: the system's again).
void DnsSetResolverServer(const sockaddr_in* server);
