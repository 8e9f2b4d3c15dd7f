// The media, recording, hold and header members of a ZELSIP object.
#include "call/zelsip/media.h"

HRESULT ZELSIPInvokeMediaMember(DISPID, ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
