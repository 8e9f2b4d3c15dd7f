// The interface address table (GetIpAddrTable) over getifaddrs: one row per IPv4 address of the
// host's interfaces, loopback included.
#pragma once

#include <platform/files.h>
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

// The adapter list (GetAdaptersInfo) over getifaddrs: one record per interface that has a hardware
// address, loopback left out, in the kernel's order; each with its first IPv4 address and mask.
#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  LONGLONG LeaseObtained;
  LONGLONG LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

// Fills the list when *size is enough (NO_ERROR); else ERROR_BUFFER_OVERFLOW with the size needed
// in *size. ERROR_NO_DATA when there is no such adapter; ERROR_INVALID_PARAMETER for a null size.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapters, ULONG* size);

// ICMP echo over an unprivileged ICMP socket (socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP)); the
// kernel allows it to the groups of net.ipv4.ping_group_range. Without that permission
// IcmpCreateFile fails with ERROR_ACCESS_DENIED and writes one line on standard error.
struct IP_OPTION_INFORMATION {
  UCHAR Ttl;
  UCHAR Tos;
  UCHAR Flags;
  UCHAR OptionsSize;
  UCHAR* OptionsData;
};
using PIP_OPTION_INFORMATION = IP_OPTION_INFORMATION*;
struct ICMP_ECHO_REPLY {
  ULONG Address;        // network byte order
  ULONG Status;         // IP_SUCCESS (0) or IP_REQ_TIMED_OUT (11010)
  ULONG RoundTripTime;  // milliseconds
  USHORT DataSize;
  USHORT Reserved;
  PVOID Data;
  IP_OPTION_INFORMATION Options;
};
using PICMP_ECHO_REPLY = ICMP_ECHO_REPLY*;
#define IP_SUCCESS 0
#define IP_REQ_TIMED_OUT 11010

HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE icmp);
// One echo to the IPv4 address (network byte order); the reply buffer needs room for one
// ICMP_ECHO_REPLY and the data (and 8 bytes more). Answers the number of replies (0 or 1); a
// time-out gives 0 with IP_REQ_TIMED_OUT as the last error.
DWORD IcmpSendEcho(HANDLE icmp, ULONG destination, LPVOID requestData, WORD requestSize,
                   PIP_OPTION_INFORMATION options, LPVOID replyBuffer, DWORD replySize, DWORD timeout);

// Changes of the host's IPv4 addresses, over a netlink socket (RTM_NEWADDR and RTM_DELADDR of
// RTMGRP_IPV4_IFADDR). With neither argument NotifyAddrChange blocks until the next change
// (NO_ERROR). With an OVERLAPPED whose hEvent is an event, it answers ERROR_IO_PENDING at once and
// sets the event on the next change (Internal then 0); *handle (when given) receives the event.
// Only the first change after the call counts; call again for the next. CancelIPChangeNotify ends
// a pending wait without setting the event (FALSE when none is pending for that OVERLAPPED).
// Errors: ERROR_INVALID_PARAMETER (an OVERLAPPED without event), the socket's error otherwise.
DWORD NotifyAddrChange(HANDLE* handle, LPOVERLAPPED overlapped);
BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped);
