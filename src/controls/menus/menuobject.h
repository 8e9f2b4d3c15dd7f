// The "ZELMenu" script class: page script builds popup menus with it (items with icons, marks,
// data, scripts and sub-menus), shows, tracks and resets them.
//
// An object made by `new ZELMenu(...)` holds its menu record (a share of it: a sub-menu item that
// names the menu keeps it alive too); Destroy ends the record at once and later calls answer 2.
// Objects handed to script in menu events refer to an existing record by its id and hold nothing.
// Seven known names (UpdateItem, SelectItem, RemoveItem, SetPosition, SetSelection, EnumItems,
// SendInput) answer DISP_E_MEMBERNOTFOUND. Commands given as -1 take the next value of one
// process-wide counter, the first being 0x10001.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/jsarray.h"
#include "browser/dispatchex.h"
#include "controls/menus/vmenu.h"

inline constexpr WCHAR kZELMenuClass[] = u"ZELMenu";

HRESULT ZELMenuGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELMenuInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, IServiceProvider* caller);
// Adds the class to the script classes.
void ZELMenuRegisterClass();

// A new "ZELMenu" object of the record's owner window that refers to the record, pushed onto the
// array (which takes the reference). 1; 0 for an invalid record.
BOOL ZELMenuCreateObject(JSARRAY* scope, VMENUWINDOW* record);
// When the value is a "ZELMenu" object holding a live record: a share of it in *menu. 1 then.
BOOL ZELMenuShareFromVariant(const VARIANT* value, VMenuPtr* menu);
// The record of a "ZELMenu" object (null for another object or a destroyed menu).
VMENUWINDOW* ZELMenuRecord(IDispatch* object);

// The next automatic command id.
LONG ZELMenuNextCommand();
