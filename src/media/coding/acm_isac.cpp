#include "media/coding/acm_isac.h"

namespace dederi {

ACMCodecBase* CreateACMISACCodec(int16_t) {
  return nullptr;
}

}  // namespace dederi
