/*
 * Holds one process-wide lookup function in an atomic and answers presence queries through it,
 * loading the pointer once per query so the null test and the call agree.
 */
#include "browser/presence.h"

#include <atomic>

namespace {

std::atomic<ZELPresenceLookup> g_lookup{nullptr};

}  // namespace

void ZELSetPresenceLookup(ZELPresenceLookup lookup) { g_lookup.store(lookup); }

BOOL ZELHasPresenceLookup() { return g_lookup.load() != nullptr; }

BOOL ZELGetPresenceState(const char* address, INT32* state) {
  INT32 found = 0;
  const ZELPresenceLookup lookup = g_lookup.load();
  const BOOL known = lookup && address && *address && lookup(address, &found);
  if (state) *state = known ? found : 0;
  return known;
}
