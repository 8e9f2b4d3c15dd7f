#include "sip/services.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

std::atomic<SIPLogFunction> g_logSink{nullptr};
std::atomic<const SIPTimerService*> g_timerService{nullptr};
// The hooks are read by the transaction, listener and session threads without a lock, and a program
// may install or clear them while those threads run: each installation is a table of its own, kept
// for the program's life (a reader may still hold an earlier one), and the current one is swapped
// in atomically.
const SIPHooks g_noHooks{};
std::atomic<const SIPHooks*> g_hooks{&g_noHooks};
std::mutex g_hookTablesLock;

std::deque<SIPHooks>& HookTables() {
  static std::deque<SIPHooks> tables;
  return tables;
}

}  // namespace

void SIPSetLogFunction(SIPLogFunction sink) {
  g_logSink.store(sink);
}

void SIPLog(const char* format, ...) {
  SIPLogFunction sink = g_logSink.load();
  if (sink == nullptr) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  sink(line);
}

DWORD SIPTraceId(const SIPTransaction* transaction) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(transaction));
}

void SIPSetTimerService(const SIPTimerService* service) {
  g_timerService.store(service);
}

const SIPTimerService* SIPGetTimerService() {
  return g_timerService.load();
}

void SIPSetHooks(const SIPHooks* hooks) {
  std::lock_guard<std::mutex> guard(g_hookTablesLock);
  HookTables().push_back(hooks != nullptr ? *hooks : SIPHooks{});
  g_hooks.store(&HookTables().back(), std::memory_order_release);
}

const SIPHooks& SIPGetHooks() {
  return *g_hooks.load(std::memory_order_acquire);
}
