// The voice-capture echo canceller object (filled in below).
#include <platform/coreaudio.h>

#include <cstring>

namespace platform {

bool CreateVoiceCaptureObject(REFCLSID, IUnknown*, REFIID, void**, HRESULT*) {
  return false;
}

}  // namespace platform

HRESULT MoInitMediaType(DMO_MEDIA_TYPE* type, DWORD formatBytes) {
  if (!type) return E_POINTER;
  *type = DMO_MEDIA_TYPE{};
  if (formatBytes) {
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memset(type->pbFormat, 0, formatBytes);
  }
  type->cbFormat = formatBytes;
  return S_OK;
}

HRESULT MoFreeMediaType(DMO_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (type->pUnk) {
    type->pUnk->Release();
    type->pUnk = nullptr;
  }
  return S_OK;
}
