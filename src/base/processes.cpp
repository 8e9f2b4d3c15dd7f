/*
 * Takes a snapshot of the running processes and hands it out entry by entry; it also formats a
 * network adapter's address and turns down firewall requests. A list is loaded, then built, then
 * walked until the walk reports its end. Building again replaces the entries and starts from the
 * front. Load and build record their outcome in the list, while a walk reports through the
 * caller's variable.
 */
#include "base/processes.h"

#include <platform/sync.h>
#include <platform/iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/log.h"

BOOL ProcessListLoad(ProcessList* list) {
  const BOOL loaded = LoadPsapiFunctions(&list->api);
  list->status = loaded ? PROCESSLIST_OK : PROCESSLIST_NOLIBRARY;
  return loaded;
}

BOOL ProcessListBuild(ProcessList* list) {
  list->entries.clear();
  list->position = 0;
  // Before a successful load the EnumProcesses pointer is null and must not be called.
  if (!list->api.psapiLoaded) {
    list->status = PROCESSLIST_NOLIBRARY;
    return FALSE;
  }
  constexpr DWORD kMaxProcesses = 4096;
  auto ids = std::make_unique<DWORD[]>(kMaxProcesses);
  DWORD bytes = 0;
  if (!list->api.EnumProcesses(ids.get(), kMaxProcesses * sizeof(DWORD), &bytes)) {
    list->status = PROCESSLIST_ENUMFAILED;
    return FALSE;
  }
  // The count comes back in bytes: 40 bytes of 4-byte ids make 10 entries. A process that cannot
  // be opened is still listed, with the path zeroed here.
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    ProcessListEntry entry{static_cast<INT32>(ids[i]), {}};
    // The limited query reads the executable alone, not the process's memory map.
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[i])) {
      DWORD size = sizeof entry.path;
      if (!QueryFullProcessImageNameA(process, 0, entry.path, &size)) entry.path[0] = '\0';
      CloseHandle(process);
    }
    list->entries.push_back(entry);
  }
  list->status = PROCESSLIST_OK;
  return TRUE;
}

BOOL ProcessListNext(ProcessList* list, DWORD* status, ProcessListEntry* entry) {
  if (list->position > list->entries.size()) {
    *status = PROCESSLIST_BEYOND;
    return FALSE;
  }
  if (list->position == list->entries.size()) {
    *status = PROCESSLIST_END;
    return FALSE;
  }
  *entry = list->entries[list->position++];
  *status = PROCESSLIST_OK;
  return TRUE;
}

void ProcessListFree(ProcessList* list) {
  if (!list) return;
  OptionalApiFreeLibraries(&list->api);
  // The record must come from new.
  delete list;
}

BOOL GetFirstAdapterAddress(char* text) {
  ULONG size = 0;
  std::unique_ptr<BYTE[]> block;
  DWORD result = GetAdaptersInfo(nullptr, &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    block = std::make_unique<BYTE[]>(size);
    result = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(block.get()), &size);
  }
  // A first call that succeeds outright leaves no block, and there is then no adapter to read.
  if (result != NO_ERROR || !block) return FALSE;
  const auto* first = reinterpret_cast<const IP_ADAPTER_INFO*>(block.get());
  // Each terminator is overwritten by the next pair of digits; the last one lands at text[16].
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", first->Address[i]);
  return TRUE;
}

BOOL FirewallAuthorizeApplication(const char* path, const char* name, BOOL add) {
  ZELTrace("FirewallAuthorizeApplication: no firewall interface on this system; %s (%s) not %s",
           path ? path : "", name ? name : "", add ? "added" : "removed");
  return FALSE;
}
