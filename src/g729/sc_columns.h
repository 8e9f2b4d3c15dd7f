// The per-column bodies of the speech-coding primitives, in the column namespaces
// g729_generic, g729_sse2, g729_sse3, g729_ssse3, g729_sse41 and g729_avx. The size queries
// and the IIR state initialiser have one body, in g729_generic, shared by all six columns.
#pragma once

#include <cstdint>

#include "g729/sc_list.h"

#define G729_SC_DECLARE_BODY(row, name, params, args) int32_t name params;

namespace g729_generic {
G729_SC_PRIMITIVES(G729_SC_DECLARE_BODY)
}  // namespace g729_generic
namespace g729_sse2 {
G729_SC_PRIMITIVES(G729_SC_DECLARE_BODY)
}  // namespace g729_sse2
namespace g729_sse3 {
G729_SC_PRIMITIVES(G729_SC_DECLARE_BODY)
}  // namespace g729_sse3
namespace g729_ssse3 {
G729_SC_PRIMITIVES(G729_SC_DECLARE_BODY)
}  // namespace g729_ssse3
namespace g729_sse41 {
G729_SC_PRIMITIVES(G729_SC_DECLARE_BODY)
}  // namespace g729_sse41
namespace g729_avx {
G729_SC_PRIMITIVES(G729_SC_DECLARE_BODY)
}  // namespace g729_avx
