// The kernels of the speech-coding primitives, declared in every column namespace
// (g729_generic, g729_sse2, g729_sse3, g729_ssse3, g729_sse41, g729_avx). A primitive or
// kernel calls the kernels of its own column; tests reach every column's body by name.
//
// The list itself is kernel_list.inc. Every kernel has a generic body, the reference that the
// other columns equal bit for bit; where columns share a body they share its source, each
// compiled with its own column's flags.
#pragma once

#include <cstdint>

namespace g729_generic {
#include "g729/kernel_list.inc"
}  // namespace g729_generic
namespace g729_sse2 {
#include "g729/kernel_list.inc"
}  // namespace g729_sse2
namespace g729_sse3 {
#include "g729/kernel_list.inc"
}  // namespace g729_sse3
namespace g729_ssse3 {
#include "g729/kernel_list.inc"
}  // namespace g729_ssse3
namespace g729_sse41 {
#include "g729/kernel_list.inc"
}  // namespace g729_sse41
namespace g729_avx {
#include "g729/kernel_list.inc"
}  // namespace g729_avx
