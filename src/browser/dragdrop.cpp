/*
 * Runs OLE drag and drop for page script in both directions. ZELFireDragDropEvent asks the page
 * what to drag, packs the reply into a CDataObject and blocks in DoDragDrop, during which OLE
 * calls back into a CDropSource that puts its decisions to the page. For drags coming in,
 * CDropTarget::DragEnter picks a single kind from the data and keeps it in acceptedKind, on which
 * DragOver and Drop rely. The kind says which clipboard format carries the data, and both sides
 * map it the same way. The objects live by COM reference counts.
 */
#include "browser/dragdrop.h"

#include <platform/clipboard.h>
#include <platform/oleauto.h>
#include <platform/threads.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/timers.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/lookups.h"

namespace {

constexpr DWORD kDragEventFlags = ZELAPC_ARRAY;
constexpr size_t kZELDropTextLimit = 2048;  // of the own data and its file-group name on a drop
constexpr DWORD kDragEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
// The bits are 1, 2 and 16, so the mask is 0x13. With just MK_CONTROL (8) held the test in
// QueryContinueDrag gives 0, meaning that the buttons are up.
constexpr DWORD kAnyButton = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;
constexpr DWORD kDropFilesHeader = 20;  // sizeof(DROPFILES), the offset of the list
constexpr DWORD kFileNameOffset = 76;   // of the one item's name in a FILEGROUPDESCRIPTORA

// QueryInterface of the objects here, which each answer IUnknown and one interface.
template <class Interface>
HRESULT QueryOne(Interface* self, REFIID riid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != iid) return E_NOINTERFACE;
  *object = self;
  self->AddRef();
  return S_OK;
}

