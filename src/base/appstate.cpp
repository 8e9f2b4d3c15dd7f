#include "base/appstate.h"

#include <atomic>

namespace {
std::atomic<DWORD> g_state{0};
}

DWORD ZELGetApplicationState() {
  return g_state.load();
}

void ZELSetApplicationState(DWORD state) {
  g_state.store(state);
}

BOOL ZELApplicationRunning() {
  return g_state.load() < 2 ? TRUE : FALSE;
}
