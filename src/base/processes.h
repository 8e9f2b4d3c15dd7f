// The process list, the hardware address of the first network adapter and the firewall exception,
// as the core script functions ask for them (the owner of the process and the administrator test are the platform's
// GetProcessOwner and IsUserAdministrator).
#pragma once

#include <platform/types.h>

#include <vector>

#include "base/processapi.h"

struct ProcessListEntry {
  INT32 id;
  char path[MAX_PATH];  // the executable, empty when the process could not be opened
};

// Status words of a process list.
inline constexpr DWORD PROCESSLIST_OK = 0;
inline constexpr DWORD PROCESSLIST_NOLIBRARY = 1;
inline constexpr DWORD PROCESSLIST_NOENTRIES = 3;
inline constexpr DWORD PROCESSLIST_ENUMFAILED = 4;
inline constexpr DWORD PROCESSLIST_END = 5;
inline constexpr DWORD PROCESSLIST_BEYOND = 6;

struct ProcessList {
  ProcessApiTable api{};
  DWORD status = 0;
  std::vector<ProcessListEntry> entries;
  size_t position = 0;
};

// Loads the process-status functions; the status becomes 0, or 1 when they are missing.
BOOL ProcessListLoad(ProcessList* list);
// Collects the ids of every process (at most 4,096) with the executable of each whose path may be
// queried. The status becomes 0, or 4 when the enumeration fails.
BOOL ProcessListBuild(ProcessList* list);
// Copies the next entry: status 0 with the entry, 5 at the end, 6 when the position lies beyond.
BOOL ProcessListNext(ProcessList* list, DWORD* status, ProcessListEntry* entry);
// Frees the functions' library and the record.
void ProcessListFree(ProcessList* list);

// The hardware address of the first network adapter as 16 hexadecimal digits (its first eight
// address bytes, "%02X" each) into a buffer of at least 17 characters; 1 on success.
BOOL GetFirstAdapterAddress(char* text);

// Adds (add) or removes the program's exception in the machine's firewall. There is no firewall
// interface to ask here, so it changes nothing: 0 with a log line. It never switches a firewall
// off and never opens a port.
BOOL FirewallAuthorizeApplication(const char* path, const char* name, BOOL add);
