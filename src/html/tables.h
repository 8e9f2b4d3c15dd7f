// The table interfaces of page script (rows, tBodies, cells, insertRow ...) on TABLE, THEAD,
// TBODY, TFOOT, TR, TD and TH elements.
#pragma once

#include "html/dom.h"

namespace html {

// Adds the table members to `set` (every element knows the names; only table elements answer).
void AddTableMembers(MemberSet* set);
// Runs table member `member` of `element`; DISP_E_MEMBERNOTFOUND when it is not one or the
// element is not of a kind that has it.
HRESULT TableMember(Element* element, uint32_t member, const Args& args, VARIANT* result, EXCEPINFO* excep);

}  // namespace html
