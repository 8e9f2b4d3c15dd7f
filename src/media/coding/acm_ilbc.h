// The iLBC wrapper's entry (row 12). The wrapper comes with the iLBC codec; until then there
// is none and registering iLBC fails.
#pragma once

#include <cstdint>

namespace dederi {

class ACMCodecBase;

// A new iLBC wrapper with the given id, or null.
ACMCodecBase* CreateACMILBCCodec(int16_t codecId);

}  // namespace dederi
