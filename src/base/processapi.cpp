/*
 * Fills a caller's ProcessApiTable with function pointers and empties it again, in two independent
 * groups. A load assigns its whole group, checks it, and then either sets the loaded flag or
 * clears the group, so a flag set here means that no pointer of that group is null. The release
 * function goes by those flags and clears them, so a second call does nothing.
 */
#include "base/processapi.h"

#include <platform/process.h>
#include <platform/resources.h>

namespace {

// Leaves status alone, so a 2 from a failed load can still be read after a later release.
void ClearPsapi(ProcessApiTable* table) {
  table->psapi = nullptr;
  table->GetModuleFileNameExA = nullptr;
  table->EnumProcessModules = nullptr;
  table->EnumProcesses = nullptr;
  table->GetModuleInformation = nullptr;
  table->psapiLoaded = FALSE;
}

void ClearToolhelp(ProcessApiTable* table) {
  table->kernel32 = nullptr;
  table->CreateToolhelp32Snapshot = nullptr;
  table->Process32First = table->Process32Next = nullptr;
  table->Module32First = table->Module32Next = nullptr;
  table->toolhelpLoaded = FALSE;
}

// Each pointer may have its own function type, since F is a pack. The fold stops at the first null
// one.
template <typename... F>
bool AllPresent(F*... functions) {
  return ((functions != nullptr) && ...);
}

}  // namespace

BOOL LoadPsapiFunctions(ProcessApiTable* table) {
  if (!table) return FALSE;
  table->psapi = GetModuleHandleA(nullptr);
  table->GetModuleFileNameExA = &::GetModuleFileNameExA;
  table->EnumProcessModules = &::EnumProcessModules;
  table->EnumProcesses = &::EnumProcesses;
  table->GetModuleInformation = &::GetModuleInformation;
  if (!table->psapi || !AllPresent(table->GetModuleFileNameExA, table->EnumProcessModules, table->EnumProcesses,
                                   table->GetModuleInformation)) {
    // Clearing the whole group keeps a caller from finding some pointers set beside an unset flag.
    ClearPsapi(table);
    table->status = 2;
    return FALSE;
  }
  table->psapiLoaded = TRUE;
  return TRUE;
}

BOOL LoadToolhelpFunctions(ProcessApiTable* table) {
  if (!table) return FALSE;
  table->kernel32 = GetModuleHandleA(nullptr);
  table->CreateToolhelp32Snapshot = &::CreateToolhelp32Snapshot;
  table->Process32First = &::Process32First;
  table->Process32Next = &::Process32Next;
  table->Module32First = &::Module32First;
  table->Module32Next = &::Module32Next;
  if (!table->kernel32 || !AllPresent(table->CreateToolhelp32Snapshot, table->Process32First, table->Process32Next,
                                      table->Module32First, table->Module32Next)) {
    ClearToolhelp(table);
    table->status = 2;
    return FALSE;
  }
  table->toolhelpLoaded = TRUE;
  return TRUE;
}

void OptionalApiFreeLibraries(ProcessApiTable* table) {
  if (!table) return;
  if (table->psapiLoaded) {
    FreeLibrary(table->psapi);
    ClearPsapi(table);
  }
  if (table->toolhelpLoaded) {
    FreeLibrary(table->kernel32);
    ClearToolhelp(table);
  }
}