// The same record serves for asking and offering: no target device, the whole content (-1) and a
// global memory block as the medium.
FORMATETC Format(CLIPFORMAT format) {
  return {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// A global block of `size` zeroed bytes in a medium; false when it cannot be had.
BYTE* NewBlock(STGMEDIUM* medium, SIZE_T size) {
  // The zero fill ends the strings that GetData copies in. With pUnkForRelease null,
  // ReleaseStgMedium frees the block, so it belongs to whoever receives the medium. It comes back
  // locked, and GetData unlocks it.
  HGLOBAL block = GlobalAlloc(GMEM_SHARE | GMEM_ZEROINIT, size);
  if (!block) return nullptr;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  medium->pUnkForRelease = nullptr;
  return static_cast<BYTE*>(GlobalLock(block));
}

// The device record has a variable length that tdSize states, so a plain struct copy would lose
// its tail. The caller owns the copy and frees it with CoTaskMemFree.
DVTARGETDEVICE* CopyDevice(const DVTARGETDEVICE* device) {
  if (!device) return nullptr;
  auto* copy = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(device->tdSize));
  if (copy) std::memcpy(copy, device, device->tdSize);
  return copy;
}

// The format enumerator: its record and formats live in task-allocator memory.
class FormatEnumerator final : public IEnumFORMATETC {
 public:
  // Copies the formats with their device records, so the caller's array may go afterwards. Null
  // when either block cannot be had.
  static FormatEnumerator* Create(const FORMATETC* formats, ULONG count, ULONG index) {
    void* memory = CoTaskMemAlloc(sizeof(FormatEnumerator));
    auto* list = static_cast<FORMATETC*>(CoTaskMemAlloc(sizeof(FORMATETC) * (count ? count : 1)));
    if (!memory || !list) {
      CoTaskMemFree(memory);
      CoTaskMemFree(list);
      return nullptr;
    }
    for (ULONG i = 0; i < count; ++i) {
      list[i] = formats[i];
      list[i].ptd = CopyDevice(formats[i].ptd);
    }
    return new (memory) FormatEnumerator(list, count, index);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return QueryOne(static_cast<IEnumFORMATETC*>(this), riid, IID_IEnumFORMATETC, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = --refs_;
    if (left == 0) {
      for (ULONG i = 0; i < count_; ++i) CoTaskMemFree(formats_[i].ptd);
      CoTaskMemFree(formats_);
      // Create built the object by placement new in task memory, so it needs the explicit
      // destructor call and CoTaskMemFree instead of delete.
      this->~FormatEnumerator();
      CoTaskMemFree(this);
    }
    return static_cast<ULONG>(left);
  }
  // Each device record handed out is a copy that the caller frees. Asked for 3 with one format
  // left, it gives 1, sets fetched to 1 and returns S_FALSE; the next call gives 0.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* out, ULONG* fetched) override {
    if (!out && count) return E_INVALIDARG;
    ULONG copied = 0;
    while (copied < count && index_ < count_) {
      out[copied] = formats_[index_];
      out[copied].ptd = CopyDevice(formats_[index_].ptd);
      ++copied;
      ++index_;
    }
    if (fetched) *fetched = copied;
    return copied == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left, not adding first, keeps index_ within count_ even for a huge
    // count.
    const ULONG left = count_ - index_;
    const ULONG skipped = count < left ? count : left;
    index_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    index_ = 0;
    return S_OK;
  }
  // The clone starts at the current position and owns copies of its own, so the two can be
  // released in either order.
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** clone) override {
    if (!clone) return E_POINTER;
    *clone = Create(formats_, count_, index_);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  FormatEnumerator(FORMATETC* formats, ULONG count, ULONG index) : formats_(formats), count_(count), index_(index) {}
  ~FormatEnumerator() = default;

  std::atomic<LONG> refs_{1};
  FORMATETC* formats_;
  ULONG count_;
  ULONG index_;
};

// The fields of a "kind,x,payload" answer after the first comma; false without one.
bool SplitAnswer(const std::string& answer, DWORD* kind, std::string* payload) {
  // For the reply 1,,"a.txt","b.txt" the kind is 1 and the empty middle field is skipped. The
  // payload runs from the second comma to the end, so its own commas stay in it. Without a second
  // comma it is empty, and a first field that is no number gives kind 0.
  const char* text = answer.c_str();
  const char* first = StrFindCharOutsideQuotes(',', text, TRUE, TRUE);
  if (!first) return false;
  std::string field(text, first);
  StrTrimQuotes(field.data());
  *kind = static_cast<DWORD>(std::strtoul(field.c_str(), nullptr, 10));
  const char* second = StrFindCharOutsideQuotes(',', first + 1, TRUE, TRUE);
  payload->assign(second ? second + 1 : "");
  StrTrimQuotes(payload->data());
  payload->resize(std::strlen(payload->c_str()));
  return true;
}

std::string AnsiText(const WCHAR* text) {
  char* converted = WideToAnsi(text, 0);
  std::string out = converted ? converted : "";
  HeapFreeExt(converted);
  return out;
}

std::string Unquoted(std::string text) {
  StrTrimQuotes(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The file list of kind 1: each path with its terminator, then the list's own; false (logged)
// when it would not fit the bound.
bool FileList(const std::string& payload, std::vector<BYTE>* list, DWORD* length) {
  // SplitAnswer has trimmed the outer quotes, which would turn the quoting of the items inside
  // out; putting a pair back restores it. The payload a.txt","b.txt becomes "a.txt","b.txt" and
  // gives two items, 12 bytes with their terminators.
  const std::string wrapped = "\"" + payload + "\"";
  const char* at = wrapped.c_str();
  for (;;) {
    const char* comma = StrFindCharOutsideQuotes(',', at, TRUE, TRUE);
    const std::string item = Unquoted(comma ? std::string(at, comma) : std::string(at));
    // The 2 stands for this item's terminator and the zero that ends the list, so the bound holds
    // for the finished list too.
    if (list->size() + item.size() + 2 > kZELDragFileListSize) {
      ZELTrace("ZELFireDragDropEvent: the file list is longer than %u bytes - drag refused", kZELDragFileListSize);
      return false;
    }
    list->insert(list->end(), item.begin(), item.end());
    list->push_back(0);
    if (!comma) break;
    at = comma + 1;
  }
  *length = static_cast<DWORD>(list->size());
  // The closing zero is not counted in length: for a.txt and b.txt that is 12, with 13 bytes in
  // the vector. GetData supplies it again from the extra zeroed byte of its block.
  list->push_back(0);
  return true;
}

// The scope object of an event about the object (null when it has no IDispatchEx).
CZELDispatchEx* ScopeOf(IUnknown* object, const ZELContainerRef& page) {
  IDispatchEx* parent = nullptr;
  if (object) object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&parent));
  CZELDispatchEx* scope = parent ? ZELCreateObjectScope(parent, page) : nullptr;
  if (parent) parent->Release();
  return scope;
}

// A new argument array that starts with the event's scope object (or null).
void StartArguments(JSARRAY* out, CZELDispatchEx* scope) {
  // Null is pushed for a missing scope so that the arguments after it keep their positions.
  JSArrayInit(out);
  if (scope)
    JSArrayPushDispatch(out, static_cast<IDispatchEx*>(scope));
  else
    JSArrayPushNull(out);
}

// The process of the program's windows: the hidden main window's, else this one.
DWORD ProgramProcess() {
  DWORD process = 0;
  if (HWND main = GetZELMainWindow()) GetWindowThreadProcessId(main, &process);
  return process ? process : GetCurrentProcessId();
}

BOOL DroppedInProgram() {
  POINT at{0, 0};
  GetCursorPos(&at);
  HWND under = WindowFromPoint(at);
  DWORD process = 0;
  if (under) GetWindowThreadProcessId(under, &process);
  return under && process == ProgramProcess();
}

}  // namespace

