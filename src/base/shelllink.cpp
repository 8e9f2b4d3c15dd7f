/*
 * Reads and writes shortcut files by moving values between a plain record and the COM shell link
 * object. Both directions obtain the link and its persistence interface from one helper, hold them
 * in scoped references and convert the file path to UTF-16. Reading expects COM to be running on
 * the thread, while writing starts and ends it around its own work.
 */
#include "base/shelllink.h"

#include <platform/com.h>
#include <platform/shell.h>
#include <platform/text.h>

#include <cstring>
#include <memory>

namespace {

struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class I>
using ComRef = std::unique_ptr<I, Releaser>;

// The shell link object with its persistence interface; both null on failure.
bool MakeLink(ComRef<IShellLinkA>* link, ComRef<IPersistFile>* file) {
  IShellLinkA* made = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&made))))
    return false;
  // Handed over before the next query, so that the caller's reference releases the object should
  // that query fail.
  link->reset(made);
  IPersistFile* persist = nullptr;
  if (FAILED(made->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) return false;
  file->reset(persist);
  return true;
}

// The path as the persistence interface takes it: UTF-16, at most 511 characters.
void WidePath(const char* path, WCHAR (&wide)[512]) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 512);
  // With a source length of -1, n counts the terminator, so n - 1 is its index. A failed
  // conversion (0) gives the empty path.
  wide[n > 0 ? n - 1 : 0] = 0;
  wide[511] = 0;
}

template <size_t N>
bool Present(const char (&text)[N]) {
  // Bounded by the field size, so a completely filled field without a terminator counts as present
  // and is not read past.
  return strnlen(text, N) > 0;
}

// A copy of a record field that may lack its terminator.
template <size_t N>
struct Field {
  explicit Field(const char (&text)[N]) {
    std::memcpy(value, text, N);
    value[N] = 0;
  }
  char value[N + 1];
};

}  // namespace

BOOL ReadShellLink(ShellLinkRecord* record, const char* path) {
  if (!record || !path) return FALSE;
  ComRef<IShellLinkA> link;
  ComRef<IPersistFile> file;
  if (!MakeLink(&link, &file)) return FALSE;
  WCHAR wide[512];
  WidePath(path, wide);
  // The record is cleared only after both calls succeed; until then the caller's values stay as
  // they were.
  if (FAILED(file->Load(wide, STGM_READ)) || FAILED(link->Resolve(nullptr, SLR_NO_UI))) return FALSE;
  std::memset(record, 0, sizeof *record);
  // The size less one leaves the last byte at the zero written by memset.
  link->GetPath(record->target, sizeof record->target - 1, nullptr, SLGP_UNCPRIORITY);
  link->GetDescription(record->description, sizeof record->description - 1);
  int icon = 0;
  link->GetIconLocation(record->iconLocation, sizeof record->iconLocation - 1, &icon);
  record->iconIndex = icon;
  link->GetArguments(record->arguments, sizeof record->arguments);
  link->GetWorkingDirectory(record->workingDirectory, sizeof record->workingDirectory - 1);
  int show = 0;
  link->GetShowCmd(&show);
  record->showCommand = show;
  return SUCCEEDED(link->GetHotkey(&record->hotKey));
}

BOOL CreateShellLink(const ShellLinkRecord* record, const char* path) {
  if (!record || !path) return FALSE;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BOOL saved = FALSE;
  {
    // This inner scope releases both interfaces before CoUninitialize runs below.
    ComRef<IShellLinkA> link;
    ComRef<IPersistFile> file;
    if (MakeLink(&link, &file)) {
      if (Present(record->target)) link->SetPath(Field(record->target).value);
      if (Present(record->description)) link->SetDescription(Field(record->description).value);
      if (Present(record->arguments)) link->SetArguments(Field(record->arguments).value);
      if (Present(record->workingDirectory)) link->SetWorkingDirectory(Field(record->workingDirectory).value);
      if (Present(record->iconLocation)) link->SetIconLocation(Field(record->iconLocation).value, record->iconIndex);
      if (record->hotKey) link->SetHotkey(record->hotKey);
      if (record->showCommand) link->SetShowCmd(record->showCommand);
      WCHAR wide[512];
      WidePath(path, wide);
      saved = SUCCEEDED(file->Save(wide, TRUE));
    }
  }
  // S_FALSE (COM already running on the thread) counts as success and needs its matching call. A
  // failure, such as a thread already in another apartment mode, must not be balanced.
  if (SUCCEEDED(init)) CoUninitialize();
  return saved;
}
