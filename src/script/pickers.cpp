#include "script/pickers.h"

#include <platform/com.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/comptr.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/messages.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "script/arguments_internal.h"
#include "script/callhelpers.h"
#include "windows/windowfunctions.h"

namespace {

enum : DISPID {
  kSelectOpenFileName = 15201,
  kSelectSaveFileName = 15202,
  kSelectOpenFolderName = 15203,
};

constexpr DWORD kOpenFlags = 0x881808;
constexpr DWORD kSaveFlags = 0x88180A;
constexpr DWORD kFileRoom = 9217;
constexpr DWORD kFilterRoom = 1024;
constexpr DWORD kDeliveryFlags = ZELAPC_COALESCE | ZELAPC_NOCALLER;

char* HeapText(const std::string& text, size_t room) {
  char* copy = static_cast<char*>(HeapAllocExt(text.size() + room + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A path argument (the initial file or folder) as every member takes one: the picker lists that
// folder.
std::string PathText(DISPPARAMS* params, UINT index) {
  char* path = ZELVariantToFilePath(ZELArgument(params, index));
  std::string out = path ? path : "";
  HeapFreeExt(path);
  return out;
}

// While a picker is open its owner's window is held as by a modal window (its blocking depth
// counts the picker; the page's IsModal reads true). Begun on the page's thread when the picker
// starts, ended from the picker's thread before its answer is delivered.
void Hold(HWND owner, bool begin) {
  if (!owner || !IsWindow(owner)) return;
  // The picker's thread does not wait on a page thread that takes no messages (a program that
  // ends): the end then comes as a posted message.
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(owner, CMSG_ZELMODALHOLD, begin ? 1 : 0, 0, SMTO_ABORTIFHUNG, 5000, &answer))
    PostMessageA(owner, CMSG_ZELMODALHOLD, begin ? 1 : 0, 0);
}

// Ends the hold of the owner and delivers the text under the name to the container of the window;
// nothing without one.
void Deliver(HWND owner, const char* name, const std::string& text) {
  Hold(owner, false);
  ZELContainerRef container = ZELGetBaseContainer(owner);
  if (!container || !name || !*name) return;
  VARIANT argument;
  VariantInit(&argument);
  VariantFromAnsi(&argument, text.c_str());
  ZELDeliverAPC(container->Window(), name, nullptr, container, &argument, nullptr, kDeliveryFlags, nullptr, 0, nullptr);
  VariantClear(&argument);
}

void FreeFileBlock(OPENFILENAMEA* block) {
  HeapFreeExt(const_cast<char*>(block->lpstrTitle));
  HeapFreeExt(const_cast<char*>(block->lpstrFilter));
  HeapFreeExt(block->lpstrFile);
  HeapFreeExt(reinterpret_cast<char*>(block->lCustData));
  HeapFreeExt(block);
}

void FreeFolderBlock(BROWSEINFOA* block) {
  if (auto* request = reinterpret_cast<ZELFolderRequest*>(block->lParam)) {
    HeapFreeExt(request->initialFolder);
    HeapFreeExt(request->title);
    HeapFreeExt(request->deliveryName);
    HeapFreeExt(request);
  }
  HeapFreeExt(block->pszDisplayName);
  HeapFreeExt(block);
}

// A callback that will never be called leaves the interface table.
void RevokeCallback(const std::string& name) {
  if (name.find_first_not_of("0123456789") == std::string::npos) GITRevokeInterface(std::stoul(name));
}

unsigned RunFileDialog(OPENFILENAMEA* block, BOOL (*dialog)(LPOPENFILENAMEA)) {
  OleInitialize(nullptr);
  unsigned delivered = 0;
  if (dialog(block)) {
    delivered = FileDialogComplete(block) ? 1 : 0;
  } else {
    if (const DWORD error = CommDlgExtendedError()) ZELTrace("!RunFileDialog: the picker failed (%u)", error);
    Deliver(block->hwndOwner, reinterpret_cast<const char*>(block->lCustData), "");
    FreeFileBlock(block);
  }
  OleUninitialize();
  return delivered;
}

// The page's callback as a delivery name: a function object is entered in the interface table
// (the delivery revokes it), a text is the name itself.
std::string CallbackName(DISPPARAMS* params) {
  VARIANT* value = ZELArgument(params, 0);
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  if (value && value->vt == VT_DISPATCH) {
    const DWORD cookie = value->pdispVal ? GITRegisterUnknown(value->pdispVal) : 0;
    return cookie ? std::to_string(cookie) : std::string();
  }
  return ZELArgumentText(params, 0);
}

// "Description:pattern,pattern;..." in the dialog's form: pairs of NUL-ended texts, the patterns
// separated by ";", and a final NUL.
char* FilterText(const std::string& script) {
  std::string text = script + ";";
  for (char& c : text) {
    if (c == ',' || c == '+')
      c = ';';
    else if (c == ';')
      c = ',';
  }
  for (char& c : text)
    if (c == ':' || c == ',') c = 0;
  char* block = static_cast<char*>(HeapAllocExt(text.size() + kFilterRoom + 2));
  if (block) std::memcpy(block, text.data(), text.size());
  return block;
}

LONG SelectFile(CZELDispatchEx* object, DISPID id, DISPPARAMS* params) {
  const std::string name = CallbackName(params);
  if (name.empty()) return 1;
  auto* block = static_cast<OPENFILENAMEA*>(HeapAllocExt(sizeof(OPENFILENAMEA)));
  if (!block) return 1;
  block->lStructSize = sizeof(OPENFILENAMEA);
  block->hwndOwner = object->owner;
  block->lCustData = reinterpret_cast<LPARAM>(HeapText(name, 0));
  block->lpstrTitle = HeapText(ZELArgumentText(params, 1), 0);
  block->lpstrFilter = FilterText(ZELArgumentText(params, 2));
  VARIANT* index = ZELArgument(params, 3);
  block->nFilterIndex = index ? static_cast<DWORD>(VariantToInt(*index)) : 0;
  block->lpstrFile = HeapText(PathText(params, 4), kFileRoom);
  block->nMaxFile = 8192;
  VARIANT* bits = ZELArgument(params, 5);
  const LONG options = bits ? VariantToInt(*bits) : 0;
  if (id == kSelectSaveFileName) {
    block->Flags = kSaveFlags;
  } else {
    block->Flags = kOpenFlags | ((options & 1) ? OFN_ALLOWMULTISELECT : 0) | ((options & 4) ? OFN_HIDEREADONLY : 0) |
                   ((options & 2) ? OFN_NODEREFERENCELINKS : 0);
  }
  HWND owner = block->hwndOwner;
  Hold(owner, true);
  const BOOL started =
      id == kSelectSaveFileName ? ZELStartSaveFileDialogThread(block) : ZELStartOpenFileDialogThread(block);
  if (started) return 0;
  Hold(owner, false);
  RevokeCallback(name);
  FreeFileBlock(block);
  return 1;
}

LONG SelectFolder(CZELDispatchEx* object, DISPPARAMS* params) {
  const std::string name = CallbackName(params);
  if (name.empty()) return 1;
  auto* request = static_cast<ZELFolderRequest*>(HeapAllocExt(sizeof(ZELFolderRequest)));
  auto* block = static_cast<BROWSEINFOA*>(HeapAllocExt(sizeof(BROWSEINFOA)));
  request->initialFolder = HeapText(PathText(params, 1), 0);
  request->title = HeapText(ZELArgumentText(params, 2), 0);
  request->deliveryName = HeapText(name, 0);
  VARIANT* bits = ZELArgument(params, 3);
  const LONG options = bits ? VariantToInt(*bits) : 0;
  block->hwndOwner = object->owner;
  block->lpszTitle = request->title;
  block->ulFlags = ((options & 1) ? 0x4051u : 0x51u) | ((options & 2) ? BIF_BROWSEINCLUDEURLS : 0) |
                   ((options & 4) ? BIF_RETURNFSANCESTORS : 0);
  block->lpfn = ZELFolderPickerCallback;
  block->lParam = reinterpret_cast<LPARAM>(request);
  HWND owner = block->hwndOwner;
  Hold(owner, true);
  if (ZELStartFolderDialogThread(block)) return 0;
  Hold(owner, false);
  RevokeCallback(name);
  FreeFolderBlock(block);
  return 1;
}

}  // namespace

int CALLBACK ZELFolderPickerCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  auto* request = reinterpret_cast<ZELFolderRequest*>(data);
  if (message != BFFM_INITIALIZED || !request) return 0;
  ZELSetWindowTitleText(request->title, dialog);
  if (request->initialFolder && *request->initialFolder)
    SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(request->initialFolder));
  return 0;
}