UINT ZELDragDataFormat() {
  // Registering the same name gives the same number in other processes too, so another instance
  // recognises the data; the static saves the repeated call.
  static const UINT format = RegisterClipboardFormatA("ZELCC Drag Data");
  return format;
}

UINT ZELFileGroupFormat() {
  static const UINT format = RegisterClipboardFormatA(CFSTR_FILEDESCRIPTORA);
  return format;
}

// CDataObject

HRESULT CDataObject::QueryInterface(REFIID riid, void** object) {
  return QueryOne(static_cast<IDataObject*>(this), riid, IID_IDataObject, object);
}

ULONG CDataObject::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG CDataObject::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

bool CDataObject::Serves(const FORMATETC* format) const {
  // tymed is a set of bits, so a request that allows other media too is served as long as global
  // memory is among them.
  if (!format || !(format->tymed & TYMED_HGLOBAL) || format->cfFormat == 0) return false;
  const UINT asked = format->cfFormat;
  return (kind == ZELDRAG_TEXT && asked == CF_TEXT) || (kind == ZELDRAG_DATA && asked == ZELDragDataFormat()) ||
         (kind == ZELDRAG_FILES && asked == CF_HDROP) || (fileName && asked == ZELFileGroupFormat());
}

HRESULT CDataObject::QueryGetData(FORMATETC* format) {
  return Serves(format) ? S_OK : S_FALSE;
}

HRESULT CDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!medium) return E_INVALIDARG;
  // Cleared first, so that a refused request leaves the medium empty. On success the receiver owns
  // the block.
  std::memset(medium, 0, sizeof *medium);
  if (!Serves(format)) return DV_E_FORMATETC;
  const UINT asked = format->cfFormat;
  BYTE* block = nullptr;
  if ((kind == ZELDRAG_TEXT && asked == CF_TEXT) || (kind == ZELDRAG_DATA && asked == ZELDragDataFormat())) {
    if (!(block = NewBlock(medium, dataLength + 1))) return E_OUTOFMEMORY;
    if (data) std::strncpy(reinterpret_cast<char*>(block), reinterpret_cast<const char*>(data), dataLength);
  } else if (fileName && asked == ZELFileGroupFormat()) {
    if (!(block = NewBlock(medium, sizeof(FILEGROUPDESCRIPTORA)))) return E_OUTOFMEMORY;
    auto* group = reinterpret_cast<FILEGROUPDESCRIPTORA*>(block);
    group->cItems = 1;
    // At most 259 characters go in, which leaves the last byte of the field zero.
    std::strncpy(group->fgd[0].cFileName, fileName, MAX_PATH - 1);
  } else {
    // Serves has already ruled out other formats, so this is CF_HDROP. The paths follow the header
    // directly, at offset 20. The block has one byte more than header and list, the second zero
    // that ends a file list.
    if (!(block = NewBlock(medium, dataLength + kDropFilesHeader + 1))) return E_OUTOFMEMORY;
    auto* head = reinterpret_cast<DROPFILES*>(block);
    head->pFiles = kDropFilesHeader;
    GetCursorPos(&head->pt);
    head->fNC = TRUE;
    head->fWide = FALSE;
    if (data && dataLength) std::memcpy(block + kDropFilesHeader, data, dataLength);
  }
  GlobalUnlock(medium->hGlobal);
  return S_OK;
}

