// Geometry members of elements (offset*, client*, scroll*, getBoundingClientRect,
// scrollIntoView), answered from the document's layout.
#pragma once

#include <cstdint>

#include "html/dom.h"

namespace html {

// Member `member` (a MemberHash) of `element` when it is one of the geometry members, else
// DISP_E_MEMBERNOTFOUND.
HRESULT GeometryMember(Element* element, uint32_t member, bool put, const Args& args, VARIANT* result);
// The element offsetLeft/offsetTop count from, or null.
Element* OffsetParent(Element* element);

}  // namespace html
