// Drag and drop of pages: the data a page drags (CDataObject with its format enumerator), the drag
// source of a drag (CDropSource), the drop target every container owns (CDropTarget), and
// ZELFireDragDropEvent, which runs a whole drag: "ZELOnDragStart" asks the page what to drag, the
// platform's DoDragDrop carries it, and "ZELOnDrop" or "ZELOnDragEnd" tells the page how it ended.
//
// The page answers "ZELOnDragStart" with "kind,x,payload": kind 1 drags files (the payload is a
// list of paths separated by commas, quoted or not) as CF_HDROP, kind 2 the program's own drag data
// ("name<data>" or "data") in its private format, kind 4 a text as CF_TEXT. The private format and
// the file-group descriptor format are registered clipboard formats ("ZELCC Drag Data",
// "FileGroupDescriptor").
//
// The drop target of a container tells the page under the cursor about a drag over it:
// "ZELOnDragEnter" and "ZELOnDragOver" (the page answers the drop effect), "ZELOnDragLeave", and
// "ZELOnDrop" with the dropped file paths or text. The drop source drops when the buttons go up and
// cancels on Escape.
#pragma once

#include <platform/com.h>
#include <platform/ole.h>

#include <atomic>
#include <initializer_list>

#include "browser/basecontainer.h"

class CZELDispatchEx;

// Drag kinds: the number the page answers, and the bits of a drop target's mask.
inline constexpr DWORD ZELDRAG_FILES = 1;
inline constexpr DWORD ZELDRAG_DATA = 2;
inline constexpr DWORD ZELDRAG_TEXT = 4;

// The largest file list of a drag (the names with their terminators and the list's own).
inline constexpr DWORD kZELDragFileListSize = 262145;

// The registered formats of the program's own drag data and of the file-group descriptor.
UINT ZELDragDataFormat();
UINT ZELFileGroupFormat();

// The dragged data. It does not own the name or the data: its creator frees them after the drag.
class CDataObject final : public IDataObject {
 public:
  CDataObject(const char* fileName, const BYTE* data, DWORD dataLength, DWORD kind)
      : fileName(fileName), data(data), dataLength(dataLength), kind(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // The text of kind 4 (CF_TEXT) and kind 2 (private format), the file-group descriptor of a named
  // object, the DROPFILES block of kind 1 (CF_HDROP, ANSI, the cursor position of the moment), each
  // in a new global block (TYMED_HGLOBAL); DV_E_FORMATETC for anything else.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  // S_OK for the requests GetData serves, S_FALSE otherwise.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // DATADIR_GET: an enumerator of one format, CF_HDROP, whatever the kind; DATADIR_SET E_NOTIMPL;
  // anything else E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  const char* fileName;  // may be null
  const BYTE* data;
  DWORD dataLength;
  DWORD kind;

 private:
  ~CDataObject() = default;
  bool Serves(const FORMATETC* format) const;
  std::atomic<LONG> refs_{1};
};

// A format enumerator over copies of the formats (target devices copied too), from the task
// allocator; null when it cannot be made.
IEnumFORMATETC* ZELCreateFormatEnumerator(const FORMATETC* formats, ULONG count);

// The drag source of one drag: the container of the source window and the object, number and text
// of the drag. The dragging page steers the drag: Escape cancels without asking it; while a button
// is held "ZELOnDragQueryContinue" (key state) answers 1 to cancel, 2 to drop at once, anything
// else to go on; when the buttons are up (or it answered 2) "ZELOnDrop" (whether the pointer is
// over a window of this program, the last effect) answers 1 to cancel the drop, anything else
// drops. GiveFeedback asks "ZELOnDragQueryFeedback" (the effect): a non-zero answer means the page
// shows its own feedback, otherwise the platform's cursors show. Without a container no page is
// asked: a held button goes on, no button drops.
class CDropSource final : public IDropSource {
 public:
  CDropSource() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

  // Takes the drag: keeps the element (the previous one released when different) and its
  // IDispatch, copies the text and takes the source window's container.
  void Set(HWND window, IUnknown* element, LONG number, const char* text);

  HWND window = nullptr;
  ZELContainerPtr container;
  IUnknown* element = nullptr;
  IDispatch* dispatch = nullptr;
  LONG number = 0;
  char* text = nullptr;  // heap copy
  DWORD lastEffect = 0;  // of the latest GiveFeedback

 private:
  ~CDropSource();
  // Delivers a source event (the scope, the number, the text, then `extra`) to the page; its
  // answer as an integer, 0 when there is none.
  LONG Ask(const char* name, std::initializer_list<VARIANT> extra);

  CZELDispatchEx* scope_ = nullptr;  // the events' scope over the element, made on first use
  std::atomic<LONG> refs_{1};
};

// The drop target of a container window. The accepted kind is that of the current drag (0: none),
// found by QueryDataFormats within the mask of accepted kinds.
class CDropTarget final : public IDropTarget {
 public:
  explicit CDropTarget(HWND owner) : window(owner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // The kind of the drag decides: none (kind 0) leaves DROPEFFECT_NONE. Otherwise the page under
  // the cursor hears "ZELOnDragEnter"/"ZELOnDragOver" (scope of the element, kind, key state,
  // proposed effect) and its answer becomes the effect; without an element, a container or the
  // page's function the effect stays as proposed.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  // Ends the drag's kind; the page hears "ZELOnDragLeave" without arguments.
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  // E_UNEXPECTED with DROPEFFECT_NONE without an accepted kind or when the data object refuses its
  // format. Otherwise the page hears "ZELOnDrop" (scope, kind, key state, effect, then every file
  // path, or the text, or the own data as "name<text>") and S_OK comes back, the effect unchanged.
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

  // Asks the data object for CF_HDROP, then the private format, then CF_TEXT: the first one
  // offered decides, and becomes the accepted kind only when its bit is in the mask (an offered
  // format outside the mask leaves 0: later formats are not asked). Answers 1.
  LONG QueryDataFormats(IDataObject* data);

  HWND window;
  DWORD acceptedKind = 0;
  DWORD acceptedMask = static_cast<DWORD>(-1);
  DWORD reserved = 0;

 private:
  ~CDropTarget() = default;
  std::atomic<LONG> refs_{1};
};

// The IDispatch of the page element under the cursor in the window's browser, or null.
IDispatch* ZELGetElementDispatchAtCursor(HWND window);

// Runs a drag that an element of a page starts from the source window (see above): nothing without
// the window's container, without the element's IDispatch, or when the page's answer is not a
// text with a comma. A file list longer than kZELDragFileListSize is refused with a log line.
void ZELFireDragDropEvent(HWND sourceWindow, IUnknown* element, LONG number, const char* text);
