// A skin fixture the skin suites share.
#pragma once

#include "paint/skin.h"

namespace painttest {

// A skin with a 20 x 10 static layer, a mesh layer and a layer of no kind.
inline void StaticSkin(ZELBASESKIN* skin, DWORD alignment, POINT position) {
  SkinLayer& s = skin->layers[0];
  s.defined = 1;
  s.type = SKINLAYER_STATIC;
  s.staticAlignment = alignment;
  s.staticPosition = position;
  s.mesh.horizontal[3] = 20;
  s.mesh.vertical[3] = 10;
  skin->layers[1].defined = 1;
  skin->layers[1].type = SKINLAYER_MESH;
  skin->layerCount = 2;
}

}  // namespace painttest