static_assert(offsetof(FILEGROUPDESCRIPTORA, fgd) + offsetof(FILEDESCRIPTORA, cFileName) == kFileNameOffset,
              "the file name's place in the descriptor");
static_assert(sizeof(DROPFILES) == kDropFilesHeader, "the list follows the header");

HRESULT CDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT CDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  if (direction == DATADIR_SET) return E_NOTIMPL;
  if (direction != DATADIR_GET) return E_INVALIDARG;
  const FORMATETC offered = Format(CF_HDROP);
  *formats = ZELCreateFormatEnumerator(&offered, 1);
  return *formats ? S_OK : E_OUTOFMEMORY;
}

IEnumFORMATETC* ZELCreateFormatEnumerator(const FORMATETC* formats, ULONG count) {
  return FormatEnumerator::Create(formats, count, 0);
}

// CDropSource

HRESULT CDropSource::QueryInterface(REFIID riid, void** object) {
  return QueryOne(static_cast<IDropSource*>(this), riid, IID_IDropSource, object);
}

ULONG CDropSource::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG CDropSource::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

CDropSource::~CDropSource() {
  if (scope_) scope_->Release();
  if (dispatch) dispatch->Release();
  if (element) element->Release();
  HeapFreeExt(text);
}

// Can be called again on the same source: the new object is referenced before the old one is
// released, and the old text and dispatch pointer are dropped. The text is copied, so the caller
// keeps its own.
void CDropSource::Set(HWND sourceWindow, IUnknown* object, LONG dragNumber, const char* dragText) {
  window = sourceWindow;
  if (object != element) {
    if (object) object->AddRef();
    if (element) element->Release();
    element = object;
  }
  if (dispatch) dispatch->Release();
  dispatch = nullptr;
  if (element) element->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  number = dragNumber;
  HeapFreeExt(text);
  text = StrDupExt(dragText);
  container = ZELGetBaseContainerPtr(sourceWindow);
}

// Puts one question to the page and returns its answer as a number. container must be set, which
// both callers check. The scope is made on the first question and kept until the source is
// destroyed.
LONG CDropSource::Ask(const char* name, std::initializer_list<VARIANT> extra) {
  const ZELContainerRef page = ZELPageContainerOf(container);
  if (!scope_) scope_ = ScopeOf(element, page);
  JSARRAY arguments;
  StartArguments(&arguments, scope_);
  JSArrayPushInt(&arguments, number);
  JSArrayPushString(&arguments, text ? text : "");
  for (const VARIANT& value : extra) JSArrayPushVariant(&arguments, &value);
  VARIANT answer;
  VariantInit(&answer);
  ZELDeliverAPCEx(container->eventWindow, name, &arguments, &answer, kDragEventFlags, nullptr, 0, nullptr, page);
  JSArrayDestroy(&arguments);
  const VARIANT* value = answer.vt == (VT_BYREF | VT_VARIANT) && answer.pvarVal ? answer.pvarVal : &answer;
  const LONG out = VariantToInt(*value);
  VariantClear(&answer);
  return out;
}

