// The iSAC wrapper's entry (rows 0 and 1 share it). The wrapper comes with the iSAC codec;
// until then there is none and registering iSAC fails.
#pragma once

#include <cstdint>

namespace dederi {

class ACMCodecBase;

// A new iSAC wrapper with the given id, or null.
ACMCodecBase* CreateACMISACCodec(int16_t codecId);

}  // namespace dederi