std::string ZELFileDialogResult(const char* buffer, WORD nameOffset) {
  if (!buffer || !*buffer) return {};
  const char* folder = buffer;
  const char* name = folder + std::strlen(folder) + 1;
  // One file: what follows its NUL is whatever the buffer held before (the page's initial text).
  if (nameOffset <= std::strlen(folder) || !*name) return "\"" + std::string(folder) + "\"";
  // A drive's root ("C:\\") already ends with its separator.
  std::string prefix = folder;
  if (prefix.back() != '\\') prefix += '\\';
  std::string result;
  for (; *name; name += std::strlen(name) + 1) {
    if (!result.empty()) result += ',';
    result += "\"" + prefix + name + "\"";
  }
  return result;
}

BOOL FileDialogComplete(OPENFILENAMEA* block) {
  // The name's offset tells one file from several: a single name without extension has an
  // extension offset of 0 too.
  Deliver(block->hwndOwner, reinterpret_cast<const char*>(block->lCustData),
          ZELFileDialogResult(block->lpstrFile, block->nFileOffset));
  FreeFileBlock(block);
  return TRUE;
}

unsigned thGetOpenFileName(OPENFILENAMEA* block) {
  return RunFileDialog(block, GetOpenFileNameA);
}

unsigned thGetSaveFileName(OPENFILENAMEA* block) {
  return RunFileDialog(block, GetSaveFileNameA);
}

unsigned thSHBrowseForFolderExt(BROWSEINFOA* block) {
  OleInitialize(nullptr);
  auto* request = reinterpret_cast<ZELFolderRequest*>(block->lParam);
  block->pszDisplayName = static_cast<char*>(HeapAllocExt(MAX_PATH + 1));
  std::string path;
  if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(block)) {
    char text[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListA(chosen, text)) path = text;
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
      allocator->Free(chosen);
      allocator->Release();
    }
  }
  Deliver(block->hwndOwner, request ? request->deliveryName : nullptr, path);
  FreeFolderBlock(block);
  OleUninitialize();
  return 0;
}

void ZELRegisterFilePickers() {
  ZELSetFileDialogThreads({thGetOpenFileName, thGetSaveFileName, thSHBrowseForFolderExt});
}

HRESULT ZELCCInvokePickers(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (id != kSelectOpenFileName && id != kSelectSaveFileName && id != kSelectOpenFolderName)
    return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD) || !ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  const UINT count = ZELArgumentCount(params);
  if (count != (id == kSelectOpenFolderName ? 4u : 6u)) return DISP_E_BADPARAMCOUNT;
  const LONG code = id == kSelectOpenFolderName ? SelectFolder(object, params) : SelectFile(object, id, params);
  ZELSetVariantInt(result, code);
  return S_OK;
}
