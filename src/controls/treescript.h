// The script object of a tree element ("ZELTreeView"): the methods page script calls on the element
// to fill, sort, query and steer its tree control, and the two general methods "Get" and "Set"
// with their property names. Most methods answer a result object: "plain" (Success when the value
// is non-zero, ErrorCode 0 or 2) or "handle" (ErrorCode the value itself, Success when it is 0).
//
// The object's native record is the tree's window, which the tree's behavior stores when it makes
// the object; every call finds the behavior through that window.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "browser/dispatchex.h"

// DISPIDs of the tree object's members.
enum ZELTreeViewDispId : DISPID {
  TVDISPID_INITIALIZE = 1,
  TVDISPID_ADDITEM = 2,
  TVDISPID_REMOVEITEM = 3,
  TVDISPID_RESET = 4,
  TVDISPID_SET = 5,
  TVDISPID_GET = 6,
  TVDISPID_REDRAW = 7,
  TVDISPID_BEGINITEMLABELEDIT = 8,
  TVDISPID_ENDITEMLABELEDIT = 9,
  TVDISPID_ENSUREITEMISVISIBLE = 11,
  TVDISPID_EXPANDITEM = 12,
  TVDISPID_COLLAPSEITEM = 13,
  TVDISPID_TOGGLEITEM = 14,
  TVDISPID_SELECTITEM = 15,
  TVDISPID_SELECTITEMASDROPTARGET = 16,
  TVDISPID_AUTOSORT = 17,
  TVDISPID_SORT = 18,
  TVDISPID_HITTEST = 19,
  TVDISPID_GETSCROLLRANGE = 20,
  TVDISPID_GETSCROLLPOSITION = 21,
  TVDISPID_SETSCROLLPOSITION = 22,
  TVDISPID_REMOVEITEMCHILDREN = 23,
  TVDISPID_SETITEMFIRSTVISIBLE = 24,
  TVDISPID_SCROLLTOLASTCHILD = 25,
  TVDISPID_FEEDING = 26,
};

HRESULT TreeViewGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT TreeViewInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider* caller);
