// The voice-capture echo canceller object (filled in below).
#include <platform/coreaudio.h>

namespace platform {

bool CreateVoiceCaptureObject(REFCLSID, IUnknown*, REFIID, void**, HRESULT*) {
  return false;
}

}  // namespace platform
