// RED wrapper (RFC 2198): NetEq splits received RED packets; the module builds sent ones.
#pragma once

#include "media/coding/acm_telephone_event.h"

namespace dederi {

class ACMREDCodec : public ACMPayloadOnlyCodec {
 public:
  explicit ACMREDCodec(int16_t codecId);
};

}  // namespace dederi
