/*
 * Keeps three process-wide words in separate atomics, so threads read and set them without a lock;
 * a change of the state to 2 or more wakes the handle-variable waiters after the new state is
 * stored.
 */
#include "base/appstate.h"

#include <atomic>

#include "base/msgloop.h"

namespace {
std::atomic<DWORD> g_state{0};
std::atomic<DWORD> g_exitCode{0};
std::atomic<DWORD> g_testWord{0};
}  // namespace

DWORD ZELGetApplicationState() {
  return g_state.load();
}

void ZELSetApplicationState(DWORD state) {
  // Waits that end when the application stops look at the state again.
  if (g_state.exchange(state) != state && state >= 2) WakeHandleVariableWaiters(nullptr);
}

BOOL ZELApplicationRunning() {
  return g_state.load() < 2 ? TRUE : FALSE;
}

DWORD ZELGetExitCode() {
  return g_exitCode.load();
}

void ZELSetExitCode(DWORD code) {
  g_exitCode.store(code);
}

DWORD ZELGetTestWord() {
  return g_testWord.load();
}

void ZELSetTestWord(DWORD word) {
  g_testWord.store(word);
}
