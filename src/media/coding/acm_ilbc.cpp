/*
 * Returns null whatever the id, so callers get no wrapper.
 */
#include "media/coding/acm_ilbc.h"

namespace dederi {

ACMCodecBase* CreateACMILBCCodec(int16_t) {
  return nullptr;
}

}  // namespace dederi
