#include "controls/treescript.h"

HRESULT TreeViewGetDispID(CZELDispatchEx*, const WCHAR*, DWORD, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

HRESULT TreeViewInvoke(CZELDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return DISP_E_MEMBERNOTFOUND;
}
