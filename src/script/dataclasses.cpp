/*
 * Binds six script class names to the Invoke routines behind them, all with the same forwarding
 * GetDispID; ZELList and ZELBinaryList share one routine, so a change in ZELListInvoke reaches
 * both classes.
 */
#include "script/dataclasses.h"

#include "browser/scriptclasses.h"
#include "script/dictionaryclass.h"
#include "script/imagelist.h"
#include "script/listclasses.h"
#include "script/regkey.h"

void ZELRegisterDataClasses() {
  ZELAddScriptClass(u"ZELList", ZELDispatchForwardGetDispID, ZELListInvoke);
  ZELAddScriptClass(u"ZELBinaryList", ZELDispatchForwardGetDispID, ZELListInvoke);
  ZELAddScriptClass(u"ZELBinary", ZELDispatchForwardGetDispID, ZELBinaryInvoke);
  ZELAddScriptClass(u"ZELRegKey", ZELDispatchForwardGetDispID, ZELRegKeyInvoke);
  ZELAddScriptClass(u"ZELDictionary", ZELDispatchForwardGetDispID, ZELDictionaryInvoke);
  ZELAddScriptClass(u"ZELImageList", ZELDispatchForwardGetDispID, ZELImageListInvoke);
}
