// The interface address table (GetIpAddrTable) over getifaddrs: one row per IPv4 address of the
// host's interfaces, loopback included.
#pragma once

#include <platform/types.h>

#define ANY_SIZE 1
#define MIB_IPADDR_PRIMARY 0x0001
#define MIB_IPADDR_DISCONNECTED 0x0008

struct MIB_IPADDRROW {
  DWORD dwAddr;       // network byte order
  DWORD dwIndex;      // interface index
  DWORD dwMask;       // network byte order
  DWORD dwBCastAddr;  // 1 when the interface broadcasts, else 0
  DWORD dwReasmSize;
  unsigned short unused1;
  unsigned short wType;  // MIB_IPADDR_* flags
};
using PMIB_IPADDRROW = MIB_IPADDRROW*;

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[ANY_SIZE];
};
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;

// Fills the table when *size is enough (NO_ERROR); else ERROR_INSUFFICIENT_BUFFER with the size
// needed in *size. A null size gives ERROR_INVALID_PARAMETER. With `order` the rows are sorted by
// address, ascending.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order);
