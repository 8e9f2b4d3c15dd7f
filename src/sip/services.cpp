#include "sip/services.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

std::atomic<SIPLogFunction> g_logSink{nullptr};
std::atomic<const SIPTimerService*> g_timerService{nullptr};
SIPHooks g_hooks{};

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
  g_hooks = hooks != nullptr ? *hooks : SIPHooks{};
}

const SIPHooks& SIPGetHooks() {
  return g_hooks;
}
