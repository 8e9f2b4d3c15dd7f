// Result objects of a fixed shape: "ZELReturn" objects whose members are entries of a layout's
// name table (those given a value), with their values held together in one record of the object.
//
// They answer what a result object built member by member (browser/returndata.h) answers: a member
// read copies its value (DISPATCH_PROPERTYGET only), a write to a member's name answers
// DISP_E_MEMBERNOTFOUND, construction DISP_E_EXCEPTION, and the object's flags decide the rest (the
// result fields, expandos, and with ZELDISPATCH_NUMERIC the member at a decimal position). What
// they save is a heap record and a member-list entry per value: a list item's answer is made with
// one allocation besides the object, and the rows of a query with none of their own.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "browser/dispatchex.h"

// Member names in order; a member's DISPID is ZELFIXED_FIRST_ID plus its position. The first of
// two equal names is the one a lookup finds. Counted: every object made on it holds a reference.
class ZELFixedLayout {
 public:
  // A layout of the names (empty names are left out, as a result object leaves them out).
  static ZELFixedLayout* Create(const std::vector<std::u16string>& names);
  // A layout that lives as long as the process (a class's static shapes).
  static ZELFixedLayout* Static(std::initializer_list<const char16_t*> names);

  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  UINT Size() const { return static_cast<UINT>(names_.size()); }
  // The position of the first member of that exact name among the first `count`, or of a decimal
  // position name when `numeric`; -1 when none.
  int Find(const WCHAR* name, UINT count, bool numeric) const;

 private:
  ZELFixedLayout() = default;
  std::vector<std::u16string> names_;
  std::atomic<LONG> references_{1};
};

// The DISPID of a layout's first member: below the ids of expandos, above those of class members.
inline constexpr DISPID ZELFIXED_FIRST_ID = 0x30000000;

// Room for many objects made one after another (the rows of one read): each object and its values
// are cut from counted blocks (of 4 KiB, then twice as large up to 32 KiB) instead of being two heap
// blocks of their own. A block is freed once the store has moved past it and the last object cut
// from it is gone, so an object kept alone keeps one block. A store is used by one thread at a
// time; the objects made with it may go on any thread, before or after the store.
class ZELFixedRecordStore {
 public:
  ZELFixedRecordStore() = default;
  ~ZELFixedRecordStore();
  ZELFixedRecordStore(const ZELFixedRecordStore&) = delete;
  ZELFixedRecordStore& operator=(const ZELFixedRecordStore&) = delete;

  struct Block;
  // Zeroed room of `bytes` (a multiple of 16) and the block it was cut from (which counts it), or
  // null when it is too large for a block.
  void* Take(SIZE_T bytes, Block** from);

 private:
  Block* current_ = nullptr;
  SIZE_T nextBlockBytes_ = 4096;  // blocks double up to 32 KiB: a read of a few keeps little
};

// A "ZELReturn" object on the owner window with room for the first `count` members of the layout
// and `textBytes` bytes of texts, and the object flags given (ZELDISPATCH_INSTANCE for a call's
// answer, whose result fields the caller then sets). The object holds a reference to the layout.
// With a store, the object and its values are kept in the store's room. One reference.
CZELDispatchEx* ZELCreateFixedResult(HWND owner, ZELFixedLayout* layout, UINT count, DWORD flags, SIZE_T textBytes = 0,
                                     ZELFixedRecordStore* store = nullptr);
// Makes member `position` (below the count) one of the object's and answers its value, emptied,
// to be written while the object is made. Of the first 64 members only those given a value this
// way are members; the later ones always are (a row gives each column a value).
VARIANT* ZELFixedResultValue(CZELDispatchEx* object, UINT position);
// The same for an ANSI text (null as ""), kept in the object's text room (strlen + 1 bytes of
// it) and made a BSTR each time it is read, as a value of VariantFromAnsi.
void ZELFixedResultText(CZELDispatchEx* object, UINT position, const char* text);