namespace {

VARIANT IntValue(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT BoolValue(BOOL value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, so a BOOL of 1 cannot be stored as it is.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

}  // namespace

// Escape cancels without asking the page. While a button is held the page may answer 1 to cancel
// or 2 to drop at once, and other numbers go on with the drag. With the buttons up, or after a 2,
// "ZELOnDrop" is asked, and there a 1 still cancels.
HRESULT CDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (!container.IsSet()) return (keyState & kAnyButton) ? S_OK : DRAGDROP_S_DROP;
  if (keyState & kAnyButton) {
    const LONG answer = Ask("ZELOnDragQueryContinue", {IntValue(static_cast<LONG>(keyState))});
    if (answer == 1) return DRAGDROP_S_CANCEL;
    if (answer != 2) return S_OK;
  }
  const LONG answer = Ask("ZELOnDrop", {BoolValue(DroppedInProgram()), IntValue(static_cast<LONG>(lastEffect))});
  return answer == 1 ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

HRESULT CDropSource::GiveFeedback(DWORD effect) {
  lastEffect = effect;
  if (!container.IsSet()) return DRAGDROP_S_USEDEFAULTCURSORS;
  const LONG answer = Ask("ZELOnDragQueryFeedback", {IntValue(static_cast<LONG>(effect))});
  // S_OK tells OLE that the source has set the cursor itself; a 0 from the page asks for the
  // default cursors.
  return answer != 0 ? S_OK : DRAGDROP_S_USEDEFAULTCURSORS;
}

// CDropTarget

HRESULT CDropTarget::QueryInterface(REFIID riid, void** object) {
  return QueryOne(static_cast<IDropTarget*>(this), riid, IID_IDropTarget, object);
}

ULONG CDropTarget::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG CDropTarget::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// The result is in acceptedKind, not in the return value, which is 1 on each path. The first
// format of the list that the data offers decides alone: files with a text beside them count as
// files, and if acceptedMask lacks that kind the data is refused.
LONG CDropTarget::QueryDataFormats(IDataObject* data) {
  acceptedKind = 0;
  if (!data) return 1;
  const struct {
    UINT format;
    DWORD kind;
  } order[] = {{CF_HDROP, ZELDRAG_FILES}, {ZELDragDataFormat(), ZELDRAG_DATA}, {CF_TEXT, ZELDRAG_TEXT}};
  for (const auto& o : order) {
    FORMATETC asked = Format(static_cast<CLIPFORMAT>(o.format));
    if (data->QueryGetData(&asked) != S_OK) continue;
    if (acceptedMask & o.kind) acceptedKind = o.kind;
    break;
  }
  return 1;
}

namespace {

// A page's answer, through a by-reference wrapper.
const VARIANT* Answer(const VARIANT& answer) {
  return answer.vt == (VT_BYREF | VT_VARIANT) && answer.pvarVal ? answer.pvarVal : &answer;
}

// The container of a drop target's window and the scope of the element under the cursor: what a
// target-side event needs. Empty (no event) without an element under the cursor or a container.
struct TargetEvent {
  explicit TargetEvent(HWND window) {
    element = ZELGetElementDispatchAtCursor(window);
    if (!element) return;
    container = ZELGetBaseContainerPtr(window);
    if (!container.IsSet()) return;
    page = ZELPageContainerOf(container);
    scope = ScopeOf(element, page);
  }
  ~TargetEvent() {
    if (scope) scope->Release();
    if (element) element->Release();
  }
  bool Ready() const { return element && container.IsSet(); }
  // The arguments every target event starts with.
  void Start(JSARRAY* out, DWORD kind, DWORD keyState, DWORD effect) const {
    StartArguments(out, scope);
    JSArrayPushUInt(out, kind);
    JSArrayPushInt(out, static_cast<LONG>(keyState));
    JSArrayPushUInt(out, effect);
  }
  DWORD Deliver(const char* name, JSARRAY* arguments, VARIANT* answer) const {
    return ZELDeliverAPCEx(container->eventWindow, name, arguments, answer, kDragEventFlags, nullptr, 0, nullptr, page);
  }

  // Owned, like scope: the destructor releases both, so an event must not be copied.
  IDispatch* element = nullptr;
  ZELContainerPtr container;
  ZELContainerRef page;
  CZELDispatchEx* scope = nullptr;
};

// "ZELOnDragEnter" or "ZELOnDragOver": the page's answer becomes the effect. A page without the
// function leaves the effect as proposed (it could not answer).
void AskPage(HWND window, const char* name, DWORD kind, DWORD keyState, DWORD* effect) {
  TargetEvent event(window);
  if (!event.Ready()) return;
  JSARRAY arguments;
  event.Start(&arguments, kind, keyState, effect ? *effect : 0);
  VARIANT answer;
  VariantInit(&answer);
  const DWORD code = event.Deliver(name, &arguments, &answer);
  JSArrayDestroy(&arguments);
  // The effect changes only when the delivery succeeded; otherwise what the drag proposed stays.
  if (code == ZELAPC_OK && effect) *effect = static_cast<DWORD>(VariantToInt(*Answer(answer)));
  VariantClear(&answer);
}

// The text of a global block, at most `limit` characters.
std::string BlockText(HGLOBAL block, size_t limit) {
  const auto* text = static_cast<const char*>(GlobalLock(block));
  if (!text) return {};
  const size_t size = GlobalSize(block);
  // The length is bounded by the block as well as the limit, so a block without a terminator is
  // not read past its end.
  std::string out(text, strnlen(text, std::min(size, limit)));
  GlobalUnlock(block);
  return out;
}

// What a drop of the program's own data delivers: "name<text>" with the file-group name (cut at its
// ".url"), else the text alone.
std::string OwnDropText(IDataObject* data, HGLOBAL own) {
  // A group name "Home.URL" with the text "abc" gives "Home<abc>", the form that
  // ZELFireDragDropEvent takes apart for this kind. The search runs on a lower-case copy, so the
  // name itself keeps its case.
  std::string text = BlockText(own, kZELDropTextLimit);
  FORMATETC group = Format(static_cast<CLIPFORMAT>(ZELFileGroupFormat()));
  STGMEDIUM medium{};
  if (data->GetData(&group, &medium) != S_OK) return text;
  std::string name;
  if (const auto* descriptor = static_cast<const FILEGROUPDESCRIPTORA*>(GlobalLock(medium.hGlobal))) {
    if (GlobalSize(medium.hGlobal) >= sizeof(FILEGROUPDESCRIPTORA) && descriptor->cItems > 0)
      name.assign(descriptor->fgd[0].cFileName, strnlen(descriptor->fgd[0].cFileName, MAX_PATH));
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const size_t url = lower.find(".url"); url != std::string::npos) name.resize(url);
  return name + "<" + text + ">";
}

}  // namespace

IDispatch* ZELGetElementDispatchAtCursor(HWND window) {
  IHTMLElement* element = ZELElementUnderCursor(window);
  if (!element) return nullptr;
  IDispatch* dispatch = nullptr;
  element->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  element->Release();
  return dispatch;
}

HRESULT CDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
  // Settles the kind for the whole visit; OLE hands the data object to DragEnter and Drop but not
  // to DragOver.
  QueryDataFormats(data);
  if (!acceptedKind) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  AskPage(window, "ZELOnDragEnter", acceptedKind, keyState, effect);
  return S_OK;
}

HRESULT CDropTarget::DragOver(DWORD keyState, POINTL, DWORD* effect) {
  if (!acceptedKind) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  AskPage(window, "ZELOnDragOver", acceptedKind, keyState, effect);
  return S_OK;
}

HRESULT CDropTarget::DragLeave() {
  // Forgetting the kind keeps a later DragOver or Drop from using it without a new DragEnter.
  acceptedKind = 0;
  reserved = 0;
  TargetEvent event(window);
  if (event.Ready()) ZELDeliverAPCCallback(event.container->eventWindow, "ZELOnDragLeave", kDragEventFlags);
  return S_OK;
}

HRESULT CDropTarget::Drop(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
  // Indexed by the kind: files are 1, own data 2 and text 4. The zeros at 0 and 3 mark numbers
  // that are no single kind, and the test below refuses them.
  const UINT formats[] = {0, CF_HDROP, ZELDragDataFormat(), 0, CF_TEXT};
  const DWORD kind = acceptedKind;
  STGMEDIUM medium{};
  FORMATETC asked = Format(static_cast<CLIPFORMAT>(kind < 5 ? formats[kind] : 0));
  if (!kind || !data || asked.cfFormat == 0 || data->GetData(&asked, &medium) != S_OK) {
    if (effect) *effect = DROPEFFECT_NONE;
    return E_UNEXPECTED;
  }
  TargetEvent event(window);
  if (event.Ready()) {
    JSARRAY arguments;
    event.Start(&arguments, kind, keyState, effect ? *effect : 0);
    if (kind == ZELDRAG_FILES) {
      auto drop = static_cast<HDROP>(medium.hGlobal);
      const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        char path[MAX_PATH] = {};
        DragQueryFileA(drop, i, path, MAX_PATH);
        JSArrayPushString(&arguments, path);
      }
    } else if (kind == ZELDRAG_TEXT) {
      // The limit is the largest size_t, so the block's size alone bounds the text.
      JSArrayPushString(&arguments, BlockText(medium.hGlobal, static_cast<size_t>(-1)).c_str());
    } else {
      JSArrayPushString(&arguments, OwnDropText(data, medium.hGlobal).c_str());
    }
    event.Deliver("ZELOnDrop", &arguments, nullptr);
    JSArrayDestroy(&arguments);
  }
  // Releases the block also when no event was sent; the HDROP above is the same block, so
  // DragFinish must not be called on it.
  ReleaseStgMedium(&medium);
  return S_OK;
}

