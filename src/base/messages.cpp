#include "base/messages.h"

#include <platform/windowing.h>

#define ZEL_CMSG_DEFINE(variable, name) UINT variable = 0;
ZEL_CMSG_TABLE(ZEL_CMSG_DEFINE)
#undef ZEL_CMSG_DEFINE

int RegisterZELMessages() {
  int failed = 0;
#define ZEL_CMSG_REGISTER(variable, name)                     \
  if (variable == 0) variable = RegisterWindowMessageA(name); \
  if (variable == 0) ++failed;
  ZEL_CMSG_TABLE(ZEL_CMSG_REGISTER)
#undef ZEL_CMSG_REGISTER
  return failed;
}

namespace {
// Registered before the entry point runs, as every instance must agree on the numbers.
const int g_registered = RegisterZELMessages();
}  // namespace