// The drag itself

void ZELFireDragDropEvent(HWND sourceWindow, IUnknown* element, LONG number, const char* text) {
  // Blocks until the drag is over. Without a container, an element or its dispatch interface there
  // is no drag and no event.
  const ZELContainerPtr container = ZELGetBaseContainerPtr(sourceWindow);
  if (!container.IsSet() || !element) return;
  IDispatch* dispatch = nullptr;
  if (FAILED(element->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) return;
  dispatch->Release();  // only its presence counts; the scope holds the element

  const ZELContainerRef page = ZELPageContainerOf(container);
  CZELDispatchEx* scope = ScopeOf(element, page);
  const HWND target = container->eventWindow;
  // Each event's arguments: the scope, the number and the text, then what the event adds.
  auto arguments = [&](JSARRAY* out) {
    StartArguments(out, scope);
    JSArrayPushInt(out, number);
    JSArrayPushString(out, text ? text : "");
  };

  JSARRAY start;
  arguments(&start);
  VARIANT answer;
  VariantInit(&answer);
  ZELDeliverAPCEx(target, "ZELOnDragStart", &start, &answer, kDragEventFlags, nullptr, 0, nullptr, page);
  JSArrayDestroy(&start);
  const VARIANT* value = answer.vt == (VT_BYREF | VT_VARIANT) ? answer.pvarVal : &answer;
  std::string reply;
  if (value->vt == VT_BSTR && value->bstrVal) reply = AnsiText(value->bstrVal);
  if (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal && *value->pbstrVal) reply = AnsiText(*value->pbstrVal);
  VariantClear(&answer);

  DWORD kind = 0;
  std::string payload;
  if (reply.empty() || !SplitAnswer(reply, &kind, &payload)) {
    if (scope) scope->Release();
    return;
  }

  std::string name;
  std::vector<BYTE> data;
  DWORD length = 0;
  bool named = false;
  switch (kind) {
    case ZELDRAG_FILES:
      if (!FileList(payload, &data, &length)) {
        if (scope) scope->Release();
        return;
      }
      break;
    case ZELDRAG_DATA: {
      // The last '<' divides name from text: "a<b<c>" gives the name "a<b" and the text "c", 2
      // bytes with its terminator. Every '>' in the text part is dropped. Without a '<' the
      // payload is the text and no file-group name is offered.
      const size_t open = payload.rfind('<');
      std::string body = payload;
      if (open != std::string::npos) {
        name = Unquoted(payload.substr(0, open));
        named = true;
        body = Unquoted(payload.substr(open + 1));
        std::erase(body, '>');
      }
      data.assign(body.begin(), body.end());
      data.push_back(0);
      length = static_cast<DWORD>(body.size() + 1);
      break;
    }
    case ZELDRAG_TEXT:
      data.assign(payload.begin(), payload.end());
      data.push_back(0);
      length = static_cast<DWORD>(payload.size() + 1);
      break;
    default:
      break;
  }

  auto* source = new CDropSource;
  source->Set(sourceWindow, element, number, text);
  auto* object = new CDataObject(named ? name.c_str() : nullptr, data.empty() ? nullptr : data.data(), length, kind);
  DWORD effect = DROPEFFECT_NONE;
  // Runs a modal loop in which OLE calls the source and the target; data and name are locals that
  // outlive it.
  const HRESULT hr = DoDragDrop(object, source, kDragEffects, &effect);

  // The drop itself was the source's "ZELOnDrop"; a drag that ended otherwise says so.
  if (hr != DRAGDROP_S_DROP) {
    JSARRAY end;
    arguments(&end);
    ZELDeliverAPCEx(target, "ZELOnDragEnd", &end, nullptr, kDragEventFlags, nullptr, 0, nullptr, page);
    JSArrayDestroy(&end);
  }
  // These drop the references held here; a target that still holds the data object keeps it alive.
  source->Release();
  object->Release();
  if (scope) scope->Release();
}
